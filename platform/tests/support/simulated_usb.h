#pragma once
// A simulated USB bus in virtual time for tests: the bus is the process's USB backend and the clock its
// clock while the test runs; watch events wait on the main loop until the test drains it.
//
//     class Updates : public orvik::testing::SimulatedUsb {};
//     auto dfu = plugDfu(dfuConfig(true), {2});

#include "platform/hid/vendor_id.h"
#include "platform/main_loop/main_loop.h"
#include "platform/time/virtual_clock.h"
#include "platform/usb/simulated/simulated_backend.h"
#include "platform/usb/simulated/virtual_dfu_device.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace orvik::testing {

class SimulatedUsb : public ::testing::Test {
protected:
    SimulatedUsb() { orvik::dispatchMainLoop(); }  // nothing left over from an earlier test
    ~SimulatedUsb() override { orvik::dispatchMainLoop(); }

    // A virtual DFU device of the maker's vendor id with a small running image.
    static usb::VirtualDfuDevice::Config dfuConfig(bool dfuMode = false) {
        usb::VirtualDfuDevice::Config c;
        c.vendorId = hid::makerVendorId();
        c.startInDfuMode = dfuMode;
        c.image = {1, 2, 3, 4, 5};
        return c;
    }
    std::shared_ptr<usb::VirtualDfuDevice> plugDfu(usb::VirtualDfuDevice::Config c,
                                                   std::vector<std::uint8_t> ports = {2}) {
        auto device = std::make_shared<usb::VirtualDfuDevice>(std::move(c));
        bus->plug(1, std::move(ports), device);
        return device;
    }

    std::shared_ptr<usb::SimulatedBackend> bus = usb::SimulatedBackend::create();
    usb::ScopedBackend busScope{*bus};
    time::VirtualClock clock;
    time::ScopedClock clockScope{clock};
};

}  // namespace orvik::testing
