/*
 * Runs the real HID driver and interface against virtual devices and records what they report, so
 * tests can compare it afterwards. A plugged device travels from the backend through the main loop
 * to the driver, and the interface passes reports on to the manager, which stores them in vectors.
 * Arrivals wait until the main loop is dispatched, so a test that acts on the backend directly has
 * to dispatch before it checks. Driver and interface are shared across the process, which is why
 * the fixture sets them up and releases them around each test.
 */
#pragma once
// A simulated HID bus for the library's tests: the platform's simulated backend in place of hidraw,
// a virtual clock for the protocol waits, and the process-wide HID driver and interface reporting
// to a recording device manager.

#include "QXDeviceAPIException.h"
#include "c_QXHIDDriver.h"
#include "c_QXHIDDriverInterface.h"

#include "platform/hid/backend.h"
#include "platform/hid/main_loop.h"
#include "platform/hid/simulated/simulated_backend.h"
#include "platform/hid/simulated/virtual_headset.h"
#include "platform/time/virtual_clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace orvik::testing {

// Equality lets a test compare a whole list of events at once. Devices match by handle, not by
// their properties.
struct RecordedEvent {
    IOHIDDeviceRef device;
    t_buttonEvent event;
    bool flag;
    bool operator==(const RecordedEvent& other) const {
        return device == other.device && event == other.event && flag == other.flag;
    }
};

struct RecordedDevice {
    t_USBDeviceInfo info;  // usage lists copied out of the call
    std::vector<t_USBUsageInfo> inputs, outputs, features;
    // These tell a list that was not supplied from one that was supplied empty; both leave the
    // vectors above empty.
    bool hadInputs = false, hadOutputs = false, hadFeatures = false;
};

// Takes what the HID layer hands the device manager, and releases it as the manager does.
class RecordingManager : public c_deviceDelegate {
public:
    void c_deviceDelegate_DeviceAttached(t_USBDeviceInfo* device, void* context) override {
        EXPECT_EQ(context, this);
        RecordedDevice d;
        d.info = *device;
        // The copied struct still points at the caller's lists, so the pointers are cleared and
        // the contents copied separately below.
        d.info.inputUsages = d.info.outputUsages = d.info.featureUsages = nullptr;
        // The assignment inside the condition is intended: it records whether the list was there
        // and guards the dereference with the same test.
        if ((d.hadInputs = device->inputUsages != nullptr))
            d.inputs = *device->inputUsages;
        if ((d.hadOutputs = device->outputUsages != nullptr))
            d.outputs = *device->outputUsages;
        if ((d.hadFeatures = device->featureUsages != nullptr))
            d.features = *device->featureUsages;
        attached.push_back(d);
        // The device is recorded before this, so a test can see the attempt even when it is
        // refused. The exception is thrown as a pointer, so only a handler for the pointer type
        // catches it.
        if (throwOnAttach)
            throw new QXDeviceAPIException("Device attribute not found\n");
    }
    void c_deviceDelegate_DeviceDetached(IOHIDDeviceRef device, void*) override { detached.push_back(device); }
    void c_deviceDelegate_DeviceReportWithResult(int, std::uint8_t*, t_reportType, std::uint32_t, long,
                                                 void*) override {}
    void c_deviceDelegate_DeviceInputWithResult(IOHIDDeviceRef, std::uint8_t* bytes, long length,
                                                void* context) override {
        EXPECT_EQ(context, this);
        // The bytes are copied before the buffer is freed. The buffer belongs to this call and
        // must come from new[].
        packets.emplace_back(bytes, bytes + length);
        delete[] bytes;
    }
    void c_deviceDelegate_DeviceEvent(IOHIDDeviceRef device, t_buttonEvent event, bool flag, void*,
                                      c_object value) override {
        // Events are expected to carry an int object of 0, which the receiver has to release; only
        // the other three arguments are kept.
        EXPECT_EQ(value.type, k_objectInt);
        EXPECT_EQ(value.intValue(), 0);
        value.c_object_deleteObject();
        events.push_back({device, event, flag});
    }

    bool throwOnAttach = false;
    std::vector<RecordedDevice> attached;
    std::vector<IOHIDDeviceRef> detached;
    std::vector<RecordedEvent> events;
    std::vector<std::vector<std::uint8_t>> packets;
};

class SimulatedBus : public ::testing::Test {
protected:
    // The backend goes in before the shared instances are fetched, so that they find the simulated
    // bus and not the platform's own. The dispatch then handles whatever start-up left waiting.
    void SetUp() override {
        orvik::hid::setDefaultBackend(backend);
        interface = c_QXHIDDriverInterface::c_QXHIDDriverInterface_SharedInstance(&manager);
        driver = c_QXHIDDriver::c_QXHIDDriver_GetSharedInstance();
        orvik::hid::dispatchMainLoop();
    }
    // Undoes SetUp in reverse: the interface is released while the backend is still installed, and
    // what that leaves in the main loop runs before the backend is withdrawn. The manager is a
    // member, so it outlives all of this.
    void TearDown() override {
        c_QXHIDDriverInterface::c_QXHIDDriverInterface_ReleaseSharedInstance();
        orvik::hid::dispatchMainLoop();
        orvik::hid::setDefaultBackend(nullptr);
    }

    // Plugs a device and lets its arrival reach the driver; returns the host's handle of it.
    IOHIDDeviceRef plug(const std::shared_ptr<orvik::hid::VirtualDevice>& device) {
        backend->plug(device);
        orvik::hid::dispatchMainLoop();
        // The driver's record is found by location id, so devices plugged together need different
        // ones; otherwise the first match is returned. A device the driver did not list gives
        // null.
        for (auto* record : driver->deviceList()) {
            if (record->locationId == device->properties().locationId)
                return record->handle;
        }
        return nullptr;
    }

    // Must stay ahead of scopedClock, which is built from it and has to be destroyed first.
    orvik::time::VirtualClock clock;
    orvik::time::ScopedClock scopedClock{clock};
    std::shared_ptr<orvik::hid::SimulatedBackend> backend = orvik::hid::SimulatedBackend::create();
    RecordingManager manager;
    // Neither pointer is owned here; both are meant for use between SetUp and TearDown only.
    c_QXHIDDriverInterface* interface = nullptr;
    c_QXHIDDriver* driver = nullptr;
};

}  // namespace orvik::testing
