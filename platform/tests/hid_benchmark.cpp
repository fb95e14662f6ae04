// What one HID event costs on the shared path: an input report decoded, queued and dispatched to the
// input callback; and an element value set, its output report built and handed to the transport.

#include "platform/hid/main_loop.h"
#include "platform/hid/manager.h"
#include "platform/hid/queue.h"
#include "platform/hid/simulated/simulated_backend.h"
#include "platform/hid/simulated/virtual_headset.h"

#include <benchmark/benchmark.h>

using namespace orvik::hid;

namespace {

const Element& find(const DevicePtr& device, ElementType type, std::uint16_t page, std::uint16_t usage) {
    for (const Element& e : device->elements())
        if (e.type == type && e.usagePage == page && e.usage == usage)
            return e;
    throw std::runtime_error("no such element");
}

// A headset on the simulated backend, with a manager whose input callback counts.
struct World {
    std::shared_ptr<SimulatedBackend> backend = SimulatedBackend::create();
    std::shared_ptr<VirtualHeadset> headset = VirtualHeadset::create();
    Manager manager{backend};
    std::size_t callbacks = 0;
    DevicePtr device;

    World() {
        backend->plug(headset);
        manager.setInputValueCallback([this](const DevicePtr&, const Value&) { ++callbacks; });
        manager.open();
        dispatchMainLoop();
        device = manager.devices().front();
    }
};

void InputReportToCallback(benchmark::State& state) {
    World world;
    auto queue = world.device->createQueue();
    queue->addElement(find(world.device, ElementType::inputMisc, 0xFF00, 0x01));
    queue->start();
    std::vector<std::uint8_t> report(64, 0);
    report[0] = 3;  // the QXP input report: 63 bytes of packet
    for (auto _ : state) {
        ++report[3];
        world.device->handleInputReport(report);
        dispatchMainLoop();
        benchmark::DoNotOptimize(queue->copyNextValue());
    }
    if (world.callbacks != std::size_t(state.iterations()))
        state.SkipWithError("a callback went missing");
}
BENCHMARK(InputReportToCallback);

void ButtonReportToCallback(benchmark::State& state) {
    World world;
    std::vector<std::uint8_t> report{0x01, 0x00};
    for (auto _ : state) {
        report[1] ^= 0x01;  // the hook switch changes every time
        world.device->handleInputReport(report);
        dispatchMainLoop();
    }
    if (world.callbacks != std::size_t(state.iterations()))
        state.SkipWithError("a callback went missing");
}
BENCHMARK(ButtonReportToCallback);

// Counts the reports it is handed; the cost measured is the device's own.
class CountingTransport : public DeviceTransport {
public:
    std::size_t reports = 0;
    Result writeOutputReport(std::span<const std::uint8_t> report) override {
        reports += report.size() > 0;
        return Result::success;
    }
    Result setFeatureReport(std::span<const std::uint8_t>) override { return Result::success; }
    Result getFeatureReport(std::uint8_t, std::vector<std::uint8_t>&) override { return Result::unsupported; }
    void close() override {}
};

void SetValueToOutputReport(benchmark::State& state, std::uint16_t page, std::uint16_t usage) {
    auto descriptor = ReportDescriptor::parse(headsetReportDescriptor());
    auto transport = std::make_unique<CountingTransport>();
    CountingTransport* counter = transport.get();
    DevicePtr device = Device::create({}, *descriptor, std::move(transport));
    const Element& element = find(device, ElementType::output, page, usage);
    std::vector<std::uint8_t> packet{0x01, 0x00, 0x00, 0x46, 0x02, 0x02};
    for (auto _ : state) {
        ++packet[2];
        if (device->setValue(element, std::span(packet).first(std::min(packet.size(), element.byteLength()))) !=
            Result::success)
            state.SkipWithError("set value failed");
    }
    benchmark::DoNotOptimize(counter->reports);
}
BENCHMARK_CAPTURE(SetValueToOutputReport, qxp_packet, 0xFF00, 0x01);
BENCHMARK_CAPTURE(SetValueToOutputReport, led_bit, 0x08, 0x17);

}  // namespace
