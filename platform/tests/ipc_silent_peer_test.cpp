// A peer that lets calls time out: later calls to it fail at once until it speaks or its name passes to
// another program; identical asks share one call; asks in flight to one peer are bounded; a service
// answers later without holding its loop.

#include "platform/ipc/peer.h"
#include "platform/ipc/service.h"
#include "platform/tests/ipc_peer_process.h"
#include "platform/tests/support/private_bus.h"

#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

using namespace orvik;
using namespace std::chrono_literals;
using orvik::testing::kTestProtocol;
using orvik::testing::PeerProcess;

ORVIK_USE_PRIVATE_BUS();

namespace {

struct Timed {
    ipc::Reply reply;
    qint64 ms;
};

Timed timedCall(const ipc::Peer& peer, const QString& selector, const QVariantList& arguments,
                std::chrono::milliseconds timeout) {
    QElapsedTimer clock;
    clock.start();
    auto reply = peer.call(selector, arguments, timeout);
    return {reply, clock.elapsed()};
}

}  // namespace

TEST(IpcSilentPeer, ATimedOutPeerFailsAtOnceUntilItSpeaksOrItsNameMoves) {
    auto process = std::make_unique<PeerProcess>("TestSilentServer");
    ASSERT_EQ(process->status(), "registered");
    const ipc::Peer peer("TestSilentServer", kTestProtocol);

    const auto first = timedCall(peer, "answerAfter:", {1500}, 300ms);
    EXPECT_EQ(first.reply.kind, ipc::ReplyKind::timedOut);
    const auto fast = timedCall(peer, "echo:", {QStringLiteral("x")}, 5s);
    EXPECT_EQ(fast.reply.kind, ipc::ReplyKind::timedOut);
    EXPECT_LT(fast.ms, 200) << "a silent peer was waited on again";

    // Its late answer ends the silence.
    orvik::testing::waitUntil([] { return false; }, 1800ms);
    EXPECT_TRUE(timedCall(peer, "echo:", {QStringLiteral("x")}, 5s).reply.answered);

    // Silent again; a new program under the name is not.
    EXPECT_EQ(timedCall(peer, "answerAfter:", {5000}, 300ms).reply.kind, ipc::ReplyKind::timedOut);
    EXPECT_EQ(timedCall(peer, "echo:", {QStringLiteral("x")}, 5s).reply.kind, ipc::ReplyKind::timedOut);
    process.reset();
    process = std::make_unique<PeerProcess>("TestSilentServer");
    ASSERT_EQ(process->status(), "registered");
    EXPECT_TRUE(timedCall(peer, "echo:", {QStringLiteral("x")}, 5s).reply.answered);
}

TEST(IpcSilentPeer, AsksShareIdenticalCallsAndAreBoundedPerPeer) {
    PeerProcess process("TestBusyServer");
    ASSERT_EQ(process.status(), "registered");
    const ipc::Peer peer("TestBusyServer", kTestProtocol);

    struct Case {
        const char* what;
        int asks;
        bool identical;
        int reachedPeer;
        int answered;
    };
    const Case cases[] = {
        {"identical asks share one call", 5, true, 1, 5},
        {"different asks beyond the bound fail at once", ipc::kMaxAsksInFlight + 8, false, ipc::kMaxAsksInFlight,
         ipc::kMaxAsksInFlight},
    };
    int reachedBefore = 0;
    for (const auto& c : cases) {
        int answered = 0, failed = 0;
        for (int i = 0; i < c.asks; ++i) {
            peer.ask("answerAfter:", {c.identical ? 300 : 300 + i}, 5s, nullptr,
                     [&](const ipc::Reply& reply) { ++(reply ? answered : failed); });
        }
        ASSERT_TRUE(orvik::testing::waitUntil([&] { return answered + failed == c.asks; }, 10s)) << c.what;
        EXPECT_EQ(answered, c.answered) << c.what;
        const int reached = peer.call("delayedCalls", {}, 5s).value.toInt();
        EXPECT_EQ(reached - reachedBefore, c.reachedPeer) << c.what;
        reachedBefore = reached;
    }
}

TEST(IpcSilentPeer, AServiceAnswersLaterAndServesOtherCallsMeanwhile) {
    ipc::Service service("TestLaterServer");
    std::vector<ipc::Responder> held;
    service.handleLater(kTestProtocol, "hold",
                        [&](const QVariantList&, ipc::Responder reply) { held.push_back(reply); });
    service.handle(kTestProtocol, "quick", [](const QVariantList&) { return QVariant(1); });
    ASSERT_TRUE(service.registerName());
    const ipc::Peer peer("TestLaterServer", kTestProtocol);

    std::vector<ipc::Reply> replies;
    for (int i = 0; i < 3; ++i)
        peer.ask("hold", {}, 5s, nullptr, [&](const ipc::Reply& reply) { replies.push_back(reply); });
    ASSERT_TRUE(orvik::testing::waitUntil([&] { return held.size() == 1; }));
    // The three identical asks share one call; the service answers another caller meanwhile.
    EXPECT_TRUE(peer.call("quick", {}, 5s).answered);
    held.front().answer(QStringLiteral("done"));
    held.front().answer(QStringLiteral("twice"));  // ignored
    ASSERT_TRUE(orvik::testing::waitUntil([&] { return replies.size() == 3; }));
    for (const auto& reply : replies)
        EXPECT_EQ(reply.value.toString(), "done");

    // A responder dropped without an answer answers an error, never silence.
    peer.ask("hold", {}, 5s, nullptr, [&](const ipc::Reply& reply) { replies.push_back(reply); });
    ASSERT_TRUE(orvik::testing::waitUntil([&] { return held.size() == 2; }));
    held.clear();
    ASSERT_TRUE(orvik::testing::waitUntil([&] { return replies.size() == 4; }));
    EXPECT_EQ(replies.back().kind, ipc::ReplyKind::failed);
}

TEST(IpcSilentPeer, AnAskAfterAnotherMessageToThePeerIsSentAgain) {
    // Only asks with nothing sent between them share a call: an add, a removal by call() and the same add
    // again must all reach the peer, in that order.
    ipc::Service service("TestOrderServer");
    std::vector<ipc::Responder> held;
    std::vector<QString> heard;
    service.handleLater(kTestProtocol, "hold:", [&](const QVariantList& arguments, ipc::Responder reply) {
        heard.push_back(arguments.value(0).toString());
        held.push_back(reply);
    });
    service.handle(kTestProtocol, "quick:", [&](const QVariantList& arguments) {
        heard.push_back(arguments.value(0).toString());
        return QVariant(1);
    });
    ASSERT_TRUE(service.registerName());
    const ipc::Peer peer("TestOrderServer", kTestProtocol);

    const std::vector<std::pair<const char*, std::function<void()>>> between = {
        {"call", [&] { EXPECT_TRUE(peer.call("quick:", {QStringLiteral("removed")}, 5s).answered); }},
        {"send", [&] { EXPECT_TRUE(peer.send("quick:", {QStringLiteral("removed")})); }},
    };
    for (const auto& [how, sendBetween] : between) {
        SCOPED_TRACE(how);
        heard.clear();
        int replies = 0;
        peer.ask("hold:", {QStringLiteral("added")}, 5s, nullptr, [&](const ipc::Reply&) { ++replies; });
        ASSERT_TRUE(orvik::testing::waitUntil([&] { return held.size() == 1; }));
        sendBetween();
        peer.ask("hold:", {QStringLiteral("added")}, 5s, nullptr, [&](const ipc::Reply&) { ++replies; });
        ASSERT_TRUE(orvik::testing::waitUntil([&] { return held.size() == 2; }))
            << "the second ask was folded into the first";
        EXPECT_EQ(heard, (std::vector<QString>{"added", "removed", "added"}));
        for (auto& reply : held)
            reply.answer(QStringLiteral("done"));
        held.clear();
        ASSERT_TRUE(orvik::testing::waitUntil([&] { return replies == 2; }));
    }
}

TEST(IpcSilentPeer, APeerThatCallsUsOrWaitsOnUsIsNotSilent) {
    PeerProcess process("TestCallingServer");
    ASSERT_EQ(process.status(), "registered");
    const ipc::Peer peer("TestCallingServer", kTestProtocol);
    ipc::Service service("TestCalledServer");
    std::vector<ipc::Responder> held;
    bool holding = false;
    service.handleLater(kTestProtocol, "pinged:", [&](const QVariantList&, ipc::Responder reply) {
        if (holding)
            held.push_back(reply);
        else
            reply.answer();
    });
    ASSERT_TRUE(service.registerName());
    // The peer takes a second, then calls us back from its own connection, not the one it answers on.
    const auto pingedBack = [&] {
        ASSERT_TRUE(peer.send("ping:", {service.name()}));
        ASSERT_TRUE(orvik::testing::waitUntil([&] { return !holding || held.size() == 1; }));
    };

    // Silent after a time-out, until its program calls us, long before its late answer.
    EXPECT_EQ(timedCall(peer, "answerAfter:", {5000}, 300ms).reply.kind, ipc::ReplyKind::timedOut);
    EXPECT_EQ(timedCall(peer, "echo:", {QStringLiteral("x")}, 5s).reply.kind, ipc::ReplyKind::timedOut);
    pingedBack();
    ASSERT_TRUE(orvik::testing::waitUntil([&] { return peer.call("echo:", {QStringLiteral("x")}, 5s).answered; }, 3s))
        << "a program that called us stayed silent";

    // Late while it waits for our answer: it waits on us, and is not silent.
    holding = true;
    pingedBack();
    EXPECT_EQ(timedCall(peer, "answerAfter:", {2000}, 300ms).reply.kind, ipc::ReplyKind::timedOut);
    const auto next = timedCall(peer, "echo:", {QStringLiteral("x")}, 5s);
    EXPECT_TRUE(next.reply.answered) << next.reply.error.toStdString();
    held.front().answer();
}
