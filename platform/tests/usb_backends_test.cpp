#include "platform/tests/support/umockdev_usb.h"
#include "platform/usb/libusb/libusb_backend.h"
#include "platform/usb/simulated/virtual_dfu_device.h"
#include "platform/hid/vendor_id.h"

#include <gtest/gtest.h>

using namespace orvik;
using namespace orvik::usb;
using orvik::testing::UmockdevUsb;

TEST(UsbSmoke, Control) {
    auto& bed = UmockdevUsb::shared();
    VirtualDfuDevice::Config c;
    c.vendorId = hid::makerVendorId();
    c.startInDfuMode = true;
    auto dfu = std::make_shared<VirtualDfuDevice>(c);
    bed.plug(dfu);
    std::vector<DevicePtr> devices;
    ASSERT_EQ(LibusbBackend::instance().devices(c.vendorId, devices), Result::success);
    ASSERT_EQ(devices.size(), 1u);
    std::unique_ptr<DeviceHandle> h;
    ASSERT_EQ(devices[0]->open(h), Result::success);
    EXPECT_EQ(h->claimInterface(0), Result::success);
    std::vector<std::uint8_t> status(6);
    std::size_t n = 0;
    EXPECT_EQ(h->control({0xA1, 3, 0, 0, 6}, status, std::chrono::milliseconds(500), &n), Result::success);
    EXPECT_EQ(n, 6u);
    EXPECT_EQ(status[4], dfu::dfuIDLE);
}
#include <fcntl.h>
#include <unistd.h>
TEST(UsbSmoke, Node) {
    auto& bed = UmockdevUsb::shared();
    VirtualDfuDevice::Config c;
    c.vendorId = hid::makerVendorId();
    auto dfu = std::make_shared<VirtualDfuDevice>(c);
    auto node = bed.plug(dfu, {1, 3});
    std::system(("find " + std::string(getenv("UMOCKDEV_DIR")) + "/dev -ls").c_str());
    int fd = ::open(node.c_str(), O_RDWR);
    EXPECT_GE(fd, 0) << node << " " << errno;
}
