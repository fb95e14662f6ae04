/*
 * Carries requests out and status back over one softphone connection. A request method has
 * QXBriaMsgBuilder write the text and passes it to send(), which does not wait for an answer. The
 * answer arrives later as a received message, is parsed and reaches the delegate through
 * processResponse(). A status event that the delegate does not handle itself causes a new status
 * request, whose reply takes that same path. isConnected_ follows the socket's open, close and
 * fail reports, and closeBriaConnection() clears it directly.
 */
#include "QXBriaService.h"

#include "QXBriaMsgBuilder.h"
#include "QXBriaMsgParser.h"
#include "QXNumericText.h"
#include "QXTrace.h"
#include "QXUtilities.h"

#include <algorithm>

namespace {

constexpr int kCategory = 14;  // "BriaService"

// Severity 6 is for normal progress; messages that were not sent or not read use 3.
void trace(const QString& text, int severity = 6) {
    QXTrace::writeLine(text, kCategory, severity);
}

QString onOff(bool on) {
    return QString::fromLatin1(on ? QXBriaWords::Enabled : QXBriaWords::Disabled);
}

}  // namespace

QXBriaService::QXBriaService(QXBriaServiceDelegate* delegate) : briaInterface_(delegate) {
    briaSocket_.setDelegate(this);
}

// The socket is a member and still alive here. Its queued reports check the delegate before they
// run, so clearing it keeps them from calling into a service that is being destroyed.
QXBriaService::~QXBriaService() {
    briaSocket_.setDelegate(nullptr);
}

std::optional<QUrl> QXBriaService::briaWebSocketUrl() {
    const QString version = QXUtilities::getBriaSPVersion();
    // An empty version skips the comparison and takes the configured link, as 4.3.0 itself does.
    if (!version.isEmpty() && qxCompareNumericText(version, QStringLiteral("4.3.0")) < 0) {
        trace(QStringLiteral("Bria 4.3 below "));
        return QUrl(QStringLiteral("ws://127.0.0.1:9002/counterpath/socketapi/v1/"));
    }
    trace(QStringLiteral("Bria 4.3 and above "));
    const QString link = QXUtilities::getValueFromUserDefaultForKey(QStringLiteral("BriaWebLink")).toString();
    if (link.isEmpty()) {
        trace(QStringLiteral("Bria link in configuration file is nil.Cannot establish connection with Bria socket"));
        return std::nullopt;
    }
    trace(QStringLiteral("Bria link in configuration file is not nil"));
    return QUrl(link);
}

bool QXBriaService::initWebSocket() {
    trace(QStringLiteral("initWebSocket "));
    const auto url = briaWebSocketUrl();
    // True means only that the host lookup has started; the connection is up once
    // webSocketDidOpen() runs. Without a URL the socket is not touched, so an existing connection
    // stays as it is.
    return url && briaSocket_.connectWithUrl(*url);
}

void QXBriaService::closeBriaConnection() {
    // closeStreams() also discards reports still waiting for delivery, so no webSocketDidClose()
    // follows. The flag is therefore cleared here, and the delegate gets no onConnectionClosed().
    briaSocket_.closeStreams();
    isConnected_ = false;
}

// The request name goes only to the trace; the softphone receives just the message. A refused
// message is not kept for a later try.
void QXBriaService::send(const char* request, const QString& message) {
    trace(QString::fromLatin1(request));
    if (!briaSocket_.send(message))
        trace(QStringLiteral("%1: not sent, no connection\n").arg(QLatin1String(request)), 3);
}

void QXBriaService::requestPlaceCall(const QString& number, int dialType) {
    send("requestPlaceCall ", QXBriaMsgBuilder::buildPlaceCallMsg(number, dialType));
}

void QXBriaService::requestAnswerCall(const QString& callId) {
    send("requestAnswerCall ", QXBriaMsgBuilder::buildAnswerCallMsg(callId));
}

void QXBriaService::requestPutCallOnHold(const QString& callId) {
    send("requestPutCallOnHold ", QXBriaMsgBuilder::buildHoldCallMsg(callId));
}

void QXBriaService::requestResumeCall(const QString& callId) {
    send("requestResumeCall ", QXBriaMsgBuilder::buildResumeCallMsg(callId));
}

void QXBriaService::requestEndCall(const QString& callId) {
    send("requestEndCall ", QXBriaMsgBuilder::buildEndCallMsg(callId));
}

void QXBriaService::requestSetMicrophoneMute(bool mute) {
    // The argument's position selects the property: microphone mute is first, speaker mute second
    // and speaker volume fifth. The others stay empty.
    send("requestSetMicrophoneMute ", QXBriaMsgBuilder::buildAudioPropertiesMsg(onOff(mute), {}, {}, {}, {}, {}));
}

void QXBriaService::requestSetSpeakerMute(bool mute) {
    send("requestSetSpeakerMute ", QXBriaMsgBuilder::buildAudioPropertiesMsg({}, onOff(mute), {}, {}, {}, {}));
}

void QXBriaService::requestSetSpeakerVolume(int volume) {
    // Out-of-range volumes are moved to the nearest limit: 130 is sent as "100" and -5 as "0".
    const QString level = QString::number(std::clamp(volume, 0, 100));
    send("requestSetSpeakerVolume ", QXBriaMsgBuilder::buildAudioPropertiesMsg({}, {}, {}, {}, level, {}));
}

void QXBriaService::requestPhoneStatus() {
    send("requestPhoneStatus ", QXBriaMsgBuilder::buildStatusMsg(QXBriaStatusPhone));
}

void QXBriaService::requestCallStatus() {
    send("requestCallStatus ", QXBriaMsgBuilder::buildStatusMsg(QXBriaStatusCall));
}

void QXBriaService::requestAudioPropertiesStatus() {
    send("requestAudioPropertiesStatus ", QXBriaMsgBuilder::buildStatusMsg(QXBriaStatusAudioProperties));
}

void QXBriaService::requestSystemInformation() {
    send("requestSystemInformation ", QXBriaMsgBuilder::buildStatusMsg(QXBriaStatusSystemInformation));
}

void QXBriaService::parseIncomingMessage(const QString& message) {
    trace(QStringLiteral("parseIncomingMessage"));
    QXBriaMsgParser parser(message);
    parser.parseMessage();
    switch (parser.messageType()) {
        case QXBriaMessageReply:
            // A reply with a content length of 0 has no status to pass on, so it ends here without
            // a call on the delegate.
            if (parser.contentLength() == 0)
                return;
            trace(QStringLiteral("ResponseType"));
            processResponse(parser.statusType(), parser);
            return;
        case QXBriaMessageEvent:
            if (parser.eventType() == QXBriaEventStatusChange) {
                trace(QStringLiteral("EventType"));
                // Only the kind of status is taken from the event; the values come with the reply
                // to the request that follows.
                processStatusChange(parser.statusType());
            } else {
                trace(QStringLiteral("Unknown API Event received"));
            }
            return;
        case QXBriaMessageError:
            trace(QStringLiteral("ErrorType"));
            trace(QStringLiteral("processError"));
            briaInterface_->onErrorReceived(parser.errorCode(), parser.errorText(), parser.transactionID());
            return;
        default:
            trace(QStringLiteral("Unknown"));
            return;
    }
}

void QXBriaService::processResponse(int statusType, QXBriaMsgParser& parser) {
    QXBriaMsgParser::Data data = parser.takeData();
    // Stops a body that could not be read before it can look like a real state, such as a phone
    // that is not ready.
    if (std::holds_alternative<std::monostate>(data)) {
        trace(QString::asprintf("processResponse  :%d data is nil! \n", statusType));
        return;
    }
    trace(QString::asprintf("processResponse  :%d\n", statusType));
    // Null when the data is a list of calls; the phone and audio cases then report false.
    const auto* map = std::get_if<QMap<QString, QString>>(&data);
    switch (statusType) {
        case QXBriaStatusPhone: {
            trace(QStringLiteral("PhoneStatus"));
            const bool ready =
                map && map->value(QLatin1String(QXBriaWords::State)) == QLatin1String(QXBriaWords::Ready);
            trace(QString::asprintf("isReady  :%d\n", ready));
            briaInterface_->onPhoneStatusChange(ready);
            break;
        }
        case QXBriaStatusCall:
            trace(QStringLiteral("CallStatus"));
            // An empty list is passed on too, so the delegate can drop calls it still holds.
            if (const auto* calls = std::get_if<QList<CallInfo>>(&data))
                briaInterface_->onCallStatusChange(*calls);
            break;
        case QXBriaStatusAudioProperties: {
            trace(QStringLiteral("AudioPropertiesStatus"));
            // The word describes the mute, not the microphone: "enabled" means muted. A missing
            // entry counts as not muted.
            const bool muted =
                map && map->value(QLatin1String(QXBriaWords::Mute)) == QLatin1String(QXBriaWords::Enabled);
            if (muted)
                trace(QStringLiteral("microPhoneMuted"));
            briaInterface_->OnAudioStatusChange(muted);
            break;
        }
        case QXBriaStatusSystemInformation:
            trace(QStringLiteral("systemInformation"));
            briaInterface_->onSystemInformation(map ? std::optional(*map) : std::nullopt);
            break;
        default:
            trace(QStringLiteral("UnknownStatusType"));
            break;
    }
}

void QXBriaService::processStatusChange(int statusType) {
    trace(QStringLiteral("processStatusChange"));
    trace(QStringLiteral("onStatusChange"));
    // The delegate decides first. If it answers false to a call status change (1), for example,
    // status 1 is requested and the reply ends in onCallStatusChange().
    if (briaInterface_->onStatusChange(statusType))
        return;
    if (statusType == QXBriaStatusUnknown)
        return;
    // Ask for the current status of what changed.
    trace(QStringLiteral("buildStatus"));
    send("requestStatus ", QXBriaMsgBuilder::buildStatusMsg(statusType));
}

void QXBriaService::webSocketDidReceiveMessage(QXBriaWebSocket&, const QXBriaWebSocketMessage& message) {
    const auto* text = std::get_if<QString>(&message);
    if (!text) {
        trace(QStringLiteral("webSocket didReceiveMessage: a binary message, not read\n"), 3);
        return;
    }
    trace(QStringLiteral("webSocket didReceiveMessage msg :%1\n").arg(*text));
    parseIncomingMessage(*text);
}

void QXBriaService::webSocketDidOpen(QXBriaWebSocket&) {
    trace(QStringLiteral("webSocketDidOpen:%1\n").arg(QStringLiteral("stared")));
    // Set before the delegate is told, so that isConnected() is already true if it asks or sends
    // requests from the callback.
    isConnected_ = true;
    briaInterface_->onConnectionEstablished();
}

void QXBriaService::webSocketDidClose(QXBriaWebSocket&, std::uint16_t code, const QString& reason, bool wasClean) {
    // The code is 16 bits wide and would be passed as an int, so the cast is needed to match %lu.
    trace(QString::asprintf("webSocketdidCloseWithCode:%lu %s %d \n", static_cast<unsigned long>(code),
                            reason.toUtf8().constData(), wasClean));
    isConnected_ = false;
    briaInterface_->onConnectionClosed();
}

void QXBriaService::webSocketDidFail(QXBriaWebSocket&, const QXBriaWebSocketError& error) {
    // Errors without a socket error number, such as a failed lookup, carry -1, which %lu shows as
    // the largest unsigned long.
    trace(QString::asprintf("webSocketdidFailWithError:%lu \n", static_cast<unsigned long>(error.code)));
    isConnected_ = false;
    // Whatever the connection carried is gone as surely as after a close.
    briaInterface_->onConnectionClosed();
}
