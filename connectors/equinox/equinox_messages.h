#pragma once
// The texts of the Equinox SDK socket: the requests the connector writes (each ends in a blank and a
// NUL, every JSON value a string) and the replies and events it reads, recognised by their top-level
// key. The transport lives apart (QXAvayaInterface of this folder).
//
// Pure functions, any thread; a text that is not one JSON object parses to Kind::Invalid with the reason.
//
//     QByteArray request = equinox::acceptRequest(12, equinox::transactionId());
//     equinox::Message reply = equinox::parseMessage(text);

#include <QByteArray>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <optional>

namespace equinox {

// A fresh transaction id, uniform over 0..9999.
std::uint32_t transactionId();

QByteArray registerRequest(std::uint32_t transaction);
QByteArray acceptRequest(std::int32_t callId, std::uint32_t transaction);
QByteArray ignoreRequest(std::int32_t callId, std::uint32_t transaction);
QByteArray terminateRequest(std::int32_t callId, std::uint32_t transaction);
QByteArray muteRequest(std::int32_t callId, bool muted, std::uint32_t transaction);
QByteArray holdRequest(std::int32_t callId, bool held, std::uint32_t transaction);
QByteArray createRequest(const QString& number, std::uint32_t transaction);
QByteArray activeAudioDeviceRequest(std::uint32_t transaction);
QByteArray getCallsRequest(std::uint32_t transaction);

// The number as JSON string content: quote, backslash and control characters escaped.
QString jsonStringContent(const QString& text);

struct Message {
    enum class Kind { Register, AudioDevices, Updated, Mute, Accept, Calls, Dtmf, Other, Invalid };
    Kind kind = Kind::Other;
    QString error;              // Invalid: why
    QVariantList audioDevices;  // AudioDevices: { "playbackDevice.v1": name }, then { "recordingDevice.v1": name }
    std::optional<QVariantMap> call;    // the call object under "vnd.avaya.clientresources.Call.v1"
    std::optional<QVariantList> calls;  // Calls: a list of call objects
    bool noCallContent = false;         // Calls: nothing under the call key
};

Message parseMessage(const QByteArray& text);

// A call object's fields.
std::optional<std::int32_t> callIdOf(const QVariantMap& call);  // a number or a numeric text
bool isMuted(const QVariantMap& call);                          // only the text "true" means muted

}  // namespace equinox
