#include "platform/ipc/notifications.h"
#include "platform/ipc/peer.h"
#include "platform/tests/ipc_peer_process.h"
#include "platform/tests/support/private_bus.h"

#include <gtest/gtest.h>
#include <QStringList>
#include <QTimer>
#include <chrono>

using namespace orvik;
using namespace std::chrono_literals;
using orvik::testing::kTestProtocol;
using orvik::testing::PeerProcess;

ORVIK_USE_PRIVATE_BUS();

TEST(IpcNotifications, AnObserverGetsOnlyTheNameItObserves) {
    std::vector<ipc::Notification> updates;
    QStringList dataChanges;
    auto updateObserver = ipc::observe("c_QXUpdateUI!", [&](const ipc::Notification& n) { updates.push_back(n); });
    auto dataObserver = ipc::observe("DeviceDataChanged", [&](const ipc::Notification& n) { dataChanges << n.name; });
    PeerProcess peer("TestPeerServer");
    ASSERT_EQ(peer.status(), "registered");

    // From another program...
    ASSERT_TRUE(
        ipc::Peer("TestPeerServer", kTestProtocol).call("post:object:", {QStringLiteral("c_QXUpdateUI!"), QString()}));
    ASSERT_TRUE(orvik::testing::waitUntil([&] { return !updates.empty(); }));
    EXPECT_EQ(updates[0].name, "c_QXUpdateUI!");
    EXPECT_EQ(updates[0].object, "");
    EXPECT_EQ(updates[0].userInfo, (QVariantMap{{"poster", "peer"}}));

    // ...and from this one, which reaches its own observers too. Had the first notification gone to the
    // other observer, it would have arrived before this one.
    ASSERT_TRUE(ipc::post("DeviceDataChanged", "2", {{"count", 1}}));
    ASSERT_TRUE(orvik::testing::waitUntil([&] { return !dataChanges.isEmpty(); }));
    EXPECT_EQ(dataChanges, QStringList{"DeviceDataChanged"});
    EXPECT_EQ(updates.size(), 1u);

    // No longer observed once the observer is gone.
    updateObserver.reset();
    ASSERT_TRUE(ipc::post("c_QXUpdateUI!"));
    ASSERT_TRUE(ipc::post("DeviceDataChanged"));
    ASSERT_TRUE(orvik::testing::waitUntil([&] { return dataChanges.size() == 2; }));
    EXPECT_EQ(updates.size(), 1u);
}

// A notification that arrives while a call waits reaches its observer once the wait is over, in order, so
// that the observer's own call waits for its answer rather than being sent unwaited from inside the wait.
TEST(IpcNotifications, ANotificationArrivingDuringACallIsObservedAfterItsWait) {
    PeerProcess peer("TestPeerServer");
    ASSERT_EQ(peer.status(), "registered");
    const ipc::Peer server("TestPeerServer", kTestProtocol);
    QStringList observed;
    bool observedInsideAWait = false;
    auto observer = ipc::observe("Announced", [&](const ipc::Notification& n) {
        observedInsideAWait |= ipc::callWaiting();
        const auto reply = server.call("echo:", {n.object}, 5s);
        observed << (reply ? reply.value.toString() : QString::fromLatin1(ipc::describe(reply.kind)));
    });
    QTimer::singleShot(0, [] {
        ipc::post("Announced", "first");
        ipc::post("Announced", "second");
    });
    ASSERT_TRUE(server.call("answerAfter:", {500}, 5s));
    ASSERT_TRUE(orvik::testing::waitUntil([&] { return observed.size() == 2; }));
    EXPECT_FALSE(observedInsideAWait);
    EXPECT_EQ(observed, (QStringList{"first", "second"}));
    // Nothing is held back once no call waits, and a later wait holds back again.
    ASSERT_TRUE(ipc::post("Announced", "third"));
    ASSERT_TRUE(orvik::testing::waitUntil([&] { return observed.size() == 3; }));
    QTimer::singleShot(0, [] { ipc::post("Announced", "fourth"); });
    ASSERT_TRUE(server.call("answerAfter:", {300}, 5s));
    ASSERT_TRUE(orvik::testing::waitUntil([&] { return observed.size() == 4; }));
    EXPECT_FALSE(observedInsideAWait);
    EXPECT_EQ(observed, (QStringList{"first", "second", "third", "fourth"}));
}
