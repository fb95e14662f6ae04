// Device objects over the real QXP transport, against the virtual headset of the HID layer: our
// shipped configuration drives the headset's LEDs, ringer and QXP parameters.

#include "hid_device_library/tests/simulated_bus.h"

#include "c_QXConfig.h"
#include "c_QXDevice.h"
#include "c_QXProtocolInterface.h"
#include "c_QXSettings.h"
#include "hid_device_library/tests/support/shared_table_environment.h"
#include "hid_device_library/tests/support/shipped_configuration.h"
#include "platform/files/atomic_file.h"
#include "platform/tests/support/temp_dir.h"

#include <filesystem>
#include <memory>
#include <string>

using orvik::hid::VirtualHeadset;
using orvik::hid::VirtualHeadsetConfig;
using Bytes = std::vector<std::uint8_t>;

// Runs library devices against virtual headsets plugged into the simulated bus. A test seeds a
// headset, and attach() plugs it in, opens a protocol interface on the resulting handle and builds
// a device on top of that interface. Calls on the device then travel down to the headset, where
// the test reads the outputs and parameters that arrived. The devices share one settings file in a
// temporary directory, so saved values can be checked as text. The attributes given to attach()
// decide the path: an entry of a configuration, or null for a device that has none.
class DeviceOnVirtualHeadset : public orvik::testing::SimulatedBus {
protected:
    void SetUp() override {
        SimulatedBus::SetUp();
        const std::string document = orvik::testing::shippedConfiguration();
        config.c_QXConfig_ConfigureXMLReader(static_cast<std::int32_t>(document.size()), document.data());
    }
    // Goes from the top layer down: a device holds a reference to its endpoint, and an endpoint
    // works on a handle of the bus. Clearing the endpoints first, or taking down the bus first,
    // would leave the layer above with a dead object. The infos stay until the fixture itself
    // goes.
    void TearDown() override {
        devices.clear();
        endpoints.clear();
        SimulatedBus::TearDown();
    }

    // The fixture keeps each device's information, as the device manager does: a device reads it until
    // it is destroyed.
    c_QXDevice* attach(const std::shared_ptr<VirtualHeadset>& headset, const c_deviceInfo& given,
                       c_deviceAttributes* attributes) {
        // Each information is held through its own pointer, so its address stays valid when the
        // vector grows with the next attach(). The copy also lets the handle and location be
        // filled in without touching the caller's object.
        c_deviceInfo& info = *infos.emplace_back(std::make_unique<c_deviceInfo>(given));
        info.handle = plug(headset);
        info.locationId = headset->properties().locationId;
        endpoints.push_back(std::make_unique<c_QXProtocolInterface>(info.handle, 0x01, 7));
        // The device takes the addresses of the information and the attributes, and the endpoint
        // by reference. The endpoint must therefore be in its vector already, and the attributes
        // must be an entry that stays in place.
        devices.push_back(std::make_unique<c_QXDevice>(&info, settings, attributes, *endpoints.back(), 0x01));
        return devices.back().get();
    }
    // Compares both texts exactly: "1.0+" is looked up as written and not as a range of versions.
    // The result points into config, so it stays good only while that list is left alone.
    c_deviceAttributes* configured(const std::string& productId, const std::string& version) {
        for (c_deviceAttributes& device : config.devicesAttributes) {
            if (device.productId == productId && device.deviceVersion == version)
                return &device;
        }
        // A null answer would make attach() build an unconfigured device, which is why the caller
        // asserts on deviceAttributes before going on.
        return nullptr;
    }
    // Reads the file anew on each call, so it shows what has reached the disk. A file that cannot
    // be read gives an empty text.
    std::string settingsText() const { return orvik::files::readAll(dir / "DeviceSettings.xml").value_or(""); }

    orvik::testing::SharedTableEnvironment table;
    // Must stay above settings, whose initializer builds its path from this directory.
    orvik::testing::TempDir dir;
    c_QXConfig config;
    c_QXSettings settings{(dir / "DeviceSettings.xml").string()};
    // Declared before devices, so that on destruction of the fixture it goes after them.
    std::vector<std::unique_ptr<c_deviceInfo>> infos;
    std::vector<std::unique_ptr<c_QXProtocolInterface>> endpoints;
    std::vector<std::unique_ptr<c_QXDevice>> devices;
};

// The hook light of a device whose update-mode product id is 0x0F21 goes straight to its HID output,
// whatever its configuration holds; another device's goes through its configured parameters, here none, so
// nothing lights. (The headsets here speak no QXP: the direct output is then on the LED page.)
TEST_F(DeviceOnVirtualHeadset, TheHookLightOfTheDirectFirmwareGoesStraightToItsOutput) {
    // Builds a device entry whose only parameter is the update-mode product id. LED_OFF_HOOK is
    // deliberately absent, so the configured route has no command to send.
    const auto device = [](const std::string& productId, const std::string& firmwareProductId) {
        return R"(<device vendorId="0x2D1F" productId=")" + productId +
               R"(" productSubId="0xFF00" productTypeId="" deviceVersion="*"><productName>Test</productName>)"
               R"(<parameters><parameter name="FIRMWARE_UPDATE_MODE_USB_PID"><deviceDatatype>int16</deviceDatatype>)"
               R"(<deviceAccess>ReadOnly</deviceAccess><defaultValue>)" +
               firmwareProductId + "</defaultValue></parameter></parameters></device>";
    };
    std::string document = orvik::testing::shippedConfiguration();
    // Places both entries just before the closing tag, inside the list. If the tag were not found,
    // insert would throw and the test would fail.
    document.insert(document.find("</devices>"), device("QX0F20", "0x0F21") + device("QX0F30", "0x0F31"));
    // A separate configuration is needed because SetUp has already read the unchanged document
    // into config.
    c_QXConfig own;
    own.c_QXConfig_ConfigureXMLReader(static_cast<std::int32_t>(document.size()), document.data());
    const struct {
        const char* productId;
        bool direct;
    } rows[] = {{"QX0F20", true}, {"QX0F30", false}};
    // Gives each headset its own location, one and then two above the default, because the first
    // is still attached when the second is plugged in.
    std::uint32_t port = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.productId);
        c_deviceAttributes* attributes = nullptr;
        for (c_deviceAttributes& candidate : own.devicesAttributes)
            if (candidate.productId == row.productId)
                attributes = &candidate;
        ASSERT_NE(attributes, nullptr);
        VirtualHeadsetConfig headsetConfig;
        headsetConfig.properties.locationId += ++port;
        headsetConfig.reportDescriptor = orvik::hid::headsetReportDescriptor(0x0B, false);
        auto headset = VirtualHeadset::create(headsetConfig);
        c_deviceInfo info;
        info.productId = row.productId;
        info.firmwareVersion = "1.0";
        c_QXDevice* device = attach(headset, info, attributes);
        device->c_QXDevice_SetParameter("LED_OFF_HOOK", true);
        EXPECT_EQ(headset->outputOn(0x08, 0x17), row.direct);
    }
}

TEST_F(DeviceOnVirtualHeadset, ShippedConfigurationDrivesTheHeadset) {
    auto headset = VirtualHeadset::create(VirtualHeadsetConfig{});
    // The trailing 0 ends the text on the headset. The string getter below answers "SN123" without
    // it.
    headset->setParameter(0x02, 0x10, {'S', 'N', '1', '2', '3', 0});
    headset->setParameter(0x04, 0x01, {0xFF});
    headset->setParameter(0x03, 0x05, {});  // the headset knows caller id and busy light
    headset->setParameter(0x03, 0x06, {0});
    c_deviceInfo info;
    info.productId = "QX0A10";
    info.firmwareVersion = "1.2.3";
    // The test picks the "1.0+" entry itself; the firmware version 1.2.3 plays no part in this
    // lookup.
    c_QXDevice* device = attach(headset, info, configured("QX0A10", "1.0+"));
    ASSERT_NE(device->deviceAttributes, nullptr);
    settings.c_QXSettings_DeviceToSettingsXML("QX0A10", *device->c_QXDevice_GetDeviceParameters());

    device->c_QXDevice_SetParameter("LED_OFF_HOOK", true);
    device->c_QXDevice_SetParameter("LED_MICROPHONE_MUTE", true);
    device->c_QXDevice_SetParameter("TEL_RINGER", true);
    EXPECT_TRUE(headset->outputOn(0x08, 0x17));
    EXPECT_TRUE(headset->outputOn(0x08, 0x09));
    EXPECT_TRUE(headset->outputOn(0x0B, 0x9E));
    device->c_QXDevice_SetParameter("TEL_RINGER", false);
    // The same output was seen on just before, so this proves that it was switched off and not
    // that it never worked.
    EXPECT_FALSE(headset->outputOn(0x0B, 0x9E));

    device->c_QXDevice_SetParameter("CALLER_ID", "Alice");
    const auto callerId = headset->parameter(0x03, 0x05);
    ASSERT_TRUE(callerId);
    // Only the first five bytes are compared, so whatever follows the name in the parameter does
    // not matter.
    EXPECT_EQ(std::string(callerId->begin(), callerId->begin() + 5), "Alice");

    EXPECT_EQ(device->c_QXDevice_GetStringParameter("SERIAL_NUMBER"), "SN123");

    device->c_QXDevice_SetParameter("PREFERRED_SOFTPHONE", 3);
    EXPECT_EQ(headset->parameter(0x04, 0x01), Bytes{3});
    EXPECT_EQ(device->c_QXDevice_GetIntegerParameter("PREFERRED_SOFTPHONE"), 3);
    // A silent headset gives no answer, and the stored value (the configured 0xFF) stands; a real 0 reads 0.
    headset->queueFault({.kind = VirtualHeadset::FaultKind::silence});
    // The answer is 0xFF and not the 3 written above: a set call reaches the headset without
    // replacing the stored value that a failed read falls back to.
    EXPECT_EQ(device->c_QXDevice_GetIntegerParameter("PREFERRED_SOFTPHONE"), 0xFF);
    headset->setParameter(0x04, 0x01, {0});
    EXPECT_EQ(device->c_QXDevice_GetIntegerParameter("PREFERRED_SOFTPHONE"), 0);
    headset->setParameter(0x04, 0x01, {3});
    // The last get call answered 0, yet the file must hold 3, the value given to the set call.
    EXPECT_NE(settingsText().find(R"(<parameterValue id="48">3</parameterValue>)"), std::string::npos)
        << settingsText();

    device->c_QXDevice_SetParameter("BUSY_LIGHT_STATE", true);  // the write, not the device's own event
    // The headset was seeded with 0, so the 1 can only come from this write.
    EXPECT_EQ(headset->parameter(0x03, 0x06), Bytes{1});
    EXPECT_TRUE(device->c_QXDevice_GetBooleanParameter("BUSY_LIGHT_STATE"));
}

TEST_F(DeviceOnVirtualHeadset, UnconfiguredDevicesUseTheTelephonyUsagesDirectly) {
    auto qxpHeadset = VirtualHeadset::create(VirtualHeadsetConfig{});
    VirtualHeadsetConfig plain;
    plain.reportDescriptor = orvik::hid::headsetReportDescriptor(0x0B, false);
    plain.properties.locationId = 0x01300000;
    auto plainHeadset = VirtualHeadset::create(plain);
    c_deviceInfo qxpInfo, plainInfo;
    qxpInfo.productId = "QX0A01";
    plainInfo.productId = "QX0A02";
    c_QXDevice* withQxp = attach(qxpHeadset, qxpInfo, nullptr);
    c_QXDevice* withoutQxp = attach(plainHeadset, plainInfo, nullptr);

    // This tells which usage the library would choose for the name, not whether the headset has
    // it. The support check two lines below answers no for the same name.
    EXPECT_EQ(withQxp->c_QXDevice_GetUsageInfoForParameter("LED_HOLD").usagePage, 0xFF40);
    EXPECT_EQ(withQxp->c_QXDevice_GetUsageInfoForParameter("TEL_RINGER").usagePage, 0xFF30);
    EXPECT_FALSE(withQxp->c_QXDevice_IsParameterSupported(std::string("LED_HOLD")));  // its LEDs are on page 8
    // The softphone-permission feature the headset provider looks for before choosing a command.
    EXPECT_TRUE(withQxp->c_QXDevice_IsParameterSupported("PROPRIETARY_TELEPHONY_CONTROL", k_reportTypeFeature));

    EXPECT_EQ(withoutQxp->c_QXDevice_GetUsageInfoForParameter("LED_HOLD").usagePage, 0x0008);
    EXPECT_TRUE(withoutQxp->c_QXDevice_IsParameterSupported(std::string("LED_HOLD")));
    EXPECT_FALSE(withoutQxp->c_QXDevice_IsParameterSupported(std::string("TEL_RINGER")));  // page 8 has no ringer
    withoutQxp->c_QXDevice_SetParameter("LED_HOLD", true);
    // Without any configuration the name alone leads to page 8, usage 0x20.
    EXPECT_TRUE(plainHeadset->outputOn(0x08, 0x20));
    withoutQxp->c_QXDevice_SetParameter("LED_RING", true, k_reportTypeOutput);
    EXPECT_TRUE(plainHeadset->outputOn(0x08, 0x18));
}

TEST_F(DeviceOnVirtualHeadset, OutputValueArrayIsFoundByItsReportId) {
    auto headset = VirtualHeadset::create(VirtualHeadsetConfig{});
    c_deviceInfo info;
    info.productId = "QX0A10";
    c_QXDevice* device = attach(headset, info, nullptr);

    EXPECT_TRUE(device->c_QXDevice_HasOutputValueArrayReportId(4));      // consumer page: firmware data out
    // 0x104 has the low byte 0x04, so it gives the same answer as report 4.
    EXPECT_TRUE(device->c_QXDevice_HasOutputValueArrayReportId(0x104));  // only the low byte counts
    EXPECT_FALSE(device->c_QXDevice_HasOutputValueArrayReportId(5));     // its firmware data comes in
    EXPECT_FALSE(device->c_QXDevice_HasOutputValueArrayReportId(3));     // the QXP report, on the vendor page
}
