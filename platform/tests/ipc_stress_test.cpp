// Many programs calling each other back under load: no synchronous call may outlive its time-out.
// It runs alone (its own CTest program, serial) because it is the load: other tests beside it would only
// make its watchdog measure them.
#include "platform/ipc/peer.h"
#include "platform/tests/ipc_peer_process.h"
#include "platform/tests/support/private_bus.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace orvik;
using orvik::testing::kTestProtocol;
using orvik::testing::PeerProcess;

ORVIK_USE_PRIVATE_BUS();

TEST(IpcCalls, NestedCallsUnderLoadAllReturnInTime) {
    constexpr int kPrograms = 12;
    constexpr int kRounds = 2000;
    std::vector<std::unique_ptr<PeerProcess>> programs;
    for (int i = 0; i < kPrograms; ++i) {
        programs.push_back(std::make_unique<PeerProcess>(QStringLiteral("TestStressServer%1").arg(i)));
        ASSERT_EQ(programs.back()->status(), "registered");
    }
    // Each program calls the next one round the ring, which calls it back in the middle of the call.
    for (int i = 0; i < kPrograms; ++i)
        ASSERT_TRUE(
            ipc::Peer(QStringLiteral("TestStressServer%1").arg(i), kTestProtocol)
                .send("hammer:rounds:", {QStringLiteral("TestStressServer%1").arg((i + 1) % kPrograms), kRounds}));
    // Bounded inside the test's own time-out (that of a test run alone): a loaded machine stretches the
    // rounds, not a call.
    QDeadlineTimer deadline(std::chrono::seconds(840));
    for (int i = 0; i < kPrograms; ++i)
        EXPECT_EQ(programs[i]->nextLine(static_cast<int>(deadline.remainingTime())).toStdString(),
                  "hammered " + std::to_string(kRounds))
            << "program " << i;
}
