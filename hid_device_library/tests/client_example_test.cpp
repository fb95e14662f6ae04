// The library as a client program uses it: one device manager built with the decrypted device
// configuration, the settings file and five callbacks; the headsets it is told of; the hook button
// answered with the off-hook light; battery news read from the device; headsets that leave forgotten.

#include "hid_device_library/tests/support/manager_bus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

class HeadsetClient {
public:
    HeadsetClient(const std::string& configuration, const std::string& settingsPath)
        : manager_(static_cast<std::int32_t>(configuration.size()), configuration.data(), settingsPath, &attached,
                   &detached, nullptr, &input, &event, this) {}

    std::vector<c_QXDevice*> headsets;
    std::vector<std::string> log;

private:
    static HeadsetClient& self(void* context) { return *static_cast<HeadsetClient*>(context); }

    static void attached(c_QXDevice* device, void* context) {
        self(context).headsets.push_back(device);
        self(context).log.push_back("attached " + device->deviceInfo->name + " " +
                                    device->c_QXDevice_GetSerialNumber());
    }

    static void detached(c_QXDevice* device, void* context) {
        auto& headsets = self(context).headsets;
        headsets.erase(std::remove(headsets.begin(), headsets.end(), device), headsets.end());
        self(context).log.push_back("detached " + device->deviceInfo->name);
    }

    // Battery values, or a headset behind a base: read what the device now stores.
    static void input(c_QXDevice* device, void* context) {
        if (!device->c_QXDevice_IsParameterSupported(std::string("BATTERY_LEVEL_PCT")))
            return;
        const std::int32_t id = device->c_QXDevice_GetParameterIdFromName("BATTERY_LEVEL_PCT");
        self(context).log.push_back("battery " + std::to_string(device->c_QXDevice_GetParameterValue(id).intValue()) +
                                    "%");
    }

    static void event(c_QXDevice* device, t_buttonEvent event, bool flag, void* context, c_object value) {
        value.c_object_deleteObject();  // the value is ours to release
        if (event != k_buttonHook)
            return;
        device->c_QXDevice_SetParameter(std::string("LED_OFF_HOOK"), flag);
        self(context).log.push_back(flag ? "off hook" : "on hook");
    }

    c_QXDeviceManager manager_;
};

class ClientExample : public orvik::testing::ManagerBus {
protected:
    void TearDown() override {
        app.reset();
        ManagerBus::TearDown();
    }
    std::unique_ptr<HeadsetClient> app;
};

TEST_F(ClientExample, AnswersTheHookButtonAndFollowsItsDevices) {
    app = std::make_unique<HeadsetClient>(configuration, settingsPath.string());
    run();

    auto headsetConfig = ManagerBus::headsetConfig(0x0A10, 2);
    headsetConfig.productTypeId = 0x0A10;
    auto headset = orvik::hid::VirtualHeadset::create(headsetConfig);
    headset->setParameter(0x02, 0x10, {'S', 'N', '1', 0});
    auto baseConfig = ManagerBus::headsetConfig(0x0B20, 3);
    baseConfig.address = 4;
    baseConfig.productTypeId = 0x0B20;
    auto base = orvik::hid::VirtualHeadset::create(baseConfig);
    base->setParameter(0x02, 0x10, {'B', '7', 0});

    plug(headset);
    plug(base);
    ASSERT_EQ(app->headsets.size(), 2u);

    headset->setButton(0x20, true);
    run();
    EXPECT_TRUE(headset->outputOn(0x08, 0x17));  // the off-hook light follows the hook switch
    headset->setButton(0x20, false);
    run();
    EXPECT_FALSE(headset->outputOn(0x08, 0x17));

    base->sendPacket({0x04, 0x00, 0x00, 0x08, 0x05, 0x03, 0x00, 80});
    run();
    unplug(headset);
    unplug(base);

    EXPECT_EQ(app->log, (std::vector<std::string>{"attached Solenne 20 USB SN1", "attached Taldor 50 DECT B7",
                                                  "off hook", "on hook", "battery 80%", "detached Solenne 20 USB",
                                                  "detached Taldor 50 DECT"}));
    EXPECT_TRUE(app->headsets.empty());
}

}  // namespace
