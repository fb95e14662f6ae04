// The caller-id call manager: wiring, lookups and the softphone's call events.

#include "QXCallerIdCallManager.h"

#include "QXCallerIdTrace.h"

#include <chrono>
#include <mutex>
#include <utility>

namespace callerid {

namespace {

// Turns softphone call events into headset output. An event finds its call by text id in
// allCallsList_, moves that record to a new state, then sets ringer, hook, hold and mute from the
// calls now in the list. The headset lock and the softphone lock are taken as a call is recorded
// and given back when the last record ends, when the link goes or at log-off. Several steps look
// the list up before and after a state change, so their order decides the result. The mutex here
// covers only the shared pointer and the configured variant, not the calls.
std::mutex instanceMutex;
Variant configuredVariant = Variant::sametime;
// Never destroyed at exit: the headset interfaces it holds outlive it only until the program ends, and the locks it
// holds then are the next connector's to take over.
QXSoftPhoneCallManager* instance = nullptr;

}  // namespace

void QXSoftPhoneCallManager::configure(Variant variant) {
    std::lock_guard lock(instanceMutex);
    // The constructor copies the variant, so a change made while a manager exists reaches only the
    // next one created after resetSharedInstance().
    configuredVariant = variant;
}

QXSoftPhoneCallManager* QXSoftPhoneCallManager::getSharedInstance() {
    std::lock_guard lock(instanceMutex);
    // Test and creation happen under one lock, so two callers arriving together get the same
    // manager.
    if (!instance)
        instance = new QXSoftPhoneCallManager(configuredVariant);
    return instance;
}

void QXSoftPhoneCallManager::resetSharedInstance() {
    QXSoftPhoneCallManager* old = nullptr;
    {
        std::lock_guard lock(instanceMutex);
        // The pointer is taken out under the mutex but deleted after its release. The destructor
        // calls out to the headset and the lock device, and std::mutex is not recursive, so a call
        // from there back into getSharedInstance() would otherwise block.
        old = std::exchange(instance, nullptr);
    }
    delete old;
}

QXSoftPhoneCallManager::QXSoftPhoneCallManager(Variant variant) : variant_(variant) {}

QXSoftPhoneCallManager::~QXSoftPhoneCallManager() {
    // The timer goes first because its callback holds a plain pointer to this manager.
    cancelOnHookTimer();
    // The headset is unlocked only if this manager is the holder, so a lock taken by another owner
    // stays in place.
    if (headSetDelegate_ && headSetDelegate_->isHeadSetlockedBy(this))
        headSetDelegate_->unlockHeadSet(this);
    allCallsList_.clear();
    releaseSPLockIfOurs();
}

// ---- helpers ----

bool QXSoftPhoneCallManager::lockedHere() const {
    // True also means that a headset is set, which is why callers use headSetDelegate_ without a
    // null test after it.
    return headSetDelegate_ && headSetDelegate_->isHeadSetlockedBy(this);
}

bool QXSoftPhoneCallManager::takeLock() {
    // isHeadSetLockBy is the request for the lock, while isHeadSetlockedBy only asks who holds it.
    // The names are easily confused. Without a headset the request counts as failed.
    return headSetDelegate_ && headSetDelegate_->isHeadSetLockBy(this);
}

void QXSoftPhoneCallManager::takeSPLock() {
    if (SPDelegate_)
        SPDelegate_->isSPLockBy(this);
}

void QXSoftPhoneCallManager::releaseSPLockIfOurs() {
    if (SPDelegate_ && SPDelegate_->isSPlockedBy(this))
        SPDelegate_->unlockSP(this);
}

void QXSoftPhoneCallManager::showCallerId(const QXSoftPhoneCall* call, bool parsed) {
    if (!call || !headSetDelegate_ || !headSetDelegate_->isHeadSetSupportedCallerId() || call->callerId().isEmpty())
        return;
    // With parsed set, the id passes through the variant's parsing rule; otherwise it is shown as
    // the softphone sent it.
    const QString shown = parsed ? SCM_parseCallerId(call->callerId()) : call->callerId();
    // Null means that parsing found no name to show, and the headset keeps the text it has.
    if (!shown.isNull())
        headSetDelegate_->setHeadSetCallerId(shown);
}

void QXSoftPhoneCallManager::startOnHookTimer() {
    // A pending timer is replaced, so the second counts from the latest request and at most one
    // timer is held.
    cancelOnHookTimer();
    onHookTimer_ = orvik::time::MainLoopTimer::start(std::chrono::seconds(1), false, [this] { setOnHookDelayed(); });
}

void QXSoftPhoneCallManager::cancelOnHookTimer() {
    if (onHookTimer_ && onHookTimer_->isValid()) {
        callManagerTrace(QStringLiteral("onHookTimer is canceled "));
        onHookTimer_->invalidate();
    }
    // Dropped even when the timer is no longer valid, so calling this with nothing pending does no
    // harm.
    onHookTimer_.reset();
}

void QXSoftPhoneCallManager::clearCalls() {
    allCallsList_.clear();
}

QXSoftPhoneCall* QXSoftPhoneCallManager::append(const QString& callId, std::int32_t state, const QString& callerId) {
    // The new record starts with the manager's current mute. The list holds unique_ptr, so the
    // returned pointer stays good while the list grows, until this record is deleted.
    allCallsList_.push_back(std::make_unique<QXSoftPhoneCall>(callId, state, callerId, muted_));
    return allCallsList_.back().get();
}

std::vector<const QXSoftPhoneCall*> QXSoftPhoneCallManager::allCalls() const {
    std::vector<const QXSoftPhoneCall*> calls;
    // In the order the calls were recorded. The pointers are borrowed and end with their records.
    for (const auto& call : allCallsList_)
        calls.push_back(call.get());
    return calls;
}

// ---- lookups ----

QXSoftPhoneCall* QXSoftPhoneCallManager::SCM_findCall(std::int32_t state) const {
    if (allCallsList_.empty())
        return nullptr;
    callManagerTrace(QStringLiteral("SCM_findCall"));
    // The first match in list order wins, so with calls 1 and 2 both on hold the result is call 1,
    // the one recorded earlier.
    for (const auto& call : allCallsList_) {
        if (call->state() == state)
            return call.get();
    }
    return nullptr;
}

QXSoftPhoneCall* QXSoftPhoneCallManager::SCM_findCallFromCallId(const QString& callId) const {
    callManagerTrace(QStringLiteral("SCM_findCallFromCallId callId : %1").arg(callId));
    for (const auto& call : allCallsList_) {
        if (call->Id() == callId)
            return call.get();
    }
    return nullptr;
}

bool QXSoftPhoneCallManager::SCM_anyCallsActive() const {
    callManagerTrace(QStringLiteral("AnyCallsActive"));
    for (const auto& call : allCallsList_) {
        const auto state = call->state();
        // These are the states for which the hook has to stay off. Ringing and held calls do not
        // count, nor do OnHoldPending and FinishPending, whose calls are on their way out of the
        // conversation.
        if (state == QXSoftPhoneCall::InProgress || state == QXSoftPhoneCall::InProgressPending ||
            state == QXSoftPhoneCall::Outgoing)
            return true;
    }
    return false;
}

void QXSoftPhoneCallManager::SCM_deleteCall(const QString& callId) {
    callManagerTrace(QStringLiteral("SCM_deleteCall"));
    for (auto it = allCallsList_.begin(); it != allCallsList_.end(); ++it) {
        if ((*it)->Id() == callId) {
            // Pointers to this record dangle from here on, and the loop iterator is invalid, hence
            // the immediate return. An id that is not in the list changes nothing.
            allCallsList_.erase(it);
            callManagerTrace(QStringLiteral("Call is deleted"));
            return;
        }
    }
}

QXSoftPhoneCall* QXSoftPhoneCallManager::SCM_nextCallOnHold() const {
    return SCM_findCall(QXSoftPhoneCall::OnHold);
}

QString QXSoftPhoneCallManager::SCM_parseCallerId(const QString& callerId) const {
    callManagerTrace(QStringLiteral("SCM_parseCallerId - callerId= %1").arg(callerId));
    if (callerId.isNull())
        return QString();
    // Only the part before the first comma counts; without a comma that is the whole id.
    // "CN=a=b,O=c" gives "CN=a=b", from which Bria shows "CN" and Sametime "a".
    const QString first = callerId.section(u',', 0, 0);
    const qsizetype equals = first.indexOf(u'=');
    // Stays null for Sametime when the first element has no "=", and showCallerId() then sends
    // nothing.
    QString shown;
    if (isBria()) {
        // "CN=name,..." shows "CN"; a caller id without "=" shows whole.
        shown = equals < 0 ? first : first.left(equals);
    } else if (equals >= 0) {
        // The element after the first "=" (and before any further one): "CN=name,..." shows "name".
        shown = first.mid(equals + 1).section(u'=', 0, 0);
    }
    callManagerTrace(QStringLiteral("After Parsing  - callerId= %1").arg(shown));
    return shown;
}

// ---- wiring ----

void QXSoftPhoneCallManager::setSP(QXSoftphoneInterfaceDelegate* lockDevice) {
    SPDelegate_ = lockDevice;
}

void QXSoftPhoneCallManager::setSoftphoneInterface(QXSoftPhoneLink* link) {
    softphone_ = link;
    if (link) {
        // A new link is only asked for its presence; calls already recorded stay as they are.
        link->getPresence();
        return;
    }
    // Without a link no event can end these calls any more, so the records go first, whether or
    // not the headset is locked here.
    clearCalls();
    callManagerTrace(QStringLiteral("Softphone not available"));
    if (lockedHere()) {
        muted_ = false;
        // Hook, mute and hold are put back to idle before the unlock, while the headset still
        // belongs to this manager.
        headSetDelegate_->setHeadSetHookState(false);
        headSetDelegate_->setHeadSetMicrophoneMute(false);
        headSetDelegate_->setHeadSetOnHold(false);
        headSetDelegate_->unlockHeadSet(this);
        callManagerTrace(QStringLiteral("Device UnLocked Successfully"));
    }
    releaseSPLockIfOurs();
}

void QXSoftPhoneCallManager::setHeadset(QXHeadSetInterfaceDelegate* headset) {
    // Stored before anything else because takeLock() and the other helpers work on the member, not
    // on the parameter.
    headSetDelegate_ = headset;
    if (!headset) {
        callManagerTrace(QStringLiteral("Device is not available"));
        // Only the typed digits are dropped. The call records stay, so that a headset set later
        // can take up their state.
        currentPhoneKey_.clear();
        return;
    }
    const QXSoftPhoneCall* held = SCM_findCall(QXSoftPhoneCall::OnHold);
    // A ringing call is looked at only when no call is active or held; otherwise the conversation
    // decides the outputs.
    if (!SCM_anyCallsActive() && !held) {
        callManagerTrace(QStringLiteral("Call is not in active mode"));
        if (const QXSoftPhoneCall* ringing = SCM_findCall(QXSoftPhoneCall::IncomingRing)) {
            callManagerTrace(QStringLiteral("Call is in IncomingRing state"));
            if (takeLock()) {
                takeSPLock();
                callManagerTrace(QStringLiteral("Set ringer to device"));
                headset->setHeadSetRinger(true);
                // Bria shows the id unparsed here, so "CN=name,..." appears whole, whereas an
                // incoming call event shows the parsed form.
                if (isBria())
                    showCallerId(ringing, false);
            }
        }
    } else {
        callManagerTrace(QStringLiteral("Call is in active mode"));
        if (takeLock()) {
            callManagerTrace(QStringLiteral("Device Locked By QXCALLMANAGER"));
            // A held call alone lights hold but does not take the hook off.
            if (SCM_anyCallsActive())
                headset->setHeadSetHookState(true);
            if (muted_) {
                callManagerTrace(QStringLiteral("Call is in Mute"));
                headset->setHeadSetMicrophoneMute(true);
            }
            headset->setHeadSetOnHold(held != nullptr);
        }
    }
    // Passes on the stored presence for the new headset, whether or not the lock was obtained
    // above.
    fromSoftphonePresenceChanged(presenceValue_);
}

// ---- softphone events ----

void QXSoftPhoneCallManager::fromSoftphoneIncomingCall(const QString& callId, const QString& callerId) {
    callManagerTrace(QStringLiteral("FromSoftphoneIncomingCall - CallId:%1 ").arg(callId));
    pauseiTune();
    // Recorded without a headset too: the user plugs one in because the phone rings, and its arrival
    // (setHeadset) rings for the recorded call.
    if (!headSetDelegate_)
        callManagerTrace(QStringLiteral("headSetDelegateobject is nil"));
    // A repeated event must neither add a second record nor ring again; the first record keeps its
    // state and caller id.
    if (SCM_findCallFromCallId(callId)) {
        callManagerTrace(QStringLiteral("Already in: %1 ").arg(callId));
        return;
    }
    // With a headset present, a call that cannot get the lock is not recorded, so later events for
    // its id find nothing to work on.
    if (headSetDelegate_ && !takeLock()) {
        callManagerTrace(QStringLiteral("Device is not locked by it self"));
        return;
    }
    bool rangBefore = false;
    // Only IncomingRing is replaced; a call in IncomingRingInProgressPending stays. If call 1
    // rings and call 2 arrives, record 1 goes, record 2 joins the end of the list, and the headset
    // gets the id of call 2 without a second ringer command.
    if (const QXSoftPhoneCall* ringing = SCM_findCall(QXSoftPhoneCall::IncomingRing)) {
        // The newer ringing call replaces it.
        callManagerTrace(QStringLiteral("Deleted Existing Call"));
        // The id is copied because the record that owns it is destroyed inside the call; ringing
        // must not be used afterwards.
        SCM_deleteCall(QString(ringing->Id()));
        rangBefore = true;
    }
    const QXSoftPhoneCall* call = append(callId, QXSoftPhoneCall::IncomingRing, callerId);
    if (!headSetDelegate_)
        return;
    if (!rangBefore) {
        takeSPLock();
        callManagerTrace(QStringLiteral("Head set is ringing"));
        headSetDelegate_->setHeadSetRinger(true);
    }
    showCallerId(call, true);
}

void QXSoftPhoneCallManager::fromSoftphoneOutgoingCall(const QString& callId, const QString& callerId) {
    callManagerTrace(QStringLiteral("FromSoftphoneOutgoingCall - call ID:%1").arg(callId));
    pauseiTune();
    // Kept before the checks below, so the number can be redialled even if this call is never
    // recorded.
    redialNum_ = callerId;
    // A call being placed outlasts a hook-off still pending from an earlier call.
    cancelOnHookTimer();
    // Unlike an incoming call, an outgoing one is not recorded without a headset. Its in-progress
    // event can still record it once a headset is set.
    if (!headSetDelegate_)
        return;
    if (SCM_findCallFromCallId(callId)) {
        callManagerTrace(QStringLiteral("Call is already available"));
        return;
    }
    if (!takeLock()) {
        callManagerTrace(QStringLiteral("FromSoftphoneOutgoingCall: Lock failed"));
        return;
    }
    append(callId, QXSoftPhoneCall::Outgoing, callerId);
    // Taken only for a recorded call: only the end of a recorded call gives it back.
    takeSPLock();
    headSetDelegate_->setHeadSetHookState(true);
    callManagerTrace(QStringLiteral("Device HookState :  YES"));
}

void QXSoftPhoneCallManager::fromSoftphoneCallInProgress(const QString& callId, const QString& callerId) {
    callManagerTrace(
        QStringLiteral("FromSoftphoneCallInProgress - call ID:%1 participantID %2 ").arg(callId, callerId));
    // A timer left from an earlier call would put the hook down in the middle of this one.
    cancelOnHookTimer();
    QXSoftPhoneCall* call = SCM_findCallFromCallId(callId);
    if (!call) {
        if (!takeLock()) {
            callManagerTrace(QStringLiteral("FromSoftphoneOutgoingCall: Lock failed"));
            return;
        }
        callManagerTrace(QStringLiteral("Not Found:%1").arg(callId));
        // An unknown call enters as ringing and goes straight on to InProgress below, so the
        // ringer is switched off for it as for an answered call.
        call = append(callId, QXSoftPhoneCall::IncomingRing, callerId);
    }
    const auto state = call->state();
    // The pending state has to survive this report: the on-hold event treats OnHoldPending as a
    // hold asked for by the headset, and the ended event checks for FinishPending.
    if (state == QXSoftPhoneCall::OnHoldPending || state == QXSoftPhoneCall::FinishPending)
        return;
    if (state == QXSoftPhoneCall::InProgress) {
        callManagerTrace(QStringLiteral("Already in progress:%1").arg(callId));
        return;
    }
    const bool wasRinging =
        state == QXSoftPhoneCall::IncomingRing || state == QXSoftPhoneCall::IncomingRingInProgressPending;
    // For a call placed from here, the id reported on connection replaces the one recorded when
    // dialling.
    if (state == QXSoftPhoneCall::Outgoing)
        call->setCallerId(callerId);
    call->setState(QXSoftPhoneCall::InProgress);
    // The record is brought up to date even without the lock; only the outputs depend on it.
    if (!lockedHere())
        return;
    headSetDelegate_->setHeadSetHookState(true);
    callManagerTrace(QStringLiteral("Device HookState : YES"));
    headSetDelegate_->setHeadSetOnHold(SCM_findCall(QXSoftPhoneCall::OnHold) != nullptr);
    if (wasRinging) {
        callManagerTrace(QStringLiteral("Device Ringer : NO"));
        headSetDelegate_->setHeadSetRinger(false);
    }
    // Bria has one mute for all calls, while Sametime uses the flag kept with this call.
    const bool mute = isBria() ? muted_ : call->muted();
    callManagerTrace(QStringLiteral("Device Microphone is in : %1").arg(mute));
    headSetDelegate_->setHeadSetMicrophoneMute(mute);
    // Has to follow the ringer-off above. If call 1 is answered while call 2 rings, the ringer
    // goes off for call 1 and on again for call 2, whose id is then shown.
    if (const QXSoftPhoneCall* ringing = SCM_findCall(QXSoftPhoneCall::IncomingRing)) {
        takeSPLock();
        headSetDelegate_->setHeadSetRinger(true);
        showCallerId(ringing, true);
    }
}

void QXSoftPhoneCallManager::fromSoftphoneCallOnHold(const QString& callId, const QString& callerId) {
    Q_UNUSED(callerId);
    callManagerTrace(QStringLiteral("FromSoftphoneCallOnHold - %1").arg(callId));
    QXSoftPhoneCall* call = SCM_findCallFromCallId(callId);
    if (!call || call->state() == QXSoftPhoneCall::OnHold) {
        callManagerTrace(QStringLiteral("No call or call in onHOld."));
        return;
    }
    // True implies that a headset is set, so the branches that test it need no null check of their
    // own.
    const bool supportsHold = headSetDelegate_ && headSetDelegate_->isHeadSetSupportedOnHold();
    if (call->state() == QXSoftPhoneCall::OnHoldPending) {
        // The headset asked for the hold: a call held before comes back.
        if (QXSoftPhoneCall* other = SCM_findCall(QXSoftPhoneCall::OnHold)) {
            if (softphone_)
                softphone_->resumeHeldCall(other->Id());
            other->setState(QXSoftPhoneCall::InProgressPending);
        }
        if (supportsHold) {
            headSetDelegate_->setHeadSetHookState(true);
            headSetDelegate_->setHeadSetOnHold(false);
            callManagerTrace(
                QStringLiteral("Call is in Progress, \n Call state : InProgressPending \n Device HookState : YES "
                               "\n Device callState : Inprogress ."));
        }
        callManagerTrace(QStringLiteral("Call set on Hold"));
        call->setState(QXSoftPhoneCall::OnHold);
        // The call just put on hold counts in this lookup, so Bria ends with hold shown, while
        // Sametime keeps the hold-off sent above.
        if (isBria() && supportsHold)
            headSetDelegate_->setHeadSetOnHold(SCM_findCall(QXSoftPhoneCall::OnHold) != nullptr);
        return;
    }
    // For a call waiting to resume, this event completes the resume: it becomes InProgress, not
    // OnHold.
    if (call->state() == QXSoftPhoneCall::InProgressPending) {
        call->setState(QXSoftPhoneCall::InProgress);
        callManagerTrace(QStringLiteral("Call Resumed"));
        if (lockedHere() && supportsHold) {
            headSetDelegate_->setHeadSetHookState(true);
            callManagerTrace(QStringLiteral("Device HookState : YES"));
            headSetDelegate_->setHeadSetOnHold(SCM_findCall(QXSoftPhoneCall::OnHold) != nullptr);
        }
        return;
    }
    const auto previous = call->state();
    // Read before the state changes below, since afterwards this call would be found as a held
    // one.
    const bool otherHeld = SCM_findCall(QXSoftPhoneCall::OnHold) != nullptr;
    if ((previous == QXSoftPhoneCall::IncomingRing || previous == QXSoftPhoneCall::InProgress) && supportsHold) {
        headSetDelegate_->setHeadSetOnHold(true);
        callManagerTrace(QStringLiteral("Device HookState : NO"));
        headSetDelegate_->setHeadSetHookState(false);
    }
    call->setState(QXSoftPhoneCall::OnHold);
    // With another call ringing or already held, the hook stays as set above. Otherwise an active
    // call takes it off again, and with none left it goes down after one second, unless a call is
    // placed or gets in progress first.
    if (!SCM_findCall(QXSoftPhoneCall::IncomingRing) && !otherHeld) {
        if (SCM_anyCallsActive()) {
            callManagerTrace(QStringLiteral("Device HookState : YES"));
            if (headSetDelegate_)
                headSetDelegate_->setHeadSetHookState(true);
        } else {
            callManagerTrace(QStringLiteral("Starting on-hook timer"));
            startOnHookTimer();
        }
    }
    if (previous == QXSoftPhoneCall::IncomingRing) {
        callManagerTrace(QStringLiteral("Device Ringer : NO"));
        if (headSetDelegate_)
            headSetDelegate_->setHeadSetRinger(false);
    }
}

void QXSoftPhoneCallManager::fromSoftphoneCallEnded(const QString& callId, const QString& callerId) {
    Q_UNUSED(callerId);
    callManagerTrace(QStringLiteral("FromSoftphoneCallEnded - call ID:%1").arg(callId));
    QXSoftPhoneCall* call = SCM_findCallFromCallId(callId);
    if (!call) {
        callManagerTrace(QStringLiteral("Not Found:%1").arg(callId));
        return;
    }
    bool wasRinging = false;
    // The ringer is stopped before the record is deleted, because the state that tells it was
    // ringing goes with the record.
    if ((call->state() == QXSoftPhoneCall::IncomingRing ||
         call->state() == QXSoftPhoneCall::IncomingRingInProgressPending) &&
        lockedHere()) {
        headSetDelegate_->setHeadSetRinger(false);
        callManagerTrace(QStringLiteral("Rejected incoming call Device Ringer : NO"));
        wasRinging = true;
    }
    // Copied because call dangles after the deletion, and the hook decision further down still
    // needs it.
    const auto endedState = call->state();
    SCM_deleteCall(callId);
    if (!lockedHere())
        return;

    if (SCM_findCall(QXSoftPhoneCall::OnHold)) {
        headSetDelegate_->setHeadSetOnHold(true);
        // If call 1 is held and call 2 ends, hold stays on and the hook goes down, unless a third
        // call is still active.
        headSetDelegate_->setHeadSetHookState(SCM_anyCallsActive());
        callManagerTrace(QStringLiteral("Inprogress is on hold,\n Device Call : OnHold"));
    } else {
        const QXSoftPhoneCall* ringing = SCM_findCall(QXSoftPhoneCall::IncomingRing);
        // The ringer was switched off above for the ended call, so it has to be started again for
        // the one still ringing. If the ended call was not ringing, the ringer was never touched
        // here.
        if (wasRinging && ringing) {
            if (!isBria())
                takeSPLock();
            headSetDelegate_->setHeadSetRinger(true);
            callManagerTrace(QStringLiteral("Head set is ringing"));
            showCallerId(ringing, true);
        } else if (SCM_anyCallsActive()) {
            callManagerTrace(QStringLiteral("There have active call,\nDevice HookState : YES"));
            headSetDelegate_->setHeadSetHookState(true);
        } else if (offHookEventWindowOpen_) {
            callManagerTrace(QStringLiteral("Starting on-hook timer"));
            startOnHookTimer();
        } else {
            // Bria carries its mute over to the next call; Sametime starts the next one unmuted.
            if (isBria()) {
                headSetDelegate_->setHeadSetMicrophoneMute(muted_);
            } else {
                muted_ = false;
                headSetDelegate_->setHeadSetMicrophoneMute(false);
            }
            const bool answering = SCM_findCall(QXSoftPhoneCall::IncomingRing) ||
                                   SCM_findCall(QXSoftPhoneCall::IncomingRingInProgressPending);
            // When a call in FinishPending ends while another rings or is being answered, the hook
            // stays off for that other call. In the remaining cases reached here it goes down.
            if (!(endedState == QXSoftPhoneCall::FinishPending && answering)) {
                callManagerTrace(QStringLiteral("Active call is not available. Clear Hook Off"));
                headSetDelegate_->setHeadSetHookState(false);
            }
        }
        callManagerTrace(QStringLiteral("Device Call OnHold : NO"));
        headSetDelegate_->setHeadSetOnHold(false);
    }
    if (allCallsList_.empty()) {
        // Comes before the unlock. It clears only the headset's mute: for Bria muted_ keeps its
        // value and is applied again when the next call gets in progress.
        headSetDelegate_->setHeadSetMicrophoneMute(false);
        headSetDelegate_->unlockHeadSet(this);
        callManagerTrace(QStringLiteral("Device is unlocked."));
        releaseSPLockIfOurs();
    }
}

void QXSoftPhoneCallManager::fromSoftphoneMicrophoneMute(bool mute, const QString& callId, const QString& callerId) {
    callManagerTrace(QStringLiteral("fromSoftphoneMicrophoneMute -Mute %1").arg(mute));
    // Stored for the manager as a whole even if the call is unknown, because new records copy it
    // and setHeadset() applies it to a new headset.
    muted_ = mute;
    if (QXSoftPhoneCall* call = SCM_findCallFromCallId(callId)) {
        // A mute reported with the remote party's own id leaves the call's flag alone; another id
        // sets it. The headset follows the report in both cases.
        if (call->callerId() == callerId) {
            callManagerTrace(QStringLiteral("Muted By Caller %1").arg(callerId));
        } else {
            callManagerTrace(QStringLiteral("Call is in  %1").arg(call->state()));
            call->setMuted(mute);
        }
    } else {
        callManagerTrace(QStringLiteral("Call Not Found %1").arg(callId));
    }
    if (lockedHere()) {
        callManagerTrace(QStringLiteral("Device Microphone is in : %1").arg(mute));
        headSetDelegate_->setHeadSetMicrophoneMute(mute);
    }
}

void QXSoftPhoneCallManager::setOnHookDelayed() {
    // Cleared first, so that hasOnHookTimer() is false once the delay is over.
    cancelOnHookTimer();
    // The lock may have been given up during the delay, and then the hook is no longer this
    // manager's to set.
    if (lockedHere()) {
        callManagerTrace(QStringLiteral("Setting hook switch = false"));
        headSetDelegate_->setHeadSetHookState(false);
    } else {
        callManagerTrace(QStringLiteral("SetOnHookDelayed : Device not locked!"));
    }
}

void QXSoftPhoneCallManager::fromSoftphoneLoggedOff() {
    callManagerTrace(QStringLiteral("fromSoftphoneLoggedOff"));
    softphone_ = nullptr;
    presenceValue_ = QString::fromLatin1(OFFLINE_STRING);
    updatePresence_ = false;
    updateIdlePresence_ = false;
    // Read once up front, because the outputs and the unlock below must rest on the same answer.
    const bool ours = lockedHere();
    if (ours) {
        for (const auto& call : allCallsList_) {
            switch (call->state()) {
                case QXSoftPhoneCall::IncomingRing:
                case QXSoftPhoneCall::IncomingRingInProgressPending:
                    headSetDelegate_->setHeadSetRinger(false);
                    callManagerTrace(QStringLiteral("Rejected incoming call Device Ringer : NO"));
                    break;
                case QXSoftPhoneCall::OnHold:
                case QXSoftPhoneCall::OnHoldPending:
                    headSetDelegate_->setHeadSetOnHold(false);
                    headSetDelegate_->setHeadSetHookState(false);
                    break;
                // Takes in calls that are outgoing, in progress, waiting to resume or about to
                // finish; for these, putting the hook down is enough.
                default:
                    callManagerTrace(QStringLiteral("Setting Device in ideal mode"));
                    headSetDelegate_->setHeadSetHookState(false);
                    break;
            }
        }
    }
    if (!allCallsList_.empty()) {
        // Every record goes, locked here or not: a softphone that logged off ends no call it had, so a
        // record kept would hold the headset for a call that is over.
        clearCalls();
        muted_ = false;
        // The mute is cleared before the unlock, and the softphone lock goes back last. Without
        // recorded calls this block is skipped and no lock is touched.
        if (ours) {
            headSetDelegate_->setHeadSetMicrophoneMute(false);
            headSetDelegate_->unlockHeadSet(this);
            releaseSPLockIfOurs();
        }
    }
    callManagerTrace(QString::fromLatin1(isBria() ? "Bria logged off" : "Sametime logged off "));
}

}  // namespace callerid
