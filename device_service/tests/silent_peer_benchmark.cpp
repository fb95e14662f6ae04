// What a cheap DeviceHub call costs while 10 forwarded commands wait on a connector that owns its name
// but never answers, against the same call when all is quiet. Run in Release:
//     build-release/device_service/tests/device_service_silent_peer_benchmark --benchmark_repetitions=5
// The program keeps to a scratch home and a private bus of its own.

#include "DeviceHub.h"
#include "QXPreferenceFile.h"
#include "QXServiceProtocols.h"

#include "platform/plist/plist.h"
#include "platform/tests/support/private_bus.h"
#include "platform/tests/support/temp_dir.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <memory>

using namespace std::chrono_literals;

namespace {

struct World {
    orvik::testing::TempDir home;
    std::unique_ptr<orvik::testing::PrivateBus> bus;
    int argc = 1;
    char name[16] = "benchmark";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QCoreApplication> application;

    World() {
        for (const auto& [variable, folder] : {std::pair{"HOME", ""},
                                               {"XDG_CONFIG_HOME", "config"},
                                               {"XDG_DATA_HOME", "data"},
                                               {"XDG_RUNTIME_DIR", "runtime"},
                                               {"ORVIK_SYSCONF_DIR", "etc"}}) {
            std::filesystem::create_directories(home / folder);
            ::setenv(variable, (home / folder).c_str(), 1);
        }
        bus = std::make_unique<orvik::testing::PrivateBus>();
        application = std::make_unique<QCoreApplication>(argc, argv);
        std::filesystem::create_directories(QXPreferenceFile::templateFile().parent_path());
        orvik::plist::writeFile(QXPreferenceFile::templateFile(),
                                orvik::plist::Value(orvik::plist::Dictionary{{"pListVersion", "1.0"}}));
    }
};

World& world() {
    static World instance;
    return instance;
}

std::unique_ptr<DeviceHub> startHub() {
    DeviceHub::Options options;
    options.removeStaleSystemVObjects = false;
    options.launchMenu = [] { return true; };
    options.stopMenu = [] {};
    options.menuIsRunning = [] { return false; };
    options.watchUsb = false;
    options.analyticsProductId = QStringLiteral("6D1E0C4B9A2F47E38B5D0A1C2E3F4B5A");
    auto hub = std::make_unique<DeviceHub>(options);
    if (!hub->start())
        return nullptr;
    return hub;
}

void cheapCalls(benchmark::State& state, bool silentConnector) {
    world();
    std::unique_ptr<QProcess> peer;
    if (silentConnector) {
        peer = std::make_unique<QProcess>();
        peer->start(QStringLiteral(ORVIK_SCRIPTED_PEER),
                    {QString::fromLatin1(QXServiceProtocols::kConnectorNames[0]), QStringLiteral("silent")});
        if (!peer->waitForReadyRead(10000)) {
            state.SkipWithError("the silent connector did not start");
            return;
        }
    }
    auto hub = startHub();
    if (!hub) {
        state.SkipWithError("DeviceHub did not start");
        return;
    }
    const auto& app = QXServiceProtocols::applicationDelegate();
    const orvik::ipc::Peer hubPeer(QStringLiteral("OrvikDeviceService"), app.name);
    // Shared with the replies, which may come after this run.
    auto waiting = std::make_shared<int>(0);
    if (silentConnector) {
        // Ten commands to ten devices, each waiting its 25 s on the silent connector while we measure.
        for (int i = 0; i < 10; ++i) {
            ++*waiting;
            hubPeer.ask("getSearchList:locationId:", {QStringLiteral("QX0D40"), qint64(0x1000 + i)}, 60s, nullptr,
                        [waiting](const orvik::ipc::Reply&) { --*waiting; });
        }
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 300)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    qint64 worstNs = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const auto reply = hubPeer.call("getSoftphoneInfoFromAppService", {}, 10s);
        worstNs = std::max(worstNs, clock.nsecsElapsed());
        if (!reply)
            state.SkipWithError("the cheap call got no answer");
    }
    state.counters["worst_ms"] = double(worstNs) / 1e6;
    if (silentConnector && *waiting != 10)
        state.SkipWithError("the forwarded commands ended during the measurement");
    hub.reset();
    if (peer) {
        peer->kill();
        peer->waitForFinished(5000);
    }
}

void CheapCallQuiet(benchmark::State& state) {
    cheapCalls(state, false);
}
void CheapCallWhileTenCommandsWaitOnASilentConnector(benchmark::State& state) {
    cheapCalls(state, true);
}

}  // namespace

// Wall-clock time: the calls mostly wait on the bus, so this thread's CPU time grows slowly, and measuring
// until it reached two seconds could take longer than the 25 s the forwarded commands wait on a busy machine.
BENCHMARK(CheapCallQuiet)->MinTime(2.0)->UseRealTime();
BENCHMARK(CheapCallWhileTenCommandsWaitOnASilentConnector)->MinTime(2.0)->UseRealTime();
