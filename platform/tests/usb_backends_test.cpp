// The libusb backend on /dev/bus/usb nodes of a umockdev testbed, answered by the virtual DFU device and a
// simulated interrupt device: what libusb reads from sysfs, hot-plug through udev, and the failure paths
// of control and interrupt transfers as usbfs reports them. The download scenarios on both backends are
// the DFU library's (dfu_library/tests/dfu_backends_test.cpp), the DECT link's the DECT engine's.

#include "platform/hid/vendor_id.h"
#include "platform/main_loop/main_loop.h"
#include "platform/tests/support/umockdev_usb.h"
#include "platform/usb/libusb/libusb_backend.h"
#include "platform/usb/simulated/virtual_dfu_device.h"
#include "platform/usb_location/location_id.h"

#include <gtest/gtest.h>

#include <libusb.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

using namespace orvik;
using namespace orvik::usb;
using orvik::testing::UmockdevUsb;
using namespace std::chrono_literals;

namespace {

class LibusbBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(UmockdevUsb::available()) << "runs under umockdev-wrapper";
        bed();  // before libusb starts: its hot-plug monitor listens to the bed made then
        dispatchMainLoop();
    }
    void TearDown() override {
        for (const void* d : plugged)
            bed().unplug(d);
        dispatchMainLoop();
    }
    static UmockdevUsb& bed() { return UmockdevUsb::shared(); }
    static VirtualDfuDevice::Config dfuConfig() {
        VirtualDfuDevice::Config c = VirtualDfuDevice::csrConfig(hid::makerVendorId(), 0x0A20);
        c.startInDfuMode = true;
        return c;
    }
    template <typename T>
    std::shared_ptr<T> plug(std::shared_ptr<T> device, UmockdevUsb::Placement placement = {}) {
        bed().plug(device, placement);
        plugged.push_back(device.get());
        return device;
    }
    static DevicePtr attached(std::uint16_t vendorId = hid::makerVendorId()) {
        std::vector<DevicePtr> devices;
        EXPECT_EQ(LibusbBackend::instance().devices(vendorId, devices), Result::success);
        return devices.size() == 1 ? devices[0] : nullptr;
    }
    static bool settle(const std::function<bool()>& done, std::chrono::milliseconds bound = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            dispatchMainLoop();
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }

    std::vector<const void*> plugged;
};

// GETSTATUS, as the DFU library sends it.
const SetupPacket getStatus{0xA1, 3, 0, 0, 6};

}  // namespace

TEST_F(LibusbBackendTest, ReadsTheDescriptorsTheDeviceShows) {
    auto config = dfuConfig();
    config.startInDfuMode = false;
    auto dfu = plug(std::make_shared<VirtualDfuDevice>(config), {1, 3});
    const DevicePtr device = attached();
    ASSERT_TRUE(device);
    const DeviceDescriptor shown = dfu->deviceDescriptor();
    const DeviceDescriptor& read = device->descriptor();
    EXPECT_EQ(read.vendorId, shown.vendorId);
    EXPECT_EQ(read.productId, shown.productId);
    EXPECT_EQ(read.deviceClass, 0xE0);
    EXPECT_EQ(read.bcdDevice, shown.bcdDevice);
    EXPECT_EQ(read.numConfigurations, shown.numConfigurations);
    // Rebuilt from libusb's parse: the bytes the device sent, class-specific descriptors in place.
    EXPECT_EQ(device->configDescriptor(0), dfu->configurations()[0]);
    EXPECT_EQ(device->activeConfigDescriptor(), dfu->configurations()[0]);
    EXPECT_EQ(device->name(), dfu->productName());
    EXPECT_EQ(device->locationId(), locationId(1, std::vector<std::uint8_t>{3}));
}

// A watch starting while libusb still has news of an earlier device to hand out hears only of the devices
// it saw arrive: no departure of one it never announced, and no arrival twice.
TEST_F(LibusbBackendTest, AWatchHearsArrivalAndDepartureOfOneDevice) {
    auto earlier = plug(std::make_shared<VirtualDfuDevice>(dfuConfig()), {1, 4});
    ASSERT_TRUE(attached());
    bed().unplug(earlier.get());
    std::vector<WatchEvent> events;
    std::unique_ptr<Watch> watch;
    ASSERT_EQ(LibusbBackend::instance().watch(
                  hid::makerVendorId(), [&](const WatchEvent& e) { events.push_back(e); }, watch),
              Result::success);
    auto dfu = plug(std::make_shared<VirtualDfuDevice>(dfuConfig()));
    ASSERT_TRUE(settle([&] { return events.size() == 1; }));
    EXPECT_EQ(events[0].kind, WatchEvent::Kind::arrived);
    bed().unplug(dfu.get());
    ASSERT_TRUE(settle([&] { return events.size() >= 2; }));
    settle([] { return false; }, 300ms);  // a while longer: nothing more may come
    EXPECT_EQ(events[1].kind, WatchEvent::Kind::left);
    EXPECT_EQ(events[1].device->identity(), events[0].device->identity());
    EXPECT_EQ(events.size(), 2u);
    EXPECT_EQ(attached(), nullptr);
}

// Each way a device or its node fails, as the backend reports it.
TEST_F(LibusbBackendTest, FailurePathsOfOpeningAndControlTransfers) {
    struct Case {
        const char* name;
        VirtualDfuDevice::Faults faults{};
        bool claimedElsewhere = false;
        UmockdevUsb::Placement placement{};
        bool refuseOpen = false;
        Result open = Result::success;
        Result claim = Result::success;
        Result control = Result::success;
        std::size_t transferred = 0;
        bool unplugWhileWaiting = false;
    };
    const Case cases[] = {
        {.name = "answers", .transferred = 6},
        {.name = "open refused", .refuseOpen = true, .open = Result::notPermitted},
        {.name = "node gone", .placement = {1, 2, false}, .open = Result::noDevice},
        {.name = "claimed by another client",
         .claimedElsewhere = true,
         .claim = Result::exclusiveAccess,
         .transferred = 6},
        {.name = "short read", .faults = {.shortStatusLength = 3}, .transferred = 3},
        {.name = "stall", .faults = {.stallRequest = 3}, .control = Result::pipeStalled},
        {.name = "timed out", .faults = {.timeoutAtRequest = 1}, .control = Result::timeout},
        {.name = "unplugged with the transfer in flight",
         .faults = {.timeoutAtRequest = 1},
         .control = Result::noDevice,
         .unplugWhileWaiting = true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto dfu = plug(std::make_shared<VirtualDfuDevice>(dfuConfig()), c.placement);
        dfu->setFaults(c.faults);
        if (c.claimedElsewhere)
            dfu->refuseClaims(1);
        if (c.refuseOpen)
            bed().refuseOpen(dfu.get());
        const DevicePtr device = attached();
        ASSERT_TRUE(device);
        std::unique_ptr<DeviceHandle> handle;
        const Result opened = device->open(handle);
        EXPECT_EQ(opened, c.open);
        if (ok(opened)) {
            EXPECT_EQ(handle->claimInterface(0), c.claim);
            std::vector<std::uint8_t> status(6);
            std::size_t transferred = 99;
            const auto start = std::chrono::steady_clock::now();
            const Milliseconds timeout = c.unplugWhileWaiting ? Milliseconds(10000) : Milliseconds(300);
            auto answer = std::async(std::launch::async,
                                     [&] { return handle->control(getStatus, status, timeout, &transferred); });
            if (c.unplugWhileWaiting) {
                std::this_thread::sleep_for(100ms);
                bed().unplug(dfu.get());
            }
            EXPECT_EQ(answer.get(), c.control);
            EXPECT_EQ(transferred, c.transferred);
            const auto took = std::chrono::steady_clock::now() - start;
            EXPECT_LT(took, 5s);  // an unplug ends the wait at once, not at the time-out
            if (c.control == Result::timeout) {
                EXPECT_GE(took, 250ms);
            }
        }
        handle.reset();
        bed().unplug(dfu.get());
    }
}

// A reset that makes the device re-enumerate is answered as usbfs answers it, ENODEV, and the old node's
// claims go with it: the device's return finds its interfaces free. Claims carried over to the new
// instance refused every claim of the download that followed. (What the old handle answers meanwhile is
// libusb's own bookkeeping, from its cache or the node, depending on timing: not checked.)
TEST_F(LibusbBackendTest, AResetThatReenumeratesLeavesTheInterfacesFreeForTheDevicesReturn) {
    auto dfu = plug(std::make_shared<VirtualDfuDevice>(dfuConfig()));
    const DevicePtr before = attached();
    ASSERT_TRUE(before);
    std::unique_ptr<DeviceHandle> old;
    ASSERT_EQ(before->open(old), Result::success);
    ASSERT_EQ(old->claimInterface(0), Result::success);
    EXPECT_EQ(old->reset(), Result::success);
    DevicePtr back;
    ASSERT_TRUE(settle([&] {
        back = attached();
        return back && back->identity() != before->identity();
    }));
    std::unique_ptr<DeviceHandle> handle;
    ASSERT_EQ(back->open(handle), Result::success);
    EXPECT_EQ(handle->claimInterface(0), Result::success);
    handle.reset();
    old.reset();
}
