// DeviceHub with a connector that owns its name but never answers, while the user interfaces keep
// calling: each forwarded command ends at its own time-out (never after the others), calls beyond the
// peer's bound and after its silence was seen fail at once, and a cheap call is answered throughout.

#include "hub_fixture.h"

#include "QXServiceProtocols.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>

namespace {

constexpr auto kCheapCallTimeout = 10s;

}  // namespace

class SilentConnectorTest : public HubTest {};

TEST_F(SilentConnectorTest, ForwardedCommandsEndAtTheirTimeOutAndCheapCallsStayQuick) {
    const auto& app = QXServiceProtocols::applicationDelegate();
    const orvik::ipc::Peer hubPeer(QStringLiteral("OrvikDeviceService"), app.name);
    std::printf("%10s %10s %14s %18s\n", "commands", "answered", "last end (ms)", "worst cheap (ms)");
    for (const int commands : {1, 10, 128}) {
        startMisbehavingPeer(QString::fromLatin1(QXServiceProtocols::kConnectorNames[0]), "silent");
        auto hub = startHub();
        QElapsedTimer clock;
        clock.start();
        int answered = 0, ended = 0;
        qint64 lastEnd = 0;
        for (int i = 0; i < commands; ++i) {
            // Each to a device of its own, so no two are the same request.
            hubPeer.ask("getSearchList:locationId:", {QStringLiteral("QX0D40"), qint64(0x1000 + i)}, 60s, nullptr,
                        [&](const orvik::ipc::Reply& reply) {
                            answered += reply.answered ? 1 : 0;
                            ++ended;
                            lastEnd = clock.elapsed();
                        });
        }
        qint64 worstCheap = 0;
        while (ended < commands && clock.elapsed() < 20000) {
            QElapsedTimer cheap;
            cheap.start();
            const auto reply = hubPeer.call("getSoftphoneInfoFromAppService", {}, kCheapCallTimeout);
            worstCheap = std::max(worstCheap, cheap.elapsed());
            EXPECT_TRUE(reply.answered) << reply.error.toStdString();
            settle(20ms);
        }
        std::printf("%10d %10d %14lld %18lld\n", commands, answered, static_cast<long long>(lastEnd),
                    static_cast<long long>(worstCheap));
        // Beyond the bound of calls waiting on one peer (here DeviceHub), the rest fail at once.
        EXPECT_EQ(ended, commands);
        EXPECT_EQ(answered, std::min(commands, orvik::ipc::kMaxAsksInFlight));
        // The hub's time-out is 1.5 s; a nested wait made the last one end after the sum of them all.
        EXPECT_LT(lastEnd, 6000) << commands;
        EXPECT_LT(worstCheap, 2000) << commands;
        // Known silent now: a new command fails at once instead of waiting again.
        QElapsedTimer again;
        again.start();
        EXPECT_TRUE(hubPeer.call("getSearchList:locationId:", {QStringLiteral("QX0D40"), qint64(1)}, 10s).answered);
        EXPECT_LT(again.elapsed(), 1000) << commands;
        hub.reset();
        stopMisbehavingPeers();
    }
}
