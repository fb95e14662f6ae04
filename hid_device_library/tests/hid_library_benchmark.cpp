// What the library costs a client on the real clock: a headset plugged in until the attached callback,
// one parameter read from an attached headset, and one library trace line, filtered out or written.
// The headset is the simulated one, answering after its usual few milliseconds.

#include "c_QXDevice.h"
#include "c_QXDeviceLibraryTrace.h"
#include "c_QXDeviceManager.h"
#include "c_QXHIDDriverInterface.h"

#include "hid_device_library/tests/support/shared_table_environment.h"
#include "hid_device_library/tests/support/shipped_configuration.h"
#include "platform/hid/backend.h"
#include "platform/hid/main_loop.h"
#include "platform/hid/simulated/simulated_backend.h"
#include "platform/hid/simulated/virtual_headset.h"
#include "platform/plist/plist.h"
#include "platform/tests/support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A device manager on the simulated backend, its scratch home, settings file and shared table.
struct Client {
    // Declared first and so destroyed last: the manager's settings file lies in this directory.
    orvik::testing::TempDir home;
    orvik::testing::SharedTableEnvironment table;
    std::shared_ptr<orvik::hid::SimulatedBackend> backend = orvik::hid::SimulatedBackend::create();
    std::string configuration = orvik::testing::shippedConfiguration();
    // Grows with each attach and does not shrink on a detach, so its size counts attaches, and
    // pointers of headsets already unplugged stay in it.
    std::vector<c_QXDevice*> attached;
    std::size_t detached = 0;
    std::unique_ptr<c_QXDeviceManager> manager;

    Client() {
        ::setenv("HOME", home.path().c_str(), 1);
        // Must come before the manager is built, so that the manager works on the simulated
        // backend.
        orvik::hid::setDefaultBackend(backend);
        // The callbacks get this object's address as their context, so a Client must stay where it
        // was built while the manager lives.
        manager = std::make_unique<c_QXDeviceManager>(
            static_cast<std::int32_t>(configuration.size()), configuration.data(),
            (home / "DeviceSettings.xml").string(),
            [](c_QXDevice* device, void* context) { static_cast<Client*>(context)->attached.push_back(device); },
            [](c_QXDevice*, void* context) { ++static_cast<Client*>(context)->detached; }, nullptr, nullptr, nullptr,
            this);
        // The condition never holds, so this runs the loop for the full 50 ms and lets start-up
        // work finish before anything is timed.
        runUntil([] { return false; }, std::chrono::milliseconds(50));
    }
    ~Client() {
        // The manager goes first, then the shared driver it used. The loop then runs once more for
        // work still queued, and the backend is withdrawn last, so the next Client starts afresh.
        manager.reset();
        c_QXHIDDriverInterface::c_QXHIDDriverInterface_ReleaseSharedInstance();
        orvik::hid::dispatchMainLoop();
        orvik::hid::setDefaultBackend(nullptr);
    }

    // Runs the main loop as a program's event loop would, until the condition holds or time runs out.
    static bool runUntil(const std::function<bool()>& done, Clock::duration limit = std::chrono::seconds(10)) {
        const auto end = Clock::now() + limit;
        while (!done() && Clock::now() < end) {
            // Sleeps only when nothing was dispatched. A measured time can therefore be late by
            // about one such step of 100 microseconds.
            if (orvik::hid::dispatchMainLoop() == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        // Asks once more, since the last dispatch may have met the condition just as the time ran
        // out.
        return done();
    }

    static std::shared_ptr<orvik::hid::VirtualHeadset> headset() {
        orvik::hid::VirtualHeadsetConfig config;
        config.properties.productId = 0x0A10;
        config.productTypeId = 0x0A10;
        config.headsetType = 3;
        auto headset = orvik::hid::VirtualHeadset::create(config);
        headset->setParameter(0x02, 0x10, {'S', 'N', 0});  // SERIAL_NUMBER
        headset->setParameter(0x02, 0x21, {0x00, 0x00});   // CALL_STATE_FLAGS
        headset->setParameter(0x04, 0x05, {0x05});         // RINGER_VOLUME
        // OneParameterRead expects exactly this value, so change both together.
        headset->setParameter(0x04, 0x01, {0xFF});         // PREFERRED_SOFTPHONE
        return headset;
    }
};

void PlugToAttachedCallback(benchmark::State& state) {
    Client client;
    for (auto _ : state) {
        auto headset = Client::headset();
        // The list keeps earlier attaches, so a new one shows only as growth beyond this size.
        const std::size_t before = client.attached.size();
        const auto start = Clock::now();
        client.backend->plug(headset);
        if (!Client::runUntil([&] { return client.attached.size() > before; })) {
            state.SkipWithError("the headset was never reported attached");
            return;
        }
        // The manual time, in seconds, covers the plug up to the callback and leaves out building
        // the headset and unplugging it.
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        // Read before the unplug, so that the wait below cannot miss the detach. Waiting for it
        // keeps the next iteration from starting with the old headset still present.
        const std::size_t detached = client.detached;
        client.backend->unplug(headset);
        Client::runUntil([&] { return client.detached > detached; });
    }
}
// SetIterationTime counts only with UseManualTime.
BENCHMARK(PlugToAttachedCallback)->UseManualTime()->Iterations(10)->ReportAggregatesOnly(true);

void OneParameterRead(benchmark::State& state) {
    Client client;
    auto headset = Client::headset();
    client.backend->plug(headset);
    if (!Client::runUntil([&] { return !client.attached.empty(); })) {
        state.SkipWithError("the headset was never reported attached");
        return;
    }
    c_QXDevice* device = client.attached.front();
    for (auto _ : state) {
        // The value is checked in the timed loop so that a failed read is not reported as a fast
        // one.
        if (device->c_QXDevice_GetIntegerParameter("PREFERRED_SOFTPHONE") != 0xFF)
            state.SkipWithError("the read went wrong");
    }
}
BENCHMARK(OneParameterRead)->Iterations(20)->ReportAggregatesOnly(true);

// One library trace line at INFO, with the bundle asking for CRITICAL (filtered out) or for INFO (written).
void TraceLine(benchmark::State& state, const char* severity) {
    orvik::testing::TempDir home, bundle;
    ::setenv("HOME", home.path().c_str(), 1);
    // The settings must be in place before the trace is pointed at the folder.
    orvik::plist::writeFile(
        bundle / "Info.plist",
        orvik::plist::Value(orvik::plist::Dictionary{
            {"Trace File Location", "/trace.log"}, {"Log Severity", severity}, {"Trace Enable Status", true}}));
    c_QXDeviceLibraryTrace::c_QXDeviceLibraryTrace_SetBundleFolder(bundle.path());
    int n = 0;
    for (auto _ : state)
        QXTRACE(k_traceDevice, INFO, "c_QXDevice : line %d of the benchmark \n", ++n);
    // Takes the trace off the bundle folder before both scratch directories are removed at the end
    // of the function.
    c_QXDeviceLibraryTrace::c_QXDeviceLibraryTrace_SetBundleFolder({});
}
// The last argument is passed on as the severity. The line is traced at INFO, so CRITICAL measures
// the cost of a rejected line and INFO that of a written one.
BENCHMARK_CAPTURE(TraceLine, filtered, "CRITICAL");
BENCHMARK_CAPTURE(TraceLine, written, "INFO");

}  // namespace
