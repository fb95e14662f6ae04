#pragma once
// A simulated HID world for tests: a simulated backend, a manager on it, virtual time, and the main
// loop drained on demand.

#include "platform/hid/main_loop.h"
#include "platform/hid/manager.h"
#include "platform/hid/simulated/simulated_backend.h"
#include "platform/hid/simulated/virtual_headset.h"
#include "platform/time/virtual_clock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvik::hid::testing {

class SimulatedHid : public ::testing::Test {
protected:
    SimulatedHid() : clockScope(clock) {
        dispatchMainLoop();  // nothing left over from an earlier test
        manager.setDeviceMatchingCallback([this](const DevicePtr& d) {
            events.push_back("arrived " + d->product());
            arrived.push_back(d);
        });
        manager.setDeviceRemovalCallback([this](const DevicePtr& d) {
            events.push_back("removed " + d->product());
            removed.push_back(d);
        });
        manager.setInputValueCallback([this](const DevicePtr&, const Value& v) { inputs.push_back(v); });
    }
    ~SimulatedHid() override {
        manager.close();
        dispatchMainLoop();
    }

    static const Element& element(const DevicePtr& device, ElementType type, std::uint16_t page, std::uint16_t usage) {
        for (const Element& e : device->elements())
            if (e.type == type && e.usagePage == page && e.usage == usage)
                return e;
        throw std::runtime_error("no such element");
    }

    // Opens the manager with a headset plugged in and returns its host device.
    DevicePtr openWithHeadset() {
        backend->plug(headset);
        EXPECT_EQ(manager.open(), Result::success);
        dispatchMainLoop();
        EXPECT_EQ(arrived.size(), 1u);
        return arrived.empty() ? nullptr : arrived.front();
    }

    time::VirtualClock clock;
    time::ScopedClock clockScope;
    std::shared_ptr<SimulatedBackend> backend = SimulatedBackend::create();
    std::shared_ptr<VirtualHeadset> headset = VirtualHeadset::create();
    Manager manager{backend};
    std::vector<std::string> events;
    std::vector<DevicePtr> arrived;
    std::vector<DevicePtr> removed;
    std::vector<Value> inputs;
};

}  // namespace orvik::hid::testing
