// The downloads that matter most, each run on both USB backends: the simulated bus, and libusb on
// /dev/bus/usb nodes of a umockdev testbed answered by the same virtual devices (usbdevfs control
// transfers, port resets, re-enumeration through udev). The protocol's waits run on a virtual clock
// moved slowly alongside real time, since libusb's transfers and hot-plug run on real threads.

#include "dfu_library/QXFwuDfuInterface.h"
#include "dfu_library/tests/dfu_file_builders.h"
#include "platform/hid/vendor_id.h"
#include "platform/main_loop/main_loop.h"
#include "platform/tests/support/temp_dir.h"
#include "platform/tests/support/umockdev_usb.h"
#include "platform/time/virtual_clock.h"
#include "platform/usb/simulated/simulated_backend.h"
#include "platform/usb/simulated/virtual_dfu_device.h"
#include "platform/usb/simulated/virtual_dfuse_device.h"
#include "platform/usb_location/location_id.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using namespace orvik::usb;
using namespace dfu_test;
using namespace std::chrono_literals;
using orvik::testing::UmockdevUsb;

enum class Transport { simulated, libusb };

std::string transportName(const ::testing::TestParamInfo<Transport>& info) {
    return info.param == Transport::simulated ? "Simulated" : "Libusb";
}

// The completions of a run: (state, operation, result).
class Completions : public QXFwuCSRDelegate {
public:
    void QXFwuCompleted(int s, int o, int r) override {
        std::lock_guard lock(mutex_);
        all_.push_back({s, o, r});
    }
    std::vector<std::array<int, 3>> all() const {
        std::lock_guard lock(mutex_);
        return all_;
    }
    // The completions that end a run: a failure, or the last step done.
    std::vector<std::array<int, 3>> finals() const {
        std::vector<std::array<int, 3>> out;
        for (const auto& c : all())
            if (c[2] != 0 || (c[0] == 5 && c[1] == 12))
                out.push_back(c);
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::array<int, 3>> all_;
};

class DfuBackends : public ::testing::TestWithParam<Transport> {
protected:
    static constexpr std::uint16_t csrProduct = 0x0A20;
    static constexpr std::uint16_t stm = 0xDF11;
    static constexpr std::uint8_t port = 2;

    void SetUp() override {
        if (GetParam() == Transport::libusb) {
            ASSERT_TRUE(UmockdevUsb::available()) << "the libusb variants run under umockdev-wrapper";
            UmockdevUsb::shared();  // before libusb starts, so that its monitor hears the bed
        } else {
            scope_.emplace(*simulated_);
        }
        orvik::dispatchMainLoop();
    }
    void TearDown() override {
        for (auto& device : plugged_) {
            if (GetParam() == Transport::libusb)
                UmockdevUsb::shared().unplug(device.get());
            else
                simulated_->unplug(device);
        }
        orvik::dispatchMainLoop();
    }

    template <typename T>
    std::shared_ptr<T> plug(std::shared_ptr<T> device) {
        if (GetParam() == Transport::libusb)
            UmockdevUsb::shared().plug(device, {1, port});
        else
            simulated_->plug(1, {port}, device);
        plugged_.push_back(device);
        return device;
    }
    static std::uint64_t location() { return locationId(1, std::vector<std::uint8_t>{port}); }

    std::string writeFile(const Bytes& bytes) {
        const auto path = dir_ / "firmware.dfu";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path.string();
    }
    // Runs the main loop until `running` turns false, for at most a minute.
    void runWhile(const std::function<bool()>& running) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (running() && std::chrono::steady_clock::now() < deadline) {
            orvik::dispatchMainLoop();
            clock_.advance(5ms);
            std::this_thread::sleep_for(1ms);
        }
        for (int i = 0; i < 50; ++i) {  // the tail of a transfer thread that already reported its end
            orvik::dispatchMainLoop();
            std::this_thread::sleep_for(1ms);
        }
    }
    VirtualDfuDevice::Config csr() const {
        return VirtualDfuDevice::csrConfig(orvik::hid::makerVendorId(), csrProduct);
    }
    const std::array<int, 3> done{5, 12, 0};

    orvik::testing::TempDir dir_;
    Completions completions;
    QXFwuDfuInterface facade{&completions};

private:
    orvik::time::VirtualClock clock_;
    orvik::time::ScopedClock clockScope_{clock_};
    std::shared_ptr<SimulatedBackend> simulated_ = SimulatedBackend::create();
    std::optional<ScopedBackend> scope_;
    std::vector<std::shared_ptr<VirtualUsbDevice>> plugged_;
};

// Detach, reset and re-enumeration into DFU mode, the blocks, manifestation and the return to the
// application: the device runs the file's image.
TEST_P(DfuBackends, ADfuDownloadRunsToTheEnd) {
    const Bytes image = csrImage("CSR-dfu2", 2, 104, "new firmware", {}, Bytes(5000, 0x5A));
    const auto path = writeFile(withSuffix(image, orvik::hid::makerVendorId(), csrProduct, 0x0100));
    auto device = plug(std::make_shared<VirtualDfuDevice>(csr()));
    facade.listConnectedDFUDevices();
    orvik::dispatchMainLoop();
    ASSERT_TRUE(facade.startDownload(path.c_str(), location()));
    runWhile([&] { return facade.dfuController->isRunning(); });
    EXPECT_EQ(completions.finals(), (std::vector<std::array<int, 3>>{done}));
    EXPECT_EQ(device->runningImage(), image);
    EXPECT_FALSE(device->inDfuMode());
}

TEST_P(DfuBackends, ADfuSeDownloadRunsToTheEnd) {
    VirtualDfuSeDevice::Config config;
    config.vendorId = orvik::hid::makerVendorId();
    config.productId = stm;
    auto device = plug(std::make_shared<VirtualDfuSeDevice>(config));
    orvik::dispatchMainLoop();
    Bytes a(2500), b(3000);
    for (std::size_t i = 0; i < a.size(); ++i)
        a[i] = std::uint8_t(i * 7 + 1);
    for (std::size_t i = 0; i < b.size(); ++i)
        b[i] = std::uint8_t(i * 13 + 5);
    const auto path = writeFile(dfuseFile({{0x08000000, a}, {0x08004000, b}}, stm));
    ASSERT_EQ(facade.startDfuseDownload(path.c_str(), stm, location(), &completions, 0), 0);
    runWhile([&] { return facade.dfuseController->isRunning(); });
    EXPECT_EQ(completions.finals(), (std::vector<std::array<int, 3>>{done}));
    EXPECT_EQ(device->read(0x08000000, a.size()), a);
    EXPECT_EQ(device->read(0x08004000, b.size()), b);
}

// The device leaves in the middle of the blocks: one failure, nothing reported as written.
TEST_P(DfuBackends, AnUnplugDuringADownloadEndsItWithOneFailure) {
    const Bytes image = csrImage("CSR-dfu2", 2, 104, "c", {}, Bytes(3000, 1));
    auto device = plug(std::make_shared<VirtualDfuDevice>(csr()));
    facade.listConnectedDFUDevices();
    orvik::dispatchMainLoop();
    device->setFaults({.unplugAtRequest = 20});
    ASSERT_TRUE(facade.startDownload(writeFile(withSuffix(image, 1, csrProduct, 1)).c_str(), location()));
    runWhile([&] { return facade.dfuController->isRunning(); });
    EXPECT_EQ(completions.finals(), (std::vector<std::array<int, 3>>{{4, 7, 52}}));
    EXPECT_NE(device->runningImage(), image);
}

INSTANTIATE_TEST_SUITE_P(Backends, DfuBackends, ::testing::Values(Transport::simulated, Transport::libusb),
                         transportName);

}  // namespace
