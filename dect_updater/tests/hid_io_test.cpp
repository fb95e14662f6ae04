#include "dect_updater/hid_io.h"
#include "platform/time/virtual_clock.h"
#include "platform/usb/simulated/simulated_interrupt_backend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A device that counts the reports it takes on its OUT endpoint.
struct CountingPeer : orvik::usb::InterruptPeer {
    void received(std::span<const std::uint8_t>) override {
        std::lock_guard lock(mutex);
        ++taken;
    }
    int count() const {
        std::lock_guard lock(mutex);
        return taken;
    }
    mutable std::mutex mutex;
    int taken = 0;
};

// Real time waited for the channel's threads to give the clock `count` tasks (their waits' deadlines).
bool tasksReach(const orvik::time::VirtualClock& clock, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (clock.pendingTasks() < count && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    return clock.pendingTasks() >= count;
}

// Closing the channel lets the parting reports leave: it waits for them as long as the device takes them
// (with the clock standing still), also for the last one while it is being written, stops at once when the
// device is gone, and gives a device that takes nothing one second of the clock, not less and not more.
TEST(HidIoTerminate, WaitsForQueuedReportsAtMostOneSecond) {
    enum class Device { takesReports, takesTheLastLate, gone, holdsItsOutEndpoint };
    const struct {
        const char* name;
        Device device;
        int reports;
        int taken;
    } cases[] = {
        {"the device takes the reports", Device::takesReports, 20, 20},
        {"the device takes the one parting report after half a second", Device::takesTheLastLate, 1, 1},
        {"the device is gone", Device::gone, 20, 0},
        {"the device takes nothing", Device::holdsItsOutEndpoint, 20, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        orvik::time::VirtualClock clock;
        orvik::time::ScopedClock scoped(clock);
        orvik::usb::SimulatedInterruptBackend backend;
        CountingPeer peer;
        auto device = orvik::usb::SimulatedInterruptDevice::create({.vendorId = 0x1234, .productId = 0x0B21}, peer);
        backend.plug(device);
        int result = -1;
        orvik::usb::OpenError openError{};
        auto io = dect::HidIo::Init(
            backend, 0x12340B21, 150, [](int) {}, 0, result, openError);
        ASSERT_TRUE(io);
        if (c.device == Device::gone)
            backend.unplug(device);
        // The reports wait in the queue as the close begins: a device that takes them takes them only then.
        const bool present = c.device != Device::gone;
        device->setOutHeld(present);
        for (int i = 0; i < c.reports; ++i)
            io->OutputReport(std::vector<std::uint8_t>(dect::kReportLength, static_cast<std::uint8_t>(i)));

        // The deadlines are set from the clock's start: the receive thread's read and the held write first.
        if (present) {
            ASSERT_TRUE(tasksReach(clock, 2));
        }
        auto closed = std::async(std::launch::async, [&] { io->Terminate(); });
        if (present) {
            ASSERT_TRUE(tasksReach(clock, 3));
        }
        if (c.device == Device::takesReports)
            device->setOutHeld(false);
        if (c.device == Device::takesTheLastLate) {
            clock.advance(500ms);
            EXPECT_EQ(closed.wait_for(300ms), std::future_status::timeout) << "closed while the report was written";
            device->setOutHeld(false);
        }
        if (c.device == Device::holdsItsOutEndpoint) {
            clock.advance(999ms);
            EXPECT_EQ(closed.wait_for(300ms), std::future_status::timeout) << "closed before its second";
            clock.advance(1ms);
        }
        const bool done = closed.wait_for(10s) == std::future_status::ready;
        EXPECT_TRUE(done) << "still waiting";
        if (!done) {  // let a wait of any length end before the channel goes
            clock.advance(10s);
            closed.wait();
        }
        EXPECT_EQ(clock.elapsed(), c.device == Device::holdsItsOutEndpoint ? 1000ms
                                   : c.device == Device::takesTheLastLate  ? 500ms
                                                                           : 0ms);
        EXPECT_EQ(peer.count(), c.taken);
        io.reset();
    }
}

// Reports from the device are read oldest first and whole (report id 0, then its 64 bytes), saying whether
// more wait; a read of another length is refused and takes none; a flush drops what waits.
TEST(HidIoReports, ReadOldestFirstWholeAndFlushed) {
    orvik::usb::SimulatedInterruptBackend backend;
    CountingPeer peer;
    auto device = orvik::usb::SimulatedInterruptDevice::create({.vendorId = 0x1234, .productId = 0x0B21}, peer);
    backend.plug(device);
    std::atomic<int> arrived{0};
    int result = -1;
    orvik::usb::OpenError openError{};
    auto io = dect::HidIo::Init(
        backend, 0x12340B21, 150, [&arrived](int code) { arrived += code == dect::kHidMoreData ? 1 : 0; }, 0, result,
        openError);
    ASSERT_TRUE(io);
    auto sendTwo = [&] {
        const int before = arrived;
        device->send(std::vector<std::uint8_t>(64, 1));
        device->send(std::vector<std::uint8_t>(64, 2));
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (arrived < before + 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        return arrived == before + 2;
    };
    ASSERT_TRUE(sendTwo());
    std::vector<std::uint8_t> buffer(dect::kReportLength, 0xEE);
    std::uint16_t received = 0;
    EXPECT_EQ(io->InputReport(64, buffer.data(), received), dect::kHidBadLength);
    EXPECT_EQ(io->InputReport(dect::kReportLength, buffer.data(), received), dect::kHidMoreData);
    EXPECT_EQ(received, dect::kReportLength);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[64], 1);
    EXPECT_EQ(io->InputReport(dect::kReportLength, buffer.data(), received), dect::kHidOk);
    EXPECT_EQ(buffer[1], 2);
    EXPECT_EQ(io->InputReport(dect::kReportLength, buffer.data(), received), dect::kHidNoData);

    ASSERT_TRUE(sendTwo());
    io->Flush();
    EXPECT_EQ(io->InputReport(dect::kReportLength, buffer.data(), received), dect::kHidNoData);
    io->Terminate();
}

}  // namespace
