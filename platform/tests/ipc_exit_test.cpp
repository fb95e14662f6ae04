// A program that ends while it still owes a caller an answer (held by an object its application owns, as an
// ask in flight holds one) sends it as it exits, after the bus code's own statics are gone, and ends
// cleanly; the caller hears that no answer comes rather than waiting out its time-out.

#include "platform/ipc/peer.h"
#include "platform/tests/support/private_bus.h"

#include <gtest/gtest.h>
#include <QProcess>
#include <optional>

using namespace orvik;
using namespace std::chrono_literals;

ORVIK_USE_PRIVATE_BUS();

TEST(IpcExit, AProgramEndingWithAnAnswerOwedSendsItAndEndsCleanly) {
    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(ORVIK_IPC_EXIT_PEER), {QStringLiteral("ExitTestServer")});
    ASSERT_TRUE(program.waitForReadyRead(15000));
    ASSERT_EQ(program.readLine().trimmed(), "registered");

    const ipc::Peer peer(QStringLiteral("ExitTestServer"), QStringLiteral("ipc_test_protocol"));
    std::optional<ipc::Reply> owed;
    peer.ask(QStringLiteral("owe"), {}, 60s, nullptr, [&](const ipc::Reply& reply) { owed = reply; });
    ASSERT_TRUE(peer.send(QStringLiteral("quit")));

    ASSERT_TRUE(program.waitForFinished(15000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    ASSERT_TRUE(orvik::testing::waitUntil([&] { return owed.has_value(); }, 15s));
    EXPECT_FALSE(*owed);
    EXPECT_EQ(owed->kind, ipc::ReplyKind::failed) << owed->error.toStdString();
}
