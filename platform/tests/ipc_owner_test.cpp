#include "platform/ipc/names.h"
#include "platform/ipc/notifications.h"
#include "platform/ipc/peer.h"
#include "platform/tests/ipc_peer_process.h"
#include "platform/tests/support/private_bus.h"

#include <gtest/gtest.h>
#include <QDBusConnection>

#include <unistd.h>
#include <memory>

using namespace orvik;
using orvik::testing::kTestProtocol;
using orvik::testing::PeerProcess;

ORVIK_USE_PRIVATE_BUS();

TEST(IpcOwner, ABoundPeerStaysWithTheProgramThatOwnedTheName) {
    EXPECT_FALSE(ipc::Peer::boundToOwner("OwnerTestServer", kTestProtocol));
    auto first = std::make_unique<PeerProcess>("OwnerTestServer");
    ASSERT_EQ(first->status(), "registered");
    auto bound = ipc::Peer::boundToOwner("OwnerTestServer", kTestProtocol);
    ASSERT_TRUE(bound);
    EXPECT_TRUE(bound->isValid());
    const auto firstProcess = ipc::processOf(bound->owner());
    ASSERT_TRUE(firstProcess);
    EXPECT_NE(*firstProcess, static_cast<std::uint32_t>(::getpid()));

    // Its notifications name their sender: a connection of the owner's program.
    std::vector<ipc::Notification> posted;
    auto observer = ipc::observe("OwnerTestPost", [&](const ipc::Notification& n) { posted.push_back(n); });
    ASSERT_TRUE(bound->call("post:object:", {QStringLiteral("OwnerTestPost"), QString()}));
    ASSERT_TRUE(ipc::post("OwnerTestPost"));
    ASSERT_TRUE(orvik::testing::waitUntil([&] { return posted.size() == 2; }));
    EXPECT_EQ(ipc::processOf(posted[0].sender), firstProcess);
    EXPECT_EQ(ipc::processOf(posted[1].sender), static_cast<std::uint32_t>(::getpid()));

    // The owner leaving is seen once; a new owner of the name is not the bound peer.
    int left = 0;
    auto watch = ipc::watchOwner(*bound, [&] { ++left; });
    first.reset();
    ASSERT_TRUE(orvik::testing::waitUntil([&] { return left == 1; }));
    EXPECT_FALSE(bound->isValid());
    PeerProcess second("OwnerTestServer");
    ASSERT_EQ(second.status(), "registered");
    EXPECT_FALSE(bound->isValid());
    EXPECT_FALSE(bound->call("post:object:", {QStringLiteral("OwnerTestPost"), QString()}));
    EXPECT_TRUE(
        ipc::Peer("OwnerTestServer", kTestProtocol).call("post:object:", {QStringLiteral("OwnerTestPost"), QString()}));
    EXPECT_EQ(left, 1);
}

// The usual watcher drops its watch when the owner leaves, from inside the bus watcher's signal, which
// goes on with a second signal for the same change.
TEST(IpcOwner, AWatchMayBeDroppedWhenItsOwnerLeaves) {
    auto owner = std::make_unique<PeerProcess>("OwnerTestDropped");
    ASSERT_EQ(owner->status(), "registered");
    auto bound = ipc::Peer::boundToOwner("OwnerTestDropped", kTestProtocol);
    ASSERT_TRUE(bound);
    std::unique_ptr<ipc::OwnerWatch> watch;
    int left = 0;
    watch = ipc::watchOwner(*bound, [&] {
        ++left;
        watch.reset();
    });
    owner.reset();
    ASSERT_TRUE(orvik::testing::waitUntil([&] { return left == 1; }));
    EXPECT_EQ(watch, nullptr);
    // The rest of the change's signals and the watcher's deferred end run here.
    orvik::testing::waitUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(left, 1);
}

// A program ending gives up its name, then takes down its object: a call that reaches it in between finds
// no object. Only while the answering program still owns the name is that a missing method.
TEST(IpcOwner, ACallThatFindsNoObjectAfterTheNameWasGivenUpFindsThePeerGone) {
    for (const bool nameGivenUp : {false, true}) {
        SCOPED_TRACE(nameGivenUp ? "name given up" : "name kept");
        const QString connectionName = QStringLiteral("owner-test-leaving-%1").arg(nameGivenUp);
        {
            auto leaving = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
            ASSERT_TRUE(leaving.registerService(ipc::busName("OwnerTestLeaving")));
            const auto bound = ipc::Peer::boundToOwner("OwnerTestLeaving", kTestProtocol);
            ASSERT_TRUE(bound);
            if (nameGivenUp) {
                ASSERT_TRUE(leaving.unregisterService(ipc::busName("OwnerTestLeaving")));
            }
            const auto reply = bound->call("post:object:", {QStringLiteral("OwnerTestLeavingPost"), QString()});
            EXPECT_FALSE(reply.answered);
            EXPECT_EQ(reply.kind, nameGivenUp ? ipc::ReplyKind::noSuchService : ipc::ReplyKind::noSuchMethod);
            leaving.unregisterService(ipc::busName("OwnerTestLeaving"));
        }
        QDBusConnection::disconnectFromBus(connectionName);
    }
}
