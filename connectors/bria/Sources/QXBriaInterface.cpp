/*
 * Keeps one status value and one list of call ids in step with the softphone from two sources: a
 * timer tick that looks up the installed applications, and the service's reports over the
 * WebSocket. The tick opens the connection once an application runs; from then on the reports set
 * the status, register the link with the call manager and turn call lists into its events.
 * Requests go the other way, straight from the manager to the service. A closed connection ends
 * the tracked calls and leaves it to the next tick to connect again.
 */
#include "QXBriaInterface.h"

#include "QXBriaMsgWords.h"
#include "QXCallerIdCallManager.h"
#include "QXTrace.h"
#include "QXUtilities.h"

#include <chrono>

namespace {

constexpr int kCategory = 11;  // "Bria"
constexpr std::chrono::seconds kStatusInterval{15};

// Status codes of the softphone for the device service.
constexpr std::int32_t kNotInstalled = 2;
constexpr std::int32_t kNotRunning = 7;
// Running comes from the look-up of the installed application and says nothing about the
// connection; kReady is reported only when the softphone itself says over the connection that its
// phone is ready.
constexpr std::int32_t kRunning = 8;
constexpr std::int32_t kReady = 9;
// Must equal the initial value of softphoneStatus_ in the header, because getSoftphoneStatus()
// looks the status up only while it finds this code.
constexpr std::int32_t kNotYetKnown = 12;

const QString kBriaName = QStringLiteral("CounterPath Bria");

void trace(const QString& text, int severity = 6) {
    QXTrace::writeLine(text, kCategory, severity);
}

std::int32_t bria4Status() {
    return QXUtilities::getUtilitySoftphoneStatusBundleId(QStringLiteral("com.CounterPath_Corporation.Bria-4"),
                                                          QStringLiteral("Bria 4"), QStringLiteral("4.2"));
}

std::int32_t xliteStatus() {
    return QXUtilities::getUtilitySoftphoneStatusBundleId(QStringLiteral("com.CounterPath_Corporation.X-Lite"),
                                                          QStringLiteral("X-Lite"), QStringLiteral("4.9.2"));
}

std::int32_t bria5Status() {
    return QXUtilities::getUtilitySoftphoneStatusBundleId(QStringLiteral("com.CounterPath_Corporation.Bria-5"),
                                                          QStringLiteral("Bria 5"), QStringLiteral("5.0"));
}

}  // namespace

QXBriaInterface::QXBriaInterface(orvik::power::SleepWatcher* sleep, QObject* parent) : QObject(parent) {
    trace(QStringLiteral("Bria Softphone init Called"));
    // A watcher passed in stays the caller's; without one the link creates its own and keeps it in
    // ownSleepWatcher_ for as long as it lives.
    if (!sleep) {
        ownSleepWatcher_ = std::make_unique<orvik::power::SleepWatcher>();
        sleep = ownSleepWatcher_.get();
    }
    connect(sleep, &orvik::power::SleepWatcher::willSleep, this, &QXBriaInterface::receiveSleepNotification);
    // The callback captures this, so the timer must not run on after the link; the destructor
    // invalidates it for that reason.
    statusTimer_ = orvik::time::MainLoopTimer::start(kStatusInterval, true, [this] { updateSoftphoneStatus(); });
    // Makes the first check now instead of one interval later, so a softphone that already runs is
    // connected to at start-up.
    statusTimer_->fire();
    trace(QStringLiteral("Bria Softphone Init Successs "));
    trace(QStringLiteral("init called "));
}

QXBriaInterface::~QXBriaInterface() {
    // Stops the tick first, so that no status check can start on a link that is being taken apart.
    if (statusTimer_)
        statusTimer_->invalidate();
    // The manager must not keep a link that is gone.
    if (manager()->softphoneLink() == this)
        manager()->setSoftphoneInterface(nullptr);
}

callerid::QXSoftPhoneCallManager* QXBriaInterface::manager() const {
    return callerid::QXSoftPhoneCallManager::getSharedInstance();
}

// The status is kept before it is sent, and it goes out under the name held at that moment. A
// caller that changes briaSPName_ has to do so before reporting, or the device service gets the
// old name.
void QXBriaInterface::reportStatus(std::int32_t status) {
    softphoneStatus_ = status;
    stateDo_.sendSoftphoneInfo(briaSPName_, status);
}

// ---- the call manager's requests ----

void QXBriaInterface::acceptIncomingCall(const QString& callId) {
    trace(QStringLiteral("acceptCall %1\n").arg(callId));
    briaService_.requestAnswerCall(callId);
}

void QXBriaInterface::rejectIncomingCall(const QString& callId) {
    trace(QStringLiteral("rejectCall %1\n").arg(callId));
    // Bria has no separate reject: ending a ringing call declines it.
    briaService_.requestEndCall(callId);
}

void QXBriaInterface::endActiveCall(const QString& callId) {
    trace(QStringLiteral("endCall %1\n").arg(callId));
    briaService_.requestEndCall(callId);
}

void QXBriaInterface::setActiveCallOnHold(const QString& callId) {
    trace(QStringLiteral("setCallOnHold %1\n").arg(callId));
    briaService_.requestPutCallOnHold(callId);
}

void QXBriaInterface::resumeHeldCall(const QString& callId) {
    trace(QStringLiteral("resumeHeldCall %1\n").arg(callId));
    briaService_.requestResumeCall(callId);
}

void QXBriaInterface::dial(const QString& number) {
    if (number.isNull()) {
        trace(QStringLiteral("dial number is nil \n"));
        return;
    }
    trace(QStringLiteral("dial %1\n").arg(number));
    briaService_.requestPlaceCall(number, 0);
}

void QXBriaInterface::redial(const QString& number) {
    if (number.isNull()) {
        trace(QStringLiteral("redial number is nil \n"));
        return;
    }
    trace(QStringLiteral("redial %1\n").arg(number));
    briaService_.requestPlaceCall(number, 0);
}

void QXBriaInterface::setMicrophoneMute(bool mute) {
    trace(QStringLiteral("setMicrophoneMute \n"));
    briaService_.requestSetMicrophoneMute(mute);
}

void QXBriaInterface::getPresence() {
    // Bria's interface has no presence request that is known here.
    trace(QStringLiteral("getBriaPresence\n"));
}

// Only traced: nothing is sent to the softphone and no state changes here.
void QXBriaInterface::updatePresence(const QString& presence) {
    trace(QStringLiteral("updateSamtimePresence %1\n").arg(presence));
}

// ---- status ----

void QXBriaInterface::updateSoftphoneStatus() {
    const std::int32_t bria4 = bria4Status();
    const std::int32_t xlite = xliteStatus();
    const std::int32_t bria5 = bria5Status();
    // X-Lite's word is the starting point. A running Bria 4 beats it, and Bria 5's word replaces
    // it when Bria 5 runs or X-Lite is not installed. With Bria 4 at 2, X-Lite at 7 and Bria 5 at
    // 8 the result is 8; with Bria 5 at 2 instead it stays 7.
    std::int32_t combined = xlite;
    if (bria4 == kRunning) {
        combined = kRunning;
    } else if (bria5 == kRunning || xlite == kNotInstalled) {
        combined = bria5;
    }
    trace(QString::asprintf("updateSoftphoneStatus %d\n", combined));
    const bool connected = briaService_.isConnected();
    // While connected, the service's reports own the status and the tick must not overwrite them.
    // The comparison with the kept status stops an idle link from sending the same code on every
    // tick.
    if (combined != kRunning && !connected && combined != softphoneStatus_)
        reportStatus(combined);
    // Whatever status was reported last, a running softphone without a connection gets one.
    if (combined == kRunning && !connected) {
        trace(QStringLiteral("Initiating web socket connection isNotConnected \n"));
        briaService_.initWebSocket();
    }
}

QXStatusSoftphone QXBriaInterface::getSoftphoneStatus() {
    // Looks up only while nothing is known; afterwards the kept value is returned as it is. The
    // result is stored but not sent to the device service.
    if (softphoneStatus_ == kNotYetKnown) {
        softphoneStatus_ = bria4Status();
        if (softphoneStatus_ != kRunning) {
            const std::int32_t xlite = xliteStatus();
            // An installed X-Lite has the last word when Bria 4 does not run: Bria 4 at 7 and
            // X-Lite at 8 give 8, while X-Lite at 2 leaves the 7 in place.
            if (xlite != kNotInstalled)
                softphoneStatus_ = xlite;
        }
    }
    trace(QString::asprintf("getSoftphoneStatus : state %d\n", softphoneStatus_));
    return QXStatusSoftphone(briaSPName_, softphoneStatus_);
}

void QXBriaInterface::receiveSleepNotification() {
    // The manager is told of the log-off whatever the kept status is; only the status report below
    // depends on it.
    manager()->fromSoftphoneLoggedOff();
    if (softphoneStatus_ == kRunning)
        reportStatus(kNotRunning);
    trace(QStringLiteral("Sleep notification have called"));
}

// ---- the Bria service's reports ----

void QXBriaInterface::onConnectionEstablished() {
    trace(QStringLiteral("Socket connected"));
    // Back to the default name, since an earlier connection may have left another one. The system
    // information asked for below can replace it when its answer arrives.
    briaSPName_ = kBriaName;
    // Registered before the two requests go out, so the manager already has its link when the
    // answers bring status and calls.
    manager()->setSoftphoneInterface(this);
    briaService_.requestSystemInformation();
    briaService_.requestPhoneStatus();
}

void QXBriaInterface::onPhoneStatusChange(bool ready) {
    trace(QString::asprintf(" onPhoneStatusChange isReady %d ", ready));
    // Registers again on every ready report. A report of not ready changes the status to 7 but
    // leaves the registration as it is.
    if (ready)
        manager()->setSoftphoneInterface(this);
    reportStatus(ready ? kReady : kNotRunning);
}

void QXBriaInterface::onConnectionClosed() {
    trace(QStringLiteral("Socket disconnected"));
    // With 7 kept here, the next tick either finds a running application (8) and connects again,
    // or finds 7 and stays silent because nothing changed.
    reportStatus(kNotRunning);
    endAllCalls();
}

void QXBriaInterface::onSystemInformation(const std::optional<QMap<QString, QString>>& information) {
    trace(QStringLiteral("onSystemInformation"));
    if (!information) {
        trace(QStringLiteral("onSystemInformation - No information recieved, using fallback name"));
        briaSPName_ = QStringLiteral("CounterPath Softphone");
        return;
    }
    // A product name wins over everything else: "Bria 5" becomes "CounterPath Bria 5". The company
    // is looked at only when the product is missing or empty.
    const QString product = information->value(QLatin1String(QXBriaWords::SystemProductName));
    if (!product.isEmpty()) {
        trace(product);
        briaSPName_ = QStringLiteral("CounterPath ") + product;
        return;
    }
    const auto company = information->find(QLatin1String(QXBriaWords::SystemCompanyName));
    // Without a company, or with one containing "CounterPath " (the space included, as in
    // "CounterPath Corporation"), the name set at connection time stays. Any other company gets
    // the general fallback name.
    if (company == information->end() || company->contains(QLatin1String("CounterPath ")))
        return;
    trace(QStringLiteral("onSystemInformation - Whitelabeled Brand does not have product name, using fallback name"));
    briaSPName_ = QStringLiteral("CounterPath Softphone");
}

void QXBriaInterface::OnAudioStatusChange(bool muted) {
    manager()->fromSoftphoneMicrophoneMute(muted, QString(), QString());
}

void QXBriaInterface::onErrorReceived(int code, const QString& text, const QString& transactionId) {
    trace(QStringLiteral(" onErrorReceived %1, errorMsg %2, transactionID:%3").arg(code).arg(text, transactionId));
}

void QXBriaInterface::endAllCalls() {
    trace(QStringLiteral("endAllCalls %1 ").arg(incomingCallIds_.join(u',')));
    // The list is copied and emptied before the manager hears of the first call, so a call back
    // into this link during the loop finds no tracked calls and cannot disturb the iteration.
    const QStringList ids = incomingCallIds_;
    incomingCallIds_.clear();
    // Only ids are tracked, so there is no number to pass on and an empty text stands in its
    // place.
    for (const QString& id : ids)
        manager()->fromSoftphoneCallEnded(id, QStringLiteral(""));
}

void QXBriaInterface::endNotInUseCalls(const QList<CallInfo>& calls) {
    trace(QStringLiteral("endNotInUseCalls %1 ").arg(incomingCallIds_.join(u',')));
    // Iterates over a copy because the loop removes ids from the member list. With A and B tracked
    // and only B in the reply, A is removed and reported as ended, and B stays.
    const QStringList ids = incomingCallIds_;
    for (const QString& id : ids) {
        const bool listed =
            std::any_of(calls.begin(), calls.end(), [&id](const CallInfo& call) { return call.callId == id; });
        if (listed)
            continue;
        incomingCallIds_.removeAll(id);
        manager()->fromSoftphoneCallEnded(id, QStringLiteral(""));
    }
}

void QXBriaInterface::onCallStatusChange(const QList<CallInfo>& calls) {
    trace(QStringLiteral("onCallStatusChange callList:%1  IncomingList :%2")
              .arg(calls.size())
              .arg(incomingCallIds_.join(u',')));
    if (calls.isEmpty()) {
        endAllCalls();
        return;
    }
    // Every tracked call that the softphone no longer lists is over, however long the list.
    endNotInUseCalls(calls);

    // Every listed call is announced on every list, without comparing it with the state announced
    // before, so the manager can receive the same event for a call repeatedly.
    for (const CallInfo& call : calls) {
        const QString& id = call.callId;
        if (id.isEmpty()) {
            trace(QStringLiteral("Exception in removing call id "));
            trace(QStringLiteral("Exception in adding call id %1 ").arg(id));
        } else {
            // Removing before appending keeps each id in the list once and puts the ids in the
            // order of the latest reply. Despite the list's name, outgoing and connected calls are
            // tracked here too.
            if (incomingCallIds_.removeAll(id) > 0)
                trace(QStringLiteral("Call Id is removed"));
            incomingCallIds_.append(id);
            trace(QStringLiteral("Call Id %1 is added ").arg(id));
        }
        const std::int32_t state = call.participantInfo ? call.participantInfo->callState : QXBriaCallRinging;
        const QString number = call.participantInfo ? call.participantInfo->number : QString();
        if (id.isEmpty()) {
            // Nothing can answer, hold or end a call without an id.
            trace(QStringLiteral("onCallStatusChange: a call without an id is not passed on"), 3);
            continue;
        }
        switch (state) {
            case QXBriaCallRinging:
                manager()->fromSoftphoneIncomingCall(id, number);
                break;
            case QXBriaCallConnecting:
                trace(QStringLiteral("Evennt is QX_OUTGOING_CALL_EVENT"));
                manager()->fromSoftphoneOutgoingCall(id, number);
                break;
            case QXBriaCallConnected:
                // Only a hold set on this side counts as held. A connected call that the remote
                // party holds, or whose hold word is unknown, is passed on as in progress.
                if (call.holdState == QXBriaHoldLocal) {
                    trace(QStringLiteral("Evennt is QX_HOLD_CALL_EVENT"));
                    manager()->fromSoftphoneCallOnHold(id, number);
                } else {
                    trace(QStringLiteral("Evennt is QX_UNHOLD_CALL_EVENT"));
                    manager()->fromSoftphoneCallInProgress(id, number);
                }
                break;
            case QXBriaCallFailed:
            case QXBriaCallEnded:
                trace(QStringLiteral("Evennt is QX_END_CALL_EVENT"));
                manager()->fromSoftphoneCallEnded(id, number);
                break;
            // An unknown state gives no event, but the id was added above, so the call is still
            // reported as ended once a later list lacks it.
            default:
                break;
        }
    }
}
