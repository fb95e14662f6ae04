// The two hot paths of the Bria link: a received call-status reply from frame bytes to the call list,
// and a request from its text to the masked frame on the wire.

#include "QXBriaMsgBuilder.h"
#include "QXBriaMsgParser.h"
#include "QXBriaWebSocketFrames.h"
#include "platform/crypto/crypto.h"

#include <benchmark/benchmark.h>

namespace {

// Builds the reply from the inside out: the XML body first, then a head whose length is the body's
// UTF-8 byte count, then the WebSocket header for the whole text. Each outer layer needs the
// finished size of the inner one, so the order is fixed.
QByteArray callStatusFrame() {
    QString body = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<status type=\"call\">\r\n");
    // Every %1 in the template takes the same id, so 17 gives the number +493012345617 and the
    // name Caller 17.
    for (const char* id : {"17", "18"}) {
        body += QStringLiteral(
                    " <call>\r\n  <id>%1</id>\r\n  <holdStatus>offHold</holdStatus>\r\n  <participants>\r\n"
                    "   <participant>\r\n    <number>+4930123456%1</number>\r\n"
                    "    <displayName>Caller %1</displayName>\r\n    <state>connected</state>\r\n"
                    "    <timeInitiated>1700000000</timeInitiated>\r\n   </participant>\r\n"
                    "  </participants>\r\n </call>\r\n")
                    .arg(QLatin1String(id));
    }
    body += QStringLiteral("</status>");
    const QByteArray text = (QStringLiteral("HTTP/1.1 200 OK\r\nTransaction-ID: 1\r\nContent-Type: application/xml\r\n"
                                            "Content-Length: %1\r\n\r\n")
                                 .arg(body.toUtf8().size()) +
                             body)
                                .toUtf8();
    // 0x81 is a final text frame. 0x7E is an unmasked length of 126, which means a 16-bit length
    // follows, so the text must be 126 to 65535 bytes long.
    QByteArray frame("\x81\x7E", 2);
    // The high byte goes first: a text of 900 bytes is 0x0384 and is written as 03 84.
    frame.append(char(text.size() >> 8));
    frame.append(char(text.size() & 0xFF));
    return frame + text;
}

void ReceivePath(benchmark::State& state) {
    const QByteArray bytes = callStatusFrame();
    for (auto _ : state) {
        // A new reader for each pass keeps buffered state of one pass out of the next.
        QXBriaFrameReader reader;
        qsizetype offset = 0;
        const QXBriaFrameReader::Step step = reader.next(bytes, offset);
        QXBriaMsgParser parser(step.text);
        parser.parseMessage();
        // Throws if the parser holds anything other than a call list, so a failed parse cannot
        // pass as a fast one.
        const auto calls = std::get<QList<CallInfo>>(parser.data());
        if (calls.size() != 2)
            state.SkipWithError("the reply did not give two calls");
        benchmark::DoNotOptimize(calls);
    }
}
BENCHMARK(ReceivePath);

void SendPath(benchmark::State& state) {
    for (auto _ : state) {
        const QString message = QXBriaMsgBuilder::buildAnswerCallMsg(QStringLiteral("17"));
        // The mask is drawn inside the loop, so its cost is measured too. The fallback also has
        // four bytes, which keeps the indexing below in range.
        const QByteArray maskBytes = orvik::crypto::randomBytes(4).value_or(QByteArray(4, '\0'));
        const std::array<std::uint8_t, 4> mask{std::uint8_t(maskBytes[0]), std::uint8_t(maskBytes[1]),
                                               std::uint8_t(maskBytes[2]), std::uint8_t(maskBytes[3])};
        benchmark::DoNotOptimize(qxBriaEncodeFrame(QXBriaWebSocketOpCode::text, message.toUtf8(), mask));
    }
}
BENCHMARK(SendPath);

}  // namespace
