// The Avaya form of the call manager: wiring, the softphone's call list, and the softphone events.

#include "QXAvayaCallManager.h"

#include "QXCallManagerTrace.h"

#include <QVariantMap>

namespace {

using Call = QXSoftPhoneCall;

}  // namespace

// The form counts only for the call that creates the manager. A later call with another form gets
// the first manager back unchanged, so form() tells which one is really in force.
QXAvayaCallManager* QXAvayaCallManager::install(Form form) {
    // A manager made only to be refused would empty the class-wide registry on its way out.
    if (auto* installed = existingSharedInstance())
        return dynamic_cast<QXAvayaCallManager*>(installed);
    return static_cast<QXAvayaCallManager*>(installSharedInstance(new QXAvayaCallManager(form)));
}

QXAvayaCallManager::QXAvayaCallManager(Form form) : avayaForm(form) {}

QXAvayaCallManager::~QXAvayaCallManager() {
    clearManagerList();
    QXSoftPhoneCall::Uninitialize();
}

QList<std::int32_t> QXAvayaCallManager::managerCallIds() const {
    QList<std::int32_t> ids;
    for (const Entry& entry : entries)
        ids.push_back(entry.id);
    return ids;
}

// ---- wiring ----

void QXAvayaCallManager::setSoftphoneInterface(QXSoftphoneLink* newLink) {
    // A link that is not an Avaya one is treated as no link at all: the core gets null too, and
    // the calls are cleared below.
    avaya = dynamic_cast<QXAvayaInterface*>(newLink);
    QXSoftPhoneCallManager::setSoftphoneInterface(avaya);
    if (avaya)
        return;
    // No softphone is left to report the end of these calls, so the manager's entries and the
    // registry's records go together.
    clearManagerList();
    QXSoftPhoneCall::clearAllCalls();
}

// The two forms differ in when the call list arrives. One-X reads it at once and parses it before
// the headset is set up. Equinox sets the headset up with the calls already registered, and the
// list it asked for comes later through fromSoftphoneCallUpdate, which sets the headset up again.
void QXAvayaCallManager::setHeadset(QXHeadSetInterfaceDelegate* headset) {
    if (isEquinox()) {
        if (headset && avaya)
            avaya->getCurrentStateFromSP();  // only asks: the list arrives through fromSoftphoneCallUpdate
        callManagerTrace(QStringLiteral("setHeadset: connectedHeadset"));
        headSetDelegate = headset;
        if (headset)
            SCM_applyCallOnDevice();
        return;
    }
    // Parsing comes first so that putCallsOnHeadset below finds the softphone's calls in the
    // registry. Without a link the parser gets nullopt and changes nothing.
    if (headset)
        SCM_parseCallState(avaya ? avaya->getCurrentStateFromSP() : std::nullopt);
    callManagerTrace(QStringLiteral("setHeadset: connectedHeadset"));
    headSetDelegate = headset;
    // This runs for a null headset as well, which drops a redial still waiting for a hold.
    putCallsOnHeadset();
}

void QXAvayaCallManager::SCM_applyCallOnDevice() {
    callManagerTrace(QStringLiteral("update device with call information"));
    putCallsOnHeadset();
}

// The caller must have checked headSetDelegate: it is used here without a test.
void QXAvayaCallManager::ringWithCallerId(QXSoftPhoneCall* ringing) {
    headSetDelegate->setHeadSetRinger(true);
    if (headSetDelegate->isHeadSetSupportedCallerId() && !ringing->partnerDisplayName().isEmpty())
        headSetDelegate->setHeadSetCallerId(ringing->partnerDisplayName());
}

// Nothing is asked of the softphone here: the calls were read from it before.
void QXAvayaCallManager::putCallsOnHeadset() {
    // A redial waiting for a hold is given up before anything else, so a later hold event does not
    // dial on behalf of the earlier headset.
    redialPending = false;
    if (!headSetDelegate) {
        callManagerTrace(QStringLiteral("Device is not available"));
        currentPhoneKey = QString::fromLatin1("", 0);
        return;
    }
    const bool active = SCM_anyCallsActive();
    Call* held = Call::findCallByState(Call::OnHold);
    Call* ringing = Call::findCallByState(Call::IncomingRing);
    // With neither an active nor a held call, only a ringing one matters: the headset gets the
    // ringer and caller id, but its hook state stays as it is.
    if (!active && !held) {
        callManagerTrace(QStringLiteral("Call is not in active mode"));
        if (!ringing)
            return;
        callManagerTrace(QStringLiteral("Call is in IncomingRing state"));
        if (!takeLock())
            return;
        takeSPLock();
        callManagerTrace(QStringLiteral("Set ringer to device"));
        ringWithCallerId(ringing);
        return;
    }
    callManagerTrace(QStringLiteral("Call is in active mode"));
    if (!takeLock())
        return;
    callManagerTrace(QStringLiteral("Device Locked By QXCALLMANAGER"));
    headSetDelegate->setHeadSetHookState(true);
    // The headset has just been put off-hook for the existing call. The flag makes
    // fromHeadsetHookSwitch swallow one off-hook, which would otherwise answer the ringing call.
    if (ringing) {
        isCallTransferInProgress = true;
        callManagerTrace(QStringLiteral("setHeadset : Set ringer to device"));
        takeSPLock();
        ringWithCallerId(ringing);
    }
    if (muted) {
        callManagerTrace(QStringLiteral("Call is in Mute"));
        headSetDelegate->setHeadSetMicrophoneMute(true);
    }
    if (!held)
        return;
    // Without hold support the record itself changes, not only the headset: later handlers, such
    // as the mute button's, find this call as InProgress.
    if (!headSetDelegate->isHeadSetSupportedOnHold()) {
        held->setState(Call::InProgress);
        return;
    }
    headSetDelegate->setHeadSetOnHold(true);
    // With a single held call the hook goes true above, the hold light comes on, and the hook goes
    // back to false here. With an active call beside it the hook stays true.
    if (!active) {
        callManagerTrace(QStringLiteral("There is only one call with Hold state"));
        headSetDelegate->setHeadSetHookState(false);
    }
}

// Merges the softphone's list into the registry. Known ids get the new state and name, unknown ids
// get a new record, and registered calls missing from the list stay as they are. A null or empty
// list therefore removes nothing.
void QXAvayaCallManager::SCM_parseCallState(const std::optional<QVariantList>& calls) {
    if (!calls) {
        callManagerTrace(QStringLiteral("Call array is nil!"));
        return;
    }
    if (calls->isEmpty()) {
        callManagerTrace(QStringLiteral("Call array is empty!"));
        return;
    }
    // Each form has its own keys and state words. In the Equinox form {callId: 7, callState:
    // "held"} makes call 7 OnHold; in the one-X form {callIdKey: 7, stateOfCallKey: "OnHold"} does
    // the same.
    const QString idKey = isEquinox() ? QStringLiteral("callId") : QStringLiteral("callIdKey");
    const QString stateKey = isEquinox() ? QStringLiteral("callState") : QStringLiteral("stateOfCallKey");
    const QString nameKey = isEquinox() ? QStringLiteral("remotePartyName") : QStringLiteral("callerIdKey");
    for (const QVariant& item : *calls) {
        const QVariantMap entry = item.toMap();
        bool isNumber = false;
        // A missing key also fails the conversion, so such an item is skipped instead of being
        // recorded under id 0.
        const std::int32_t callId = entry.value(idKey).toInt(&isNumber);
        if (!isNumber) {
            callManagerTrace(QStringLiteral("SCM_parseCallState : call id is not a number"));
            continue;
        }
        const QString word = entry.value(stateKey).toString();
        std::int32_t state;
        if (word == (isEquinox() ? "held" : "OnHold")) {
            callManagerTrace(QStringLiteral("SCM_parseCallState : OnHold!"));
            state = Call::OnHold;
        } else if (word == (isEquinox() ? "established" : "Active")) {
            callManagerTrace(isEquinox() ? QStringLiteral("SCM_parseCallState : Established!")
                                         : QStringLiteral("SCM_parseCallState : Active!"));
            state = Call::InProgress;
        } else if (word == (isEquinox() ? "alerting" : "Incoming")) {
            callManagerTrace(isEquinox() ? QStringLiteral("SCM_parseCallState : Alerting!")
                                         : QStringLiteral("SCM_parseCallState : Incoming!"));
            state = Call::IncomingRing;
        } else {
            callManagerTrace(QStringLiteral("SCM_parseCallState : Unknown call state = %1").arg(word));
            // An unknown word leaves a call that is already registered in its old state.
            continue;
        }
        const QString name = entry.value(nameKey).toString();
        if (Call* known = Call::findCall(callId)) {
            callManagerTrace(QStringLiteral("Call is already avialable in list"));
            known->setState(state);
            known->setPartnerDisplayName(name);
        } else {
            callManagerTrace(QStringLiteral("Call is not avialable in list"));
            // No direction is read from the list, so a call first learned of here is recorded as
            // Incoming even when it is already connected.
            Call* call = Call::create(callId, state, Call::Incoming);
            call->setPartnerDisplayName(name);
            rememberCall(call);
        }
    }
}

// Second half of the Equinox setHeadset. A null list still puts the registered calls on the
// headset again.
void QXAvayaCallManager::fromSoftphoneCallUpdate(const std::optional<QVariantList>& calls) {
    SCM_parseCallState(calls);
    SCM_applyCallOnDevice();
}

// ---- softphone events ----

void QXAvayaCallManager::fromSoftphoneIncomingCall(const QString& callerName, std::int32_t callId) {
    // The core's handler takes only the id, so the name waits in a member until rememberCall picks
    // it up. It is cleared afterwards, or the next remembered call would get this caller's name.
    incomingCallerName = callerName;
    QXSoftPhoneCallManager::fromSoftphoneIncomingCall(callId);
    incomingCallerName.clear();
}

void QXAvayaCallManager::rememberCall(QXSoftPhoneCall* call) {
    if (!incomingCallerName.isEmpty())
        call->setPartnerDisplayName(incomingCallerName);
    // An empty endedState marks the entry as live until forget fills it in.
    entries.push_back({call->Id(), std::nullopt});
}

// The record leaves the registry only: log-off still sees the call's last state in the manager's list.
void QXAvayaCallManager::forget(std::int32_t callId) {
    if (const Call* call = Call::findCall(callId)) {
        for (Entry& entry : entries) {
            // The softphone may use an id again. If call 4 ended earlier and a new call 4 ends
            // now, the first entry already has its state and is passed over, and the second one
            // gets it.
            if (entry.id == callId && !entry.endedState) {
                entry.endedState = call->state();
                break;
            }
        }
    }
    // The state has to be copied before this, because the record is gone afterwards.
    Call::deleteCall(callId);
}

void QXAvayaCallManager::ringFor(QXSoftPhoneCall* ringing) {
    // The softphone lock is taken before the headset is looked at, so it is requested even when no
    // headset is selected.
    takeSPLock();
    if (!headSetDelegate)
        return;
    callManagerTrace(QStringLiteral("Head set is ringing"));
    ringWithCallerId(ringing);
}

void QXAvayaCallManager::ringAgain(QXSoftPhoneCall* ringing) {
    if (isEquinox())
        takeSPLock();
    if (!headSetDelegate)
        return;
    callManagerTrace(QStringLiteral("Head set is ringing"));
    ringWithCallerId(ringing);
}

bool QXAvayaCallManager::holdLightWhileConnected() {
    return Call::findCallByState(Call::OnHold) || Call::findCallByState(Call::OnHoldPending);
}

void QXAvayaCallManager::tellSoftphoneMute(std::int32_t callId) {
    if (avaya)
        avaya->setMicrophoneMute(callId, muted);
}

void QXAvayaCallManager::sendRedial(bool afterHolds) {
    // After holds nothing is sent here, because fromSoftphoneCallOnHold dials once the last
    // pending hold is confirmed.
    if (!afterHolds && avaya)
        avaya->call(redialNum);
}

// The same event means three things, told apart by the call's state: OnHoldPending confirms a hold
// that was asked for, InProgressPending confirms a resume, and any other state is a hold made at
// the softphone. A confirmed or new hold may then release a waiting redial.
void QXAvayaCallManager::fromSoftphoneCallOnHold(std::int32_t callId) {
    callManagerTrace(QStringLiteral("FromSoftphoneCallOnHold - %1").arg(callId));
    // A headset without a hold light still follows the softphone: only the hold light and the hook are
    // left alone, else the call would stay pending and a redial waiting for this hold would be lost.
    const bool showsHold = headSetDelegate && headSetDelegate->isHeadSetSupportedOnHold();
    if (!showsHold)
        callManagerTrace(QStringLiteral("Head set not supported OnHold"));
    Call* call = Call::findCall(callId);
    if (!call || call->state() == Call::OnHold) {
        callManagerTrace(QStringLiteral("No call or call in onHOld."));
        return;
    }
    if (call->state() == Call::OnHoldPending) {
        // A hold asked for by a redial leaves the other held calls alone: the redialled call comes next.
        Call* other = redialPending ? nullptr : Call::nextOnHoldCall();
        // Holding one call while another is held swaps them. With call 4 OnHoldPending and call 7
        // OnHold, 7 is resumed and becomes InProgressPending while 4 becomes OnHold; the next
        // event for 7 takes the resume branch and makes it InProgress.
        if (other) {
            // The softphone may leave while it is asked, and its calls with it.
            const std::int32_t otherId = other->Id();
            if (avaya)
                avaya->resumeHeldCall(otherId);
            other = Call::findCall(otherId);
            call = Call::findCall(callId);
            if (!other || !call) {
                callManagerTrace(QStringLiteral("The softphone left while a held call resumed"));
                return;
            }
            other->setState(Call::InProgressPending);
            if (showsHold) {
                headSetDelegate->setHeadSetHookState(true);
                headSetDelegate->setHeadSetOnHold(false);
            }
            callManagerTrace(
                QStringLiteral("Call is in Progress, \n Call state : InProgressPending \n Device HookState : YES \n "
                               "Device callState : Inprogress ."));
        }
        callManagerTrace(QStringLiteral("Call set on Hold"));
        call->setState(Call::OnHold);
    } else if (call->state() == Call::InProgressPending) {
        call->setState(Call::InProgress);
        callManagerTrace(QStringLiteral("Call Resumed"));
        if (showsHold && lockedByUs()) {
            headSetDelegate->setHeadSetHookState(true);
            callManagerTrace(QStringLiteral("Device HookState : YES"));
            // This call is already InProgress by now, so the light stays on only for another call
            // that is still held.
            headSetDelegate->setHeadSetOnHold(Call::findCallByState(Call::OnHold) != nullptr);
        }
        return;
    } else {
        // Both values must be read before setState below, after which this call would itself count
        // as held.
        const std::int32_t oldState = call->state();
        const bool heldBefore = Call::findCallByState(Call::OnHold) != nullptr;
        if (showsHold && (oldState == Call::IncomingRing || oldState == Call::InProgress)) {
            headSetDelegate->setHeadSetOnHold(true);
            // The call still has its old state in this check; the one after setState sees it as
            // OnHold and decides the hook anew.
            const bool active = SCM_anyCallsActive();
            callManagerTrace(active ? QStringLiteral("Active call is Available") : QStringLiteral("No Active call"));
            headSetDelegate->setHeadSetHookState(active);
        }
        call->setState(Call::OnHold);
        // The on-hook timer starts only for the first held call, with nothing ringing and no
        // active call left. A hook event from the headset cancels it.
        if (showsHold && !heldBefore && !Call::findCallByState(Call::IncomingRing)) {
            if (SCM_anyCallsActive()) {
                callManagerTrace(QStringLiteral("Device HookState : YES"));
                headSetDelegate->setHeadSetHookState(true);
            } else {
                callManagerTrace(QStringLiteral("fromSoftphoneCallOnHold : Starting on-hook timer"));
                startOnHookTimer();
            }
        }
        // Silencing the ringer needs only a headset, not one with a hold light, so showsHold is
        // not asked.
        if (oldState == Call::IncomingRing && headSetDelegate) {
            callManagerTrace(QStringLiteral("Device Ringer : NO"));
            headSetDelegate->setHeadSetRinger(false);
        }
    }
    // A redial waits for all pending holds. With calls 4 and 5 both OnHoldPending, the event for 4
    // dials nothing and the event for 5 dials.
    if (redialPending && !Call::findCallByState(Call::OnHoldPending)) {
        // Cleared before the request, so that a hold event handled while the softphone is asked
        // cannot dial a second time.
        redialPending = false;
        if (avaya)
            avaya->call(redialNum);
        focusAvaya();
    }
}

void QXAvayaCallManager::fromSoftphoneCallIgnored(std::int32_t callId) {
    callManagerTrace(QStringLiteral("FromSoftphoneCallIgnored - call ID:%1").arg(callId));
    Call* call = Call::findCall(callId);
    if (!call) {
        callManagerTrace(QStringLiteral("Not Found:%1").arg(callId));
        return;
    }
    // The state changes before the search below, so only another ringing call can keep the ringer
    // on.
    call->setState(Ignored);
    if (Call::findCallByState(Call::IncomingRing)) {
        callManagerTrace(
            QStringLiteral("FromSoftphoneCallIgnored - Found another incoming call, hence ringer is not stoped\n"));
        return;
    }
    if (lockedByUs())
        headSetDelegate->setHeadSetRinger(false);
}

void QXAvayaCallManager::fromSoftphoneLoggedOff() {
    callManagerTrace(QStringLiteral("fromSoftphoneLoggedOff"));
    const bool ours = lockedByUs();
    if (ours) {
        for (const Entry& entry : entries) {
            const Call* live = entry.endedState ? nullptr : Call::findCall(entry.id);
            // An ended entry gives its stored state and is not looked up, since its id may now
            // belong to a newer call. A live entry gives its record's state, and FinishPending
            // stands in when the record is gone without one having been stored.
            clearHeadsetOfLoggedOffCall(live ? live->state() : entry.endedState.value_or(Call::FinishPending));
        }
    }
    // Every record goes, held headset or not: a stale id would make the softphone's next call with
    // that id "Already in", and a new headset would be locked for calls that never end.
    const bool hadCalls = !entries.isEmpty() || Call::numberOfCalls() > 0;
    clearManagerList();
    Call::clearAllCalls();
    // A mute left over from this session would otherwise be passed on to the next connected call.
    muted = false;
    if (ours && hadCalls)
        releaseHeadsetAfterLogOff();
    callManagerTrace(QStringLiteral("Avaya logged off "));
}
