// The call manager's handlers of headset buttons, the presence rules, the media pause and the softphone
// focus.

#include "QXCallManagerCommon.h"
#include "QXCallManagerTrace.h"
#include "QXSoftPhoneCallManager.h"
#include "QXUtilities.h"
#include "platform/apps/apps.h"

namespace {

// These exact strings are both compared with the status the softphone reports and sent back
// through setUserStatus(). A reported status that is none of the three is still stored but drives
// no busy light and no automatic change.
const QString kOnline = QStringLiteral("ONLINE");
const QString kDnd = QStringLiteral("DND");
const QString kOffline = QStringLiteral("OFFLINE");

}  // namespace

// ---- buttons ----

void QXSoftPhoneCallManager::fromHeadsetHookSwitch(bool offHook) {
    callManagerTrace(QStringLiteral("FromHeadsetHookSwitch - offHook= %1").arg(offHook));
    // The timer is cancelled ahead of the null checks, so a button press supersedes a pending
    // delayed on-hook even while no headset or link is set.
    cancelOnHookTimer(QStringLiteral("fromHeadsetHookSwitch : onHookTimer is canceled "));
    if (!headSetDelegate || !softphone) {
        callManagerTrace(QStringLiteral("headSetDelegateobject or Softphone object is nil"));
        return;
    }
    if (!offHook) {
        // Read once, before any call is ended, and kept as a bool: the loop below may delete the
        // record, and each pass must decide from the same answer.
        const bool ringing = QXSoftPhoneCall::findCallByState(QXSoftPhoneCall::IncomingRing) != nullptr;
        // Hanging up discards the digits keyed so far; otherwise the next off-hook with no ringing
        // call would dial them.
        currentPhoneKey = QString::fromLatin1("", 0);
        // A link that answers at once may end (and delete) calls inside endActiveCall: walk the ids and look
        // each call up again before touching it.
        QList<std::int32_t> ids;
        for (QXSoftPhoneCall* call : QXSoftPhoneCall::allCalls())
            ids.append(call->Id());
        for (const std::int32_t id : ids) {
            QXSoftPhoneCall* call = QXSoftPhoneCall::findCall(id);
            if (!call)
                continue;
            // Only calls that are connected, dialling or about to be either are ended; held and
            // ringing ones survive the hang-up. With one InProgress and one IncomingRing call, the
            // first becomes FinishPending and the second reaches the default branch, which opens
            // the off-hook window.
            switch (call->state()) {
                case QXSoftPhoneCall::Outgoing:
                case QXSoftPhoneCall::InProgress:
                case QXSoftPhoneCall::FinishPending:
                case QXSoftPhoneCall::InProgressPending:
                    softphone->endActiveCall(id);
                    if (QXSoftPhoneCall* stillThere = QXSoftPhoneCall::findCall(id))
                        stillThere->setState(QXSoftPhoneCall::FinishPending);
                    callManagerTrace(QStringLiteral("Ended active call, Call State : FinishPending"));
                    break;
                default:
                    callManagerTrace(
                        QStringLiteral("Active call is not available. Call State : %1").arg(call->state()));
                    if (ringing) {
                        callManagerTrace(QStringLiteral("Opening off-hook event window"));
                        offHookEventWindowOpen = true;
                    }
                    break;
            }
        }
        // Nothing is written to the headset on this path; the handler only talks to the link and
        // the call records.
        return;
    }

    offHookEventWindowOpen = false;
    QXSoftPhoneCall* ringing = QXSoftPhoneCall::findCallByState(QXSoftPhoneCall::IncomingRing);
    // With nothing to answer, off-hook means "dial what was keyed". A locked headset, whoever
    // holds the lock, or an empty key buffer makes the press do nothing. The number is copied to
    // redialNum first, so that a later redial press can repeat it.
    if (!ringing) {
        if (headSetDelegate->isHeadSetlocked())
            return;
        if (currentPhoneKey.isEmpty())
            return;
        redialNum = currentPhoneKey;
        callManagerTrace(QStringLiteral("Redial NO : %1").arg(redialNum));
        softphone->openContacts();
        softphone->call(currentPhoneKey);
        pauseiTune();
    } else if (!isCallTransferInProgress) {
        const std::int32_t id = ringing->Id();
        softphone->acceptIncomingCall(id);
        // Only a call still ringing waits for the answer; one the link already reported keeps that report.
        QXSoftPhoneCall* stillRinging = QXSoftPhoneCall::findCall(id);
        if (stillRinging && stillRinging->state() == QXSoftPhoneCall::IncomingRing)
            stillRinging->setState(QXSoftPhoneCall::IncomingRingInProgressPending);
        callManagerTrace(QStringLiteral("Call is in IncomingRingInProgressPending state"));
    } else {
        // The flag swallows exactly one off-hook: this press is dropped and the flag cleared, so
        // the next off-hook with a ringing call answers it.
        callManagerTrace(QStringLiteral("isCallTransferInProgress : Ignore this event"));
        isCallTransferInProgress = false;
    }
}

void QXSoftPhoneCallManager::fromHeadsetMicrophoneMute() {
    callManagerTrace(QStringLiteral("FromHeadsetMicrophoneMute"));
    // The mute button acts only while this connector holds the headset lock, so a press meant for
    // another connector's call does not flip the flag. The new value is stored before the link is
    // told, so a link that reports back at once finds it already in place.
    if (softphone && lockedByUs()) {
        muted = !muted;
        softphone->setMicrophoneMute(muted);
    }
}

void QXSoftPhoneCallManager::fromHeadsetRedial() {
    // Must be read before takeLock(), since afterwards a lock held for an existing call could not
    // be told from one taken by this press. With no calls and an empty redialNum, a lock taken
    // here is given back; with one held call it stays.
    const bool heldBefore = lockedByUs();
    if (!takeLock())
        return;
    // A press that dials nothing gives back a lock it took for no call: no call end would release it,
    // and every other connector would leave the headset alone meanwhile.
    const auto giveBackUnusedLock = [&] {
        if (!heldBefore && QXSoftPhoneCall::numberOfCalls() == 0)
            headSetDelegate->unlockHeadSet(this);
    };
    callManagerTrace(QStringLiteral("FromHeadsetRedial"));
    if (!softphone) {
        callManagerTrace(QStringLiteral("Softphone object is null"));
        giveBackUnusedLock();
        return;
    }
    if (redialNum.isEmpty()) {
        callManagerTrace(QStringLiteral("Redial Number is not available."));
        giveBackUnusedLock();
        return;
    }
    // From here on the refusals return without giveBackUnusedLock(): each of them has found a
    // call, so the lock has a use and the helper would leave it alone anyway.
    if (QXSoftPhoneCall::findCallByState(QXSoftPhoneCall::Outgoing)) {
        callManagerTrace(QStringLiteral("There have already outgoing call."));
        return;
    }
    // The comparison is on the exact text and ignores the call's state, so a held or ringing call
    // to the same number also blocks the redial.
    for (QXSoftPhoneCall* call : QXSoftPhoneCall::allCalls()) {
        if (call->calledParty() == redialNum) {
            callManagerTrace(QStringLiteral("Redial number has already a active call."));
            return;
        }
    }
    // Each connected call is asked to go on hold and marked OnHoldPending until the softphone
    // confirms. redialPending records that the new call has to wait for that.
    for (QXSoftPhoneCall* call : QXSoftPhoneCall::allCalls()) {
        if (call->state() == QXSoftPhoneCall::InProgress) {
            softphone->setActiveCallOnHold(call->Id());
            call->setState(QXSoftPhoneCall::OnHoldPending);
            redialPending = true;
        }
    }
    sendRedial(redialPending);
    callManagerTrace(QStringLiteral("FromHeadsetRedial - Redial number:%1").arg(redialNum));
    pauseiTune();
}

void QXSoftPhoneCallManager::sendRedial(bool afterHolds) {
    // Without holds, a redialNum of "204" gives openContacts(), call("204") and dial("204"); after
    // holds only dial("204") is sent now. The link is not checked here, so callers must have made
    // sure it is set.
    if (!afterHolds) {
        softphone->openContacts();
        softphone->call(redialNum);
    }
    softphone->dial(redialNum);
}

void QXSoftPhoneCallManager::answer(QXSoftPhoneCall* ringing, bool connectedCall) {
    softphone->acceptIncomingCall(ringing->Id());
    callManagerTrace(QStringLiteral("Call is Accepted"));
    // connectedCall is true when the flash found a connected call beside the ringing one. The
    // hook, hold and mute outputs then stay as the flash handler left them, and only the ringer is
    // silenced.
    if (!connectedCall) {
        headSetDelegate->setHeadSetHookState(true);
        headSetDelegate->setHeadSetOnHold(false);
        headSetDelegate->setHeadSetMicrophoneMute(false);
    }
    headSetDelegate->setHeadSetRinger(false);
    ringing->setState(QXSoftPhoneCall::IncomingRingInProgressPending);
    callManagerTrace(QStringLiteral("Call is Accepted"));
}

void QXSoftPhoneCallManager::fromHeadsetFlash() {
    callManagerTrace(QStringLiteral("FromHeadsetFlash"));
    if (!headSetDelegate || !softphone) {
        callManagerTrace(QStringLiteral("headSetDelegateobject or Softphone object is nil"));
        return;
    }
    // All four lookups are made before any state changes, because the hook decision further down
    // depends on what existed when the button was pressed. Priority is connected, then ringing,
    // then held: connected plus ringing swaps the two, while connected plus held only puts the
    // connected one on hold in this handler.
    QXSoftPhoneCall* connected = QXSoftPhoneCall::findCallByState(QXSoftPhoneCall::InProgress);
    QXSoftPhoneCall* ringing = QXSoftPhoneCall::findCallByState(QXSoftPhoneCall::IncomingRing);
    QXSoftPhoneCall* held = QXSoftPhoneCall::nextOnHoldCall();
    QXSoftPhoneCall* outgoing = QXSoftPhoneCall::findCallByState(QXSoftPhoneCall::Outgoing);
    currentPhoneKey = QString::fromLatin1("", 0);

    if (connected) {
        callManagerTrace(QStringLiteral("Call is in Progress"));
        // A call the far end has put on hold is not held again from this side, but a ringing call
        // is still answered below.
        if (!connected->isOnRemotehold()) {
            if (connected->isConferenceCall()) {
                // Holding one member would leave the others talking, so every call with the same
                // conference id is put on hold.
                for (QXSoftPhoneCall* member : QXSoftPhoneCall::conferenceCallForId(connected->conferenceId())) {
                    softphone->setActiveCallOnHold(member->Id());
                    member->setState(QXSoftPhoneCall::OnHoldPending);
                }
            } else {
                softphone->setActiveCallOnHold(connected->Id());
                connected->setState(QXSoftPhoneCall::OnHoldPending);
                callManagerTrace(QStringLiteral("OnHoldPending call : %1").arg(connected->Id()));
                headSetDelegate->setHeadSetOnHold(true);
                // When the held call was the only one, the headset goes on hook, as there is
                // nothing left to talk on, and the handler ends. With a ringing, held or outgoing
                // call beside it, the headset stays off hook for that call.
                if (!ringing && !held && !outgoing) {
                    callManagerTrace(QStringLiteral("Set Hook State :  NO"));
                    headSetDelegate->setHeadSetHookState(false);
                    return;
                }
                callManagerTrace(QStringLiteral("Set Hook State :  YES"));
                headSetDelegate->setHeadSetHookState(true);
            }
        }
        if (ringing)
            answer(ringing, true);
        return;
    }
    if (ringing) {
        answer(ringing, false);
        return;
    }
    // Reached only with no connected and no ringing call, so here the flash resumes the call that
    // nextOnHoldCall() picked, or does nothing when none is held.
    if (!held)
        return;
    if (!held->isConferenceCall()) {
        callManagerTrace(QStringLiteral("Resume call from hold"));
        softphone->resumeHeldCall(held->Id());
        held->setState(QXSoftPhoneCall::InProgressPending);
        callManagerTrace(QStringLiteral("InProgressPending : %1").arg(held->Id()));
        headSetDelegate->setHeadSetHookState(true);
        headSetDelegate->setHeadSetOnHold(false);
        callManagerTrace(QStringLiteral("Held Call is in-progress"));
    } else {
        for (QXSoftPhoneCall* member : QXSoftPhoneCall::conferenceCallForId(held->conferenceId())) {
            softphone->acceptIncomingCall(member->Id());
            member->setState(QXSoftPhoneCall::InProgressPending);
        }
    }
}

void QXSoftPhoneCallManager::fromHeadsetRejectCall() {
    callManagerTrace(QStringLiteral("FromHeadsetRejectCall"));
    if (!headSetDelegate || !softphone) {
        callManagerTrace(QStringLiteral("headSetDelegateobject or Softphone object is null"));
        return;
    }
    QXSoftPhoneCall* ringing = QXSoftPhoneCall::findCallByState(QXSoftPhoneCall::IncomingRing);
    // A ringing call takes precedence, and returning at once keeps held calls alive when the user
    // rejects a new one. Without a ringing call, or when the lock is not ours, the same button
    // ends every call in OnHold.
    if (ringing && lockedByUs()) {
        softphone->rejectIncomingCall(ringing->Id());
        callManagerTrace(QStringLiteral("Incoming call is rejected."));
        return;
    }
    for (QXSoftPhoneCall* call : QXSoftPhoneCall::allCalls()) {
        if (call->state() == QXSoftPhoneCall::OnHold) {
            softphone->endActiveCall(call->Id());
            call->setState(QXSoftPhoneCall::FinishPending);
            callManagerTrace(QStringLiteral("On Hold call is rejected."));
        }
    }
}

void QXSoftPhoneCallManager::fromHeadsetPhoneKeyNumber(char key, bool pressed) {
    // The digits gather in currentPhoneKey, which the next off-hook dials if no call is ringing
    // and the headset is not locked.
    QXCallManagerCommon::phoneKeyNumber(currentPhoneKey, key, pressed);
}

void QXSoftPhoneCallManager::fromHeadsetPhoneKeyClear(bool pressed) {
    QXCallManagerCommon::phoneKeyClear(currentPhoneKey, pressed);
}

// ---- presence ----

void QXSoftPhoneCallManager::fromSkypePresenceChanged(const QString& status) {
    // A change from OFFLINE to DND with the busy light off is answered by asking for ONLINE. DND
    // is stored first, so a report that arrives from inside setUserStatus() no longer finds
    // OFFLINE and cannot enter this branch again.
    if (skypePresenceValue == kOffline && headSetDelegate && !headSetDelegate->isSetBusyLightSupported() &&
        status == kDnd) {
        skypePresenceValue = kDnd;
        if (softphone)
            softphone->setUserStatus(kOnline);
        return;
    }
    callManagerTrace(QStringLiteral("fromSkypePresenceChanged - %1").arg(status));
    skypePresenceValue = status;
    // The status is stored even when a call set the presence, because
    // updateSkypePresenceOnLineBusy() needs the latest value when the call ends. Only the busy
    // light is left alone.
    if (updatePresence) {
        callManagerTrace(QStringLiteral("fromSkypePresenceChanged : Skype is busy with Call presence"));
        return;
    }
    if (!headSetDelegate || !QXUtilities::willUpdateSpPresence()) {
        callManagerTrace(QStringLiteral(
            "fromSkypePresenceChanged : Either device is not connected or Allow update of presence is disabled"));
        return;
    }
    if (!headSetDelegate->isDeviceSupportedBusyLight() || headSetDelegate->isHeadSetlocked()) {
        callManagerTrace(QStringLiteral("fromSoftphonePresenceChanged : Device does not support busy ligh"));
        return;
    }
    // Despite its name, this call is used as "the light is on now"; whether the device has a light
    // at all was settled by isDeviceSupportedBusyLight() above.
    const bool lightOn = headSetDelegate->isSetBusyLightSupported();
    // updateIdlePresence remembers that light and presence are tied together. DND with the light
    // off turns it on and sets the flag, and a later ONLINE turns it off and clears it. ONLINE
    // with the light on but the flag clear means the light did not come from here, so the light
    // wins and the softphone is moved to DND.
    if (status == kDnd && !lightOn) {
        updateIdlePresence = true;
        headSetDelegate->setBusyLight(true);
        callManagerTrace(QStringLiteral("fromSkypePresenceChanged : Set BUSY_LIGHT_STATE = TRUE"));
    } else if (status == kOnline && lightOn && updateIdlePresence) {
        updateIdlePresence = false;
        headSetDelegate->setBusyLight(false);
        callManagerTrace(QStringLiteral("fromSkypePresenceChanged : Set BUSY_LIGHT_STATE = FALSE"));
    } else if (status == kOnline && lightOn) {
        updateIdlePresence = true;
        if (softphone)
            softphone->setUserStatus(kDnd);
        callManagerTrace(QStringLiteral("fromSkypePresenceChanged : Synchronize the softphone and device"));
    }
}

void QXSoftPhoneCallManager::updateSkypePresenceOnIdleBusy(bool busy) {
    // updatePresence (a call) and updateIdlePresence (the busy light) each block the other's
    // update, so whichever changed the presence first is the one that restores it.
    if (updatePresence) {
        callManagerTrace(QStringLiteral("updateSkypePresenceOnIdleBusy : Skype is busy with Call presence"));
        return;
    }
    if (!QXUtilities::willUpdateSpPresence()) {
        callManagerTrace(QStringLiteral("updateSkypePresenceOnIdleBusy : Allow update of presence is disabled"));
        return;
    }
    // skypePresenceValue is not changed here; it follows when the softphone reports its new
    // status. From ONLINE, busy asks for DND and sets the flag. Any other presence, such as
    // OFFLINE, is the user's own choice and is kept.
    if (busy && skypePresenceValue == kOnline) {
        callManagerTrace(QStringLiteral("updateSkypePresenceOnIdleBusy %1 change to %2").arg(skypePresenceValue, kDnd));
        updateIdlePresence = true;
        if (softphone)
            softphone->setUserStatus(kDnd);
    } else if (!busy && updateIdlePresence) {
        updateIdlePresence = false;
        // ONLINE is restored only if the presence is still DND. If the user picked something else
        // meanwhile, the flag is cleared and that choice stands.
        if (skypePresenceValue == kDnd) {
            callManagerTrace(
                QStringLiteral("updateSkypePresenceOnIdleBusy %1 change to %2").arg(skypePresenceValue, kOnline));
            if (softphone)
                softphone->setUserStatus(kOnline);
        }
    }
}

void QXSoftPhoneCallManager::updateSkypePresenceOnLineBusy(bool busy) {
    if (updateIdlePresence) {
        callManagerTrace(QStringLiteral("updateSkypePresenceOnLineBusy : Skype is busy with Busy light"));
        return;
    }
    // The user's setting is checked only when a call begins. Ending the call depends on
    // updatePresence alone, so switching the setting off during a call still gets the presence
    // back to ONLINE.
    if (busy && skypePresenceValue == kOnline && QXUtilities::willUpdateSpPresence()) {
        callManagerTrace(QStringLiteral("updateSkypePresence %1 change to %2").arg(skypePresenceValue, kDnd));
        updatePresence = true;
        if (softphone)
            softphone->setUserStatus(kDnd);
    } else if (!busy && updatePresence) {
        updatePresence = false;
        if (skypePresenceValue == kDnd) {
            callManagerTrace(QStringLiteral("updateSkypePresence %1 change to %2").arg(skypePresenceValue, kOnline));
            if (softphone)
                softphone->setUserStatus(kOnline);
        }
    }
}

// ---- media and focus ----

void QXSoftPhoneCallManager::pauseiTune() {
    QXCallManagerCommon::pauseiTune();
}

void QXSoftPhoneCallManager::focusOn(const SoftphoneFocus& target) {
    const bool tracesSteps = !target.launchWord.isEmpty();
    const auto trace = [&](const QString& format) {
        if (tracesSteps)
            QXTrace::writeLine(format.arg(target.launchWord), target.category, 6);
    };
    // False when the application is not found. One that runs already is brought forward, never started
    // a second time: a second start of many softphones opens a second window or account.
    const auto launch = [&] {
        // The result of launch tells whether the application was found, not whether it started: a
        // failed start is traced and still returns true, so the caller does not go on to report it
        // as missing.
        const QString path = QXUtilities::getUtilitySoftphonePath(target.bundleId, target.name);
        if (path.isEmpty())
            return false;
        if (const auto application = orvik::apps::load(path.toStdString());
            application && orvik::apps::isRunning(*application, target.name.toStdString())) {
            if (target.raiseRunning)
                target.raiseRunning();
            return true;
        }
        // The second format is filled in two passes: the first puts the path in and writes "%1"
        // back in place of itself, the second inserts the word. Word "Foo" and path "/opt/foo"
        // give "launchFoo : Launching Foo Path : /opt/foo".
        if (QXUtilities::launchApplicationAtPath(path, {}))
            trace(QStringLiteral("launch%1 : Launching %1 \n "));
        else
            trace(QStringLiteral("launch%1 : Launching %1 Path : %2\n ").arg(QStringLiteral("%1"), path));
        return true;
    };
    // Another connector's softphone lock ends the focus. Our own lock launches without asking the
    // preference, unless the application is not found and preferenceWhenNotFound is set. An unheld
    // lock, or no lock device at all, leaves the decision to the preference.
    if (SPDelegate) {
        const bool ours = SPDelegate->isSPlockedBy(this);
        if (SPDelegate->isSPlocked() && !ours) {
            QXTrace::writeLine(QStringLiteral("SP is Locked \n"), target.lockedCategory, 6);
            return;
        }
        if (ours && (launch() || !target.preferenceWhenNotFound))
            return;
    }
    trace(QStringLiteral("launch%1 : Entering \n"));
    if (QXUtilities::getValueFromUserDefaultForKey(QStringLiteral("orvikpreferredSP")).toString() != target.name) {
        trace(QStringLiteral("launch%1 : %1 is not the preferred softphone \n "));
        return;
    }
    if (tracesSteps)
        trace(QStringLiteral("launch%1 : %1 is the preferred softphone hence launching \n"));
    else
        QXTrace::writeLine(QStringLiteral("focusSkype \n"), target.category, 6);
    if (!launch())
        trace(QStringLiteral("launch%1 : Application not found \n "));
}

void QXSoftPhoneCallManager::focusSkype() {
    // launchWord stays empty, so focusOn() writes its single focus line instead of the step
    // traces. The lambda may capture this because the target lives only for the duration of the
    // call.
    focusOn({.bundleId = QStringLiteral("com.skype.skype"),
             .name = QStringLiteral("Skype"),
             .category = kSkypeCategory,
             .lockedCategory = kSkypeCategory,
             // The Desktop API's own command for bringing Skype's window forward.
             .raiseRunning = [this] {
                 if (softphone)
                     softphone->sendToSkype(QStringLiteral("FOCUS"));
             }});
}
