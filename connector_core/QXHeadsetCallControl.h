#pragma once
// What the headset provider asks of the process's call manager: the selected headset and the softphone-lock
// device, the selected headset's buttons, its busy-light and line-busy signals, and bringing the softphone to
// the front. Every form of the call manager (the core's, the caller-id form, the Avaya form) implements it, so
// one provider serves every connector.
//
// The provider never owns the manager; it passes interfaces it owns and clears them before they go. Main
// thread only. Nothing here throws.
//
//     QXHeadsetCallControl* manager = QXSoftPhoneCallManager::getSharedInstance();
//     manager->fromHeadsetHookSwitch(true);

#include "QXInterfaceDelegates.h"

class QXHeadsetCallControl {
public:
    virtual ~QXHeadsetCallControl() = default;

    virtual void setHeadset(QXHeadSetInterfaceDelegate* headset) = 0;
    virtual void setSP(QXSoftphoneInterfaceDelegate* lockDevice) = 0;

    virtual void fromHeadsetHookSwitch(bool offHook) = 0;
    virtual void fromHeadsetMicrophoneMute() = 0;
    virtual void fromHeadsetRedial() = 0;
    virtual void fromHeadsetRejectCall() = 0;
    virtual void fromHeadsetFlash() = 0;
    virtual void fromHeadsetPhoneKeyNumber(char key, bool pressed) = 0;
    virtual void fromHeadsetPhoneKeyClear(bool pressed) = 0;

    // The headset's busy-light button (on or off) and its line-busy signal, for the softphone's presence.
    virtual void updatePresenceOnIdleBusy(bool on) = 0;
    virtual void updatePresenceOnLineBusy(bool on) = 0;
    // The user took the hook off: the softphone comes to the front where the manager's rules allow it.
    virtual void focusSoftphone() = 0;
};
