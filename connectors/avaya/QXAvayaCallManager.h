#pragma once
// The call manager of the Avaya connectors: the core's state machine without softphone presence, with
// the caller's name arriving with the incoming call, the softphone's calls read as a list when a headset
// is selected, and the hook state driven by the manager. One class for both connectors; the Equinox
// points (the Ignored state, asynchronous call lists, the softphone lock before ringing again) follow
// the form given at installation.
//
// Installed once per process as the shared call manager; the link, headset and lock device are not
// owned (as in the core). Main thread only; nothing here throws.
//
//     auto* manager = QXAvayaCallManager::install(QXAvayaCallManager::Form::Equinox);
//     manager->setSoftphoneInterface(&link); manager->fromSoftphoneIncomingCall("Ada", 4);

#include "QXAvayaInterface.h"
#include "QXSoftPhoneCallManager.h"

#include <QVariantList>

#include <cstdint>
#include <optional>

class QXAvayaCallManager : public QXSoftPhoneCallManager {
public:
    enum class Form { OneX, Equinox };
    // The Equinox form's state of a ringing call the softphone reported as ignored.
    static constexpr std::int32_t Ignored = 8;

    // Makes the Avaya manager of this form the process's call manager, or returns the one installed (none
    // when the process's manager is not an Avaya one).
    static QXAvayaCallManager* install(Form form);
    ~QXAvayaCallManager() override;

    Form form() const { return avayaForm; }

    void setHeadset(QXHeadSetInterfaceDelegate* headset) override;
    void setSoftphoneInterface(QXSoftphoneLink* link) override;

    void fromSoftphoneIncomingCall(const QString& callerName, std::int32_t callId);
    void fromSoftphoneCallOnHold(std::int32_t callId) override;
    void fromSoftphoneLoggedOff() override;
    void fromSoftphoneCallIgnored(std::int32_t callId);
    void fromSoftphoneCallUpdate(const std::optional<QVariantList>& calls);
    void setMuted(bool mute) { muted = mute; }

    void fromHeadsetHookSwitch(bool offHook) override;
    void fromHeadsetMicrophoneMute() override;
    void fromHeadsetDeviceAttached();

    void SCM_parseCallState(const std::optional<QVariantList>& calls);
    void SCM_applyCallOnDevice();
    void focusAvaya();
    // The provider's view: no softphone presence, and the Avaya softphone's focus.
    void updatePresenceOnIdleBusy(bool) override {}
    void updatePresenceOnLineBusy(bool) override {}
    void focusSoftphone() override { focusAvaya(); }

    // The ids of the manager's own list, in order; ended calls stay in it until log-off.
    QList<std::int32_t> managerCallIds() const;

protected:
    // The manager's own list keeps ended calls; the caller's name comes with the incoming call and stays on
    // its record, and the one-X form rings again without taking the softphone lock.
    void rememberCall(QXSoftPhoneCall* call) override;
    void forget(std::int32_t callId) override;
    void ringFor(QXSoftPhoneCall* ringing) override;
    void ringAgain(QXSoftPhoneCall* ringing) override;
    // A connected call gets the manager's mute state, and a hold still pending keeps the hold light on.
    bool holdLightWhileConnected() override;
    void tellSoftphoneMute(std::int32_t callId) override;
    // One call per redial: `dial:` places a call in both Avaya links, so it is not sent as well.
    void sendRedial(bool afterHolds) override;

private:
    explicit QXAvayaCallManager(Form form);

    // An entry of the manager's own list. The registry owns and deletes the record when the call ends;
    // the entry keeps its id and last state so that log-off still sees it.
    struct Entry {
        std::int32_t id;
        std::optional<std::int32_t> endedState;
    };

    QXAvayaInterface* link() const { return avaya; }
    void clearManagerList() { entries.clear(); }
    void putCallsOnHeadset();
    void ringWithCallerId(QXSoftPhoneCall* ringing);
    bool isEquinox() const { return avayaForm == Form::Equinox; }

    Form avayaForm;
    QXAvayaInterface* avaya = nullptr;
    QList<Entry> entries;
    QString incomingCallerName;  // while the core records an incoming call
};
