/*
 * Turns payloads into masked client frames and server bytes back into messages, working on buffers
 * alone. The caller keeps one receive buffer with an offset and calls next() until it answers
 * needMore; the fragments of an unfinished message stay in the reader between calls. Received
 * Close payloads and text messages go through the strict UTF-8 check here, because a bad one
 * decides the close code. reset() has to run before the reader serves another connection.
 */
#include "QXBriaWebSocketFrames.h"

namespace {

using Step = QXBriaFrameReader::Step;

Step failure(std::uint16_t code, const char* why) {
    Step step;
    step.kind = Step::failure;
    step.closeCode = code;
    step.why = QString::fromLatin1(why);
    return step;
}

// Plain char may be signed, so a byte such as 0x82 could widen to a negative number and spoil the
// shifts and comparisons; the cast prevents that. The index must lie inside the buffer.
std::uint8_t byteAt(const QByteArray& buffer, qsizetype at) {
    return static_cast<std::uint8_t>(buffer.at(at));
}

bool isReservedOpcode(std::uint8_t opcode) {
    return (opcode >= 3 && opcode <= 7) || opcode >= 11;
}

}  // namespace

QByteArray qxBriaEncodeFrame(std::uint8_t opcode, const QByteArray& payload, const std::array<std::uint8_t, 4>& mask) {
    const auto length = static_cast<std::uint64_t>(payload.size());
    QByteArray frame;
    // 14 is the longest header: 2 fixed bytes, 8 of extended length and 4 of mask.
    frame.reserve(payload.size() + 14);
    frame.append(static_cast<char>(0x80 | (opcode & 0x0F)));
    if (length <= 125) {
        frame.append(static_cast<char>(0x80 | length));
    } else if (length <= 0xFFFF) {
        // 126 announces a 16-bit big-endian length. A payload of 300 bytes (0x012C) gives 0xFE,
        // 0x01, 0x2C, where 0xFE is 126 with the mask bit.
        frame.append(static_cast<char>(0x80 | 126));
        frame.append(static_cast<char>(length >> 8));
        frame.append(static_cast<char>(length & 0xFF));
    } else {
        frame.append(static_cast<char>(0x80 | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(static_cast<char>((length >> shift) & 0xFF));
    }
    for (const std::uint8_t byte : mask)
        frame.append(static_cast<char>(byte));
    const qsizetype start = frame.size();
    frame.resize(start + payload.size());
    char* out = frame.data() + start;
    const char* in = payload.constData();
    // The mask repeats every four bytes, counted from the start of the payload, not of the frame.
    for (qsizetype i = 0; i < payload.size(); ++i)
        out[i] = static_cast<char>(in[i] ^ mask[i & 3]);
    return frame;
}

QByteArray qxBriaClosePayload(std::uint16_t code, const QString& reason) {
    // The reason is dropped together with such a code, since a Close payload cannot carry a reason
    // without a code before it.
    if (code < 1000 || code == 1005 || code == 1006 || code == 1015)
        return {};
    QByteArray payload;
    payload.append(static_cast<char>(code >> 8));
    payload.append(static_cast<char>(code & 0xFF));
    QByteArray text = reason.toUtf8();
    if (text.size() > 123) {
        // Cut at a character boundary so that the reason stays valid UTF-8.
        qsizetype cut = 123;
        // Looks at the first byte that would be dropped: a continuation byte there means the cut
        // splits a character. With 122 ASCII bytes followed by a two-byte character, byte 123 is a
        // continuation, so the cut moves back to 122 and the whole character goes.
        while (cut > 0 && (static_cast<std::uint8_t>(text.at(cut)) & 0xC0) == 0x80)
            --cut;
        text.truncate(cut);
    }
    return payload + text;
}

// An empty payload is a valid Close without a code and counts as normal; a single byte cannot hold
// a code. The bytes 03 E8 give 1000. The reason is only checked as UTF-8, then discarded.
std::uint16_t qxBriaCloseCodeOf(const QByteArray& payload) {
    if (payload.isEmpty())
        return QXBriaCloseCode::normal;
    if (payload.size() == 1)
        return QXBriaCloseCode::protocolError;
    const auto code = static_cast<std::uint16_t>((byteAt(payload, 0) << 8) | byteAt(payload, 1));
    if (code < 1000 || (code >= 1004 && code <= 1006) || (code >= 1012 && code <= 1016) || code == 1100 ||
        code == 2000 || code == 2999)
        return QXBriaCloseCode::protocolError;
    if (!qxBriaDecodeUtf8(payload.mid(2)))
        return QXBriaCloseCode::invalidPayload;
    return code;
}

std::optional<QString> qxBriaDecodeUtf8(const QByteArray& bytes) {
    // Checked by hand: decoders that replace bad sequences differ in what they count as bad.
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra = 0;
        std::uint32_t value = 0;
        // The smallest value that needs this many bytes; anything below it is an overlong form. C0
        // 80 decodes to 0, which is under 0x80, and is refused.
        std::uint32_t least = 0;
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            value = c & 0x1F;
            least = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            value = c & 0x0F;
            least = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            value = c & 0x07;
            least = 0x10000;
        } else {
            return std::nullopt;
        }
        // The lead byte and its continuation bytes must all be present, so a sequence cut off at
        // the end of the input is invalid and the loop below stays in bounds.
        if (n - i <= extra)
            return std::nullopt;
        for (int k = 1; k <= extra; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return std::nullopt;
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            value = (value << 6) | (p[i + k] & 0x3F);
        }
        if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return std::nullopt;
        i += extra + 1;
    }
    return QString::fromUtf8(bytes);
}

// The offset and the gathered fragments change only once a whole frame has passed the checks on
// its header. A needMore answer therefore leaves everything as it was, and the next call reads the
// same header again from its first byte.
Step QXBriaFrameReader::next(const QByteArray& buffer, qsizetype& offset) {
    const qsizetype available = buffer.size() - offset;
    if (offset < 0 || available < 2)
        return {};
    const std::uint8_t first = byteAt(buffer, offset);
    const std::uint8_t second = byteAt(buffer, offset + 1);
    const bool fin = first & 0x80;
    const std::uint8_t opcode = first & 0x0F;
    const bool isControl = opcode >= 8;

    // Everything the first two bytes tell is checked before waiting for the rest of the frame.
    if (first & 0x70)
        return failure(QXBriaCloseCode::protocolError, "a reserved bit is set");
    if (isReservedOpcode(opcode))
        return failure(QXBriaCloseCode::protocolError, "reserved opcode");
    if (second & 0x80)
        return failure(QXBriaCloseCode::protocolError, "a server frame is masked");
    if (isControl && !fin)
        return failure(QXBriaCloseCode::protocolError, "a fragmented control frame");
    if (opcode == QXBriaWebSocketOpCode::continuation && !gathered_)
        return failure(QXBriaCloseCode::protocolError, "a continuation without a message");
    if (!isControl && opcode != QXBriaWebSocketOpCode::continuation && fin && gathered_)
        return failure(QXBriaCloseCode::protocolError, "a new message inside a fragmented one");

    const std::uint8_t lengthCode = second & 0x7F;
    qsizetype headerLength = 2;
    std::uint64_t length = lengthCode;
    if (lengthCode == 126) {
        headerLength = 4;
        if (available < headerLength)
            return {};
        length = (std::uint64_t{byteAt(buffer, offset + 2)} << 8) | byteAt(buffer, offset + 3);
    } else if (lengthCode == 127) {
        headerLength = 10;
        if (available < headerLength)
            return {};
        length = 0;
        for (int i = 2; i < 10; ++i)
            length = (length << 8) | byteAt(buffer, offset + i);
        if (length >> 63)
            return failure(QXBriaCloseCode::protocolError, "the length has its top bit set");
    }
    if (isControl && length > 125)
        return failure(QXBriaCloseCode::protocolError, "a control frame longer than 125 bytes");
    // Control frames may arrive between the fragments of a message, so they are not counted
    // against its size.
    const auto gatheredSize = static_cast<std::uint64_t>(gathered_ && !isControl ? gathered_->size() : 0);
    // Judged from the header, before the payload is waited for, so an oversized frame is refused
    // without buffering it. With 1,000,000 bytes gathered, the next fragment may bring at most
    // 48,576. The subtraction cannot wrap, as this same check keeps the gathered size within the
    // limit.
    if (length > static_cast<std::uint64_t>(kMaxMessageSize) - gatheredSize)
        return failure(QXBriaCloseCode::messageTooBig, "a frame or message over the size limit");
    if (static_cast<std::uint64_t>(available - headerLength) < length)
        return {};

    const QByteArray payload = buffer.mid(offset + headerLength, static_cast<qsizetype>(length));
    offset += headerLength + static_cast<qsizetype>(length);

    Step step;
    switch (opcode) {
        case QXBriaWebSocketOpCode::ping:
            step.kind = Step::ping;
            step.payload = payload;
            return step;
        case QXBriaWebSocketOpCode::pong:
            step.kind = Step::pong;
            return step;
        case QXBriaWebSocketOpCode::connectionClose:
            step.kind = Step::peerClose;
            step.closeCode = qxBriaCloseCodeOf(payload);
            return step;
        default:
            break;
    }

    if (!fin) {
        // An engaged but empty value marks a message as begun even if its first fragment has no
        // bytes. The opcode is kept from that fragment because continuation frames do not carry
        // the type.
        if (!gathered_) {
            gathered_ = QByteArray();
            gatheredOpcode_ = opcode;
        }
        gathered_->append(payload);
        step.kind = Step::fragment;
        return step;
    }
    QByteArray message = gathered_ ? *gathered_ + payload : payload;
    const std::uint8_t messageOpcode = opcode == QXBriaWebSocketOpCode::continuation ? gatheredOpcode_ : opcode;
    // Cleared before the text is checked, so nothing of this message is left behind even when it
    // fails.
    gathered_.reset();
    gatheredOpcode_ = 0;
    step.opcode = messageOpcode;
    if (messageOpcode == QXBriaWebSocketOpCode::text) {
        // Checked on the whole message, since a fragment may end in the middle of a character.
        auto text = qxBriaDecodeUtf8(message);
        if (!text)
            return failure(QXBriaCloseCode::invalidPayload, "a text message that is not UTF-8");
        step.kind = Step::message;
        step.text = std::move(*text);
        return step;
    }
    step.kind = Step::message;
    step.payload = std::move(message);
    return step;
}

void QXBriaFrameReader::reset() {
    gathered_.reset();
    gatheredOpcode_ = 0;
}
