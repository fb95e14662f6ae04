// Frames as bytes: what the client sends, and what its reader makes of what a server sends.

#include "QXBriaWebSocketFrames.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <random>

namespace {

// Fixed, so that the sent bytes can be predicted.
constexpr std::array<std::uint8_t, 4> kMask{0x37, 0xFA, 0x21, 0x3D};

// Builds an unmasked frame as a server sends it. `first` holds FIN, the reserved bits and the
// opcode and is written unchecked, so a row can break the rules. The length takes the shortest
// code, high byte first: 125 is the one byte 7D, 126 becomes 7E 00 7E, and 65536 becomes 7F
// followed by 00 00 00 00 00 01 00 00.
QByteArray serverFrame(std::uint8_t first, const QByteArray& payload) {
    QByteArray frame(1, char(first));
    const auto length = quint64(payload.size());
    if (length < 126) {
        frame.append(char(length));
    } else if (length < 65536) {
        frame.append(char(126));
        frame.append(char(length >> 8));
        frame.append(char(length & 0xFF));
    } else {
        frame.append(char(127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(char((length >> shift) & 0xFF));
    }
    return frame + payload;
}

// Puts the code in two bytes, high byte first: 1001 is 0x03E9, so 03 E9. Nothing is checked here,
// which lets the decoding table send codes a peer must not use, such as 999 or 1005.
QByteArray closePayload(std::uint16_t code, const QByteArray& reason = {}) {
    return QByteArray(1, char(code >> 8)) + QByteArray(1, char(code & 0xFF)) + reason;
}

// Everything the reader makes of the bytes, in order: "text:<text>", "binary:<size>", "ping:<payload>",
// "pong", "close:<code>" (a Close received) or "fail:<code>" (a broken rule). Reading ends at a close.
QStringList readAll(const QByteArray& bytes) {
    // One reader serves the whole input, because an unfinished message has to be remembered from
    // one call of next to the following one.
    QXBriaFrameReader reader;
    QStringList out;
    qsizetype offset = 0;
    // Ends only at needMore, peerClose or failure, so each other step has to move the offset
    // forward or this would never return.
    while (true) {
        const qsizetype before = offset;
        const QXBriaFrameReader::Step step = reader.next(bytes, offset);
        EXPECT_LE(offset, bytes.size());
        using Step = QXBriaFrameReader::Step;
        switch (step.kind) {
            case Step::needMore:
                // An incomplete frame must not be partly consumed: a caller keeps the bytes from
                // this offset, adds what arrives later and asks again.
                EXPECT_EQ(offset, before);
                return out;
            case Step::fragment:
                break;
            case Step::message:
                out << (step.opcode == QXBriaWebSocketOpCode::text
                            ? QStringLiteral("text:") + step.text
                            : QStringLiteral("binary:%1").arg(step.payload.size()));
                break;
            case Step::ping:
                out << QStringLiteral("ping:") + QString::fromLatin1(step.payload);
                break;
            case Step::pong:
                out << QStringLiteral("pong");
                break;
            // A Close with bad contents also arrives here, with a code chosen by the reader: an
            // empty payload gives 1000, a received 1005 gives 1002 and a reason that is not UTF-8
            // gives 1007.
            case Step::peerClose:
                out << QStringLiteral("close:%1").arg(step.closeCode);
                return out;
            case Step::failure:
                out << QStringLiteral("fail:%1").arg(step.closeCode);
                return out;
        }
    }
}

TEST(WebSocketFrames, SentFramesUseTheShortestLengthCodeAndAreMasked) {
    struct Row {
        qsizetype size;
        QByteArray header;  // after the first byte, before the mask
    };
    // Each header starts with the mask bit 0x80 added to the length code: 125 gives 0xFD, 126
    // gives 0xFE and 127 gives 0xFF. The real length follows the last two, so 126 is written as 00
    // 7E.
    const Row rows[] = {{125, QByteArray("\xFD", 1)},
                        {126, QByteArray("\xFE\x00\x7E", 3)},
                        {65535, QByteArray("\xFE\xFF\xFF", 3)},
                        {65536, QByteArray("\xFF\x00\x00\x00\x00\x00\x01\x00\x00", 9)}};
    for (const Row& row : rows) {
        QByteArray payload(row.size, Qt::Uninitialized);
        for (qsizetype i = 0; i < payload.size(); ++i)
            payload[i] = char(i * 7);
        const QByteArray frame = qxBriaEncodeFrame(QXBriaWebSocketOpCode::text, payload, kMask);
        // An ASSERT, as the checks below read at fixed places and need the size to be right: for
        // 126 bytes it is 1 + 3 + 4 + 126 = 134.
        ASSERT_EQ(frame.size(), 1 + row.header.size() + 4 + row.size);
        EXPECT_EQ(std::uint8_t(frame[0]), 0x81);
        EXPECT_EQ(frame.mid(1, row.header.size()), row.header) << row.size;
        const qsizetype at = 1 + row.header.size();
        EXPECT_EQ(frame.mid(at, 4), QByteArray("\x37\xFA\x21\x3D", 4));
        // XOR with the same mask restores the payload. The mask index counts from the first
        // payload byte, not from the start of the frame.
        QByteArray unmasked = frame.mid(at + 4);
        for (qsizetype i = 0; i < unmasked.size(); ++i)
            unmasked[i] = char(unmasked[i] ^ kMask[i % 4]);
        EXPECT_EQ(unmasked, payload) << row.size;
    }
}

TEST(WebSocketFrames, ReceivedLengthsOfEveryCodeAreRead) {
    for (const qsizetype size : {0, 125, 126, 65535, 65536}) {
        const QString text(size, u'x');
        EXPECT_EQ(readAll(serverFrame(0x81, text.toUtf8())), QStringList{QStringLiteral("text:") + text}) << size;
    }
}

TEST(WebSocketFrames, DecodingTable) {
    const QByteArray overMax(QXBriaFrameReader::kMaxMessageSize + 1, 'a');
    // Each half is within the limit alone, but two of them exceed it, so only a check on the
    // joined message can refuse the second frame.
    const QByteArray half(QXBriaFrameReader::kMaxMessageSize / 2 + 1, 'a');
    struct Row {
        const char* what;
        QByteArray bytes;
        QStringList expected;
    };
    // In the first byte 0x80 is FIN and the low four bits are the opcode: 0x01 opens a fragmented
    // text, 0x00 goes on with it and 0x80 ends it. 0xC1 and 0x91 are 0x81 with a reserved bit
    // added. An empty list means the reader still waits for bytes. The frame over the limit is cut
    // to its ten header bytes, so its refusal can't depend on the payload having arrived.
    const Row rows[] = {
        {"text", serverFrame(0x81, "hello"), {"text:hello"}},
        {"binary", serverFrame(0x82, "\x01\x02\x03"), {"binary:3"}},
        {"two messages in one read", serverFrame(0x81, "a") + serverFrame(0x81, "b"), {"text:a", "text:b"}},
        {"fragmented text, delivered once",
         serverFrame(0x01, "hel") + serverFrame(0x00, "l") + serverFrame(0x80, "o"),
         {"text:hello"}},
        {"ping inside a fragmented message",
         serverFrame(0x01, "he") + serverFrame(0x89, "p") + serverFrame(0x80, "y"),
         {"ping:p", "text:hey"}},
        {"ping", serverFrame(0x89, "abc"), {"ping:abc"}},
        {"pong", serverFrame(0x8A, "abc"), {"pong"}},
        {"truncated payload", serverFrame(0x81, "hello").left(5), {}},
        {"one byte", QByteArray("\x81", 1), {}},
        {"truncated 16-bit length", QByteArray("\x81\x7E\x00", 3), {}},
        {"truncated 64-bit length", QByteArray("\x81\x7F\x00\x00\x00", 5), {}},
        {"continuation without a message", serverFrame(0x80, "x"), {"fail:1002"}},
        {"new message inside a fragmented one", serverFrame(0x01, "a") + serverFrame(0x81, "b"), {"fail:1002"}},
        {"RSV1", serverFrame(0xC1, "x"), {"fail:1002"}},
        {"RSV3", serverFrame(0x91, "x"), {"fail:1002"}},
        {"opcode 3", serverFrame(0x83, "x"), {"fail:1002"}},
        {"opcode 11", serverFrame(0x8B, "x"), {"fail:1002"}},
        {"masked server frame", QByteArray("\x81\x81\x01\x02\x03\x04\x61", 7), {"fail:1002"}},
        {"control frame over 125 bytes", serverFrame(0x89, QByteArray(126, 'p')), {"fail:1002"}},
        {"fragmented control frame", serverFrame(0x09, "p"), {"fail:1002"}},
        {"length with its top bit set", QByteArray("\x82\x7F\x80\x00\x00\x00\x00\x00\x00\x01", 10), {"fail:1002"}},
        {"frame over 1 MiB, refused from its header", serverFrame(0x82, overMax).left(10), {"fail:1009"}},
        {"message over 1 MiB", serverFrame(0x02, half) + serverFrame(0x80, half), {"fail:1009"}},
        {"text that is not UTF-8", serverFrame(0x81, "\xC3\x28"), {"fail:1007"}},
        {"overlong UTF-8", serverFrame(0x81, "\xC0\x80"), {"fail:1007"}},
        {"UTF-8 surrogate", serverFrame(0x81, "\xED\xA0\x80"), {"fail:1007"}},
        {"UTF-8 cut short", serverFrame(0x81, "\xE2\x82"), {"fail:1007"}},
        {"valid UTF-8", serverFrame(0x81, "\xE2\x82\xAC\xF0\x9F\x98\x80"), {QString::fromUtf8("text:€😀")}},
        {"close, empty", serverFrame(0x88, ""), {"close:1000"}},
        {"close, one byte", serverFrame(0x88, "\x03"), {"close:1002"}},
        {"close 1001 without reason", serverFrame(0x88, closePayload(1001)), {"close:1001"}},
        {"close 3000 with a reason", serverFrame(0x88, closePayload(3000, "bye")), {"close:3000"}},
        {"close below 1000", serverFrame(0x88, closePayload(999)), {"close:1002"}},
        {"close 1005", serverFrame(0x88, closePayload(1005)), {"close:1002"}},
        {"close 1006", serverFrame(0x88, closePayload(1006)), {"close:1002"}},
        {"close 1012", serverFrame(0x88, closePayload(1012)), {"close:1002"}},
        {"close 1016", serverFrame(0x88, closePayload(1016)), {"close:1002"}},
        {"close 2000", serverFrame(0x88, closePayload(2000)), {"close:1002"}},
        {"close 2999", serverFrame(0x88, closePayload(2999)), {"close:1002"}},
        {"close 40000", serverFrame(0x88, closePayload(40000)), {"close:40000"}},
        {"close with a reason that is not UTF-8", serverFrame(0x88, closePayload(1000, "\xFF")), {"close:1007"}},
        {"nothing read after a close", serverFrame(0x88, "") + serverFrame(0x81, "late"), {"close:1000"}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(readAll(row.bytes), row.expected) << row.what;
}

TEST(WebSocketFrames, ClosePayloadCarriesTheCodeAndACutReason) {
    EXPECT_EQ(qxBriaClosePayload(1002), closePayload(1002));
    EXPECT_EQ(qxBriaClosePayload(1005), QByteArray());
    // The 300 bytes of reason must shrink, since a control frame carries at most 125: two for the
    // code leave 123, or 41 whole characters.
    const QByteArray cut = qxBriaClosePayload(1000, QString(100, QChar(0x20AC)));  // 3 bytes each
    EXPECT_LE(cut.size(), 125);
    EXPECT_TRUE(qxBriaDecodeUtf8(cut.mid(2)).has_value());
}

TEST(WebSocketFrames, TruncatedAndRandomInputStaysInsideTheBytes) {
    // Holds fragments with a ping between them, a frame with a 16-bit length and a Close, so the
    // cuts below fall inside each of these. The results are dropped: the offset checks within
    // readAll do the testing.
    const QByteArray valid = serverFrame(0x01, "frag") + serverFrame(0x89, "p") + serverFrame(0x80, "ment") +
                             serverFrame(0x82, QByteArray(300, 'b')) + serverFrame(0x88, closePayload(1001, "x"));
    for (qsizetype size = 0; size <= valid.size(); ++size)
        readAll(valid.left(size));

    std::mt19937 random(20261213);
    for (int round = 0; round < 2000; ++round) {
        QByteArray bytes(static_cast<qsizetype>(random() % 64), Qt::Uninitialized);
        for (char& byte : bytes)
            byte = char(random());
        // Half the rounds start as a final text frame, so they get past the first byte and into
        // the length and payload code.
        if (round % 2 == 0 && !bytes.isEmpty())
            bytes[0] = char(0x81);
        readAll(bytes);
    }
}

}  // namespace
