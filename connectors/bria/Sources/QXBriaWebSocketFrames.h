#pragma once
// WebSocket frames of the client side (RFC 6455 section 5) as bytes: the frame a client sends (always
// masked, never fragmented) and the reader of what a server sends, which reassembles fragmented messages,
// checks every rule a server frame must keep and decides the close code of a received Close frame.
// No sockets here; QXBriaWebSocket carries the bytes.
//
// A reader belongs to one connection and one thread. It reads only the bytes it is given: a frame whose
// header or payload is not complete yet is left where it is until more bytes arrive. Frames and messages
// are capped at kMaxMessageSize.
//
//     QXBriaFrameReader reader;
//     qsizetype offset = 0;
//     for (auto step = reader.next(buffer, offset); step.kind != QXBriaFrameReader::Step::needMore; ...)

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace QXBriaWebSocketOpCode {
inline constexpr std::uint8_t continuation = 0;
inline constexpr std::uint8_t text = 1;
inline constexpr std::uint8_t binary = 2;
inline constexpr std::uint8_t connectionClose = 8;
inline constexpr std::uint8_t ping = 9;
inline constexpr std::uint8_t pong = 10;
}  // namespace QXBriaWebSocketOpCode

namespace QXBriaCloseCode {
inline constexpr std::uint16_t normal = 1000;
inline constexpr std::uint16_t protocolError = 1002;
inline constexpr std::uint16_t invalidPayload = 1007;
inline constexpr std::uint16_t messageTooBig = 1009;
}  // namespace QXBriaCloseCode

// One frame with FIN set, the mask bit and the payload XORed with the mask.
QByteArray qxBriaEncodeFrame(std::uint8_t opcode, const QByteArray& payload, const std::array<std::uint8_t, 4>& mask);

// The payload of a Close frame: the code big-endian, then the reason's UTF-8 cut to the 123 bytes a
// control frame leaves. Codes that must never be sent (1005, 1006, 1015, below 1000) give an empty payload.
QByteArray qxBriaClosePayload(std::uint16_t code, const QString& reason = QString());

// The code a received Close frame's payload stands for (its code if valid, else 1002 or 1007).
std::uint16_t qxBriaCloseCodeOf(const QByteArray& payload);

// The text of strictly valid UTF-8 (no overlong forms, surrogates or values past U+10FFFF); none otherwise.
std::optional<QString> qxBriaDecodeUtf8(const QByteArray& bytes);

class QXBriaFrameReader {
public:
    static constexpr qsizetype kMaxMessageSize = 1024 * 1024;

    struct Step {
        enum Kind {
            needMore,   // nothing complete at the offset
            fragment,   // a fragment was taken into the message in progress; ask again
            message,    // a whole text or binary message
            ping,       // payload: to be answered with a pong
            pong,       // nothing to do
            peerClose,  // the server's Close frame; closeCode is the code to close with
            failure,    // the server broke the protocol; close with closeCode
        };
        Kind kind = needMore;
        std::uint8_t opcode = 0;  // message: text or binary
        QString text;             // text message
        QByteArray payload;       // binary message, ping payload
        std::uint16_t closeCode = 0;
        QString why;  // failure: what was wrong
    };

    // Takes the next frame at the offset and moves the offset past it. After peerClose or failure the
    // connection is over; the reader must be reset before it reads another.
    Step next(const QByteArray& buffer, qsizetype& offset);
    void reset();

    bool isGathering() const { return gathered_.has_value(); }

private:
    std::optional<QByteArray> gathered_;  // fragments of a message in progress
    std::uint8_t gatheredOpcode_ = 0;
};
