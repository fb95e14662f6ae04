#pragma once
// A device manager on a simulated HID bus: the platform's simulated backend in place of hidraw, a
// virtual clock for the protocol waits, the test's own shared device table, a scratch settings file,
// our shipped device configuration, and a client that records its five callbacks. Everything runs on
// the test's thread; the main loop turns only inside run(), plug() and unplug().
//
//     class Headsets : public orvik::testing::ManagerBus {};
//     TEST_F(Headsets, Arrive) { startManager(); plug(orvik::hid::VirtualHeadset::create(headsetConfig(0x0A10, 2))); }

#include "c_QXDevice.h"
#include "c_QXDeviceManager.h"
#include "c_QXHIDDriverInterface.h"
#include "hid_device_library/tests/support/shared_table_environment.h"
#include "hid_device_library/tests/support/shipped_configuration.h"

#include "platform/files/atomic_file.h"
#include "platform/hid/backend.h"
#include "platform/hid/main_loop.h"
#include "platform/hid/simulated/simulated_backend.h"
#include "platform/hid/simulated/virtual_headset.h"
#include "platform/tests/support/temp_dir.h"
#include "platform/time/virtual_clock.h"
#include "platform/usb_location/location_id.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvik::testing {

struct ClientEvent {
    c_QXDevice* device;
    t_buttonEvent event;
    bool flag;
    std::vector<std::uint8_t> value;  // the bytes of the value handed over
};

// Records what the manager tells its client. A test may make a callback throw.
struct RecordingClient {
    std::vector<c_QXDevice*> attached, detached, inputs;
    std::vector<std::string> detachedNames;  // read inside the callback, while the device is intact
    std::vector<ClientEvent> events;
    bool throwFromCallbacks = false;
    // Run inside the callbacks, after the recording: a client that does more there (a Qt client may run
    // the main loop while it waits on a call of its own).
    std::function<void(c_QXDevice*)> whenAttached, whenDetached;

    static RecordingClient& of(void* context) { return *static_cast<RecordingClient*>(context); }
    void maybeThrow() {
        if (throwFromCallbacks)
            throw std::runtime_error("client failure");
    }

    static void onAttached(c_QXDevice* device, void* context) {
        of(context).attached.push_back(device);
        if (of(context).whenAttached)
            of(context).whenAttached(device);
        of(context).maybeThrow();
    }
    static void onDetached(c_QXDevice* device, void* context) {
        of(context).detached.push_back(device);
        of(context).detachedNames.push_back(device->deviceInfo->name);
        if (of(context).whenDetached)
            of(context).whenDetached(device);
        of(context).maybeThrow();
    }
    static void onInput(c_QXDevice* device, void* context) {
        of(context).inputs.push_back(device);
        of(context).maybeThrow();
    }
    static void onEvent(c_QXDevice* device, t_buttonEvent event, bool flag, void* context, c_object value) {
        std::vector<std::uint8_t> bytes;
        if (const std::string* text = value.stringValue()) {
            bytes.assign(text->begin(), text->end());
        } else if (value.value) {
            const auto* raw = static_cast<const std::uint8_t*>(value.value);
            bytes.assign(raw, raw + value.size);
        }
        value.c_object_deleteObject();  // the value is the client's
        of(context).events.push_back({device, event, flag, bytes});
        of(context).maybeThrow();
    }
};

class ManagerBus : public ::testing::Test {
protected:
    void SetUp() override { orvik::hid::setDefaultBackend(backend); }

    void TearDown() override {
        manager.reset();
        c_QXHIDDriverInterface::c_QXHIDDriverInterface_ReleaseSharedInstance();
        orvik::hid::dispatchMainLoop();
        orvik::hid::setDefaultBackend(nullptr);
    }

    void startManager() {
        manager = std::make_unique<c_QXDeviceManager>(
            static_cast<std::int32_t>(configuration.size()), configuration.data(), settingsPath.string(),
            &RecordingClient::onAttached, &RecordingClient::onDetached, nullptr, &RecordingClient::onInput,
            &RecordingClient::onEvent, &client);
        run();
    }

    // Lets everything queued for the main loop happen, as the program's event loop would.
    void run() {
        while (orvik::hid::dispatchMainLoop() != 0) {
        }
    }

    void plug(const std::shared_ptr<orvik::hid::VirtualDevice>& device) {
        backend->plug(device);
        run();
    }
    void unplug(const std::shared_ptr<orvik::hid::VirtualDevice>& device) {
        backend->unplug(device);
        run();
    }

    static orvik::hid::VirtualHeadsetConfig headsetConfig(std::uint16_t productId, std::uint8_t port) {
        orvik::hid::VirtualHeadsetConfig config;
        config.properties.productId = productId;
        const std::array<std::uint8_t, 1> ports{port};
        config.properties.locationId = orvik::usb::locationId(1, ports);
        return config;
    }

    // Writes the settings file before the manager reads it.
    void writeSettings(const std::string& devicesXml) {
        orvik::files::writeAtomically(
            settingsPath, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<deviceSettings formatVersion=\"2.0\">" +
                              devicesXml + "</deviceSettings>\n");
    }

    // The data of every QXP request the device received for (main, sub), in order.
    static std::vector<std::vector<std::uint8_t>> requestsFor(const orvik::hid::VirtualHeadset& device,
                                                              std::uint8_t main, std::uint8_t sub) {
        std::vector<std::vector<std::uint8_t>> found;
        for (const auto& request : device.requests()) {
            if (request.size() >= 6 && request[4] == main && request[5] == sub)
                found.push_back(request);
        }
        return found;
    }

    // Gives the first configured device, the Solenne 20 (0x0A10, 0x0A11 in update mode), an update-check
    // URL, which the configuration we ship leaves to the installation.
    void configureFirmwareUrl(const std::string& url) {
        const std::string after = "<defaultValue>CSR_DFU</defaultValue></parameter>";
        const auto at = configuration.find(after);
        ASSERT_NE(at, std::string::npos);
        configuration.insert(at + after.size(),
                             "<parameter name=\"FIRMWARE_UPDATE_CHECK_URL\"><deviceDatatype>string</deviceDatatype>"
                             "<deviceAccess>ReadOnly</deviceAccess><defaultValue>" +
                                 url + "</defaultValue></parameter>");
    }

    SharedTableEnvironment table;
    orvik::time::VirtualClock clock;
    orvik::time::ScopedClock scopedClock{clock};
    std::shared_ptr<orvik::hid::SimulatedBackend> backend = orvik::hid::SimulatedBackend::create();
    orvik::testing::TempDir folder;
    std::filesystem::path settingsPath = folder / "DeviceSettings.xml";
    std::string configuration = shippedConfiguration();
    RecordingClient client;
    std::unique_ptr<c_QXDeviceManager> manager;
};

}  // namespace orvik::testing
