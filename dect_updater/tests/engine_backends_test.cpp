// The DECT base's fragment link over interrupt transfers, run on both interrupt backends: the simulated
// one, and libusb on a /dev/bus/usb node of a umockdev testbed answered by the same virtual base (the
// kernel's HID driver detached from interface 0, interrupt URBs submitted, reaped and timed out). Real
// time on both: libusb's transfers run on real threads, so every wait here is bounded and generous.

#include "dect_updater/dect_interface.h"
#include "dect_updater/tests/support/engine_fixture.h"
#include "platform/tests/support/umockdev_usb.h"
#include "platform/usb/interrupt_device.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <thread>

namespace dect::testing {
namespace {

using orvik::testing::UmockdevUsb;
using namespace std::chrono_literals;

enum class Transport { simulated, libusb };

std::string transportName(const ::testing::TestParamInfo<Transport>& info) {
    return info.param == Transport::simulated ? "Simulated" : "Libusb";
}

constexpr std::uint32_t kMainArea = 0x100000;

class DectBackends : public ::testing::TestWithParam<Transport> {
protected:
    void SetUp() override {
        if (GetParam() == Transport::libusb) {
            ASSERT_TRUE(UmockdevUsb::available()) << "the libusb variants run under umockdev-wrapper";
            UmockdevUsb::shared();  // before libusb starts, so that its monitor hears the bed
        }
    }
    void TearDown() override {
        engine.reset();
        if (base && GetParam() == Transport::libusb)
            UmockdevUsb::shared().unplug(base->usbDevice().get());
        base.reset();
    }

    void makeBase() {
        VirtualBaseConfig config;
        config.vendorId = orvik::hid::makerVendorId();
        config.productId = kPlainBaseProductId;
        base = std::make_unique<VirtualDectBase>(simulated, config);
        base->addProcessor(standardBase());
        base->plug();
        if (GetParam() == Transport::libusb)
            UmockdevUsb::shared().plug(base->usbDevice());
    }
    void startEngine() {
        orvik::usb::InterruptBackend& backend =
            GetParam() == Transport::libusb ? orvik::usb::libusbInterruptBackend() : simulated;
        engine = std::make_unique<ScopedEngine>(backend);
        DectInit(&statuses, &StatusLog::callback);
    }
    static bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds bound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }
    bool discovered() {
        CreateInstance(orvik::hid::makerVendorId(), kPlainBaseProductId, 0);
        return waitFor([&] { return statuses.has(QXFST_DEVICE_CONNECTED); }, 20s);
    }

    orvik::usb::SimulatedInterruptBackend simulated;
    std::unique_ptr<VirtualDectBase> base;
    std::unique_ptr<ScopedEngine> engine;
    StatusLog statuses;
    ScratchDir dir;
};

// The link synchronises and carries the discovery's requests and confirmations both ways.
TEST_P(DectBackends, TheLinkComesUpAndCarriesDiscovery) {
    makeBase();
    startEngine();
    ASSERT_TRUE(discovered());
    EXPECT_EQ(statuses.codes(), (std::vector<int>{QXFST_STARTING, QXFST_HEADSET_INFO, QXFST_DEVICE_CONNECTED}));
    EXPECT_GE(base->syncsReceived(), 1u);
    EXPECT_GT(base->messagesHandled(), 0u);
}

// Long messages in many fragments: an image written, read back and checked.
TEST_P(DectBackends, AnUpdateRunsToTheEndOverTheLink) {
    makeBase();
    startEngine();
    ASSERT_TRUE(discovered());
    ImageSpec spec;
    spec.address = kMainArea;
    spec.size = 0x3000;
    spec.deviceId = kBaseId;
    const auto image = makeImage(spec);
    const auto path = dir / "base.hex";
    writeFile(path, toIntelHex(kMainArea, image));
    statuses.clear();
    FirmwareUpdate(3, path.c_str());
    ASSERT_TRUE(waitFor([&] { return statuses.has(QXFST_VERIFYING, 100) || statuses.has(QXFST_DEVICE_ERROR); }, 60s));
    EXPECT_TRUE(statuses.has(QXFST_VERIFYING, 100));
    std::lock_guard lock(base->mutex());
    EXPECT_EQ(base->processor(1).read(kMainArea, image.size()), image);
}

INSTANTIATE_TEST_SUITE_P(Backends, DectBackends, ::testing::Values(Transport::simulated, Transport::libusb),
                         transportName);

}  // namespace
}  // namespace dect::testing
