#pragma once
// The state machine between the selected headset and the softphone: one record per call
// (QXSoftPhoneCall), call commands to the softphone link, ringer, hook, hold, mute and caller-id output
// to the headset, and the headset lock and softphone lock that share headsets between connectors.
//
// One manager per process (getSharedInstance); a connector with its own form of the state machine
// installs its subclass first (installSharedInstance) and overrides the virtual handlers. Its calls live in the
// class-wide registry of QXSoftPhoneCall. The headset, the lock device and the link are not owned: whoever sets one
// keeps it alive while it is set and clears it (or sets another) before destroying it. Main thread only; the one-second
// on-hook timer fires on the main loop. Nothing here throws.
//
//     auto* manager = QXSoftPhoneCallManager::getSharedInstance();
//     manager->setHeadset(&headset); manager->setSP(&headset); manager->setSoftphoneInterface(&link);
//     manager->fromSoftphoneIncomingCall(12);

#include "QXHeadsetCallControl.h"
#include "QXInterfaceDelegates.h"
#include "QXSoftPhoneCall.h"
#include "QXSoftphoneLink.h"

#include "platform/time/main_loop_timer.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class QXSoftPhoneCallManager : public QXHeadsetCallControl {
public:
    static QXSoftPhoneCallManager* getSharedInstance();
    // For tests: ends the manager (as dealloc does) and empties the registry; the next
    // getSharedInstance() makes a fresh one.
    static void resetSharedInstance();
    // Makes `manager` the process's manager when there is none yet (else deletes it); returns the one.
    static QXSoftPhoneCallManager* installSharedInstance(QXSoftPhoneCallManager* manager);
    // The process's manager, or none when none was made yet (nothing is made here).
    static QXSoftPhoneCallManager* existingSharedInstance();

    ~QXSoftPhoneCallManager() override;  // dealloc
    QXSoftPhoneCallManager(const QXSoftPhoneCallManager&) = delete;
    QXSoftPhoneCallManager& operator=(const QXSoftPhoneCallManager&) = delete;

    // ---- wiring ----
    void setHeadset(QXHeadSetInterfaceDelegate* headset) override;
    void setSP(QXSoftphoneInterfaceDelegate* lockDevice) override;
    virtual void setSoftphoneInterface(QXSoftphoneLink* link);
    bool isSoftphoneAvailable() const { return softphone != nullptr; }

    // ---- softphone events ----
    void fromSoftphoneIncomingCall(std::int32_t callId);
    virtual void fromSoftphoneOutgoingCall(std::int32_t callId);
    virtual void fromSoftphoneCallInProgress(std::int32_t callId);
    virtual void fromSoftphoneCallOnHold(std::int32_t callId);
    void fromSoftphoneCallOnRemoteHold(std::int32_t callId);
    virtual void fromSoftphoneCallEnded(std::int32_t callId);
    void fromSoftphoneMicrophoneMute(bool mute);
    void fromSoftphoneCallIsConference(std::int32_t callId, std::int32_t conferenceId);
    void fromSoftphonePartnerHandle(const QString& handle, std::int32_t callId);
    void fromSoftphonePartnerDisplayName(const QString& name, std::int32_t callId);
    virtual void fromSoftphoneLoggedOff();

    // ---- headset commands ----
    void fromHeadsetHookSwitch(bool offHook) override;
    void fromHeadsetMicrophoneMute() override;
    void fromHeadsetRedial() override;
    void fromHeadsetRejectCall() override;
    void fromHeadsetFlash() override;
    void fromHeadsetPhoneKeyNumber(char key, bool pressed) override;
    void fromHeadsetPhoneKeyClear(bool pressed) override;

    // ---- presence, media and focus ----
    void fromSkypePresenceChanged(const QString& status);
    void updateSkypePresenceOnIdleBusy(bool busy);
    void updateSkypePresenceOnLineBusy(bool busy);
    void pauseiTune();
    // The softphone a focus brings forward, and how the focus traces. Skype's: one "focusSkype \n" line;
    // a connector with a launch word traces every step as "launch<word> : ...".
    struct SoftphoneFocus {
        QString bundleId;    // its desktop entry
        QString name;        // its application name, and the "orvikpreferredSP" value that prefers it
        int category;        // trace category of the focus
        int lockedCategory;  // trace category of "SP is Locked \n"
        QString launchWord{};
        // This connector holds the softphone lock but the application is not found: go on to the preference.
        bool preferenceWhenNotFound = false;
        // Brings the softphone forward when it runs already (it is not started again); none: it is left as it is.
        std::function<void()> raiseRunning{};
    };
    // Starts the softphone, or brings a running one forward, when this process holds the softphone lock,
    // or nobody does and the user prefers it.
    void focusOn(const SoftphoneFocus& target);
    void focusSkype();
    // The provider's view: Skype's presence rules and Skype's focus.
    void updatePresenceOnIdleBusy(bool on) override { updateSkypePresenceOnIdleBusy(on); }
    void updatePresenceOnLineBusy(bool on) override { updateSkypePresenceOnLineBusy(on); }
    void focusSoftphone() override { focusSkype(); }

    // ---- the rest ----
    bool SCM_anyCallsActive();
    void setOnHookDelayed();  // the on-hook timer's action

    // Accessors of the properties.
    bool isMuted() const { return muted; }
    const QString& redialNumber() const { return redialNum; }
    void setRedialNumber(const QString& number) { redialNum = number; }
    const QString& currentPhoneKeys() const { return currentPhoneKey; }
    const QList<QXSoftPhoneCall*>& allCalls() const { return allCallsList; }
    bool isRedialPending() const { return redialPending; }
    const QString& headsetPresence() const { return headsetPresenceValue; }
    const QString& skypePresence() const { return skypePresenceValue; }
    void setSkypePresence(const QString& presence) { skypePresenceValue = presence; }
    bool iTuneState() const { return pauseiTuneState; }
    bool hasOnHookTimer() const { return onHookTimer && onHookTimer->isValid(); }
    bool isCallTransferPending() const { return isCallTransferInProgress; }
    bool ispresenceUpdated() const { return updatePresence; }
    bool isIdlepresenceUpdated() const { return updateIdlePresence; }
    bool isOffHookEventWindowOpen() const { return offHookEventWindowOpen; }

protected:
    QXSoftPhoneCallManager();  // init

    void startOnHookTimer();
    void cancelOnHookTimer(const QString& line);
    bool takeLock();
    bool lockedByUs();
    void takeSPLock();
    void releaseSPLockIfOurs();
    void showOrRequestCallerId(QXSoftPhoneCall* ringing);
    // Log-off, on the headset this connector holds: its outputs for a call in this state, and then
    // (when there were calls) the mute light off and both locks given back.
    void clearHeadsetOfLoggedOffCall(std::int32_t state);
    void releaseHeadsetAfterLogOff();

    // Where a form of the manager differs inside the shared handlers: a call record the manager made joins
    // its own list (rememberCall) and an ended one leaves the registry (forget); the headset rings for a
    // call (ringFor: the softphone lock, the ringer, the caller's name asked of the link) and rings again
    // for a call that rang behind an ended one (ringAgain).
    virtual void rememberCall(QXSoftPhoneCall* call) { allCallsList.push_back(call); }
    virtual void forget(std::int32_t callId);
    virtual void ringFor(QXSoftPhoneCall* ringing);
    virtual void ringAgain(QXSoftPhoneCall* ringing) { ringFor(ringing); }
    // A call the softphone reports connected: whether the hold light shows (a held call), and what the
    // softphone is told of the mute state (nothing here).
    virtual bool holdLightWhileConnected() { return QXSoftPhoneCall::findCallByState(QXSoftPhoneCall::OnHold); }
    virtual void tellSoftphoneMute(std::int32_t callId) { (void)callId; }
    // The redial's call: at once, or after the holds it asked for (afterHolds: the hold handler places it).
    virtual void sendRedial(bool afterHolds);
    void answer(QXSoftPhoneCall* ringing, bool connectedCall);

    QXHeadSetInterfaceDelegate* headSetDelegate = nullptr;
    QXSoftphoneInterfaceDelegate* SPDelegate = nullptr;
    QXSoftphoneLink* softphone = nullptr;
    bool muted = false;
    QString redialNum;
    QString currentPhoneKey;
    bool offHookEventWindowOpen = false;
    QList<QXSoftPhoneCall*> allCallsList;
    bool redialPending = false;
    QString headsetPresenceValue;
    QString skypePresenceValue;
    bool controlSkypePresenceValue = false;
    bool pauseiTuneState = false;
    std::shared_ptr<orvik::time::MainLoopTimer> onHookTimer;
    bool isCallTransferInProgress = false;
    bool updatePresence = false;
    bool updateIdlePresence = false;
};
