/*
 * Checks what a caller learns from a call over the bus: the answer, or the kind of failure and how
 * soon it comes. The other side is usually a helper process whose status, read first, tells
 * whether it owns its name; a call made before that could find no service. Some tests also
 * register a service here, so that the helper can call back or this program can call itself.
 * Timers separate a prompt refusal from a time-out, and the log shows reasons beyond the reply's
 * kind.
 */
#include "platform/files/atomic_file.h"
#include "platform/ipc/names.h"
#include "platform/ipc/peer.h"
#include "platform/ipc/service.h"
#include "platform/logging/logging.h"
#include "platform/tests/ipc_peer_process.h"
#include "platform/tests/support/private_bus.h"
#include "platform/tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <stdexcept>

using namespace orvik;
using namespace std::chrono_literals;
using orvik::testing::kTestProtocol;
using orvik::testing::PeerProcess;

ORVIK_USE_PRIVATE_BUS();

TEST(IpcCalls, PeersCallEachOtherBackInTheMiddleOfACall) {
    ipc::Service caller("TestCallerServer");
    int answered = 0;
    // This handler runs while the call below is still waiting, so the wait has to serve incoming
    // calls. If it did not, both programs would wait on each other until the 5 s ran out.
    caller.handle(kTestProtocol, "answer:", [&](const QVariantList& args) {
        ++answered;
        return QVariant(QStringLiteral("my answer to ") + args[0].toString());
    });
    // The name must be owned before the peer is asked to call back to it.
    ASSERT_TRUE(caller.registerName());
    PeerProcess peer("TestPeerServer");
    ASSERT_EQ(peer.status(), "registered");

    auto reply = ipc::Peer("TestPeerServer", kTestProtocol)
                     .call("askBack:withText:", {QStringLiteral("TestCallerServer"), QStringLiteral("the peer")}, 5s);
    ASSERT_TRUE(reply) << reply.error.toStdString();
    // The peer passes "the peer" to answer:, gets "my answer to the peer" back, and puts "peer got
    // " in front.
    EXPECT_EQ(reply.value.toString(), "peer got my answer to the peer");
    EXPECT_EQ(answered, 1);
}

TEST(IpcCalls, ATakenNameIsRefusedUntilItsOwnerExits) {
    auto peer = std::make_unique<PeerProcess>("TestPeerServer");
    ASSERT_EQ(peer->status(), "registered");
    // Started while the first process still owns the name, so a second process sees the same
    // refusal as the service in this one.
    PeerProcess second("TestPeerServer");
    EXPECT_EQ(second.status(), "taken");

    ipc::Service service("TestPeerServer");
    service.handle(kTestProtocol, "echo:", [](const QVariantList& args) { return QVariant(args[0].toString() + "!"); });
    const auto refused = service.registerName();
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.kind, ipc::RegistrationKind::taken);

    ASSERT_TRUE(ipc::Peer("TestPeerServer", kTestProtocol).call("quit"));
    ASSERT_TRUE(peer->waitForExit());
    // The refused request was not queued: once the owner is gone the name has no owner at all.
    auto bus = QDBusConnection::sessionBus().interface();
    // The bus notices a closed connection in its own time, which may be after the process has
    // ended, so the name is polled rather than checked once.
    EXPECT_TRUE(
        orvik::testing::waitUntil([&] { return !bus->isServiceRegistered(ipc::busName("TestPeerServer")).value(); }));

    // The same object tries again after its refusal, with the handler it was given beforehand.
    ASSERT_EQ(service.registerName().kind, ipc::RegistrationKind::ok);
    // Registering a name this service already owns is a success, not a clash with itself.
    EXPECT_EQ(service.registerName().kind, ipc::RegistrationKind::ok);
    auto reply = ipc::Peer("TestPeerServer", kTestProtocol).call("echo:", {QStringLiteral("mine")});
    ASSERT_TRUE(reply) << reply.error.toStdString();
    // The added "!" comes from the handler above, which shows that this program answers now.
    EXPECT_EQ(reply.value.toString(), "mine!");
}

TEST(IpcCalls, WithoutABusRegisteringSaysSoRatherThanTaken) {
    orvik::testing::TempDir dir;
    // Nothing listens at a path inside a fresh directory, and the second address is not a local
    // socket. Both must end as "no bus", since "taken" would suggest that another copy is running.
    for (const auto& address : {QString::fromStdString("unix:path=" + (dir / "no-bus-here").string()),
                                QStringLiteral("tcp:host=localhost,port=1")}) {
        auto environment = QProcessEnvironment::systemEnvironment();
        // Only the helper's environment is changed; this program keeps its own bus address.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        PeerProcess peer("TestPeerServer", environment);
        EXPECT_EQ(peer.status(), "no bus") << address.toStdString();
    }
}

TEST(IpcCalls, UnregisteredHungAndDeadPeersAreNoAnswer) {
    orvik::testing::TempDir dir;
    logging::configure(dir / "ipc.log");
    // The call that hangs gets a peer of its own, so that it cannot delay the rows that expect a
    // prompt refusal.
    PeerProcess hanging("TestHangingServer");
    PeerProcess dying("TestDyingServer");
    ASSERT_EQ(hanging.status(), "registered");
    ASSERT_EQ(dying.status(), "registered");

    // The order matters: "die" ends its peer and so comes after the other rows that use it. The
    // bad arguments are a missing one, a type that cannot be sent, and a float inside a map, so
    // nested values are checked too. Only "hang" is meant to use up its time-out, hence the short
    // 500 ms.
    const struct {
        const char* service;
        const char* selector;
        QVariantList arguments;
        std::chrono::milliseconds timeout;
        ipc::ReplyKind kind;
    } cases[] = {
        {"NobodyServer", "echo:", {QStringLiteral("hello")}, 5s, ipc::ReplyKind::noSuchService},
        // A method the peer does not answer is refused at once, not left to time out.
        {"TestDyingServer", "noSuchMethod:", {1}, 5s, ipc::ReplyKind::noSuchMethod},
        {"TestDyingServer", "echo:", {}, 5s, ipc::ReplyKind::badArguments},
        {"TestDyingServer", "echo:", {QUrl("https://example.org/")}, 5s, ipc::ReplyKind::badArguments},
        {"TestDyingServer", "echo:", {QVariantMap{{"ratio", 0.5f}}}, 5s, ipc::ReplyKind::badArguments},
        {"TestHangingServer", "hang", {}, 500ms, ipc::ReplyKind::timedOut},
        {"TestDyingServer", "die", {}, 5s, ipc::ReplyKind::failed},
    };
    for (const auto& c : cases) {
        QElapsedTimer timer;
        timer.start();
        auto reply = ipc::Peer(c.service, kTestProtocol).call(c.selector, c.arguments, c.timeout);
        EXPECT_FALSE(reply) << c.service;
        EXPECT_EQ(reply.kind, c.kind) << c.service << " " << c.selector << ": " << reply.error.toStdString();
        EXPECT_FALSE(reply.error.isEmpty()) << c.service;
        // The 2 s are slack for a loaded machine: the hanging call may take up to 2500 ms.
        EXPECT_LT(timer.elapsed(), (c.timeout + 2s).count()) << c.service;
        // The rows with 5 s expect an error well before the time-out, so they get a tighter bound
        // than the 7 s above.
        if (c.timeout == 5s) {
            EXPECT_LT(timer.elapsed(), 2000) << c.service;
        }
    }
    // The log is read back from its file, so pending lines have to be written out first.
    logging::flush();
    const auto log = files::readAll(dir / "ipc.log").value_or("");
    // Each is a warning, but a peer that does not run: that is the suite's ordinary start-up, logged only
    // at the debug level.
    for (const auto& c : cases)
        EXPECT_EQ(
            log.find(std::string("no answer from ") + c.service + " to " + c.selector + " (") != std::string::npos,
            c.kind != ipc::ReplyKind::noSuchService)
            << log;
}

TEST(IpcCalls, AResultThatCannotBeSentOrAFailedHandlerIsAnsweredAtOnce) {
    orvik::testing::TempDir dir;
    logging::configure(dir / "ipc.log");
    ipc::Service service("TestCallerServer");
    service.handle(kTestProtocol, "ratio", [](const QVariantList&) { return QVariant(0.5f); });
    service.handle(kTestProtocol, "link", [](const QVariantList&) { return QVariant(QUrl("https://example.org/")); });
    // The QUrl sits in a list inside a map, so the result has to be searched through both levels
    // to find it.
    service.handle(kTestProtocol, "links", [](const QVariantList&) {
        return QVariant(QVariantMap{{"list", QVariantList{QStringLiteral("a"), QUrl("https://example.org/")}}});
    });
    // The exception must end as a failed reply to the caller and leave the service running.
    service.handle(kTestProtocol, "broken",
                   [](const QVariantList&) -> QVariant { throw std::runtime_error("the device went away"); });
    ASSERT_TRUE(service.registerName());

    // The caller and the service share this process, so the call has to let the service's handler
    // run while it waits.
    const ipc::Peer peer("TestCallerServer", kTestProtocol);
    for (const auto* selector : {"ratio", "link", "links", "broken"}) {
        QElapsedTimer timer;
        timer.start();
        const auto reply = peer.call(selector, {}, 5s);
        EXPECT_LT(timer.elapsed(), 2000) << selector;
        EXPECT_FALSE(reply) << selector;
        EXPECT_EQ(reply.kind, ipc::ReplyKind::failed) << selector << ": " << reply.error.toStdString();
    }
    logging::flush();
    const auto log = files::readAll(dir / "ipc.log").value_or("");
    // The caller sees only the kind "failed" checked above; which type or exception caused it is
    // looked up in the log.
    EXPECT_NE(log.find("ratio returned a float, which is not a value"), std::string::npos) << log;
    EXPECT_NE(log.find("links returned a QUrl, which is not a value"), std::string::npos) << log;
    EXPECT_NE(log.find("broken failed: the device went away"), std::string::npos) << log;
    // The service still answers.
    service.handle(kTestProtocol, "ratio", [](const QVariantList&) { return QVariant(0.5); });
    // Handling "ratio" again replaces the earlier handler, even on a registered service. Its 0.5
    // is a double, which can be sent, where 0.5f was a float.
    EXPECT_EQ(peer.call("ratio", {}, 5s).value, QVariant(0.5));
}

TEST(IpcCalls, AOneWayCallReachesItsHandlerWithoutTheCallerWaiting) {
    ipc::Service caller("TestCallerServer");
    QString pinged;
    caller.handle(kTestProtocol, "pinged:", [&](const QVariantList& args) { pinged = args[0].toString(); });
    ASSERT_TRUE(caller.registerName());
    PeerProcess peer("TestPeerServer");
    ASSERT_EQ(peer.status(), "registered");

    QElapsedTimer timer;
    timer.start();
    // The peer's handler takes a second before it calls back.
    ASSERT_TRUE(ipc::Peer("TestPeerServer", kTestProtocol).send("ping:", {QStringLiteral("TestCallerServer")}));
    // Half the second that the peer's handler takes, so a send that waited for it would go over.
    EXPECT_LT(timer.elapsed(), 500);
    EXPECT_TRUE(pinged.isEmpty());
    EXPECT_TRUE(orvik::testing::waitUntil([&] { return !pinged.isEmpty(); }));
    EXPECT_EQ(pinged, "pong");
}

// Programs that call each other back, more of them than the machine has cores: every call returns within
// its time-out with the right answer. Each program's watchdog ends it when a call outlives its time-out
// (a wait that missed its reply never returns to say so).

// A call made inside another call's wait (here a timer's) does not wait: it is sent, and says so at once;
// with as many asks waiting on the peer as it takes, it is refused like a further ask.
TEST(IpcCalls, ACallInsideAnotherCallsWaitIsSentWithoutWaiting) {
    PeerProcess peer("TestPeerServer");
    ASSERT_EQ(peer.status(), "registered");
    const ipc::Peer server("TestPeerServer", kTestProtocol);
    // Each row gives the asks already in flight, the kind the inner call reports, and how many of
    // the two answerAfter: calls reach the peer. With no asks both do, the inner one unwaited; at
    // the limit only the outer one does.
    const struct {
        int asksWaiting;
        ipc::ReplyKind kind;
        int reachedPeer;
    } cases[] = {{0, ipc::ReplyKind::notWaited, 2}, {ipc::kMaxAsksInFlight, ipc::ReplyKind::failed, 1}};
    int reachedBefore = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asksWaiting);
        int asked = 0;
        // Delays from 400 ms up outlast the outer call's 200 ms, so the asks are still in flight
        // when the inner call is made.
        for (int i = 0; i < c.asksWaiting; ++i)
            server.ask("answerAfter:", {400 + i}, 5s, nullptr, [&](const ipc::Reply&) { ++asked; });
        ipc::Reply inside;
        qint64 insideMs = -1;
        // A zero timer fires only once events are processed, which first happens inside the wait
        // of the outer call below.
        QTimer::singleShot(0, [&] {
            QElapsedTimer clock;
            clock.start();
            inside = server.call("answerAfter:", {100}, 5s);
            insideMs = clock.elapsed();
        });
        // This call succeeds even with the asks at their limit; only the call made inside its wait
        // is refused.
        ASSERT_TRUE(server.call("answerAfter:", {200}, 5s));
        EXPECT_EQ(inside.kind, c.kind) << inside.error.toStdString();
        EXPECT_LT(insideMs, 500);
        // The callbacks write to this round's local counter, so they must all have run before the
        // round ends.
        ASSERT_TRUE(orvik::testing::waitUntil([&] { return asked == c.asksWaiting; }));
        const int reached = server.call("delayedCalls", {}, 5s).value.toInt();
        // The peer's count runs on across rounds, so the previous total is subtracted. The first
        // round adds 0 + 2, the second kMaxAsksInFlight + 1.
        EXPECT_EQ(reached - reachedBefore, c.asksWaiting + c.reachedPeer);
        reachedBefore = reached;
    }
}
