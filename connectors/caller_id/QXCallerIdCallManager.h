#pragma once
// The caller-id form of the call manager, carried by the connectors whose softphones report calls with a
// text id and the remote party's id in the same event (Bria, Sametime). It keeps one ordered list of
// calls, each with its caller id and mute flag, drives the selected headset's ringer, hook, hold, mute,
// caller-id and busy-light outputs, and holds the headset lock and the softphone lock while it has calls.
// The two softphones differ in a few rules; the variant, chosen once per program, selects them.
//
// One manager per program (getSharedInstance, after configure()). The headset, the lock device and the
// link are not owned: whoever sets one keeps it alive while it is set. Main thread only; the one-second
// on-hook timer fires on the main loop. Nothing here throws.
//
//     callerid::QXSoftPhoneCallManager::configure(callerid::Variant::bria);
//     auto* manager = callerid::QXSoftPhoneCallManager::getSharedInstance();
//     manager->setHeadset(&headset); manager->setSP(&headset); manager->setSoftphoneInterface(&link);
//     manager->fromSoftphoneIncomingCall("1", "Front Desk");

#include "QXCallerIdCall.h"
#include "QXCallerIdLink.h"
#include "QXHeadsetCallControl.h"
#include "QXInterfaceDelegates.h"

#include "platform/time/main_loop_timer.h"

#include <QString>

#include <memory>
#include <vector>

namespace callerid {

enum class Variant { sametime, bria };

// Presence words shared with the links.
inline constexpr const char* ONLINE_STRING = "active";
inline constexpr const char* DND_STRING = "busy";
inline constexpr const char* OFFLINE_STRING = "OFFLINE";

class QXSoftPhoneCallManager : public QXHeadsetCallControl {
public:
    // The variant of the program's manager; before the first getSharedInstance().
    static void configure(Variant variant);
    static QXSoftPhoneCallManager* getSharedInstance();
    // For tests: ends the manager (releasing its locks) so that the next getSharedInstance() starts afresh.
    static void resetSharedInstance();

    ~QXSoftPhoneCallManager() override;
    QXSoftPhoneCallManager(const QXSoftPhoneCallManager&) = delete;
    QXSoftPhoneCallManager& operator=(const QXSoftPhoneCallManager&) = delete;

    Variant variant() const { return variant_; }

    // ---- wiring ----
    void setHeadset(QXHeadSetInterfaceDelegate* headset) override;
    void setSP(QXSoftphoneInterfaceDelegate* lockDevice) override;
    void setSoftphoneInterface(QXSoftPhoneLink* link);
    bool isSoftphoneAvailable() const { return softphone_ != nullptr; }
    QXSoftPhoneLink* softphoneLink() const { return softphone_; }

    // ---- headset commands ----
    void fromHeadsetHookSwitch(bool offHook) override;
    void fromHeadsetMicrophoneMute() override;
    void fromHeadsetFlash() override;
    void fromHeadsetRejectCall() override;
    void fromHeadsetRedial() override;
    void fromHeadsetPhoneKeyNumber(char key, bool pressed) override;
    void fromHeadsetPhoneKeyClear(bool pressed) override;

    // ---- softphone events ----
    void fromSoftphoneIncomingCall(const QString& callId, const QString& callerId);
    void fromSoftphoneOutgoingCall(const QString& callId, const QString& callerId);
    void fromSoftphoneCallInProgress(const QString& callId, const QString& callerId);
    void fromSoftphoneCallOnHold(const QString& callId, const QString& callerId);
    void fromSoftphoneCallEnded(const QString& callId, const QString& callerId);
    void fromSoftphoneMicrophoneMute(bool mute, const QString& callId, const QString& callerId);
    void fromSoftphoneLoggedOff();
    void fromSoftphonePresenceChanged(const QString& presence);

    // ---- presence, focus, media (Sametime names; the Bria program calls the same operations) ----
    // updateSametimePresenceOnIdleBusy: / updateBriaPresenceOnIdleBusy:
    void updatePresenceOnIdleBusy(bool on) override;
    // updateSametimePresenceOnLineBusy: / updateBriaPresenceOnLineBusy:
    void updatePresenceOnLineBusy(bool on) override;
    void focusSameTime();
    void focusBria();
    void focusSoftphone() override;  // the variant's own focus operation
    QString getSPName() const;       // Bria: the link's softphone name; none without a link
    void setOnHookDelayed();
    void pauseiTune();

    // ---- lookups ----
    QXSoftPhoneCall* SCM_findCall(std::int32_t state) const;
    QXSoftPhoneCall* SCM_findCallFromCallId(const QString& callId) const;
    bool SCM_anyCallsActive() const;
    void SCM_deleteCall(const QString& callId);
    QXSoftPhoneCall* SCM_nextCallOnHold() const;
    QString SCM_parseCallerId(const QString& callerId) const;

    // ---- properties ----
    std::vector<const QXSoftPhoneCall*> allCalls() const;
    bool isMuted() const { return muted_; }
    const QString& redialNumber() const { return redialNum_; }
    const QString& currentPhoneKeys() const { return currentPhoneKey_; }
    bool isOffHookEventWindowOpen() const { return offHookEventWindowOpen_; }
    const QString& presence() const { return presenceValue_; }  // sametimePresence / briaPresence
    bool ispresenceUpdated() const { return updatePresence_; }
    bool isIdlepresenceUpdated() const { return updateIdlePresence_; }
    bool hasOnHookTimer() const { return onHookTimer_ && onHookTimer_->isValid(); }

private:
    explicit QXSoftPhoneCallManager(Variant variant);

    bool isBria() const { return variant_ == Variant::bria; }
    const char* softphoneName() const { return isBria() ? "Bria" : "Sametime"; }
    bool lockedHere() const;
    bool takeLock();
    void takeSPLock();
    void releaseSPLockIfOurs();
    void showCallerId(const QXSoftPhoneCall* call, bool parsed);
    void startOnHookTimer();
    void cancelOnHookTimer();
    void clearCalls();
    QXSoftPhoneCall* append(const QString& callId, std::int32_t state, const QString& callerId);

    Variant variant_;
    QXHeadSetInterfaceDelegate* headSetDelegate_ = nullptr;
    QXSoftphoneInterfaceDelegate* SPDelegate_ = nullptr;
    QXSoftPhoneLink* softphone_ = nullptr;
    bool muted_ = false;
    QString redialNum_;
    QString currentPhoneKey_;
    bool offHookEventWindowOpen_ = false;
    std::vector<std::unique_ptr<QXSoftPhoneCall>> allCallsList_;
    std::shared_ptr<orvik::time::MainLoopTimer> onHookTimer_;
    QString presenceValue_;
    bool updatePresence_ = false;
    bool updateIdlePresence_ = false;
};

}  // namespace callerid
