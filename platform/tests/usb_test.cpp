// The USB layer: descriptor walks, the libusb backend where no device is, and watches on the simulated bus.

#include "platform/main_loop/main_loop.h"
#include "platform/usb/descriptors.h"
#include "platform/usb/libusb/libusb_backend.h"
#include "platform/usb/libusb/libusb_library.h"
#include "platform/usb/simulated/simulated_backend.h"
#include "platform/usb/simulated/virtual_dfu_device.h"

#include <gtest/gtest.h>

#include <libusb.h>

#include <chrono>
#include <thread>

namespace {

using namespace orvik::usb;

// The header announces two interfaces but one follows: the count checked is of descriptors found.
// The total of 41 is 9 + 9 + 9 + 7 + 7.
TEST(UsbDescriptors, WalkKeepsInterfacesEndpointsAndClassDescriptors) {
    const std::vector<std::uint8_t> bytes = {
        9, 2,    41,   0, 2,  1, 0,    0x80, 50,                     // configuration 1, 2 interfaces
        9, 4,    0,    0, 2,  3, 0,    0,    0,                      // HID, 2 endpoints
        9, 0x21, 0x11, 1, 0,  1, 0x22, 30,   0,                      // HID class descriptor
        7, 5,    0x81, 3, 64, 0, 1,    7,    5,  0x02, 3, 64, 0, 1,  // endpoints
    };
    auto c = parseConfiguration(std::span(bytes).first(41));
    ASSERT_TRUE(c.valid);
    EXPECT_EQ(c.configurationValue, 1);
    ASSERT_EQ(c.interfaces.size(), 1u);
    EXPECT_EQ(c.interfaces[0].interfaceClass, 3);
    ASSERT_EQ(c.interfaces[0].endpoints.size(), 2u);
    EXPECT_EQ(c.interfaces[0].endpoints[0].address, 0x81);
    EXPECT_EQ(c.interfaces[0].endpoints[1].maxPacketSize, 64);
    // The class descriptor stands between the interface and its endpoints; it is kept with the
    // interface, its length and type bytes included.
    ASSERT_EQ(c.interfaces[0].extra.size(), 1u);
    EXPECT_EQ(c.interfaces[0].extra[0].bytes.size(), 9u);
}

TEST(UsbDescriptors, HostileLengthsEndTheWalkInBounds) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool valid;
        std::size_t interfaces;
    };
    // In these cases the header alone decides valid: a complete descriptor of type 2. Damage after
    // it just ends the walk, even where 30 bytes are announced and 18 are there. With a total of
    // 9, the complete interface behind it is not read; the cut interface fits its total of 14, yet
    // 5 bytes are too few for an interface; the last row's endpoint is well formed but has no
    // interface to belong to.
    const Case cases[] = {
        {"empty", {}, false, 0},
        {"short header", {9, 2, 9, 0}, false, 0},
        {"not a configuration", {9, 4, 9, 0, 0, 0, 0, 0, 0}, false, 0},
        {"zero-length descriptor", {9, 2, 30, 0, 1, 1, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0}, true, 0},
        {"descriptor past the end", {9, 2, 30, 0, 1, 1, 0, 0, 0, 200, 4, 0, 0, 0, 0}, true, 0},
        {"total length shorter than the bytes", {9, 2, 9, 0, 1, 1, 0, 0, 0, 9, 4, 0, 0, 0, 3, 0, 0, 0}, true, 0},
        {"cut interface", {9, 2, 14, 0, 1, 1, 0, 0, 0, 5, 4, 0, 0, 0}, true, 0},
        {"endpoint before any interface", {9, 2, 16, 0, 1, 1, 0, 0, 0, 7, 5, 0x81, 3, 8, 0, 1}, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = parseConfiguration(c.bytes);
        EXPECT_EQ(config.valid, c.valid);
        EXPECT_EQ(config.interfaces.size(), c.interfaces);
    }
}

TEST(UsbResults, LibusbErrorsMapOntoOurs) {
    EXPECT_EQ(fromLibusb(0), Result::success);
    // libusb calls that move data return a byte count, so a positive value is a success.
    EXPECT_EQ(fromLibusb(12), Result::success);
    EXPECT_EQ(fromLibusb(LIBUSB_ERROR_BUSY), Result::exclusiveAccess);
    EXPECT_EQ(fromLibusb(LIBUSB_ERROR_PIPE), Result::pipeStalled);
    EXPECT_EQ(fromLibusb(LIBUSB_ERROR_TIMEOUT), Result::timeout);
    EXPECT_EQ(fromLibusb(LIBUSB_ERROR_NO_DEVICE), Result::noDevice);
    EXPECT_EQ(fromLibusb(LIBUSB_ERROR_ACCESS), Result::notPermitted);
    EXPECT_EQ(fromLibusb(LIBUSB_ERROR_OTHER), Result::error);
    EXPECT_EQ(std::uint32_t(Result::exclusiveAccess), 0xE00002C5u);
    EXPECT_EQ(toString(Result::pipeStalled), "pipe stalled");
}

// What runs without a device: listing and watching answer cleanly (on a machine without /dev/bus/usb,
// with nothing or an error, never a crash or a hang).
TEST(LibusbBackend, WorksOrFailsCleanlyWithoutDevices) {
    auto& backend = LibusbBackend::instance();
    std::vector<DevicePtr> devices;
    // Vendor 0 is matched as an id of its own, not as a wildcard: the loop below expects it of
    // each listed device.
    const Result listed = backend.devices(0x0000, devices);
    if (!ok(backend.initResult())) {
        EXPECT_EQ(listed, backend.initResult());
        EXPECT_TRUE(devices.empty());
    }
    for (const auto& d : devices) {
        EXPECT_EQ(d->descriptor().vendorId, 0x0000);
        EXPECT_NE(d->locationId(), 0u);
    }
    std::unique_ptr<Watch> watch;
    const Result watched = backend.watch(
        0x0000, [](const WatchEvent&) {}, watch);
    // The out pointer is set exactly when watch() succeeds, so either one tells the caller whether
    // there is something to stop.
    EXPECT_EQ(ok(watched), watch != nullptr);
    if (watch)
        watch->stop();
    // Runs what the watch may have posted before it stopped, inside this test and not in a later
    // one.
    orvik::dispatchMainLoop();
}

// libusb is loaded at the layer's first use: its own file gives every function the layer calls; a file that
// is not there, or a library that lacks them, gives no table (and the backend then answers as without a bus).
TEST(LibusbLibrary, LoadsEveryFunctionOrNone) {
    // The absent file fails at opening; libc opens but lacks the libusb functions, so it fails at
    // the lookup.
    const struct {
        const char* file;
        bool whole;
    } cases[] = {{"libusb-1.0.so.0", true}, {"liborvik-absent-library.so.0", false}, {"libc.so.6", false}};
    for (const auto& c : cases) {
        LibusbLibrary library;
        EXPECT_EQ(loadLibusb(c.file, library), c.whole) << c.file;
        if (c.whole) {
// The list macro applies this check to each function name it holds, so a function added to the
// list is checked without a change here.
#define ORVIK_EXPECT_LOADED(name) EXPECT_NE(library.name, nullptr) << #name;
            ORVIK_LIBUSB_FUNCTIONS(ORVIK_EXPECT_LOADED)
#undef ORVIK_EXPECT_LOADED
        }
    }
    EXPECT_NE(libusbLibrary(), nullptr);
}

TEST(SimulatedBus, WatchReportsArrivalsAndDeparturesUntilStopped) {
    auto bus = SimulatedBackend::create();
    VirtualDfuDevice::Config config;
    auto device = std::make_shared<VirtualDfuDevice>(config);
    auto foreign = std::make_shared<VirtualDfuDevice>(VirtualDfuDevice::Config{.vendorId = 0x1234});
    // Both devices are there before the watch starts. The default configuration matches vendor 0,
    // the foreign one does not.
    bus->plug(1, {1}, device);
    bus->plug(1, {2}, foreign);
    std::vector<std::pair<WatchEvent::Kind, std::uint64_t>> events;
    std::unique_ptr<Watch> watch;
    ASSERT_EQ(bus->watch(
                  0,
                  [&](const WatchEvent& e) {
                      events.push_back({e.kind, e.device->identity()});
                  },
                  watch),
              Result::success);
    // watch() itself calls nothing back: the arrival of a device already plugged is posted and
    // comes with the next dispatch.
    EXPECT_TRUE(events.empty());
    orvik::dispatchMainLoop();
    ASSERT_EQ(events.size(), 1u);
    const auto first = events[0].second;
    bus->unplug(device);
    // The same object plugged again gets a new identity: it names one stay on the bus, not the
    // device. Both changes wait for one dispatch and arrive in order, making 1 + 2 events.
    bus->plug(1, {1}, device);
    orvik::dispatchMainLoop();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1], std::make_pair(WatchEvent::Kind::left, first));  // the departure names its arrival
    EXPECT_NE(events[2].second, first);
    bus->unplug(device);
    watch.reset();  // stops: the departure already posted is dropped
    orvik::dispatchMainLoop();
    EXPECT_EQ(events.size(), 3u);
}

// The demo mode runs virtual devices on real time: a re-enumeration comes back from the timer thread.
TEST(SimulatedBus, DetachedDeviceReturnsOnRealTime) {
    auto bus = SimulatedBackend::create();
    VirtualDfuDevice::Config config;
    config.reenumerationDelay = 20;
    auto device = std::make_shared<VirtualDfuDevice>(config);
    auto first = bus->plug(1, {1}, device);
    std::vector<WatchEvent::Kind> events;
    std::unique_ptr<Watch> watch;
    ASSERT_EQ(bus->watch(
                  0, [&](const WatchEvent& e) { events.push_back(e.kind); }, watch),
              Result::success);
    std::unique_ptr<DeviceHandle> h;
    ASSERT_EQ(first->open(h), Result::success);
    std::vector<std::uint8_t> none;
    // DETACH has no data stage, hence the empty buffer; 1000 is the time in milliseconds allowed
    // for the reset, which makes the device leave and return.
    ASSERT_EQ(h->control({0x21, dfu::DETACH, 1000, 0, 0}, none, Milliseconds(5000), nullptr), Result::success);
    ASSERT_EQ(h->reset(), Result::success);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The return is started on another thread, but its event is delivered by dispatchMainLoop() on
    // this one. On a time-out the comparison below shows which events came.
    while (events.size() < 3 && std::chrono::steady_clock::now() < deadline) {
        orvik::dispatchMainLoop();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(events, (std::vector{WatchEvent::Kind::arrived, WatchEvent::Kind::left, WatchEvent::Kind::arrived}));
    EXPECT_TRUE(device->inDfuMode());
    watch.reset();
    bus->unplug(device);
    orvik::dispatchMainLoop();
}

TEST(SimulatedBus, ControlTransfersAreCappedAtTheUsbfsLimit) {
    auto bus = SimulatedBackend::create();
    auto dev = bus->plug(1, {1}, std::make_shared<VirtualDfuDevice>(VirtualDfuDevice::Config{}));
    std::unique_ptr<DeviceHandle> h;
    ASSERT_EQ(dev->open(h), Result::success);
    // One byte over the limit, the smallest size to be refused.
    std::vector<std::uint8_t> big(maxControlTransferLength + 1);
    EXPECT_EQ(h->control({0x21, 1, 0, 0, std::uint16_t(big.size())}, big, Milliseconds(5000), nullptr),
              Result::badArgument);
    std::vector<std::uint8_t> descriptor(18);
    std::size_t got = 0;
    // The standard GET_DESCRIPTOR request: the high byte of 0x0100 is type 1, the device
    // descriptor, which is 18 bytes long and fills the buffer.
    EXPECT_EQ(h->control({0x80, 6, 0x0100, 0, 18}, descriptor, Milliseconds(5000), &got), Result::success);
    EXPECT_EQ(got, 18u);
    // Refused as unsupported, not left to run into the 10 ms time-out.
    EXPECT_EQ(h->interruptTransfer(0x81, descriptor, Milliseconds(10), &got), Result::unsupported);
}

}  // namespace
