/*
 * Carries traffic both ways between the caller-id manager and the Sametime plug-in. Requests
 * become text lines and leave through send(); received bytes pass through the framer, the line
 * parser and sametimeActionFor() and end as calls on the manager. A 10 s timer, the connection and
 * the login events feed the status value, and any code it answers goes out through report(). The
 * manager gets this object as its link on connection or login and loses it on disconnection or
 * destruction. The user stored at login is part of how later lines are judged.
 */
#include "QXSameTimeInterface.h"

#include "QXCallerIdCallManager.h"
#include "QXSameTimeConstants.h"
#include "QXSameTimeSoftphone.h"
#include "QXTrace.h"

#include <chrono>

namespace {

constexpr int kLinkCategory = 8;
constexpr int kSeverityHigh = 3;
constexpr int kSeverityLow = 5;

void trace(const QString& text, int severity = kSeverityLow) {
    QXTrace::writeLine(text, kLinkCategory, severity);
}

// What the plug-in sent, as it may be traced.
QString peer(const QString& text) {
    return QXTrace::peerText(text.toUtf8());
}

// For traces only: an absent value shows as "(null)" there, while the manager receives an empty
// string.
QString orNone(const std::optional<QString>& text) {
    return text ? *text : QStringLiteral("(null)");
}

callerid::QXSoftPhoneCallManager* manager() {
    return callerid::QXSoftPhoneCallManager::getSharedInstance();
}

}  // namespace

namespace words = QXSameTimeConstants;

QXSameTimeInterface::QXSameTimeInterface(const orvik::Bundle& bundle) {
    trace(QStringLiteral("init"));
    socketConnect_ = QXSocket::socket(bundle);
    // A missing socket is not fatal. The object lives on, its requests are traced but go nowhere,
    // and the timer still reports the status.
    if (socketConnect_) {
        // The delegate is set before connect(), so that no event of the first attempt is missed.
        socketConnect_->setSocketDelegate(this);
        QXSocket::ignoreBrokenPipes();
        socketConnect_->connect();
    } else {
        trace(QStringLiteral("No socket to the Sametime plug-in"), kSeverityHigh);
    }
    statusTimer_ =
        orvik::time::MainLoopTimer::start(std::chrono::seconds(10), true, [this] { updateSoftphoneStatus(); });
    // Asks for a first check without waiting 10 s. The stored code is still "not known yet", so
    // any discovery answer is a change and gets reported.
    statusTimer_->fire();
}

QXSameTimeInterface::~QXSameTimeInterface() {
    // The timer's action captures this object, so it is stopped before anything it uses is taken
    // down.
    statusTimer_->invalidate();
    activeUser_.reset();
    // The manager is cleared only if it still points here; a link that has since taken its place
    // is kept.
    if (manager()->softphoneLink() == this)
        manager()->setSoftphoneInterface(nullptr);
    if (socketConnect_) {
        // Without a delegate, closing cannot call back into an object that is being destroyed.
        socketConnect_->setSocketDelegate(nullptr);
        socketConnect_->closeSocket();
    }
    socketConnect_.reset();
}

// ---- requests ----

void QXSameTimeInterface::send(const QString& traceText, const std::optional<QByteArray>& line) {
    trace(traceText);
    // The line builders answer none when a value cannot be put on a single line; the request is
    // then given up as a whole, never sent in part.
    if (!line) {
        trace(QStringLiteral("Request not sent: a value would break the line"), kSeverityHigh);
        return;
    }
    // Nothing is kept for later: with no connection the socket drops the line, and the caller gets
    // no answer either way.
    if (socketConnect_)
        socketConnect_->write(line->constData(), static_cast<std::uint32_t>(line->size()));
}

void QXSameTimeInterface::acceptIncomingCall(const QString& callId) {
    send("acceptCall " + callId + "\n", QXSameTimeLines::callRequest(words::kAcceptCallRequest, callId));
}

void QXSameTimeInterface::rejectIncomingCall(const QString& callId) {
    send("rejectCall " + callId + "\n", QXSameTimeLines::callRequest(words::kRejectCallRequest, callId));
}

void QXSameTimeInterface::endActiveCall(const QString& callId) {
    send("endCall " + callId + "\n", QXSameTimeLines::callRequest(words::kEndCallRequest, callId));
}

void QXSameTimeInterface::setActiveCallOnHold(const QString& callId) {
    send("setCallOnHold " + callId + "\n", QXSameTimeLines::callRequest(words::kHoldCallRequest, callId));
}

void QXSameTimeInterface::resumeHeldCall(const QString& callId) {
    send("resumeHeldCall " + callId + "\n", QXSameTimeLines::callRequest(words::kUnHoldCallRequest, callId));
}

void QXSameTimeInterface::dial(const QString& number) {
    // The plug-in gets the same request line for a newly dialled number as for a redialled one.
    redial(number);
}

void QXSameTimeInterface::redial(const QString& number) {
    send("redial " + number + "\n", QXSameTimeLines::callRequest(words::kRedialRequest, number));
}

void QXSameTimeInterface::setMicrophoneMute(bool mute) {
    send(QStringLiteral("setMicrophoneMute \n"), QXSameTimeLines::muteRequest(mute));
}

void QXSameTimeInterface::updateSamtimePresence(const QString& presence) {
    send("updateSamtimePresence " + presence + "\n", QXSameTimeLines::setStatusRequest(presence));
}

void QXSameTimeInterface::getSamtimePresence() {
    // This request carries no value that could break the line, so it is a plain byte array and
    // passes the check in send().
    const QByteArray line = QXSameTimeLines::getStatusRequest();
    send("getSamtimePresence " + QString::fromUtf8(line) + "\n", line);
}

// ---- status ----

QXStatusSoftphone QXSameTimeInterface::getSoftphoneStatus() const {
    // Answers from the stored code without asking the discovery, so a change in Sametime shows
    // only after the next timer tick or link event.
    trace(QStringLiteral("getSoftphoneStatus : state %1\n").arg(softphoneStatus_.current()));
    return QXStatusSoftphone(QString::fromLatin1(QXSameTimeSoftphone::kServiceName), softphoneStatus_.current());
}

// No code is the normal case and means that there is nothing new to tell the device service.
void QXSameTimeInterface::report(std::optional<std::int32_t> status) {
    if (status)
        stateDo_.sendSoftphoneInfo(QString::fromLatin1(QXSameTimeSoftphone::kServiceName), *status);
}

void QXSameTimeInterface::updateSoftphoneStatus() {
    // A missing socket counts as not connected. With Sametime running, the first tick then reports
    // 8 and the second quietly turns it into 10.
    const bool connected = socketConnect_ && socketConnect_->isConnected();
    report(softphoneStatus_.onTimer(QXSameTimeSoftphone::status(), connected));
}

// ---- socket ----

void QXSameTimeInterface::socketConnected(QXSocket*) {
    trace(QStringLiteral("Socket connected"));
    // Each connection starts with an empty framer, so its first line is read from its own first
    // byte.
    framer_ = QXSameTimeLineFramer();
    // Registered before anyone has logged in, so the manager can already send requests over the
    // new connection.
    manager()->setSoftphoneInterface(this);
    report(softphoneStatus_.onConnected(QXSameTimeSoftphone::isRunning()));
}

void QXSameTimeInterface::socketDisconnected(QXSocket*) {
    trace(QStringLiteral("Socket Disconnected"));
    // A line left unfinished by the old connection must not join the next one's first line.
    framer_ = QXSameTimeLineFramer();
    // With the connection gone requests would be lost, so the manager is left without a link until
    // the next connection.
    manager()->setSoftphoneInterface(nullptr);
    report(softphoneStatus_.onDisconnected(QXSameTimeSoftphone::isRunning()));
}

void QXSameTimeInterface::socketDataAvailable(QXSocket* socket, std::uint32_t) {
    trace(QStringLiteral("Socket Data available \n"));
    // Takes everything gathered so far, which is why the reported length is not needed.
    const std::optional<QByteArray> data = socket->readData();
    if (!data)
        return;
    trace("DtaFrom IBMST:" + QXTrace::peerText(*data));
    // A read may end in the middle of a line or hold several. An unfinished piece stays in the
    // framer and is completed by a later read.
    const QXSameTimeLineFramer::Lines framed = framer_.append(*data);
    if (framed.badUtf8 > 0)
        trace(QStringLiteral("Dropped %1 line(s) that are not UTF-8").arg(framed.badUtf8), kSeverityHigh);
    if (framed.overlong > 0)
        trace(QStringLiteral("Dropped %1 line(s) longer than %2 bytes")
                  .arg(framed.overlong)
                  .arg(QXSameTimeLineFramer::kMaxLineLength),
              kSeverityHigh);
    // Lines are handled in the order of arrival, since a login or logout changes how the lines
    // after it are judged.
    for (const QString& line : framed.lines)
        parseSametimeMessage(line);
}

void QXSameTimeInterface::socketDataSent(QXSocket*) {
    trace(QStringLiteral("Socket data sent\n"));
}

void QXSameTimeInterface::socketWillConnectionTimedOut(QXSocket*, double) {
    softphoneStatus_.onConnectionTimedOut();
    trace(QStringLiteral("Socket connection Timedout\n"));
}

void QXSameTimeInterface::socketWillConnectionAccept(QXSocket*, QXSocket*) {
    trace(QStringLiteral("Socket connection Accepted\n"));
}

// ---- one event line ----

void QXSameTimeInterface::parseSametimeMessage(const QString& line) {
    const QXSameTimeEvent event = parseSametimeLine(line);
    trace("STI_parseCallEvent " + peer(event.word) + "\n");
    trace("STI_parseCallId " + peer(orNone(event.callId)) + "\n");
    trace("STI_parseParticipantId " + peer(orNone(event.participant)) + "\n");
    trace("Call Event = " + peer(event.word) + " CallID = " + peer(orNone(event.callId)) +
          ", CallParticipandID = " + peer(orNone(event.participant)));

    // From here on an absent field and an empty one look the same to the manager.
    const QString callId = event.callId.value_or(QString());
    const QString participant = event.participant.value_or(QString());
    using Action = QXSameTimeAction;
    // The decision uses the user as known before this line; only the login and logout cases below
    // change it.
    switch (sametimeActionFor(event, activeUser_)) {
        case Action::Login:
            // Stored first, so the lines that follow are judged with this user logged in.
            activeUser_ = event.participant;
            manager()->setSoftphoneInterface(this);
            report(softphoneStatus_.onLogin(QXSameTimeSoftphone::isRunning()));
            break;
        case Action::Logout:
            // The user is forgotten before the manager is told. The link stays registered, because
            // the connection is still up and a new login can follow on it.
            activeUser_.reset();
            manager()->fromSoftphoneLoggedOff();
            report(softphoneStatus_.onLogout(QXSameTimeSoftphone::isRunning()));
            break;
        case Action::IncomingCall:
            trace("Call Id " + peer(callId) + " is added ");
            manager()->fromSoftphoneIncomingCall(callId, participant);
            break;
        case Action::OutgoingCall:
            trace(QStringLiteral("Evennt is QX_OUTGOING_CALL_EVENT"));
            manager()->fromSoftphoneOutgoingCall(callId, participant);
            break;
        // A call taken off hold reaches the manager in the same way as one just connected; only
        // the trace tells them apart.
        case Action::CallInProgress:
            trace(event.kind == QXSameTimeEventKind::UnHoldCall ? QStringLiteral("Evennt is QX_UNHOLD_CALL_EVENT")
                                                                : QStringLiteral("Evennt is QX_CONNECTED_CALL_EVENT"));
            manager()->fromSoftphoneCallInProgress(callId, participant);
            break;
        case Action::CallOnHold:
            trace(QStringLiteral("Evennt is QX_HOLD_CALL_EVENT"));
            manager()->fromSoftphoneCallOnHold(callId, participant);
            break;
        case Action::CallEnded:
            trace(QStringLiteral("Evennt is QX_END_CALL_EVENT"));
            manager()->fromSoftphoneCallEnded(callId, participant);
            break;
        case Action::MicrophoneMute:
            trace(QStringLiteral("Evennt is QX_MUTE_CALL_EVENT"));
            manager()->fromSoftphoneMicrophoneMute(true, callId, participant);
            break;
        case Action::MicrophoneUnmute:
            trace(QStringLiteral("Evennt is QX_UNMUTE_CALL_EVENT"));
            manager()->fromSoftphoneMicrophoneMute(false, callId, participant);
            break;
        // For this action the text parsed as the call id is passed on as the presence; the
        // participant is not used.
        case Action::PresenceChanged:
            trace("Evennt is QX_STATUS_EVENT " + peer(callId));
            manager()->fromSoftphonePresenceChanged(callId);
            break;
        // Such a line leaves the user, the status and the manager untouched and shows only in the
        // trace.
        case Action::Ignore:
            trace("Ignored: " + peer(line));
            break;
    }
}
