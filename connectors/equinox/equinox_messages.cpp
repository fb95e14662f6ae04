/*
 * Builds the requests as JSON text from fixed templates and reads a received text back into a
 * Message. Each request builder fills its template and passes it through one framing helper, so
 * the ending is the same for all. Reading goes the other way: the first known top-level key
 * decides the kind, and the call object, where the kind carries one, is copied out as a variant
 * map for the field readers at the end. Nothing is kept between calls, and replies are not matched
 * to requests here, since the transaction id of a reply is not read.
 */
#include "equinox_messages.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRandomGenerator>

#include <climits>
#include <cmath>

namespace equinox {

namespace {

const QString kCallKey = QStringLiteral("vnd.avaya.clientresources.Call.v1");

// The NUL is what lets the receiver find the end of a text, so it is appended as a byte of its own
// after the UTF-8 conversion. Builders must pass complete JSON, as nothing is checked here.
QByteArray framed(const QString& text) {
    QByteArray bytes = text.toUtf8();
    bytes.append(' ');
    bytes.append('\0');
    return bytes;
}

// The templates put this word between quotes, so a flag travels as the text "true" or "false", not
// as a JSON boolean.
QString flag(bool on) {
    return on ? QStringLiteral("true") : QStringLiteral("false");
}

// Empty when the key is missing or holds something other than an object, so callers can tell "no
// call reported" from a call without fields.
std::optional<QVariantMap> callObject(const QJsonObject& body) {
    const QJsonValue call = body.value(kCallKey);
    if (!call.isObject())
        return std::nullopt;
    return call.toObject().toVariantMap();
}

}  // namespace

// The upper bound is exclusive. Ids are drawn at random and not remembered, so two requests can
// carry the same one.
std::uint32_t transactionId() {
    return QRandomGenerator::global()->bounded(10000u);
}

QByteArray registerRequest(std::uint32_t t) {
    return framed(
        QStringLiteral(
            R"({ "vnd.avaya.clientresources.RegisterRequest.v1" : {    "applicationId" : "Orvik", "transactionId" : "%1"  } })")
            .arg(t));
}

QByteArray acceptRequest(std::int32_t callId, std::uint32_t t) {
    return framed(
        QStringLiteral(
            R"({ "vnd.avaya.clientresources.call.AcceptRequest.v1": { "callId": "%1","transactionId": "%2"}})")
            .arg(callId)
            .arg(t));
}

QByteArray ignoreRequest(std::int32_t callId, std::uint32_t t) {
    return framed(QStringLiteral(
                      R"({"vnd.avaya.clientresources.call.IgnoreRequest.v1": { "callId": "%1","transactionId": "%2"}})")
                      .arg(callId)
                      .arg(t));
}

QByteArray terminateRequest(std::int32_t callId, std::uint32_t t) {
    return framed(
        QStringLiteral(
            R"({"vnd.avaya.clientresources.call.TerminateRequest.v1": { "callId": "%1","transactionId": "%2"}})")
            .arg(callId)
            .arg(t));
}

// Carries the wanted state, not a toggle: call 12, muted true, transaction 7 gives "callId": "12",
// "muted": "true", "transactionId": "7".
QByteArray muteRequest(std::int32_t callId, bool muted, std::uint32_t t) {
    return framed(
        QStringLiteral(
            R"({"vnd.avaya.clientresources.call.MuteRequest.v1": {"callId": "%1", "muted": "%2", "transactionId": "%3" }})")
            .arg(callId)
            .arg(flag(muted))
            .arg(t));
}

// Serves both directions: held true puts the call on hold, held false asks for it back.
QByteArray holdRequest(std::int32_t callId, bool held, std::uint32_t t) {
    return framed(
        QStringLiteral(
            R"({"vnd.avaya.clientresources.call.HoldRequest.v1": { "callId": "%1","held": "%2","transactionId": "%3"}})")
            .arg(callId)
            .arg(flag(held))
            .arg(t));
}

// The number is the one free text among the requests, so it is escaped before it enters the
// template; a bare quote would end the JSON string early.
QByteArray createRequest(const QString& number, std::uint32_t t) {
    return framed(
        QStringLiteral(
            R"({ "vnd.avaya.clientresources.call.CreateRequest.v1": { "remotePartyNumber":"%1", "transactionId": "%2" } })")
            .arg(jsonStringContent(number))
            .arg(t));
}

QByteArray activeAudioDeviceRequest(std::uint32_t t) {
    return framed(
        QStringLiteral(
            R"({ "vnd.avaya.clientresources.call.ActiveAudioDeviceRequest.v1" : {  "transactionId" : "%1"  } })")
            .arg(t));
}

QByteArray getCallsRequest(std::uint32_t t) {
    return framed(
        QStringLiteral(R"({ "vnd.avaya.clientresources.call.GetCallsRequest.v1": { "transactionId": "%1"} })").arg(t));
}

QString jsonStringContent(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
            case '"':
                out += QStringLiteral("\\\"");
                break;
            case '\\':
                out += QStringLiteral("\\\\");
                break;
            case '\b':
                out += QStringLiteral("\\b");
                break;
            case '\f':
                out += QStringLiteral("\\f");
                break;
            case '\n':
                out += QStringLiteral("\\n");
                break;
            case '\r':
                out += QStringLiteral("\\r");
                break;
            case '\t':
                out += QStringLiteral("\\t");
                break;
            default:
                if (c.unicode() < 0x20)
                    out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
                else
                    out += c;
        }
    }
    return out;
}

// Never fails outright: broken JSON and a top level that is an array give Invalid with a reason,
// while an object with no known key keeps the default kind Other.
Message parseMessage(const QByteArray& text) {
    Message message;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError) {
        message.kind = Message::Kind::Invalid;
        message.error = error.errorString();
        return message;
    }
    if (!document.isObject()) {
        message.kind = Message::Kind::Invalid;
        message.error = QStringLiteral("not a JSON object");
        return message;
    }
    const QJsonObject top = document.object();
    // A missing or non-object body becomes an empty object, so the lookups below need no checks of
    // their own.
    const auto body = [&](const char* key) { return top.value(QLatin1String(key)).toObject(); };
    const auto has = [&](const char* key) { return top.contains(QLatin1String(key)); };

    if (has("vnd.avaya.clientresources.RegisterResponse.v1")) {
        message.kind = Message::Kind::Register;
    } else if (has("vnd.avaya.clientresources.call.ActiveAudioDeviceResponse.v1")) {
        message.kind = Message::Kind::AudioDevices;
        const QJsonObject devices = body("vnd.avaya.clientresources.call.ActiveAudioDeviceResponse.v1");
        // The fixed key order puts playback before recording. A device without a text name is
        // skipped, so the list may hold none, one or both.
        for (const char* key : {"playbackDevice.v1", "recordingDevice.v1"}) {
            const QJsonValue name = devices.value(QLatin1String(key)).toObject().value(QLatin1String("deviceName"));
            if (name.isString())
                message.audioDevices.push_back(QVariantMap{{QString::fromLatin1(key), name.toString()}});
        }
    } else if (has("vnd.avaya.clientresources.call.UpdatedEvent.v1")) {
        message.kind = Message::Kind::Updated;
        message.call = callObject(body("vnd.avaya.clientresources.call.UpdatedEvent.v1"));
    } else if (has("vnd.avaya.clientresources.call.MuteResponse.v1")) {
        message.kind = Message::Kind::Mute;
        message.call = callObject(body("vnd.avaya.clientresources.call.MuteResponse.v1"));
    } else if (has("vnd.avaya.clientresources.call.AcceptResponse.v1")) {
        message.kind = Message::Kind::Accept;
        message.call = callObject(body("vnd.avaya.clientresources.call.AcceptResponse.v1"));
    } else if (has("vnd.avaya.clientresources.call.GetCallsResponse.v1")) {
        message.kind = Message::Kind::Calls;
        // One key, three shapes: nothing or null sets noCallContent, an object fills call, an
        // array fills calls. Any other value leaves all three unset.
        const QJsonValue content = body("vnd.avaya.clientresources.call.GetCallsResponse.v1").value(kCallKey);
        if (content.isUndefined() || content.isNull())
            message.noCallContent = true;
        else if (content.isObject())
            message.call = content.toObject().toVariantMap();
        else if (content.isArray())
            message.calls = content.toArray().toVariantList();
    } else if (has("vnd.avaya.clientresources.call.DTMFResponse.v1")) {
        message.kind = Message::Kind::Dtmf;
        message.call = callObject(body("vnd.avaya.clientresources.call.DTMFResponse.v1"));
    }
    return message;
}

// Going through text lets numbers and numeric texts share one check: 12 and "12" both give 12,
// while "12.5", an empty text and a missing id give none. The range is tested before the cast,
// because converting a double that does not fit is undefined.
std::optional<std::int32_t> callIdOf(const QVariantMap& call) {
    const QVariant id = call.value(QStringLiteral("callId"));
    if (id.typeId() != QMetaType::QString && id.typeId() != QMetaType::Double && id.typeId() != QMetaType::Int &&
        id.typeId() != QMetaType::LongLong)
        return std::nullopt;
    bool ok = false;
    const double value = id.toString().toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < INT32_MIN || value > INT32_MAX || std::trunc(value) != value)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

// A missing field reads as an empty text and so counts as not muted.
bool isMuted(const QVariantMap& call) {
    return call.value(QStringLiteral("muted")).toString() == QLatin1String("true");
}

}  // namespace equinox
