// The socket to the Sametime plug-in against the simulated plug-in, on a virtual clock for its retries.

#include "QXSocket.h"
#include "connectors/tests/support/simulated_sametime.h"

#include "platform/tests/support/local_servers.h"
#include "platform/time/virtual_clock.h"

#include <gtest/gtest.h>
#include <QCoreApplication>

#include <chrono>
#include <fstream>

namespace {

using namespace std::chrono_literals;
using orvik::testing::settle;
using orvik::testing::waitUntil;

// Counts every callback rather than setting a flag, so a test can tell "reported once" from
// "reported twice". lastLength is overwritten by each report, not added up.
struct RecordingDelegate : QXSocketDelegate {
    void socketConnected(QXSocket*) override { ++connected; }
    void socketDisconnected(QXSocket*) override { ++disconnected; }
    void socketDataAvailable(QXSocket*, std::uint32_t length) override {
        ++available;
        lastLength = length;
    }
    void socketDataSent(QXSocket*) override { ++sent; }
    int connected = 0;
    int disconnected = 0;
    int available = 0;
    std::uint32_t lastLength = 0;
    int sent = 0;
};

class SametimeSocketTest : public ::testing::Test {
protected:
    // The result can be null, so a test that does not expect a socket for certain asserts it
    // before use. The delegate is passed as a plain pointer to a fixture member; the tests hold
    // the socket in a local, which goes before the fixture does.
    std::unique_ptr<QXSocket> makeSocket(const orvik::testing::SametimeBundle& bundle) {
        auto socket = QXSocket::socket(orvik::Bundle(bundle.folder()));
        if (socket)
            socket->setSocketDelegate(&delegate_);
        return socket;
    }
    std::unique_ptr<QXSocket> makeSocket() { return makeSocket(bundle_); }

    // Moves virtual time on and lets the main loop run what fell due.
    void tick(orvik::time::Duration duration) {
        clock_.advance(duration);
        // One pass can queue work for the next, hence several. None of them waits for the network,
        // so checks on the connection itself follow with waitUntil or settle, which take real
        // time.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    // The desktop must run before connect(): a first attempt that finds Sametime absent would put
    // the connection off by 15 virtual seconds. Both ends are awaited, because the delegate and
    // the plug-in learn of the connection separately.
    std::unique_ptr<QXSocket> connectedSocket() {
        desktop_.run();
        auto socket = makeSocket();
        socket->connect();
        tick(0s);
        EXPECT_TRUE(waitUntil([&] { return delegate_.connected == 1 && plugin_.isConnected(); }));
        EXPECT_EQ(plugin_.connections(), 1);
        return socket;
    }

    // The application comes first: the simulated plug-in's server needs its event dispatcher.
    bool application_ = (orvik::testing::ensureApplication(), true);
    // Declaration order matters from here on: the clock must exist before the scope that installs
    // it, and the plug-in before the bundle that takes its port.
    orvik::time::VirtualClock clock_;
    orvik::time::ScopedClock scopedClock_{clock_};
    orvik::testing::SimulatedSametimePlugin plugin_;
    orvik::testing::SametimeDesktop desktop_;
    orvik::testing::SametimeBundle bundle_{plugin_.port()};
    RecordingDelegate delegate_;
};

TEST_F(SametimeSocketTest, WhileSametimeIsNotRunningAnAttemptEvery15Seconds) {
    auto socket = makeSocket();
    ASSERT_TRUE(socket);
    EXPECT_EQ(socket->inPort(), plugin_.port());
    socket->connect();
    // connect() only queues the first attempt. The interval is still 0 s here and becomes 15 s
    // once tick(0s) has run that attempt and found Sametime not running.
    EXPECT_EQ(socket->retryInterval(), 0s);
    tick(0s);
    EXPECT_TRUE(socket->isRetrying());
    EXPECT_EQ(socket->retryInterval(), 15s);

    desktop_.run();
    // 14 s and then 1 s put a check on each side of the 15 s limit. Starting Sametime in between
    // must not bring the attempt forward, and settling gives a premature connection real time to
    // show up before the zero is checked.
    tick(14s);
    settle(100ms);
    EXPECT_EQ(plugin_.connections(), 0);
    EXPECT_EQ(delegate_.connected, 0);

    tick(1s);
    EXPECT_TRUE(waitUntil([&] { return delegate_.connected == 1 && plugin_.connections() == 1; }));
    EXPECT_TRUE(socket->isConnected());
    EXPECT_FALSE(socket->isRetrying());
}

TEST_F(SametimeSocketTest, RunningAndListeningConnectsAtTheFirstAttempt) {
    auto socket = connectedSocket();
    EXPECT_TRUE(socket->isConnected());
    EXPECT_FALSE(socket->isListening());
    EXPECT_FALSE(socket->isRetrying());
    EXPECT_EQ(plugin_.connections(), 1);
}

TEST_F(SametimeSocketTest, AnAttemptWhileConnectingOrConnectedChangesNothing) {
    desktop_.run();
    auto socket = makeSocket();
    // Called twice with no event loop pass between, so the second call meets the first attempt
    // still under way. Later connect() covers the other case, an attempt on an established
    // connection.
    socket->reconnect();
    socket->reconnect();
    EXPECT_FALSE(socket->isRetrying());
    ASSERT_TRUE(waitUntil([&] { return delegate_.connected == 1 && plugin_.connections() == 1; }));
    socket->connect();
    tick(0s);
    settle(100ms);
    EXPECT_FALSE(socket->isRetrying());
    EXPECT_TRUE(socket->isConnected());
    EXPECT_EQ(plugin_.connections(), 1);
}

TEST_F(SametimeSocketTest, RefusedConnectClosesAndRetriesAfter15Seconds) {
    desktop_.run();
    // Sametime counts as running here and only the port is closed, so the attempt goes as far as
    // the network. The refusal arrives as an event, which is why the retry state is awaited and
    // not checked straight after the tick.
    plugin_.stopListening();
    auto socket = makeSocket();
    socket->connect();
    tick(0s);
    EXPECT_TRUE(waitUntil([&] { return socket->isRetrying() && socket->retryInterval() == 15s; }));
    EXPECT_FALSE(socket->isConnected());
    EXPECT_EQ(delegate_.disconnected, 0);  // never connected, so nothing to report lost

    // The bundle took the port number when the fixture was built, so the retry succeeds only if
    // the plug-in listens on that same port again.
    ASSERT_TRUE(plugin_.listen());
    tick(14s);
    settle(100ms);
    EXPECT_EQ(plugin_.connections(), 0);
    tick(1s);
    EXPECT_TRUE(waitUntil([&] { return delegate_.connected == 1 && plugin_.connections() == 1; }));
}

TEST_F(SametimeSocketTest, PeerClosingDisconnectsAndRetriesEvery15Seconds) {
    auto socket = connectedSocket();
    plugin_.close();
    EXPECT_TRUE(waitUntil([&] { return delegate_.disconnected == 1; }));
    EXPECT_FALSE(socket->isConnected());
    EXPECT_TRUE(socket->isRetrying());
    EXPECT_EQ(socket->retryInterval(), 15s);

    // Counted from the loss, the attempt at 15 s finds Sametime stopped and schedules another. At
    // 29 s there is still no new connection, and at 30 s the second one is made. connections() is
    // a running total, so it stays 1 after the close.
    desktop_.stop();
    tick(15s);
    EXPECT_TRUE(socket->isRetrying());
    desktop_.run();
    tick(14s);
    settle(100ms);
    EXPECT_EQ(plugin_.connections(), 1);
    tick(1s);
    EXPECT_TRUE(waitUntil([&] { return delegate_.connected == 2 && plugin_.connections() == 2; }));
    // The failed attempt at 15 s had no connection to lose, so it adds no second report.
    EXPECT_EQ(delegate_.disconnected, 1);
}

// The largest send buffer the kernel grows a connection's to (net.ipv4.tcp_wmem's last figure).
qsizetype largestSendBuffer() {
    std::ifstream limits("/proc/sys/net/ipv4/tcp_wmem");
    // The zeros matter: if the file cannot be opened, nothing is extracted, largest stays 0 and
    // the 4 MiB default is used.
    qsizetype least = 0, initial = 0, largest = 0;
    limits >> least >> initial >> largest;
    return largest > 0 ? largest : qsizetype(4) * 1024 * 1024;
}

TEST_F(SametimeSocketTest, LargeWriteToAPeerHoldingItsReadsIsSentInFullThenReportedOnce) {
    // What must back up is the connector's own send buffer: with the peer's receive buffer kept small, a write
    // a little past the largest send buffer shows it, where one past the largest receive buffer (32 MiB here)
    // took over 30 s to arrive beside other copies under load.
    ASSERT_TRUE(plugin_.limitReceiveBuffer(64 * 1024));
    auto socket = connectedSocket();
    plugin_.holdReads(true);
    QByteArray data(largestSendBuffer() + 2 * 1024 * 1024, Qt::Uninitialized);
    // The 26-letter cycle makes misplaced blocks visible in the final comparison: the byte at
    // offset 4096 is 'o' (4096 % 26 = 14), not 'a', so swapping two 4096-byte blocks changes the
    // content though not the size.
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>('a' + i % 26);
    socket->write(data.constData(), static_cast<std::uint32_t>(data.size()));
    settle(300ms);
    // Part of the data is still waiting in the connector, so the write must not be reported as
    // sent yet.
    EXPECT_EQ(delegate_.sent, 0);
    EXPECT_LT(plugin_.received().size(), data.size());

    plugin_.holdReads(false);
    EXPECT_TRUE(waitUntil([&] { return plugin_.received().size() >= data.size() && delegate_.sent > 0; }, 30s));
    // Time for a surplus report to arrive; the wait above ends at the first one.
    settle(100ms);
    EXPECT_EQ(delegate_.sent, 1);
    EXPECT_TRUE(plugin_.received() == data);
}

TEST_F(SametimeSocketTest, WriteBeforeTheConnectionIsNeverSent) {
    desktop_.run();
    auto socket = makeSocket();
    // Both writes are 20 bytes long, so the length alone could not show which one arrived. Had
    // this one been queued, it would come first and the plug-in would hold 40 bytes after
    // settling.
    socket->write("EndCallRequest 17 \r\n", 20);
    socket->connect();
    tick(0s);
    ASSERT_TRUE(waitUntil([&] { return delegate_.connected == 1; }));
    socket->write("GetStatusRequest 0\r\n", 20);
    EXPECT_TRUE(waitUntil([&] { return plugin_.received().size() >= 20; }));
    settle(100ms);
    EXPECT_EQ(plugin_.received(), QByteArray("GetStatusRequest 0\r\n"));
}

TEST_F(SametimeSocketTest, ReadDataTakesEverythingAndEmpties) {
    auto socket = connectedSocket();
    plugin_.sendEach({"LoginEvent 0 alice", "StatusEvent busy"});
    const QByteArray expected("LoginEvent 0 alice\nStatusEvent busy\n");
    // Nothing is read before this point, so the reported length must reach the total unread, 19 +
    // 17 = 36 bytes, even if the two lines arrive separately.
    ASSERT_TRUE(waitUntil([&] { return delegate_.lastLength == expected.size(); }));
    EXPECT_EQ(socket->readData(), expected);
    EXPECT_EQ(socket->readData(), std::nullopt);
}

TEST_F(SametimeSocketTest, MissingOrInvalidPortNeverConnects) {
    desktop_.run();
    // All three lie outside 1 to 65535. Sametime is running, so the port is the only obstacle, and
    // no retry is scheduled because waiting would not change it.
    for (long long port : {-1LL, 0LL, 70000LL}) {
        orvik::testing::SametimeBundle bundle(port);
        auto socket = makeSocket(bundle);
        ASSERT_TRUE(socket);
        EXPECT_EQ(socket->inPort(), std::nullopt) << port;
        socket->connect();
        tick(0s);
        EXPECT_FALSE(socket->isRetrying()) << port;
    }
    settle(100ms);
    EXPECT_EQ(plugin_.connections(), 0);
}

TEST_F(SametimeSocketTest, TheProgramsBundleNamesThePluginsPort) {
    EXPECT_EQ(QXSocket(orvik::Bundle(ORVIK_SAMETIME_BUNDLE)).inPort(), 59125);
}

TEST_F(SametimeSocketTest, ConnectsOnlyToALoopbackAddressGivenAsText) {
    auto socket = makeSocket();
    // In turn: a name, refused even though it usually means loopback; a valid address that is not
    // loopback; a malformed IPv6 address; and no text at all.
    for (const char* host : {"localhost", "192.0.2.1", "::1x", ""})
        EXPECT_FALSE(socket->connectToHost(QString::fromLatin1(host), plugin_.port())) << host;
    // The desktop was never started, so this direct call does not depend on Sametime running,
    // unlike the attempts made through connect().
    EXPECT_TRUE(socket->connectToHost(QStringLiteral("127.0.0.1"), plugin_.port()));
    EXPECT_TRUE(waitUntil([&] { return delegate_.connected == 1; }));
}

}  // namespace
