/*
 * Gives each test its own simulated bus and a clock that moves only in virtual time, each handed
 * to a scoped guard that lives as long as the fixture. A test builds a config, plugs a device made
 * from it and works on that; TearDown then dispatches the main loop once the test body is done.
 */
#pragma once
// A simulated USB bus in virtual time for the DFU library's tests, with a virtual DFU device factory.

#include "platform/hid/vendor_id.h"
#include "platform/main_loop/main_loop.h"
#include "platform/time/virtual_clock.h"
#include "platform/usb/simulated/simulated_backend.h"
#include "platform/usb/simulated/virtual_dfu_device.h"

#include <gtest/gtest.h>

namespace dfutest {

using orvik::usb::VirtualDfuDevice;

class SimulatedBus : public ::testing::Test {
protected:
    std::shared_ptr<orvik::usb::SimulatedBackend> bus = orvik::usb::SimulatedBackend::create();
    // Members are destroyed in reverse order, so each guard goes before the object it was given.
    orvik::usb::ScopedBackend scopedBus{*bus};
    orvik::time::VirtualClock clock;
    orvik::time::ScopedClock scopedClock{clock};

    static VirtualDfuDevice::Config config(bool dfuMode = false) {
        VirtualDfuDevice::Config c;
        c.vendorId = orvik::hid::makerVendorId();
        c.startInDfuMode = dfuMode;
        c.image = {1, 2, 3, 4, 5};
        return c;
    }
    std::shared_ptr<VirtualDfuDevice> plugDfu(VirtualDfuDevice::Config c, std::vector<std::uint8_t> ports = {2}) {
        auto device = std::make_shared<VirtualDfuDevice>(std::move(c));
        bus->plug(1, ports, device);
        return device;
    }
    void TearDown() override { orvik::dispatchMainLoop(); }
};

}  // namespace dfutest
