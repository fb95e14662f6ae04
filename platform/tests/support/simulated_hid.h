#pragma once
// A simulated HID world for tests: a simulated backend, a manager on it, virtual time, and the main
// loop drained on demand. Everything lives on the test's own thread and goes with the test.
//
//     class HeadsetButtons : public orvik::testing::SimulatedHid {};

#include "platform/hid/main_loop.h"
#include "platform/hid/manager.h"
#include "platform/hid/simulated/simulated_backend.h"
#include "platform/hid/simulated/virtual_headset.h"
#include "platform/time/virtual_clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvik::testing {

class SimulatedHid : public ::testing::Test {
protected:
    SimulatedHid() : clockScope(clock) {
        hid::dispatchMainLoop();  // nothing left over from an earlier test
        manager.setDeviceMatchingCallback([this](const hid::DevicePtr& d) {
            events.push_back("arrived " + d->product());
            arrived.push_back(d);
        });
        manager.setDeviceRemovalCallback([this](const hid::DevicePtr& d) {
            events.push_back("removed " + d->product());
            removed.push_back(d);
        });
        manager.setInputValueCallback([this](const hid::DevicePtr&, const hid::Value& v) { inputs.push_back(v); });
    }
    ~SimulatedHid() override {
        manager.close();
        hid::dispatchMainLoop();
    }

    static const hid::Element& element(const hid::DevicePtr& device, hid::ElementType type, std::uint16_t page,
                                       std::uint16_t usage) {
        for (const hid::Element& e : device->elements())
            if (e.type == type && e.usagePage == page && e.usage == usage)
                return e;
        throw std::runtime_error("no such element");
    }

    // Opens the manager with a headset plugged in and returns its host device.
    hid::DevicePtr openWithHeadset() {
        backend->plug(headset);
        EXPECT_EQ(manager.open(), hid::Result::success);
        hid::dispatchMainLoop();
        EXPECT_EQ(arrived.size(), 1u);
        return arrived.empty() ? nullptr : arrived.front();
    }

    time::VirtualClock clock;
    time::ScopedClock clockScope;
    std::shared_ptr<hid::SimulatedBackend> backend = hid::SimulatedBackend::create();
    std::shared_ptr<hid::VirtualHeadset> headset = hid::VirtualHeadset::create();
    hid::Manager manager{backend};
    std::vector<std::string> events;
    std::vector<hid::DevicePtr> arrived;
    std::vector<hid::DevicePtr> removed;
    std::vector<hid::Value> inputs;
};

}  // namespace orvik::testing
