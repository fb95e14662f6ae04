// The WebSocket client against the simulated Bria server: handshake variants, frames both ways, pings,
// the close handshake, broken servers and "wss" trust.

#include "QXBriaWebSocket.h"

#include "connectors/tests/support/simulated_bria.h"
#include "platform/tests/support/local_servers.h"
#include "platform/tests/support/private_bus.h"
#include "platform/tests/support/scoped_env.h"
#include "platform/tests/support/temp_dir.h"
#include "platform/trust/trusted_certificates.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using orvik::testing::SimulatedBria;
using orvik::testing::waitUntil;

// Keeps what the client reports, one list for each kind of event. Order is kept within a list but
// not between lists, so a test that cares about the order of a text and a close cannot read it
// from here.
struct Recorder : QXBriaWebSocketDelegate {
    int opens = 0;
    QStringList texts;
    QList<QByteArray> binaries;
    QList<std::uint16_t> closes;
    QList<QXBriaWebSocketError> failures;
    std::function<void(QXBriaWebSocket&, const QString&)> onText;

    void webSocketDidReceiveMessage(QXBriaWebSocket& socket, const QXBriaWebSocketMessage& message) override {
        if (const auto* text = std::get_if<QString>(&message)) {
            texts << *text;
            // Runs after the text is stored, so messages that arrive while the callback runs an
            // event loop are listed behind this one.
            if (onText)
                onText(socket, *text);
        } else {
            binaries << std::get<QByteArray>(message);
        }
    }
    void webSocketDidOpen(QXBriaWebSocket&) override { ++opens; }
    void webSocketDidClose(QXBriaWebSocket&, std::uint16_t code, const QString&, bool) override { closes << code; }
    void webSocketDidFail(QXBriaWebSocket&, const QXBriaWebSocketError& error) override { failures << error; }
};

// A simulated Bria and a client socket of a table row's own.
struct Connection {
    // The socket is declared last and so destroyed first, while the recorder it holds as its
    // delegate and the server it talks to still exist.
    SimulatedBria bria;
    Recorder recorder;
    QXBriaWebSocket socket;
    // The socket connected to the server; false when it did not open.
    bool open() {
        socket.setDelegate(&recorder);
        socket.connectWithUrl(bria.url());
        return waitUntil([&] { return recorder.opens == 1; });
    }
};

class WebSocketClient : public ::testing::Test {
protected:
    void SetUp() override {
        orvik::testing::ensureApplication();
        socket.setDelegate(&recorder);
    }

    // Connects to the server and waits for the handshake, which over TLS under the sanitizers on a busy
    // machine took more than ten seconds.
    void open(SimulatedBria& server) {
        // Both ends are awaited, since the client's report alone does not show that the server
        // regards the connection as open. The test for exactly one open makes this helper fit only
        // the first connection of a recorder.
        ASSERT_TRUE(socket.connectWithUrl(server.url()));
        ASSERT_TRUE(waitUntil([&] { return recorder.opens == 1 && server.isConnected(); }, std::chrono::seconds(30)));
    }

    Recorder recorder;
    QXBriaWebSocket socket;
};

// Checks the request line and headers first, then sends the same text in both directions at sizes
// around the limits of the frame header, and ends with a fragmented message.
TEST_F(WebSocketClient, HandshakeThenMaskedFramesBothWays) {
    SimulatedBria bria;
    open(bria);
    EXPECT_EQ(socket.state(), QXBriaWebSocket::open);
    ASSERT_EQ(bria.handshakeRequests().size(), 1);
    const QByteArray request = bria.handshakeRequests().first();
    EXPECT_TRUE(request.startsWith("GET /counterpath/socketapi/v1/ HTTP/1.1\r\n"));
    EXPECT_TRUE(request.contains("\r\nHost: 127.0.0.1:" + QByteArray::number(bria.serverPort()) + "\r\n"));
    EXPECT_FALSE(request.contains("Origin"));

    // The sizes sit on both sides of each change in the length field: 125 is the last that fits
    // the short form, 126 the first with a 16-bit length, 65535 the last of those and 65536 the
    // first with a 64-bit length.
    for (const qsizetype size : {125, 126, 65535, 65536}) {
        // The letter depends on the size, 125 % 26 = 21 giving 'v' and 126 % 26 = 22 giving 'w',
        // so a message left over from another round would not compare equal. The letters are
        // ASCII, so characters and payload bytes are equal in number.
        const QString text(size, QChar(char16_t(u'a' + size % 26)));
        ASSERT_TRUE(socket.send(text));
        bria.sendText(text);
        ASSERT_TRUE(waitUntil([&] { return !bria.requests().isEmpty() && recorder.texts.size() == 1; })) << size;
        EXPECT_EQ(bria.requests().first(), text);
        EXPECT_EQ(recorder.texts.first(), text);
        // Emptied after each round, because the wait and the comparisons look at the first entry.
        bria.clearRecords();
        recorder.texts.clear();
    }
    EXPECT_EQ(bria.unmaskedFrames(), 0);

    bria.sendText(QStringLiteral("one message in three fragments"), 3);
    // 0x82 is a final binary frame. It is sent after the fragments, so its arrival shows that the
    // text before it has been handled. The explicit length is needed because the payload starts
    // with a NUL byte.
    bria.sendFrame(0x82, QByteArray("\x00\x01", 2));
    ASSERT_TRUE(waitUntil([&] { return recorder.binaries.size() == 1; }));
    EXPECT_EQ(recorder.texts, QStringList{QStringLiteral("one message in three fragments")});
    EXPECT_TRUE(recorder.closes.isEmpty());
}

// Each row gets its own server, recorder and socket, which hide the fixture's, so that counts
// start from zero.
TEST_F(WebSocketClient, HandshakeVariants) {
    struct Row {
        SimulatedBria::Fault fault;
        bool opens;
        QStringList messages;  // what arrives with the handshake
    };
    const QString phoneEvent = SimulatedBria::event(QStringLiteral("phone"));
    const Row rows[] = {
        {SimulatedBria::Fault::none, true, {}},
        {SimulatedBria::Fault::splitHead, true, {}},
        {SimulatedBria::Fault::headPlusFrame, true, {phoneEvent}},
        {SimulatedBria::Fault::bytePerWrite, true, {}},
        {SimulatedBria::Fault::wrongAcceptKey, false, {}},
    };
    for (const Row& row : rows) {
        SimulatedBria bria;
        bria.setFault(row.fault);
        Recorder recorder;
        QXBriaWebSocket socket;
        socket.setDelegate(&recorder);
        ASSERT_TRUE(socket.connectWithUrl(bria.url()));
        ASSERT_TRUE(waitUntil([&] { return bria.handshakeRequests().size() == 1; }));
        if (row.opens) {
            // For rows without messages the second condition holds from the start and the open
            // decides; for headPlusFrame the event that shared a write with the handshake response
            // must come through too.
            ASSERT_TRUE(waitUntil([&] { return recorder.opens == 1 && recorder.texts.size() == row.messages.size(); }))
                << int(row.fault);
            EXPECT_EQ(recorder.texts, row.messages);
        } else {
            // Not reported, and the client stops talking to that server.
            ASSERT_TRUE(
                waitUntil([&] { return bria.connections() == 1 && !bria.isConnected() && socket.state() == 3; }));
            // Leaves time for a late report, since the checks below are about things that must not
            // happen.
            orvik::testing::settle();
            EXPECT_EQ(recorder.opens, 0);
            EXPECT_TRUE(recorder.closes.isEmpty());
            EXPECT_TRUE(recorder.failures.isEmpty());
        }
    }
}

TEST_F(WebSocketClient, PingIsAnsweredWithAPongOfTheSamePayload) {
    SimulatedBria bria;
    open(bria);
    bria.sendPing("abc");
    ASSERT_TRUE(waitUntil([&] { return bria.pongs().size() == 1; }));
    EXPECT_EQ(bria.pongs().first(), QByteArray("abc"));
    // A pong is a client frame like any other and has to be masked as well.
    EXPECT_EQ(bria.unmaskedFrames(), 0);
}

TEST_F(WebSocketClient, ReceivedCloseIsAnsweredWithItsCodeAndReportedOnce) {
    struct Row {
        std::uint16_t sent;
        std::uint16_t reported;
    };
    // 1001 and 3000 may appear in a Close frame and come back unchanged. 1005 is reserved for
    // local use and must not be sent, so the client treats it as a protocol error: it answers with
    // 1002 and reports 1002.
    for (const Row row : {Row{1001, 1001}, Row{1005, 1002}, Row{3000, 3000}}) {
        Connection c;
        ASSERT_TRUE(c.open());
        c.bria.sendClose(row.sent);
        ASSERT_TRUE(waitUntil(
            [&] { return c.bria.closeFrames().size() == 1 && c.bria.connections() == 1 && !c.bria.isConnected(); }));
        orvik::testing::settle();
        // Comparing with a list of one entry checks the code and that it was reported once; the
        // settling before it gives a second report time to show up.
        EXPECT_EQ(c.recorder.closes, QList<std::uint16_t>{row.reported}) << row.sent;
        EXPECT_EQ(c.bria.closeFrames().first(), std::optional<std::uint16_t>(row.reported)) << row.sent;
        EXPECT_EQ(c.socket.state(), QXBriaWebSocket::closed);
        EXPECT_TRUE(c.recorder.failures.isEmpty());
    }
}

// Each row sends one broken frame and expects the same code twice: in the Close frame the server
// receives and in the client's single report.
TEST_F(WebSocketClient, ProtocolErrorsSendACloseFirstAndAreReportedOnce) {
    struct Row {
        const char* what;
        QByteArray bytes;
        std::uint16_t code;
    };
    // The first byte holds the flags and the opcode. 0xC1 is the final text frame 0x81 with the
    // reserved bit 0x40 added, and 0x80 is a final continuation, which has nothing to continue
    // here. The oversized payload is one byte over the reader's limit, and 0xFF occurs nowhere in
    // UTF-8.
    const Row rows[] = {
        {"RSV bit", SimulatedBria::frame(0xC1, "x"), 1002},
        {"masked server frame", SimulatedBria::frame(0x81, "x", true), 1002},
        {"oversized frame", SimulatedBria::frame(0x82, QByteArray(QXBriaFrameReader::kMaxMessageSize + 1, 'x')), 1009},
        {"text not UTF-8", SimulatedBria::frame(0x81, "\xFF\xFE"), 1007},
        {"continuation without a message", SimulatedBria::frame(0x80, "x"), 1002},
    };
    for (const Row& row : rows) {
        Connection c;
        ASSERT_TRUE(c.open());
        // The valid text frame travels in the same write as the broken one, so it is likely to be
        // in the client's hands already when the error is found. It must still not be delivered.
        c.bria.sendRaw(row.bytes + SimulatedBria::frame(0x81, "after the error"));
        ASSERT_TRUE(waitUntil([&] { return c.bria.closeFrames().size() == 1; })) << row.what;
        orvik::testing::settle();
        EXPECT_EQ(c.bria.closeFrames().first(), std::optional<std::uint16_t>(row.code)) << row.what;
        EXPECT_EQ(c.recorder.closes, QList<std::uint16_t>{row.code}) << row.what;
        EXPECT_TRUE(c.recorder.texts.isEmpty()) << row.what;
    }
}

TEST_F(WebSocketClient, DroppedConnectionIsAClose1000AndARefusedOneAFailure) {
    SimulatedBria bria;
    open(bria);
    bria.drop();
    ASSERT_TRUE(waitUntil([&] { return !recorder.closes.isEmpty(); }));
    orvik::testing::settle();
    // No Close frame was received, yet the loss counts as a close with code 1000 and not as a
    // failure.
    EXPECT_EQ(recorder.closes, QList<std::uint16_t>{1000});
    EXPECT_TRUE(recorder.failures.isEmpty());
    EXPECT_FALSE(socket.send(QStringLiteral("dropped")));

    // Borrows a free port from the system and gives it up again, so that nothing is listening
    // there when the client connects.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    ASSERT_TRUE(socket.connectWithUrl(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port))));
    ASSERT_TRUE(waitUntil([&] { return !recorder.failures.isEmpty(); }));
    EXPECT_EQ(recorder.failures.first().code, QAbstractSocket::ConnectionRefusedError);
    // The one close is still that of the dropped connection: a refused connect is reported as a
    // failure only.
    EXPECT_EQ(recorder.closes.size(), 1);
}

TEST_F(WebSocketClient, OnlyWsUrlsOfLoopbackHostsAreUsed) {
    // These are turned down at once by the return value: a wrong or missing scheme, no host, or a
    // fragment, which WebSocket URLs may not have. A well-formed URL is accepted, and trouble with
    // its host reaches the delegate later.
    for (const char* refused : {"http://127.0.0.1/", "ws:///path", "ws://127.0.0.1/#fragment", "not a url", ""})
        EXPECT_FALSE(socket.connectWithUrl(QUrl(QString::fromLatin1(refused)))) << refused;

    // A host that is not loopback fails before any connection is made.
    ASSERT_TRUE(socket.connectWithUrl(QUrl(QStringLiteral("ws://192.0.2.1:9/"))));
    ASSERT_TRUE(waitUntil([&] { return !recorder.failures.isEmpty(); }));
    EXPECT_TRUE(recorder.failures.first().reason.contains(QStringLiteral("not a loopback address")));

    SimulatedBria bria;
    // The same socket is used again after its failure, and a host given by name is accepted if it
    // is loopback.
    ASSERT_TRUE(socket.connectWithUrl(QUrl(QStringLiteral("ws://localhost:%1/").arg(bria.serverPort()))));
    ASSERT_TRUE(waitUntil([&] { return recorder.opens == 1; }));
}

TEST_F(WebSocketClient, ReconnectingStartsOverAndTheDelegateMayReconnectFromAMessage) {
    SimulatedBria bria;
    open(bria);
    recorder.onText = [&bria](QXBriaWebSocket& socket, const QString&) { socket.connectWithUrl(bria.url()); };
    // Both frames go out in one write, so that the second may already be waiting in the client
    // when the delegate reconnects on the first.
    bria.sendRaw(SimulatedBria::frame(0x81, "first") + SimulatedBria::frame(0x81, "second"));
    ASSERT_TRUE(waitUntil([&] { return bria.connections() == 2 && recorder.opens == 2; }));
    orvik::testing::settle();
    // The second message belonged to the connection that was given up.
    EXPECT_EQ(recorder.texts, QStringList{QStringLiteral("first")});
    // A connection replaced by a new connectWithUrl() ends without a close report.
    EXPECT_TRUE(recorder.closes.isEmpty());
    EXPECT_EQ(bria.handshakeRequests().size(), 2);
}

TEST_F(WebSocketClient, ADelegateThatWaitsInsideAnEventSeesEachMessageOnce) {
    // The link waits on the device service inside its events; meanwhile more frames arrive.
    SimulatedBria bria;
    open(bria);
    // Only "a" triggers the sending, so the exchange ends after three messages. The settling runs
    // the event loop inside the callback, where "b" and "c" can arrive while "a" is still being
    // handled.
    recorder.onText = [&bria](QXBriaWebSocket&, const QString& text) {
        if (text == u"a")
            bria.sendRaw(SimulatedBria::frame(0x81, "b") + SimulatedBria::frame(0x81, "c"));
        orvik::testing::settle(std::chrono::milliseconds(50));
    };
    bria.sendRaw(SimulatedBria::frame(0x81, "a"));
    // Waits for at least three, so that a message delivered twice shows up in the comparison below
    // and not as a timeout.
    ASSERT_TRUE(waitUntil([&] { return recorder.texts.size() >= 3; }));
    orvik::testing::settle();
    EXPECT_EQ(recorder.texts, (QStringList{"a", "b", "c"}));
}

class SecureWebSocketClient : public WebSocketClient {
protected:
    void SetUp() override {
        WebSocketClient::SetUp();
        // The certificate authority has to be in the settings before trustedCertificates() reads
        // them below.
        tls = std::make_unique<orvik::testing::TestTls>(QString::fromStdString(folder.path().string()));
        ASSERT_TRUE(tls->ready);
        ASSERT_TRUE(tls->trustInSystemSettings());
        // Built now, as a running connector has it after its first connection, so that the wait for the
        // handshake does not also hold the parsing of every certificate the machine knows.
        orvik::trust::trustedCertificates();
    }

    // Must stay ahead of systemSettings, whose initialiser reads this path. Both exist before
    // SetUp() runs, so the variable already points to the scratch folder there.
    orvik::testing::TempDir folder;
    orvik::testing::ScopedEnv systemSettings{"ORVIK_SYSCONF_DIR", folder.path().string()};
    std::unique_ptr<orvik::testing::TestTls> tls;
};

TEST_F(SecureWebSocketClient, ServerCertifiedByTheConfiguredCaIsAccepted) {
    SimulatedBria bria(tls->trusted);
    open(bria);
    socket.send(QStringLiteral("over TLS"));
    // The text arrives only if the whole path works: TLS, the handshake inside it, and a frame.
    ASSERT_TRUE(waitUntil([&] { return bria.requests().size() == 1; }));
}

TEST_F(SecureWebSocketClient, UntrustedCertificateGetsNoConnection) {
    SimulatedBria bria(tls->untrusted);
    ASSERT_TRUE(socket.connectWithUrl(bria.url()));
    ASSERT_TRUE(waitUntil([&] { return !recorder.failures.isEmpty(); }));
    orvik::testing::settle();
    EXPECT_EQ(recorder.opens, 0);
    // The client gives up during the TLS handshake, so not even its HTTP request reaches the
    // server.
    EXPECT_TRUE(bria.handshakeRequests().isEmpty());
    EXPECT_EQ(recorder.failures.first().code, QAbstractSocket::SslHandshakeFailedError);
}

}  // namespace
