// The Avaya form's handlers of headset buttons and attachments, and the softphone focus.

#include "QXAvayaCallManager.h"

#include "QXCallManagerTrace.h"

namespace {

using Call = QXSoftPhoneCall;

}  // namespace

// On-hook ends the calls that are neither ringing, held nor being answered. Off-hook answers a
// ringing call, or dials the number in currentPhoneKey when nothing rings and the headset is not
// locked.
void QXAvayaCallManager::fromHeadsetHookSwitch(bool offHook) {
    callManagerTrace(QStringLiteral("FromHeadsetHookSwitch - offHook= %1").arg(offHook));
    // A real hook event replaces the on-hook the timer was waiting to perform, so the timer goes
    // even when there is no headset or link to act on.
    cancelOnHookTimer(QStringLiteral("fromHeadsetHookSwitch : onHookTimer is canceled "));
    if (!headSetDelegate || !avaya) {
        callManagerTrace(QStringLiteral("headSetDelegateobject or Softphone object is nil"));
        return;
    }
    if (!offHook) {
        const bool ringing = Call::findCallByState(Call::IncomingRing) != nullptr;
        currentPhoneKey = QString::fromLatin1("", 0);
        // A request to the softphone runs the loop until it answers, and the softphone may leave meanwhile,
        // its calls with it: each call is looked up again by its id after a request.
        QList<std::int32_t> ids;
        for (const Call* call : Call::allCalls())
            ids.append(call->Id());
        for (const std::int32_t id : ids) {
            Call* call = Call::findCall(id);
            if (!call)
                continue;
            const std::int32_t state = call->state();
            // With call 4 InProgress and call 7 IncomingRing, on-hook ends 4 and leaves 7 ringing.
            // An ignored call is kept in the Equinox form only.
            const bool kept = state == Call::IncomingRingInProgressPending || state == Call::IncomingRing ||
                              state == Call::OnHold || state == Call::OnHoldPending ||
                              (isEquinox() && state == Ignored);
            if (kept) {
                callManagerTrace(QStringLiteral("Active call is not available. Call State : %1").arg(state));
                // The window opens when a call was kept and one is ringing; the next off-hook
                // closes it.
                if (ringing) {
                    offHookEventWindowOpen = true;
                    callManagerTrace(QStringLiteral("Opening off-hook event window"));
                }
                continue;
            }
            avaya->endActiveCall(id);
            call = Call::findCall(id);
            // Unlike an id that is already gone when its turn comes, a loss during the request
            // stops the whole loop, because the link or headset may have gone too.
            if (!call || !headSetDelegate || !avaya) {
                callManagerTrace(QStringLiteral("The softphone left while the call ended"));
                return;
            }
            headSetDelegate->setHeadSetHookState(false);
            call->setState(Call::FinishPending);
            callManagerTrace(QStringLiteral("Ended active call, Call State : FinishPending"));
        }
        return;
    }

    offHookEventWindowOpen = false;
    Call* ringing = Call::findCallByState(Call::IncomingRing);
    // An ignored call can still be answered from the headset, but a ringing one comes first.
    if (!ringing && isEquinox())
        ringing = Call::findCallByState(Ignored);
    if (!ringing) {
        if (headSetDelegate->isHeadSetlocked()) {
            callManagerTrace(QStringLiteral("Device is Locked"));
            return;
        }
        callManagerTrace(QStringLiteral("Set the focus to Avaya softphone client"));
        if (currentPhoneKey.isEmpty())
            return;
        // currentPhoneKey is kept, so a further off-hook can dial the same number; redialNum is
        // what a later redial sends.
        redialNum = currentPhoneKey;
        callManagerTrace(QStringLiteral("Redial NO : %1").arg(redialNum));
        avaya->call(currentPhoneKey);
        pauseiTune();
        return;
    }
    if (isCallTransferInProgress) {
        // The off-hook that follows a headset switch answers nothing.
        callManagerTrace(QStringLiteral("isCallTransferInProgress state"));
        isCallTransferInProgress = false;
        return;
    }
    const std::int32_t id = ringing->Id();
    avaya->acceptIncomingCall(id);
    ringing = Call::findCall(id);
    if (!ringing || !headSetDelegate) {
        callManagerTrace(QStringLiteral("The softphone left while the call was answered"));
        return;
    }
    // An on-hook in this pending state does not end the call, because the state is among those
    // kept above.
    ringing->setState(Call::IncomingRingInProgressPending);
    headSetDelegate->setHeadSetHookState(true);
    callManagerTrace(QStringLiteral("Call is in IncomingRingInProgressPending state"));
}

void QXAvayaCallManager::fromHeadsetMicrophoneMute() {
    callManagerTrace(QStringLiteral("FromHeadsetMicrophoneMute"));
    if (!avaya || !lockedByUs())
        return;
    // The flag flips even without a connected call. Pressed with muted false and nothing
    // InProgress, it becomes true, and tellSoftphoneMute sends that value later.
    muted = !muted;
    // The mute light follows the softphone's answer.
    if (Call* connected = Call::findCallByState(Call::InProgress)) {
        avaya->setMicrophoneMute(connected->Id(), muted);
        callManagerTrace(QStringLiteral("Call is in mute state"));
    }
}

void QXAvayaCallManager::fromHeadsetDeviceAttached() {
    callManagerTrace(QStringLiteral("fromHeadsetDeviceAttached : Device Attached !"));
    if (!avaya)
        return;
    // For Equinox the call itself is the point: it asks the softphone, and the result is not used
    // here. One-X has the devices at once and evaluates them.
    const auto selected = avaya->getCurrentAudioSelected();
    if (!isEquinox())
        avaya->updateAudioStatus(selected);
    callManagerTrace(QStringLiteral("fromHeadsetDeviceAttached : Calling updateAudioStatus !"));
}

// The forms are not symmetrical: Equinox passes 10 for both categories, while one-X passes 9 and
// kSkypeCategory. Fields left out keep their defaults.
void QXAvayaCallManager::focusAvaya() {
    if (isEquinox())
        focusOn({.bundleId = QStringLiteral("com.avaya.Avaya-Equinox"),
                 .name = QStringLiteral("Avaya Equinox"),
                 .category = 10,
                 .lockedCategory = 10,
                 .launchWord = QStringLiteral("Avaya"),
                 .preferenceWhenNotFound = true});
    else
        focusOn({.bundleId = QStringLiteral("com.avaya.Spark"),
                 .name = QStringLiteral("Avaya one-X\u00ae Communicator"),
                 .category = 9,
                 .lockedCategory = kSkypeCategory,
                 .launchWord = QStringLiteral("Avaya")});
}
