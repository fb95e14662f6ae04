// The manager's data and lifecycle, the wiring, and the handlers of what the softphone reports.

#include "QXSoftPhoneCallManager.h"

#include "QXCallManagerTrace.h"

#include <chrono>
#include <mutex>

namespace {

// Guards only the instance pointer below; the manager's own state has no lock and relies on the
// main thread.
std::mutex instanceMutex;
QXSoftPhoneCallManager* instance = nullptr;

}  // namespace

// Creates the plain manager only if none is there, so a derived form must be installed through
// installSharedInstance before the first call to this method.
QXSoftPhoneCallManager* QXSoftPhoneCallManager::getSharedInstance() {
    std::lock_guard lock(instanceMutex);
    if (!instance) {
        instance = new QXSoftPhoneCallManager();
        callManagerTrace(QStringLiteral("Created share-instance of QXSoftPhoneCallManager"));
    }
    return instance;
}

void QXSoftPhoneCallManager::resetSharedInstance() {
    QXSoftPhoneCallManager* old = nullptr;
    {
        std::lock_guard lock(instanceMutex);
        old = instance;
        instance = nullptr;
    }
    // Deleted after the mutex is released: the destructor calls into the delegates, and a call
    // from there back to getSharedInstance would deadlock on this non-recursive mutex. The
    // registry is emptied afterwards, once no manager holds pointers to its calls.
    delete old;
    QXSoftPhoneCall::resetRegistry();
}

// Unlike getSharedInstance this never creates one; null means that no manager exists now.
QXSoftPhoneCallManager* QXSoftPhoneCallManager::existingSharedInstance() {
    std::lock_guard lock(instanceMutex);
    return instance;
}

// Takes ownership of the argument. The first manager wins: if one is already installed the new one
// is deleted, so the caller must go on with the returned pointer and not with the one it passed
// in.
QXSoftPhoneCallManager* QXSoftPhoneCallManager::installSharedInstance(QXSoftPhoneCallManager* manager) {
    std::lock_guard lock(instanceMutex);
    if (instance) {
        delete manager;
        return instance;
    }
    instance = manager;
    callManagerTrace(QStringLiteral("Created share-instance of QXSoftPhoneCallManager"));
    return instance;
}

QXSoftPhoneCallManager::QXSoftPhoneCallManager() = default;

QXSoftPhoneCallManager::~QXSoftPhoneCallManager() {
    // The timer's callback captures this, so it must be stopped before the object goes.
    if (onHookTimer)
        onHookTimer->invalidate();
    if (headSetDelegate)
        headSetDelegate->unlockHeadSet(this);
    allCallsList.clear();
    softphone = nullptr;
    headSetDelegate = nullptr;
    if (SPDelegate)
        SPDelegate->unlockSP(this);
    SPDelegate = nullptr;
}

// ---- helpers ----

bool QXSoftPhoneCallManager::takeLock() {
    // False without a headset as well as when the lock is refused. Callers that must work without
    // a headset therefore test headSetDelegate first.
    return headSetDelegate && headSetDelegate->isHeadSetLockBy(this);
}

bool QXSoftPhoneCallManager::lockedByUs() {
    // True also proves that headSetDelegate is not null, which is why callers use the pointer
    // without a further check after it.
    return headSetDelegate && headSetDelegate->isHeadSetlockedBy(this);
}

void QXSoftPhoneCallManager::takeSPLock() {
    // The result is ignored: failing to get the softphone lock does not stop the headset from
    // being driven.
    if (SPDelegate)
        SPDelegate->isSPLockBy(this);
}

void QXSoftPhoneCallManager::releaseSPLockIfOurs() {
    if (SPDelegate && SPDelegate->isSPlockedBy(this))
        SPDelegate->unlockSP(this);
}

void QXSoftPhoneCallManager::forget(std::int32_t callId) {
    // allCallsList holds plain pointers to calls the registry owns, so the entry has to leave the
    // list before deleteCall destroys the object.
    if (QXSoftPhoneCall* call = QXSoftPhoneCall::findCall(callId))
        allCallsList.removeAll(call);
    QXSoftPhoneCall::deleteCall(callId);
}

// Asks the link for the caller's display name when the headset shows caller ids.
void QXSoftPhoneCallManager::ringFor(QXSoftPhoneCall* ringing) {
    takeSPLock();
    callManagerTrace(QStringLiteral("Head set is ringing"));
    if (headSetDelegate)
        headSetDelegate->setHeadSetRinger(true);
    // The name is not returned here; it comes back through fromSoftphonePartnerDisplayName, which
    // sends it to the headset.
    if (headSetDelegate && headSetDelegate->isHeadSetSupportedCallerId() && softphone)
        softphone->partnerDisplayNameForCallID(ringing->Id());
}

// Uses the name already stored with the call and asks the link only when there is none, so a
// headset plugged in during ringing can show the caller at once.
void QXSoftPhoneCallManager::showOrRequestCallerId(QXSoftPhoneCall* ringing) {
    if (!headSetDelegate || !headSetDelegate->isHeadSetSupportedCallerId())
        return;
    if (!ringing->partnerDisplayName().isEmpty()) {
        headSetDelegate->setHeadSetCallerId(ringing->partnerDisplayName());
    } else if (softphone) {
        softphone->partnerDisplayNameForCallID(ringing->Id());
    }
}

// Tells whether the hook light should be on. Ringing calls and those in FinishPending or
// OnHoldPending do not count. With a single held call the result is false for a headset with a
// hold light, but true for one without it, and true when there is no headset at all.
bool QXSoftPhoneCallManager::SCM_anyCallsActive() {
    callManagerTrace(QStringLiteral("AnyCallsActive"));
    if (QXSoftPhoneCall::findCallByState(QXSoftPhoneCall::InProgress) ||
        QXSoftPhoneCall::findCallByState(QXSoftPhoneCall::InProgressPending) ||
        QXSoftPhoneCall::findCallByState(QXSoftPhoneCall::Outgoing))
        return true;
    // A headset without a hold light cannot show a held call: it counts as active.
    return QXSoftPhoneCall::findCallByState(QXSoftPhoneCall::OnHold) &&
           !(headSetDelegate && headSetDelegate->isHeadSetSupportedOnHold());
}

// ---- on-hook timer ----

void QXSoftPhoneCallManager::startOnHookTimer() {
    // A restart replaces the earlier timer, so the second counts from the latest event and only
    // one callback is pending.
    if (onHookTimer)
        onHookTimer->invalidate();
    onHookTimer = orvik::time::MainLoopTimer::start(std::chrono::seconds(1), false, [this] { setOnHookDelayed(); });
}

// The line is traced only when a running timer is really stopped; otherwise the call does nothing.
void QXSoftPhoneCallManager::cancelOnHookTimer(const QString& line) {
    if (onHookTimer && onHookTimer->isValid()) {
        callManagerTrace(line);
        onHookTimer->invalidate();
        onHookTimer.reset();
    }
}

void QXSoftPhoneCallManager::setOnHookDelayed() {
    cancelOnHookTimer(QStringLiteral("onHookTimer is canceled "));
    // The lock is checked again because the headset may have been unplugged or unlocked during the
    // second of waiting.
    if (lockedByUs()) {
        callManagerTrace(QStringLiteral("Setting hook switch = false"));
        headSetDelegate->setHeadSetHookState(false);
    } else {
        callManagerTrace(QStringLiteral("SetOnHookDelayed : Device not locked!"));
    }
}

// ---- wiring ----

void QXSoftPhoneCallManager::setHeadset(QXHeadSetInterfaceDelegate* headset) {
    callManagerTrace(QStringLiteral("setHeadset: connectedHeadset"));
    // Stored before anything is worked out, because SCM_anyCallsActive below asks this headset
    // whether it has a hold light. The call records are left alone when the headset goes, so the
    // next one to arrive can be brought up to date from them.
    headSetDelegate = headset;
    redialPending = false;
    if (!headSetDelegate) {
        callManagerTrace(QStringLiteral("Device is not available"));
        headsetPresenceValue = QStringLiteral("AWAY");
        currentPhoneKey = QString::fromLatin1("", 0);
        return;
    }
    headsetPresenceValue = QStringLiteral("ONLINE");
    const bool active = SCM_anyCallsActive();
    QXSoftPhoneCall* held = QXSoftPhoneCall::findCallByState(QXSoftPhoneCall::OnHold);

    // A lone held call goes to the other branch in either case: with a hold light active is false
    // but held is set, without one active is already true.
    if (!active && !held) {
        callManagerTrace(QStringLiteral("Call is not in active mode"));
        if (QXSoftPhoneCall* ringing = QXSoftPhoneCall::findCallByState(QXSoftPhoneCall::IncomingRing)) {
            callManagerTrace(QStringLiteral("Call is in IncomingRing state"));
            // Nothing is sent to the device unless the lock is obtained; another process may be
            // using it.
            if (takeLock()) {
                callManagerTrace(QStringLiteral("Set ringer to device"));
                takeSPLock();
                headSetDelegate->setHeadSetRinger(true);
                showOrRequestCallerId(ringing);
            }
        }
    } else {
        callManagerTrace(QStringLiteral("Call is in active mode"));
        if (!takeLock()) {
            callManagerTrace(QStringLiteral("setHeadset : Failed to lock the device"));
        } else {
            callManagerTrace(QStringLiteral("Device Locked By QXCALLMANAGER"));
            // Lit for a held call too, at first; the hold handling below turns it off again when
            // that is the only kind of call left.
            headSetDelegate->setHeadSetHookState(true);
            if (QXSoftPhoneCall* ringing = QXSoftPhoneCall::findCallByState(QXSoftPhoneCall::IncomingRing)) {
                isCallTransferInProgress = true;
                takeSPLock();
                callManagerTrace(QStringLiteral("Set ringer to device"));
                headSetDelegate->setHeadSetRinger(true);
                showOrRequestCallerId(ringing);
            }
            if (softphone)
                softphone->sendToSkype(QStringLiteral("GET MUTE"));
            // The remembered mute state is applied at once, without waiting for anything the
            // request above may bring.
            if (muted) {
                callManagerTrace(QStringLiteral("Call is in Mute"));
                headSetDelegate->setHeadSetMicrophoneMute(true);
            }
            if (held) {
                // Example: one held call and a headset with a hold light gives hold on and then
                // hook off. With a second call in progress the hook stays on beside the hold
                // light. Without a hold light the held record becomes InProgress, so the hook
                // light stands for it.
                if (headSetDelegate->isHeadSetSupportedOnHold()) {
                    headSetDelegate->setHeadSetOnHold(true);
                    if (!active) {
                        callManagerTrace(QStringLiteral("There is only one call with Hold state"));
                        headSetDelegate->setHeadSetHookState(false);
                    }
                } else {
                    held->setState(QXSoftPhoneCall::InProgress);  // the record only; the link is not told
                }
            } else if (softphone) {
                // Asked only when no call is held, and for the calls in the manager's own list.
                for (QXSoftPhoneCall* call : allCallsList)
                    softphone->sendToSkype(QStringLiteral("GET CALL %1 STATUS").arg(call->Id()));
            }
        }
    }
    // Runs again with the stored presence so that the new headset is handled like one that was
    // there when it last changed.
    fromSkypePresenceChanged(skypePresenceValue);
}

void QXSoftPhoneCallManager::setSP(QXSoftphoneInterfaceDelegate* lockDevice) {
    // Not owned. Null is accepted, and the code here checks the pointer before each use.
    SPDelegate = lockDevice;
}

void QXSoftPhoneCallManager::setSoftphoneInterface(QXSoftphoneLink* link) {
    callManagerTrace(QStringLiteral("setSoftphoneInterface: softphoneInterface"));
    softphone = link;
    // A new link is only stored; the rest of the method is the clean-up for a link that went away.
    if (link)
        return;
    allCallsList.clear();
    callManagerTrace(QStringLiteral("Softphone not available"));
    // The lights and the mute are reset while the lock is still ours; unlocking comes last because
    // another process may take the device from then on.
    if (lockedByUs()) {
        muted = false;
        headSetDelegate->setHeadSetHookState(false);
        headSetDelegate->setHeadSetMicrophoneMute(false);
        headSetDelegate->setHeadSetOnHold(false);
        headSetDelegate->unlockHeadSet(this);
        callManagerTrace(QStringLiteral("setSoftphoneInterface : Device UnLocked Successfully"));
    }
    releaseSPLockIfOurs();
}

// ---- softphone events ----

void QXSoftPhoneCallManager::fromSoftphoneIncomingCall(std::int32_t callId) {
    callManagerTrace(QStringLiteral("FromSoftphoneIncomingCall - CallId:%1 ").arg(callId));
    pauseiTune();
    // Recorded without a headset too: the user plugs one in because the phone rings, and its arrival
    // (setHeadset) rings for the recorded call.
    if (!headSetDelegate)
        callManagerTrace(QStringLiteral("headSetDelegateobject is nil"));
    // The link reports every ringing status as an incoming call, also that of a call placed from Skype.
    if (QXSoftPhoneCall::findCall(callId)) {
        callManagerTrace(QStringLiteral("Already in: %1 ").arg(callId));
        return;
    }
    // With a headset present, a call that cannot get the lock is not recorded, so its later hold
    // or end reports find no call and are ignored. Without a headset there is nothing to lock and
    // the call is recorded.
    if (headSetDelegate && !takeLock()) {
        callManagerTrace(QStringLiteral("Device is not locked by it self"));
        return;
    }
    // Must be read before create, since the new call is itself in IncomingRing and would be found.
    const bool otherRinging = QXSoftPhoneCall::findCallByState(QXSoftPhoneCall::IncomingRing) != nullptr;
    QXSoftPhoneCall* call = QXSoftPhoneCall::create(callId, QXSoftPhoneCall::IncomingRing, QXSoftPhoneCall::Incoming);
    rememberCall(call);
    // A second ringing call is recorded silently. Example: call 5 rings and call 6 arrives; the
    // ringer is not set again for 6 until 5 is answered or ends.
    if (!otherRinging && lockedByUs())
        ringFor(call);
}

void QXSoftPhoneCallManager::fromSoftphoneOutgoingCall(std::int32_t callId) {
    callManagerTrace(QStringLiteral("FromSoftphoneOutgoingCall - call ID:%1 ").arg(callId));
    pauseiTune();
    // Recorded without a headset too: the far end's ringing comes as an incoming call, which must find the
    // call known and not ring a headset plugged in meanwhile; the arrival lights the hook for it instead.
    if (!headSetDelegate)
        callManagerTrace(QStringLiteral("Head set is not available"));
    if (QXSoftPhoneCall::findCall(callId)) {
        callManagerTrace(QStringLiteral("Call is already available"));
        return;
    }
    // A timer left from the previous call would otherwise turn the hook light off up to a second
    // into this one.
    cancelOnHookTimer(QStringLiteral("fromSoftphoneOutgoingCall : onHookTimer is canceled "));
    if (headSetDelegate && !takeLock()) {
        callManagerTrace(QStringLiteral("FromSoftphoneOutgoingCall: Lock failed"));
        return;
    }
    QXSoftPhoneCall* call = QXSoftPhoneCall::create(callId, QXSoftPhoneCall::Outgoing, QXSoftPhoneCall::OutgoingType);
    rememberCall(call);
    if (headSetDelegate) {
        // Taken only for a recorded call: only the end of a recorded call gives it back.
        takeSPLock();
        headSetDelegate->setHeadSetHookState(true);
    }
    // The answer comes through fromSoftphonePartnerHandle, which keeps the handle of an outgoing
    // call as the number to redial.
    if (softphone)
        softphone->partnerHandleForCallID(callId);
}

// Records that a call is connected and sets hook, mute, hold and ringer to match. A call not seen
// before is added first, but only if a headset is there and its lock is obtained.
void QXSoftPhoneCallManager::fromSoftphoneCallInProgress(std::int32_t callId) {
    callManagerTrace(QStringLiteral("FromSoftphoneCallInProgress - call ID:%1 ").arg(callId));
    QXSoftPhoneCall* call = QXSoftPhoneCall::findCall(callId);
    if (!call) {
        if (!takeLock()) {
            callManagerTrace(QStringLiteral("Failed to lock the connected device"));
            return;
        }
        callManagerTrace(QStringLiteral("Not Found:%1").arg(callId));
        // Entered as ringing, so the code below treats it like an answered call: it moves to
        // InProgress and the ringer is turned off.
        call = QXSoftPhoneCall::create(callId, QXSoftPhoneCall::IncomingRing, QXSoftPhoneCall::Incoming);
        rememberCall(call);
    }
    call->setOnRemotehold(false);
    // A finish or hold is already under way, and a late report must not overwrite it:
    // fromSoftphoneCallOnHold recognises a requested hold by the OnHoldPending state.
    if (call->state() == QXSoftPhoneCall::FinishPending || call->state() == QXSoftPhoneCall::OnHoldPending) {
        callManagerTrace(QStringLiteral("Call is in transient state"));
        return;
    }
    cancelOnHookTimer(QStringLiteral("fromSoftphoneCallInProgress : onHookTimer is canceled "));
    // Read before setState below replaces the state it depends on.
    const bool wasRinging = call->state() == QXSoftPhoneCall::IncomingRing ||
                            call->state() == QXSoftPhoneCall::IncomingRingInProgressPending;
    // A repeated report sends the mute state again but leaves the headset's lights alone.
    if (call->state() == QXSoftPhoneCall::InProgress) {
        callManagerTrace(QStringLiteral("Already in progress:%1").arg(callId));
        tellSoftphoneMute(callId);
        return;
    }
    // Also takes a resumed call off the held list. The record changes even without a headset, so
    // one plugged in later finds the call active.
    call->setState(QXSoftPhoneCall::InProgress);
    if (!headSetDelegate)
        return;
    if (!lockedByUs() && !takeLock()) {
        callManagerTrace(QStringLiteral("fromSoftphoneCallInProgress: Lock failed"));
        return;
    }
    callManagerTrace(QStringLiteral("Device HookState : YES"));
    headSetDelegate->setHeadSetHookState(true);
    tellSoftphoneMute(callId);
    headSetDelegate->setHeadSetOnHold(holdLightWhileConnected());
    if (wasRinging) {
        callManagerTrace(QStringLiteral("Device Ringer : NO"));
        headSetDelegate->setHeadSetRinger(false);
    }
    callManagerTrace(QStringLiteral("Device Microphone is in : %1").arg(muted));
    headSetDelegate->setHeadSetMicrophoneMute(muted);
    // Comes after the ringer was turned off for the answered call. If call 5 is answered while 6
    // still rings, the ringer goes off for 5 and on again for 6; the other order would silence 6.
    if (QXSoftPhoneCall* ringing = QXSoftPhoneCall::findCallByState(QXSoftPhoneCall::IncomingRing))
        ringFor(ringing);
}

// Handles three cases by the call's state: OnHoldPending is a hold that was asked for and may swap
// calls, InProgressPending ends in InProgress, and any other state is a hold made elsewhere.
void QXSoftPhoneCallManager::fromSoftphoneCallOnHold(std::int32_t callId) {
    callManagerTrace(QStringLiteral("FromSoftphoneCallOnHold - %1").arg(callId));
    QXSoftPhoneCall* call = QXSoftPhoneCall::findCall(callId);
    if (!call || call->state() == QXSoftPhoneCall::OnHold) {
        callManagerTrace(QStringLiteral("No call or call in onHOld."));
        return;
    }
    if (call->state() == QXSoftPhoneCall::OnHoldPending) {
        // The headset asked for this hold: a swap resumes the call held longest.
        if (QXSoftPhoneCall* other = QXSoftPhoneCall::nextOnHoldCall()) {
            if (softphone)
                softphone->resumeHeldCall(other->Id());
            // Leaves the held list here, before the current call joins it below. Example: A is
            // held and B is OnHoldPending; A is resumed and becomes InProgressPending, then B
            // becomes the only held call. Marking B as held before looking for the next call
            // would, with nothing else held, make B resume itself.
            other->setState(QXSoftPhoneCall::InProgressPending);
            if (headSetDelegate && headSetDelegate->isHeadSetSupportedOnHold()) {
                headSetDelegate->setHeadSetHookState(true);
                headSetDelegate->setHeadSetOnHold(false);
                callManagerTrace(
                    QStringLiteral("Call is in Progress, \n Call state : InProgressPending \n Device "
                                   "HookState : YES \n Device callState : Inprogress ."));
            }
        }
        callManagerTrace(QStringLiteral("Call set on Hold"));
        call->setState(QXSoftPhoneCall::OnHold);
        return;
    }
    if (call->state() == QXSoftPhoneCall::InProgressPending) {
        call->setState(QXSoftPhoneCall::InProgress);
        callManagerTrace(QStringLiteral("Call Resumed"));
        if (lockedByUs() && headSetDelegate->isHeadSetSupportedOnHold()) {
            callManagerTrace(QStringLiteral("Device HookState : YES"));
            headSetDelegate->setHeadSetHookState(true);
            // The hold light stays on as long as another call is still held.
            headSetDelegate->setHeadSetOnHold(QXSoftPhoneCall::findCallByState(QXSoftPhoneCall::OnHold) != nullptr);
        }
        return;
    }

    // A hold the headset did not ask for.
    const std::int32_t oldState = call->state();
    // Read before this call is set to OnHold, or it would find itself.
    const bool otherHeld = QXSoftPhoneCall::findCallByState(QXSoftPhoneCall::OnHold) != nullptr;
    if ((oldState == QXSoftPhoneCall::IncomingRing || oldState == QXSoftPhoneCall::InProgress) && headSetDelegate &&
        headSetDelegate->isHeadSetSupportedOnHold()) {
        headSetDelegate->setHeadSetOnHold(true);
        // The call still has its old state here. One that was InProgress counts as active and the
        // hook stays on for now; one that was ringing does not count, so the hook follows the
        // other calls.
        const bool active = SCM_anyCallsActive();
        callManagerTrace(active ? QStringLiteral("Active call is Available") : QStringLiteral("No Active call"));
        headSetDelegate->setHeadSetHookState(active);
    }
    call->setState(QXSoftPhoneCall::OnHold);
    if (!otherHeld && !QXSoftPhoneCall::findCallByState(QXSoftPhoneCall::IncomingRing)) {
        // Asked again now that the call is held. Example: a single connected call on a headset
        // with a hold light was active above and is not any more, so the timer starts and the hook
        // light goes off a second later. Without a hold light the held call still counts and the
        // hook stays on.
        if (SCM_anyCallsActive()) {
            callManagerTrace(QStringLiteral("Device HookState : YES"));
            if (headSetDelegate)
                headSetDelegate->setHeadSetHookState(true);
        } else {
            callManagerTrace(QStringLiteral("fromSoftphoneCallOnHold : Starting on-hook timer"));
            // The delay leaves time for a new outgoing call or a resumed one, both of which cancel
            // the timer, so the hook light does not flicker between two calls.
            startOnHookTimer();
        }
    }
    if (oldState == QXSoftPhoneCall::IncomingRing) {
        callManagerTrace(QStringLiteral("Device Ringer : NO"));
        if (headSetDelegate)
            headSetDelegate->setHeadSetRinger(false);
    }
    if (redialPending && !QXSoftPhoneCall::findCallByState(QXSoftPhoneCall::OnHoldPending)) {
        // Cleared before dialling so that a further hold report cannot dial twice. Without a link
        // the waiting redial is dropped.
        redialPending = false;
        if (softphone) {
            softphone->openContacts();
            softphone->call(redialNum);
        }
        focusSkype();
    }
}

// The far end put the call on hold, so on this side it still counts as connected: a call recorded
// as held or being resumed goes back to InProgress with only the remote flag set.
void QXSoftPhoneCallManager::fromSoftphoneCallOnRemoteHold(std::int32_t callId) {
    callManagerTrace(QStringLiteral("fromSoftphoneCallOnRemoteHold - %1").arg(callId));
    QXSoftPhoneCall* call = QXSoftPhoneCall::findCall(callId);
    if (!call) {
        callManagerTrace(QStringLiteral("Call not found"));
        return;
    }
    call->setOnRemotehold(true);
    if (call->state() == QXSoftPhoneCall::OnHold || call->state() == QXSoftPhoneCall::InProgressPending) {
        call->setState(QXSoftPhoneCall::InProgress);
        // The call has just left OnHold, so this looks for other held calls; with one present the
        // lights stay as they are.
        if (headSetDelegate && !QXSoftPhoneCall::findCallByState(QXSoftPhoneCall::OnHold)) {
            headSetDelegate->setHeadSetHookState(true);
            headSetDelegate->setHeadSetOnHold(false);
        }
    }
}

// Removes the ended call, then sets the headset from what is left, in this order: held calls,
// another ringing call, active calls, and last an idle headset. The locks are given back only when
// no call remains.
void QXSoftPhoneCallManager::fromSoftphoneCallEnded(std::int32_t callId) {
    callManagerTrace(QStringLiteral("FromSoftphoneCallEnded - call ID:%1").arg(callId));
    if (pauseiTuneState) {
        callManagerTrace(QStringLiteral("FromSoftphoneCallEnded - iTuneState Value :%1").arg(pauseiTuneState));
        pauseiTuneState = false;
    }
    QXSoftPhoneCall* call = QXSoftPhoneCall::findCall(callId);
    if (!call) {
        callManagerTrace(QStringLiteral("Not Found:%1").arg(callId));
        return;
    }
    bool ringerStopped = false;
    if ((call->state() == QXSoftPhoneCall::IncomingRing ||
         call->state() == QXSoftPhoneCall::IncomingRingInProgressPending) &&
        lockedByUs()) {
        callManagerTrace(QStringLiteral("Rejected incoming call Device Ringer : NO"));
        headSetDelegate->setHeadSetRinger(false);
        // Remembered because turning the ringer off also silences any other call that is still
        // ringing; ringAgain below is for that one.
        ringerStopped = true;
    }
    // Copied because forget deletes the call, after which the pointer must not be used.
    const std::int32_t oldState = call->state();
    forget(callId);
    callManagerTrace(QStringLiteral("Deleted call from the call manager list"));
    // Without our lock only the record is removed; the lights may belong to another process.
    if (!lockedByUs())
        return;

    if (QXSoftPhoneCall::nextOnHoldCall()) {
        headSetDelegate->setHeadSetOnHold(true);
        // Hold and hook may both be on, when one call is held and another connected. On a headset
        // without a hold light the held call itself counts as active, so the hook stays on.
        headSetDelegate->setHeadSetHookState(SCM_anyCallsActive());
        callManagerTrace(QStringLiteral("Inprogress is on hold,\n Device Call : OnHold"));
    } else {
        QXSoftPhoneCall* ringing = QXSoftPhoneCall::findCallByState(QXSoftPhoneCall::IncomingRing);
        if (ringerStopped && ringing) {
            ringAgain(ringing);
        } else if (SCM_anyCallsActive()) {
            callManagerTrace(QStringLiteral("There have active call,\nDevice HookState : YES"));
            headSetDelegate->setHeadSetHookState(true);
        } else if (offHookEventWindowOpen) {
            callManagerTrace(QStringLiteral("Starting on-hook timer"));
            // While the window is open the hook is dropped a second later instead of at once, and
            // the mute state is kept in this branch.
            startOnHookTimer();
        } else {
            muted = false;
            headSetDelegate->setHeadSetMicrophoneMute(false);
            const bool answering =
                ringing || QXSoftPhoneCall::findCallByState(QXSoftPhoneCall::IncomingRingInProgressPending);
            // A call that ended from FinishPending while another one rings or is being answered
            // leaves the hook as it is, since the next call is about to need it. If the ended call
            // was InProgress, the hook is cleared even though another call rings.
            if (!(oldState == QXSoftPhoneCall::FinishPending && answering)) {
                callManagerTrace(QStringLiteral("Active call is not available. Clear Hook Off"));
                headSetDelegate->setHeadSetHookState(false);
            }
        }
        callManagerTrace(QStringLiteral("Device Call OnHold : NO"));
        headSetDelegate->setHeadSetOnHold(false);
    }

    // Counts the whole registry, so a call that is only ringing or held keeps both locks. The mute
    // is cleared before the unlock, while the device is still ours.
    if (QXSoftPhoneCall::numberOfCalls() == 0) {
        headSetDelegate->setHeadSetMicrophoneMute(false);
        headSetDelegate->unlockHeadSet(this);
        callManagerTrace(QStringLiteral("Device is unlocked."));
        if (SPDelegate)
            SPDelegate->unlockSP(this);
    }
}

void QXSoftPhoneCallManager::fromSoftphoneMicrophoneMute(bool mute) {
    callManagerTrace(QStringLiteral("fromSoftphoneMicrophoneMute -Mute %1").arg(mute));
    // A mute report without a call or without our lock is dropped and not remembered, so it cannot
    // carry over into the next call.
    if (QXSoftPhoneCall::numberOfCalls() > 0 && lockedByUs()) {
        muted = mute;
        headSetDelegate->setHeadSetMicrophoneMute(mute);
    }
}

// An unknown id is ignored. A conference id of 0 makes the call an ordinary one again.
void QXSoftPhoneCallManager::fromSoftphoneCallIsConference(std::int32_t callId, std::int32_t conferenceId) {
    if (QXSoftPhoneCall* call = QXSoftPhoneCall::findCall(callId))
        call->setConferenceId(conferenceId);
}

void QXSoftPhoneCallManager::fromSoftphonePartnerHandle(const QString& handle, std::int32_t callId) {
    QXSoftPhoneCall* call = QXSoftPhoneCall::findCall(callId);
    if (!call) {
        callManagerTrace(QStringLiteral("Call not found"));
        return;
    }
    // An empty handle changes nothing, so a called party already known is kept.
    if (handle.isEmpty())
        return;
    call->setCalledParty(handle);
    // Incoming calls do not touch the redial number; it stays that of the last outgoing call whose
    // handle arrived.
    if (call->type() == QXSoftPhoneCall::OutgoingType)
        redialNum = handle;
}

void QXSoftPhoneCallManager::fromSoftphonePartnerDisplayName(const QString& name, std::int32_t callId) {
    QXSoftPhoneCall* call = QXSoftPhoneCall::findCall(callId);
    if (!call) {
        callManagerTrace(QStringLiteral("Call not found"));
        return;
    }
    // Without a headset that shows caller ids the name is not stored either; setHeadset asks for
    // it again when a suitable one arrives during ringing.
    if (call->type() != QXSoftPhoneCall::Incoming || !headSetDelegate || !headSetDelegate->isHeadSetSupportedCallerId())
        return;
    callManagerTrace(QStringLiteral("fromSoftphonePartnerDisplayName - %1").arg(name));
    if (!name.isEmpty()) {
        call->setPartnerDisplayName(name);
        headSetDelegate->setHeadSetCallerId(name);
    }
}

void QXSoftPhoneCallManager::fromSoftphoneLoggedOff() {
    callManagerTrace(QStringLiteral("fromSoftphoneLoggedOff"));
    // Dropped first, so nothing below can send requests to a link that has logged off.
    softphone = nullptr;
    skypePresenceValue = QStringLiteral("OFFLINE");
    updateIdlePresence = false;
    updatePresence = false;

    // Both values are taken before the list is cleared, because the release at the end depends on
    // them.
    const bool ours = lockedByUs();
    const bool hadCalls = !allCallsList.isEmpty();
    if (ours) {
        // Must run before the records are deleted, as the list only points at them. Each call
        // clears the lights that belong to its state.
        for (QXSoftPhoneCall* call : allCallsList)
            clearHeadsetOfLoggedOffCall(call->state());
    }
    // Every record goes, held headset or not: a stale id would make a new call of that number
    // "Already in", and setHeadset: would lock the headset for calls that never end.
    allCallsList.clear();
    // allCalls returns a copy of the list, so deleting from the registry inside the loop does not
    // disturb the iteration.
    for (QXSoftPhoneCall* call : QXSoftPhoneCall::allCalls())
        QXSoftPhoneCall::deleteCall(call->Id());
    muted = false;
    // Last, so that the lights are already out when the locks go. Holding the lock also means that
    // the headset pointer is not null.
    if (ours && hadCalls)
        releaseHeadsetAfterLogOff();
    callManagerTrace(QStringLiteral("Skype logged off "));
}

// Call only while the headset is locked by us; the pointer is not checked here.
void QXSoftPhoneCallManager::clearHeadsetOfLoggedOffCall(std::int32_t state) {
    switch (state) {
        case QXSoftPhoneCall::IncomingRing:
        case QXSoftPhoneCall::IncomingRingInProgressPending:
            callManagerTrace(QStringLiteral("Rejected incoming call Device Ringer : NO"));
            headSetDelegate->setHeadSetRinger(false);
            break;
        case QXSoftPhoneCall::OnHold:
        case QXSoftPhoneCall::OnHoldPending:
            headSetDelegate->setHeadSetOnHold(false);
            headSetDelegate->setHeadSetHookState(false);
            break;
        // Covers outgoing, connected, finishing and resuming calls, for which clearing the hook is
        // enough.
        default:
            callManagerTrace(QStringLiteral("Setting Device in ideal mode"));
            headSetDelegate->setHeadSetHookState(false);
            break;
    }
}

// Has the same precondition as clearHeadsetOfLoggedOffCall. The mute light goes off before the
// unlock, after which another process may own the device.
void QXSoftPhoneCallManager::releaseHeadsetAfterLogOff() {
    headSetDelegate->setHeadSetMicrophoneMute(false);
    headSetDelegate->unlockHeadSet(this);
    if (SPDelegate)
        SPDelegate->unlockSP(this);
}
