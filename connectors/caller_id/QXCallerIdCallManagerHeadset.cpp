// The caller-id call manager: headset commands, presence and busy light, softphone focus.

#include "QXCallerIdCallManager.h"

#include "QXCallManagerCommon.h"
#include "QXCallerIdTrace.h"
#include "QXUtilities.h"
#include "platform/apps/by_name.h"

namespace callerid {

namespace {

// Turns headset button presses into softphone commands, keeps the softphone's presence in step
// with the busy light and with calls, and starts the preferred softphone when it should come to
// the front. The button handlers find a call by its state, send a command through softphone_ and
// often set a pending state at once, because the link reports the outcome only later. Presence is
// shared by two flags: updateIdlePresence_ marks a change tied to the busy light, updatePresence_
// one tied to a call, and each side stands back while the other's flag is set. Digits gathered in
// currentPhoneKey_ are dialled by an off-hook press.
constexpr int kBriaServiceCategory = 14;

bool preferenceIs(const char* key, const char* value) {
    return QXUtilities::getValueFromUserDefaultForKey(QString::fromLatin1(key)).toString() == QLatin1String(value);
}

// A failed start ends as a trace line; the caller is not told and carries on.
void launch(const QString& path) {
    QString error;
    if (!QXUtilities::launchApplicationAtPath(path, {}, &error))
        callManagerTrace(QStringLiteral("focus: %1 did not start: %2").arg(path, error), 3);
}

}  // namespace

// ---- headset commands ----

void QXSoftPhoneCallManager::fromHeadsetHookSwitch(bool offHook) {
    callManagerTrace(QStringLiteral("FromHeadsetHookSwitch - offHook= %1").arg(offHook));
    if (!headSetDelegate_ || !softphone_) {
        callManagerTrace(QStringLiteral("headSetDelegateobject or Softphone object is nil"));
        return;
    }
    // The user's own hook press decides the hook from now on, not a hook-off still pending.
    cancelOnHookTimer();
    if (offHook) {
        offHookEventWindowOpen_ = false;
        // A ringing call comes before dialling. Digits already gathered stay in currentPhoneKey_
        // in that case and are dropped by the next on-hook.
        if (QXSoftPhoneCall* ringing = SCM_findCall(QXSoftPhoneCall::IncomingRing)) {
            softphone_->acceptIncomingCall(ringing->Id());
            // Marks the answer as sent but not confirmed. An on-hook that arrives in between finds
            // this state in the switch below and leaves the call alone instead of ending it.
            ringing->setState(QXSoftPhoneCall::IncomingRingInProgressPending);
            callManagerTrace(QStringLiteral("Call is in IncomingRingInProgressPending state"));
        } else if (!headSetDelegate_->isHeadSetlocked()) {
            callManagerTrace(
                QStringLiteral("Set the focus to %1 softphone client").arg(QLatin1String(softphoneName())));
            if (!currentPhoneKey_.isEmpty()) {
                // Kept apart from the digit buffer so the number outlives the call. With "123"
                // gathered, off-hook stores and dials "123"; the on-hook empties currentPhoneKey_,
                // and the redial button can still dial "123".
                redialNum_ = currentPhoneKey_;
                callManagerTrace(QStringLiteral("Redial NO : %1").arg(redialNum_));
                softphone_->dial(currentPhoneKey_);
                pauseiTune();
            }
        }
        return;
    }

    // Looked up once for the whole list, so a held call met in the loop also opens the window when
    // some other call rings. With a held call alone, nothing rings and the window stays as it was.
    const bool ringing = SCM_findCall(QXSoftPhoneCall::IncomingRing) != nullptr;
    // Hanging up drops a half-typed number, so the next off-hook does not dial it.
    currentPhoneKey_.clear();
    for (const auto& call : allCallsList_) {
        switch (call->state()) {
            // Hanging up does not end a call in one of these four states: it is still waiting for
            // an answer, on hold, or on its way there.
            case QXSoftPhoneCall::IncomingRing:
            case QXSoftPhoneCall::OnHold:
            case QXSoftPhoneCall::OnHoldPending:
            case QXSoftPhoneCall::IncomingRingInProgressPending:
                callManagerTrace(QStringLiteral("Active call is not available. Call State : %1").arg(call->state()));
                if (ringing) {
                    callManagerTrace(QStringLiteral("Opening off-hook event window"));
                    offHookEventWindowOpen_ = true;
                }
                break;
            // Everything else is ended, including Outgoing, InProgress and InProgressPending
            // calls.
            default:
                softphone_->endActiveCall(call->Id());
                if (isBria()) {
                    // Bria ends one call per hook press and reports the end itself.
                    callManagerTrace(QStringLiteral("Incoming call is rejected."));
                    // Leaves the whole method, not just this call: later entries in the list are
                    // not looked at, and the call's state stays unchanged until the softphone
                    // reports the end.
                    return;
                }
                call->setState(QXSoftPhoneCall::FinishPending);
                callManagerTrace(QStringLiteral("Ended active call, Call State : FinishPending"));
                break;
        }
    }
}

// The new value is kept in muted_ and sent as an absolute state, not as a toggle: from false, the
// first press sends true and the next sends false. When lockedHere() is false the press changes
// nothing, so muted_ does not drift from what was sent.
void QXSoftPhoneCallManager::fromHeadsetMicrophoneMute() {
    callManagerTrace(QStringLiteral("FromHeadsetMicrophoneMute"));
    if (softphone_ && lockedHere()) {
        muted_ = !muted_;
        softphone_->setMicrophoneMute(muted_);
    }
}

// One button moves between calls. An active call is put on hold, and a ringing one is then
// answered; a ringing call alone is answered; a held call is resumed only when no call is active
// or ringing. With none of these, the press only clears the gathered digits.
void QXSoftPhoneCallManager::fromHeadsetFlash() {
    callManagerTrace(QStringLiteral("FromHeadsetFlash"));
    if (!headSetDelegate_ || !softphone_) {
        callManagerTrace(QStringLiteral("headSetDelegateobject or Softphone object is nil"));
        return;
    }
    // All four lookups come before any state is changed, so every branch below decides by the
    // calls as they were when the button was pressed.
    QXSoftPhoneCall* active = SCM_findCall(QXSoftPhoneCall::InProgress);
    QXSoftPhoneCall* ringing = SCM_findCall(QXSoftPhoneCall::IncomingRing);
    QXSoftPhoneCall* held = SCM_findCall(QXSoftPhoneCall::OnHold);
    QXSoftPhoneCall* outgoing = SCM_findCall(QXSoftPhoneCall::Outgoing);
    currentPhoneKey_.clear();

    if (active) {
        callManagerTrace(QStringLiteral("Call is in Progress"));
        softphone_->setActiveCallOnHold(active->Id());
        active->setState(QXSoftPhoneCall::OnHoldPending);
        callManagerTrace(active->Id());
        headSetDelegate_->setHeadSetOnHold(true);
        // The hook stays up while another call still rings, is held or is going out. If the active
        // call was the only one, the headset goes on-hook and shows just the hold.
        if (ringing || held || outgoing) {
            callManagerTrace(QStringLiteral("Set Hook State :  YES"));
            headSetDelegate_->setHeadSetHookState(true);
        } else {
            callManagerTrace(QStringLiteral("Set Hook State :  NO"));
            headSetDelegate_->setHeadSetHookState(false);
        }
        // With a ringing call the work is half done: the active call is now on hold, and control
        // goes on to the accept at the end.
        if (!ringing)
            return;
    } else if (!ringing) {
        if (held) {
            callManagerTrace(QStringLiteral("Resume call from hold"));
            softphone_->resumeHeldCall(held->Id());
            held->setState(QXSoftPhoneCall::InProgressPending);
            callManagerTrace(held->Id());
            headSetDelegate_->setHeadSetHookState(true);
            headSetDelegate_->setHeadSetOnHold(false);
            // Each call carries its own mute state, so the headset takes over that of the resumed
            // call rather than keeping the last one.
            headSetDelegate_->setHeadSetMicrophoneMute(held->muted());
            callManagerTrace(QStringLiteral("Held Call is in-progress"));
        }
        return;
    }

    softphone_->acceptIncomingCall(ringing->Id());
    callManagerTrace(QStringLiteral("Call is Accepted"));
    // Skipped when a call was just put on hold: the hook is already up from the branch above,
    // since ringing is set, and the hold indication has to stay on for that held call.
    if (!active) {
        headSetDelegate_->setHeadSetHookState(true);
        headSetDelegate_->setHeadSetOnHold(false);
        headSetDelegate_->setHeadSetMicrophoneMute(false);
    }
    headSetDelegate_->setHeadSetRinger(false);
    // This differs from the state set by the hook switch: an on-hook during InProgressPending
    // falls into the default case there and ends the call.
    ringing->setState(QXSoftPhoneCall::InProgressPending);
    callManagerTrace(QStringLiteral("FromHeadsetCallAccepted CallId: %1").arg(ringing->Id()));
}

// A ringing call is rejected and the press is then used up. Otherwise, or when lockedHere() is
// false, the press ends the calls on hold; a call in progress is not touched.
void QXSoftPhoneCallManager::fromHeadsetRejectCall() {
    callManagerTrace(QStringLiteral("FromHeadsetRejectCall"));
    if (!headSetDelegate_ || !softphone_) {
        callManagerTrace(QStringLiteral("headSetDelegateobject or Softphone object is null"));
        return;
    }
    const QXSoftPhoneCall* ringing = SCM_findCall(QXSoftPhoneCall::IncomingRing);
    if (ringing && lockedHere()) {
        // No pending state is set here, so the call stays IncomingRing until the softphone's own
        // event changes it.
        softphone_->rejectIncomingCall(ringing->Id());
        callManagerTrace(QStringLiteral("Incoming call is rejected."));
        return;
    }
    for (const auto& call : allCallsList_) {
        if (call->state() != QXSoftPhoneCall::OnHold)
            continue;
        softphone_->endActiveCall(call->Id());
        call->setState(QXSoftPhoneCall::FinishPending);
        callManagerTrace(QStringLiteral("On Hold call is rejected."));
    }
}

void QXSoftPhoneCallManager::fromHeadsetRedial() {
    // Has to be read before takeLock(): afterwards a lock taken by this press looks the same as
    // one held earlier.
    const bool heldBefore = lockedHere();
    if (!takeLock())
        return;
    // A press that dials nothing gives back a lock it took for no call: no call end would release it.
    const auto giveBackUnusedLock = [&] {
        // Both conditions matter. A lock held before the press belongs to earlier work, and with a
        // call in the list the lock is released when calls end. Only a new lock with an empty list
        // is given back.
        if (!heldBefore && allCallsList_.empty())
            headSetDelegate_->unlockHeadSet(this);
    };
    callManagerTrace(QStringLiteral("FromHeadsetRedial"));
    if (!softphone_) {
        callManagerTrace(QStringLiteral("Softphone object is null"));
        giveBackUnusedLock();
        return;
    }
    if (redialNum_.isEmpty()) {
        callManagerTrace(QStringLiteral("Redial Number is not available."));
        giveBackUnusedLock();
        return;
    }
    callManagerTrace(QStringLiteral("FromHeadsetRedial - Redial number:%1").arg(redialNum_));
    // The lock stays taken on this path, for the call that the dialling is about to start.
    softphone_->dial(redialNum_);
    pauseiTune();
}

// Key presses work on currentPhoneKey_, the buffer that an off-hook press dials and that an
// on-hook or a flash empties.
void QXSoftPhoneCallManager::fromHeadsetPhoneKeyNumber(char key, bool pressed) {
    QXCallManagerCommon::phoneKeyNumber(currentPhoneKey_, key, pressed);
}

void QXSoftPhoneCallManager::fromHeadsetPhoneKeyClear(bool pressed) {
    QXCallManagerCommon::phoneKeyClear(currentPhoneKey_, pressed);
}

// ---- presence and busy light ----

void QXSoftPhoneCallManager::fromSoftphonePresenceChanged(const QString& presence) {
    // Covers a softphone that comes back from offline showing do-not-disturb while the light is
    // off. It is asked to go online instead of the light being switched on, and presenceValue_
    // keeps the reported word until the next event.
    if (presenceValue_ == QLatin1String(OFFLINE_STRING) && headSetDelegate_ &&
        !headSetDelegate_->isSetBusyLightSupported() && presence == QLatin1String(DND_STRING)) {
        presenceValue_ = presence;
        if (softphone_)
            softphone_->updatePresence(QString::fromLatin1(ONLINE_STRING));
        return;
    }
    callManagerTrace(QStringLiteral("fromSoftphonePresenceChanged - %1").arg(presence));
    presenceValue_ = presence;
    // While a call holds the presence, a change is taken as part of that and must not reach the
    // light.
    if (updatePresence_) {
        callManagerTrace(QStringLiteral("fromSoftphonePresenceChanged : ST is busy with Call presence"));
        return;
    }
    if (!headSetDelegate_ || !QXUtilities::willUpdateSpPresence()) {
        callManagerTrace(QStringLiteral(
            "fromSoftphonePresenceChanged : Either device is not connected or Allow update of presence is disabled"));
        return;
    }
    // The light is also left alone while the headset is locked, not only when the device has none.
    if (!headSetDelegate_->isDeviceSupportedBusyLight() || headSetDelegate_->isHeadSetlocked()) {
        callManagerTrace(QStringLiteral("fromSoftphonePresenceChanged : Device does not support busy ligh"));
        return;
    }
    // The answer is used as the light's current state, which decides the direction of the change
    // below.
    const bool lightOn = headSetDelegate_->isSetBusyLightSupported();
    if (!lightOn && presence == QLatin1String(DND_STRING)) {
        updateIdlePresence_ = true;
        headSetDelegate_->setBusyLight(true);
        callManagerTrace(QStringLiteral("fromSoftphonePresenceChanged : Set BUSY_LIGHT_STATE = TRUE"));
    } else if (lightOn && presence == QLatin1String(ONLINE_STRING)) {
        // Online with the light on has two readings. If the flag is set, the light stood for
        // do-not-disturb, which is now over, so it goes off: DND sets the flag and the light, then
        // ONLINE clears both. If the flag is clear, the light was lit in some other way, so the
        // softphone is asked to follow it.
        if (updateIdlePresence_) {
            updateIdlePresence_ = false;
            headSetDelegate_->setBusyLight(false);
            callManagerTrace(QStringLiteral("fromSoftphonePresenceChanged : Set BUSY_LIGHT_STATE = FALSE"));
        } else {
            updateIdlePresence_ = true;
            if (softphone_)
                softphone_->updatePresence(QString::fromLatin1(DND_STRING));
            callManagerTrace(QStringLiteral("fromSoftphonePresenceChanged : Synchronize the softphone and device"));
        }
    }
}

// Carries a busy state set outside of calls to the softphone. Only ONLINE is changed to
// do-not-disturb; any other word is left alone and the flag stays clear, so switching off later
// does not put online someone who had chosen do-not-disturb.
void QXSoftPhoneCallManager::updatePresenceOnIdleBusy(bool on) {
    const QString name = QStringLiteral("update%1PresenceOnIdleBusy").arg(QLatin1String(softphoneName()));
    if (updatePresence_) {
        callManagerTrace(name + QStringLiteral(" : ST is busy with Call presence"));
        return;
    }
    if (!QXUtilities::willUpdateSpPresence()) {
        callManagerTrace(name + QStringLiteral(" : Allow update of presence is disabled"));
        return;
    }
    if (on && presenceValue_ == QLatin1String(ONLINE_STRING)) {
        callManagerTrace(name + QStringLiteral("  %1 change to %2").arg(presenceValue_, QLatin1String(DND_STRING)));
        updateIdlePresence_ = true;
        if (softphone_)
            softphone_->updatePresence(QString::fromLatin1(DND_STRING));
    } else if (!on && updateIdlePresence_) {
        // Cleared even when presence has moved on. If the softphone meanwhile shows something
        // other than do-not-disturb, that newer choice stands and nothing is sent.
        updateIdlePresence_ = false;
        if (presenceValue_ == QLatin1String(DND_STRING)) {
            callManagerTrace(name +
                             QStringLiteral(" %1 change to %2").arg(presenceValue_, QLatin1String(ONLINE_STRING)));
            if (softphone_)
                softphone_->updatePresence(QString::fromLatin1(ONLINE_STRING));
        }
    }
}

// The same exchange for calls, with updatePresence_ as its flag. The user's setting is checked
// only when going busy, so a presence changed at the start of a call is still restored if the
// setting is switched off during it.
void QXSoftPhoneCallManager::updatePresenceOnLineBusy(bool on) {
    const QString name = QStringLiteral("update%1PresenceOnLineBusy").arg(QLatin1String(softphoneName()));
    // Do-not-disturb is already in force for the busy light. Taking it over here would put the
    // softphone online at the end of the call while the light is still on.
    if (updateIdlePresence_) {
        callManagerTrace(name + QStringLiteral(" : ST is busy with Busy light"));
        return;
    }
    if (on && presenceValue_ == QLatin1String(ONLINE_STRING) && QXUtilities::willUpdateSpPresence()) {
        callManagerTrace(name + QStringLiteral(" %1 change to %2").arg(presenceValue_, QLatin1String(DND_STRING)));
        // Set before the request, so the softphone's report of the new presence finds the flag and
        // does not switch on the busy light.
        updatePresence_ = true;
        if (softphone_)
            softphone_->updatePresence(QString::fromLatin1(DND_STRING));
    } else if (!on && updatePresence_) {
        updatePresence_ = false;
        if (presenceValue_ == QLatin1String(DND_STRING)) {
            callManagerTrace(name +
                             QStringLiteral(" %1 change to %2").arg(presenceValue_, QLatin1String(ONLINE_STRING)));
            if (softphone_)
                softphone_->updatePresence(QString::fromLatin1(ONLINE_STRING));
        }
    }
}

// ---- focus and media ----

QString QXSoftPhoneCallManager::getSPName() const {
    // Without a link the name is a null string, which the Bria provider form passes on as it is.
    return softphone_ ? softphone_->spName() : QString();
}

void QXSoftPhoneCallManager::focusSoftphone() {
    if (isBria()) {
        focusBria();
    } else {
        focusSameTime();
    }
}

// The softphone lock decides first: held by another, nothing happens; held by this manager,
// Sametime is started whatever the preference says. Only with no lock, or no SPDelegate_, does the
// preference count.
void QXSoftPhoneCallManager::focusSameTime() {
    const auto launchSametime = [] {
        const QString path =
            QXUtilities::getUtilitySoftphonePath(QStringLiteral("com.ibm.Sametime"), QStringLiteral("IBM Sametime"));
        if (!path.isNull())
            launch(path);
    };
    if (SPDelegate_) {
        const bool ours = SPDelegate_->isSPlockedBy(this);
        if (SPDelegate_->isSPlocked() && !ours) {
            callManagerTrace(QStringLiteral("SP is Locked \n"));
            return;
        }
        if (ours) {
            launchSametime();
            return;
        }
    }
    if (preferenceIs("orvikpreferredSP", "IBM Sametime")) {
        callManagerTrace(QStringLiteral("focusSametime \n"));
        launchSametime();
    }
}

// Holding the lock is not enough here, unlike in focusSameTime: the preference must still name a
// CounterPath product. A ringing call stops the focus altogether.
void QXSoftPhoneCallManager::focusBria() {
    if (SPDelegate_ && SPDelegate_->isSPlocked() && !SPDelegate_->isSPlockedBy(this)) {
        callManagerTrace(QStringLiteral("SP is Locked \n"));
        return;
    }
    if (SCM_findCall(QXSoftPhoneCall::IncomingRing))
        return;
    const QString preferred = QXUtilities::getValueFromUserDefaultForKey(QStringLiteral("orvikpreferredSP")).toString();
    if (preferred == QLatin1String("CounterPath Bria")) {
        QXTrace::writeLine(QStringLiteral("Check for Bria 5 to focus Bria"), kBriaServiceCategory, 4);
        QString path = QXUtilities::getUtilitySoftphonePath(QStringLiteral("com.CounterPath_Corporation.Bria-5"),
                                                            QStringLiteral("Bria 4"));
        // A null path means that the first bundle id gave nothing, so the older one is tried. If
        // that is null too, nothing is started.
        if (path.isNull()) {
            QXTrace::writeLine(QStringLiteral("Bria 4.3 and below focus bria"), kBriaServiceCategory, 4);
            path = QXUtilities::getUtilitySoftphonePath(QStringLiteral("com.CounterPath_Corporation.Bria-4"),
                                                        QStringLiteral("Bria 4"));
        }
        if (!path.isNull())
            launch(path);
        return;
    }
    if (preferred.contains(QLatin1String("CounterPath"))) {
        // The rest of the preference names an application; only an installed one is started.
        QString name = preferred;
        name.remove(QStringLiteral("CounterPath"));
        const auto application = orvik::apps::findByName(name.toStdString());
        if (!application) {
            callManagerTrace(QStringLiteral("focusBria: no installed application is named \"%1\"").arg(name), 3);
            return;
        }
        // What gets started is the desktop entry of the application that was found, not the text
        // of the preference.
        launch(QString::fromStdString(application->desktopEntry.string()));
    }
}

void QXSoftPhoneCallManager::pauseiTune() {
    QXCallManagerCommon::pauseiTune();
}

}  // namespace callerid
