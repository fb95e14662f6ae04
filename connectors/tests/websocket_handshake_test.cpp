// The opening handshake as bytes: the request, where the response head ends, and which responses accept.

#include "QXBriaWebSocketHandshake.h"

#include <gtest/gtest.h>

namespace {

using Handshake = QXBriaWebSocketHandshake;

TEST(WebSocketHandshake, AcceptValueOfTheRfcExample) {
    // RFC 6455 section 1.3.
    EXPECT_EQ(Handshake::expectedAccept(QStringLiteral("dGhlIHNhbXBsZSBub25jZQ==")),
              QStringLiteral("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="));
    EXPECT_EQ(Handshake::stringBySHA1ThenBase64Encoding(QString()), QStringLiteral("2jmj7l5rSw0yVb/vlWAYkK/YBwk="));
    // With no key there is no accept value either, unlike the hashing helper, which also gives a
    // hash for an empty string.
    EXPECT_EQ(Handshake::expectedAccept(QString()), QString());
}

TEST(WebSocketHandshake, RequestNamesPathHostAndKeyAndLetsExtraFieldsReplace) {
    EXPECT_EQ(Handshake::buildRequest(QUrl(QStringLiteral("ws://127.0.0.1:9002/counterpath/socketapi/v1/")),
                                      QStringLiteral("KEY"), {}),
              QByteArray("GET /counterpath/socketapi/v1/ HTTP/1.1\r\nHost: 127.0.0.1:9002\r\nUpgrade: websocket\r\n"
                         "Connection: Upgrade\r\nSec-WebSocket-Key: KEY\r\nSec-WebSocket-Version: 13\r\n\r\n"));

    const QByteArray request = Handshake::buildRequest(
        QUrl(QStringLiteral("wss://localhost?x=1")), QStringLiteral("KEY"),
        {{"host", "other"}, {"X-Extra", "1"}, {"X-Bad", "a\r\nInjected: 1"}, {"Bad:Name", "v"}});
    // The URL has no path, so the request asks for / and keeps the query. Field names match
    // regardless of case: "host" replaces the value of Host in its own place.
    EXPECT_TRUE(request.startsWith("GET /?x=1 HTTP/1.1\r\nHost: other\r\n")) << request.constData();
    EXPECT_TRUE(request.contains("\r\nX-Extra: 1\r\n"));
    // A field whose value holds a line break, or whose name holds a colon, is dropped whole, since
    // either could add a line or change a name in the request.
    EXPECT_FALSE(request.contains("Injected"));
    EXPECT_FALSE(request.contains("Bad:Name"));
}

TEST(WebSocketHandshake, HeadEndsAtTheFirstBlankLineWithin16KiB) {
    struct Row {
        QByteArray received;
        Handshake::HeadStatus status;
        qsizetype length;
    };
    // Sized around the limit: "HTTP/1.1 " is 9 bytes and the closing CR LF CR LF is 4, so the head
    // comes to kMaxHeadSize - 14 + 13, one below it. Two more bytes make it one above.
    const QByteArray filler(Handshake::kMaxHeadSize - 4 - 10, 'a');
    // The length counts the blank line, 15 + 4 = 19, and stays 19 when frame bytes after it hold a
    // second one. It is 0 unless the head is complete. A full kMaxHeadSize bytes with no end in
    // them is already too long, as no allowed head could still come of it.
    const Row rows[] = {
        {"HTTP/1.1 101 OK\r\n", Handshake::HeadStatus::incomplete, 0},
        {"HTTP/1.1 101 OK\r\n\r\n", Handshake::HeadStatus::complete, 19},
        {"HTTP/1.1 101 OK\r\n\r\n\x81\x04\r\n\r\n", Handshake::HeadStatus::complete, 19},
        {"X: " + filler, Handshake::HeadStatus::incomplete, 0},
        {"HTTP/1.1 " + filler + "\r\n\r\n", Handshake::HeadStatus::complete, Handshake::kMaxHeadSize - 1},
        {"HTTP/1.1 " + filler + "aa\r\n\r\n", Handshake::HeadStatus::tooLong, 0},
        {QByteArray(Handshake::kMaxHeadSize, 'a'), Handshake::HeadStatus::tooLong, 0},
    };
    for (const Row& row : rows) {
        const auto head = Handshake::findHead(row.received);
        EXPECT_EQ(head.status, row.status) << row.received.left(40).constData();
        EXPECT_EQ(head.length, row.length) << row.received.left(40).constData();
    }
}

TEST(WebSocketHandshake, ResponsesAcceptedOnlyWith101UpgradeAndTheRightKey) {
    const QString key = QStringLiteral("dGhlIHNhbXBsZSBub25jZQ==");
    const QByteArray accept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";
    struct Row {
        QByteArray head;
        bool accepted;
    };
    // A missing reason phrase, no space after the colon and Upgrade further along the Connection
    // list are accepted. Each refused row but the last breaks one thing only: the status, a
    // required field left out, the accept value changed or sent twice, or the protocol name.
    const Row rows[] = {
        {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: upgrade\r\nSec-WebSocket-Accept: " +
             accept + "\r\n\r\n",
         true},
        {"HTTP/1.1 101 Switching Protocols\r\nupgrade: WebSocket\r\nCONNECTION: Upgrade\r\nsec-websocket-accept: " +
             accept.toLower() + "\r\n\r\n",
         true},
        {"HTTP/1.1 101\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\nSec-WebSocket-Accept:" + accept +
             "\r\n\r\n",
         true},
        {"HTTP/1.1 200 OK\r\nUpgrade: websocket\r\nConnection: upgrade\r\nSec-WebSocket-Accept: " + accept + "\r\n\r\n",
         false},
        {"HTTP/1.1 101 OK\r\nConnection: upgrade\r\nSec-WebSocket-Accept: " + accept + "\r\n\r\n", false},
        {"HTTP/1.1 101 OK\r\nUpgrade: websocket\r\nSec-WebSocket-Accept: " + accept + "\r\n\r\n", false},
        {"HTTP/1.1 101 OK\r\nUpgrade: websocket\r\nConnection: upgrade\r\nSec-WebSocket-Accept: x" + accept +
             "\r\n\r\n",
         false},
        {"HTTP/1.1 101 OK\r\nUpgrade: websocket\r\nConnection: upgrade\r\nSec-WebSocket-Accept: " + accept +
             "\r\nSec-WebSocket-Accept: " + accept + "\r\n\r\n",
         false},
        {"SIP/2.0 101 OK\r\nUpgrade: websocket\r\nConnection: upgrade\r\nSec-WebSocket-Accept: " + accept + "\r\n\r\n",
         false},
        {"\r\n\r\n", false},
    };
    for (const Row& row : rows) {
        QString reason;
        EXPECT_EQ(Handshake::accepts(row.head, key, &reason), row.accepted) << row.head.constData();
        // A reason must be given exactly when the response is refused.
        EXPECT_EQ(reason.isEmpty(), row.accepted) << reason.toStdString();
    }
    // Without a key sent, nothing is accepted.
    EXPECT_FALSE(Handshake::accepts(rows[0].head, QString(), nullptr));
}

}  // namespace
