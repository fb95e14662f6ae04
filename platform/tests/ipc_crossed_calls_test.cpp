// Programs that call each other at the same moment, each from a timer, each waiting for its call, and whose
// handlers call the caller back and wait too: no two of them wait on each other until the time-out, and
// none is silent to the other afterwards.

#include "platform/ipc/peer.h"
#include "platform/tests/ipc_peer_process.h"
#include "platform/tests/support/private_bus.h"

#include <gtest/gtest.h>
#include <QDeadlineTimer>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace orvik;
using namespace std::chrono_literals;
using orvik::testing::kTestProtocol;
using orvik::testing::PeerProcess;

ORVIK_USE_PRIVATE_BUS();

TEST(IpcCrossedCalls, ProgramsCallingEachOtherAtOnceAllAnswerWithoutWaitingOutTheTimeOut) {
    constexpr int kRounds = 1000;
    // Far below the 25 s time-out a crossing used to wait out, and far above a loaded machine's slowest
    // round trip; the real figures are printed.
    constexpr qint64 kBoundMs = 5000;
    for (const int programs : {2, 3}) {
        SCOPED_TRACE(programs == 2 ? "a pair" : "a ring of three");
        std::vector<std::unique_ptr<PeerProcess>> processes;
        auto name = [&](int i) { return QStringLiteral("TestCrossing%1Of%2").arg(i).arg(programs); };
        for (int i = 0; i < programs; ++i) {
            processes.push_back(std::make_unique<PeerProcess>(name(i)));
            ASSERT_EQ(processes.back()->status(), "registered");
        }
        // Each program calls the next one round the ring, which calls it back from inside the handler.
        for (int i = 0; i < programs; ++i)
            ASSERT_TRUE(ipc::Peer(name(i), kTestProtocol).send("cross:rounds:", {name((i + 1) % programs), kRounds}));
        QDeadlineTimer deadline(240s);
        for (int i = 0; i < programs; ++i)
            EXPECT_EQ(processes[i]->nextLine(static_cast<int>(deadline.remainingTime())).toStdString(),
                      "crossed " + std::to_string(kRounds))
                << "program " << i;

        for (int i = 0; i < programs; ++i) {
            SCOPED_TRACE("program " + std::to_string(i));
            // Calls sent without waiting are answered later: every round reaches the partner's handler.
            QVariantMap crossing;
            auto total = [](const QVariantMap& byKind) {
                int sum = 0;
                for (const auto& count : byKind)
                    sum += count.toInt();
                return sum;
            };
            orvik::testing::waitUntil([&] {
                crossing = ipc::Peer(name(i), kTestProtocol).call("crossing", {}, 10s).value.toMap();
                return total(crossing.value("callsBack").toMap()) == kRounds;
            });
            const auto calls = crossing.value("calls").toMap();
            const auto callsBack = crossing.value("callsBack").toMap();
            EXPECT_EQ(total(calls), kRounds);
            EXPECT_EQ(total(callsBack), kRounds);
            // Each call is answered, or, made inside a wait of its own program, sent without being waited
            // for: none timed out, none was refused as silent.
            for (const auto& byKind : {calls, callsBack})
                for (auto it = byKind.cbegin(); it != byKind.cend(); ++it)
                    EXPECT_TRUE(it.key() == "answered" || it.key() == "not waited for") << it.key().toStdString();
            EXPECT_GT(calls.value("answered").toInt(), 0);
            EXPECT_LT(crossing.value("slowestCall").toLongLong(), kBoundMs);
            EXPECT_LT(crossing.value("slowestCallBack").toLongLong(), kBoundMs);
            // Nobody is left silent: the partner answers a call that waits.
            EXPECT_EQ(crossing.value("afterwards").toString().toStdString(), "answered");
            std::printf(
                "%d programs, program %d: slowest call %lld ms (%d over 1 s), %d answered, %d not waited "
                "for; slowest call back %lld ms, %d answered, %d not waited for\n",
                programs, i, crossing.value("slowestCall").toLongLong(), crossing.value("callsOverOneSecond").toInt(),
                calls.value("answered").toInt(), calls.value("not waited for").toInt(),
                crossing.value("slowestCallBack").toLongLong(), callsBack.value("answered").toInt(),
                callsBack.value("not waited for").toInt());
        }
    }
}
