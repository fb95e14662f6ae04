// A headset button to Skype: the virtual headset's hook switch goes off-hook while Skype rings, and the
// time runs until the simulated Skype receives "SET CALL <n> STATUS INPROGRESS", with SkypeBridge's own
// pieces in between (the simulated HID backend, the device manager, the headset provider, the call
// manager, the Skype link) on a private bus. The counters split it at the hand-overs: the press to the
// main loop's dispatch of the report ("to_main_loop_us"), from there to Skype ("to_skype_us"). The bus
// hop alone, the same command's way from this thread to Skype, is BusHopAlone. The trace is on as
// SkypeBridge ships it ("trace_on" says so). Run it through cmake/own_runtime.sh, as scripts/benchmarks.sh
// does: it touches nothing of the user's, and the trace goes to the run's own home.

#include "QXHeadSetProvider.h"
#include "QXSkypeInterface.h"
#include "QXSoftPhoneCallManager.h"
#include "QXTrace.h"
#include "QXUtilities.h"
#include "c_QXDeviceLibraryTrace.h"
#include "hid_device_library/tests/support/shipped_configuration.h"

#include "platform/audio/default_devices.h"
#include "platform/bundle/bundle.h"
#include "platform/hid/backend.h"
#include "platform/hid/simulated/simulated_backend.h"
#include "platform/hid/simulated/virtual_headset.h"
#include "platform/ipc/session_bus.h"
#include "platform/main_loop/main_loop.h"
#include "platform/paths/paths.h"
#include "platform/skype/client.h"
#include "platform/skype/simulated/simulated_skype.h"
#include "platform/tests/support/private_bus.h"
#include "platform/tests/support/temp_dir.h"
#include "platform/usb_location/location_id.h"

#include <benchmark/benchmark.h>
#include <QCoreApplication>
#include <QDBusMessage>

#include <stdlib.h>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint16_t kHookSwitch = 0x20;

std::atomic<Clock::rep> heardAt{0};
std::atomic<Clock::rep> dispatchedAt{0};

// Everything of the run, made on first use and kept to the end of the process.
struct Bench {
    orvik::testing::PrivateBus bus;
    orvik::testing::TempDir desktop;
    std::unique_ptr<QCoreApplication> application;
    std::unique_ptr<orvik::skype::SimulatedSkype> skype;
    std::shared_ptr<orvik::hid::SimulatedBackend> backend = orvik::hid::SimulatedBackend::create();
    std::shared_ptr<orvik::hid::VirtualHeadset> headset;
    std::unique_ptr<QXHeadSetProvider> provider;
    std::unique_ptr<QXSkypeInterface> link;
    bool ready = false;
    bool traceOn = false;

    Bench() {
        static int argc = 1;
        static char name[] = "skype_button_benchmark";
        static char* argv[] = {name, nullptr};
        application = std::make_unique<QCoreApplication>(argc, argv);
        // The trace on, as SkypeBridge ships: its Info.plist's keys for the program's and the library's
        // trace, into this run's own home.
        const auto shipped = orvik::paths::bundle("SkypeBridge");
        QXTrace::configureFromInfo(orvik::Bundle(shipped).info());
        c_QXDeviceLibraryTrace::c_QXDeviceLibraryTrace_SetBundleFolder(shipped);
        traceOn = QXTrace::isTraceOn();
        // Skype installed, as the desktop knows it; starting it (the focus on off-hook) runs a no-op.
        std::filesystem::create_directories(desktop.path() / "applications");
        std::ofstream(desktop.path() / "applications" / "com.skype.skype.desktop")
            << "[Desktop Entry]\nType=Application\nName=Skype\nExec=/bin/true\n";
        ::setenv("XDG_DATA_HOME", desktop.path().c_str(), 1);
        QXUtilities::saveUserDefaultsValueWithKey(QStringLiteral("orvikpreferredSP"), QStringLiteral("Skype"));
        // The program's own bridge from the device callbacks to the Qt loop, timed at the dispatch.
        orvik::setMainLoopWakeHandler([] {
            QMetaObject::invokeMethod(
                qApp,
                [] {
                    dispatchedAt = Clock::now().time_since_epoch().count();
                    orvik::dispatchMainLoop();
                },
                Qt::QueuedConnection);
        });
        skype = std::make_unique<orvik::skype::SimulatedSkype>();
        skype->onCommand([](const QString& command) {
            if (command.contains(QLatin1String("STATUS INPROGRESS")) || command == QLatin1String("GET USERSTATUS"))
                heardAt = Clock::now().time_since_epoch().count();
        });

        orvik::hid::VirtualHeadsetConfig config;
        config.properties.productId = 0x0A10;
        config.productTypeId = 0x0A10;
        config.properties.product = "Orvik Solenne 20";
        const std::array<std::uint8_t, 1> ports{2};
        config.properties.locationId = orvik::usb::locationId(1, ports);
        headset = orvik::hid::VirtualHeadset::create(config);
        headset->setParameter(0x02, 0x10, {'B', 'E', 'N', 'C', 'H', 0});
        orvik::hid::setDefaultBackend(backend);
        orvik::audio::setNameSource([](orvik::audio::Direction) { return std::optional<QString>("Orvik Solenne 20"); });
        backend->plug(headset);

        const auto settings = desktop.path() / "DeviceSettings.xml";
        provider = std::make_unique<QXHeadSetProvider>(
            QByteArray::fromStdString(orvik::testing::shippedConfiguration()), settings.string());
        link = std::make_unique<QXSkypeInterface>();
        link->setDriverDelegate(provider.get());
        link->connectToSkype();
        ready = until([&] {
            return QXSoftPhoneCallManager::getSharedInstance()->isSoftphoneAvailable() && provider->selectedHeadset();
        });
    }

    template <class Condition>
    static bool until(Condition condition, std::chrono::seconds limit = std::chrono::seconds(10)) {
        const auto end = Clock::now() + limit;
        while (!condition()) {
            if (Clock::now() > end)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        return true;
    }

    static int callState(int id) {
        for (const auto* call : QXSoftPhoneCallManager::getSharedInstance()->allCalls())
            if (call->Id() == id)
                return call->state();
        return -1;
    }
};

Bench& bench() {
    static Bench made;
    return made;
}

double microseconds(Clock::rep from, Clock::rep to) {
    return std::chrono::duration<double, std::micro>(Clock::duration(to - from)).count();
}

void HookSwitchToSkype(benchmark::State& state) {
    auto& b = bench();
    if (!b.ready) {
        state.SkipWithError("Skype or the headset did not come up");
        return;
    }
    double toMainLoop = 0, toSkype = 0;
    for (auto _ : state) {
        const int call = b.skype->ring(QStringLiteral("echo123"));
        if (!Bench::until([&] { return Bench::callState(call) >= 0 && b.headset->outputOn(0x0B, 0x9E); })) {
            state.SkipWithError("the call never rang on the headset");
            return;
        }
        heardAt = 0;
        dispatchedAt = 0;
        const auto pressed = Clock::now().time_since_epoch().count();
        b.headset->setButton(kHookSwitch, true);
        if (!Bench::until([&] { return heardAt.load() != 0; })) {
            state.SkipWithError("Skype never heard the answer");
            return;
        }
        state.SetIterationTime(microseconds(pressed, heardAt) / 1e6);
        toMainLoop += microseconds(pressed, dispatchedAt);
        toSkype += microseconds(dispatchedAt, heardAt);
        // Hung up by the far end and the hook back on, outside the time.
        state.PauseTiming();
        b.skype->setCallStatus(call, QStringLiteral("FINISHED"));
        Bench::until([&] { return Bench::callState(call) < 0; });
        b.headset->setButton(kHookSwitch, false);
        Bench::until([] { return false; }, std::chrono::seconds(0));
        state.ResumeTiming();
    }
    state.counters["trace_on"] = b.traceOn ? 1 : 0;
    state.counters["to_main_loop_us"] = benchmark::Counter(toMainLoop / state.iterations());
    state.counters["to_skype_us"] = benchmark::Counter(toSkype / state.iterations());
}

// The same command's way alone: from the main thread over the bus to the simulated Skype, as the link
// sends it (a blocking call on a connection of its own).
void BusHopAlone(benchmark::State& state) {
    auto& b = bench();
    if (!b.ready) {
        state.SkipWithError("Skype did not come up");
        return;
    }
    auto connection = orvik::ipc::connectSessionBus(QStringLiteral("bus-hop-alone"));
    auto message = QDBusMessage::createMethodCall(
        QLatin1String(orvik::skype::kServiceName), QLatin1String(orvik::skype::kServicePath),
        QLatin1String(orvik::skype::kServiceInterface), QStringLiteral("Invoke"));
    message << QStringLiteral("GET USERSTATUS");
    for (auto _ : state) {
        heardAt = 0;
        const auto sent = Clock::now().time_since_epoch().count();
        connection.call(message, QDBus::Block, 5000);
        state.SetIterationTime(microseconds(sent, heardAt) / 1e6);
    }
}

BENCHMARK(HookSwitchToSkype)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(30);
BENCHMARK(BusHopAlone)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace
