// The USB watch on the simulated bus in virtual time: raw-mode devices of the maker are listed 5 s after
// start as recovery devices and checked at once; update-in-progress ids and normal-mode devices are not
// reported; a departure removes the record listed at that location.

#include "update_fixture.h"

#include "platform/hid/vendor_id.h"
#include "platform/main_loop/main_loop.h"
#include "platform/time/virtual_clock.h"
#include "platform/usb/simulated/simulated_backend.h"
#include "platform/usb/simulated/virtual_dfu_device.h"

ORVIK_USE_PRIVATE_BUS();

class UsbWatchTest : public UpdateTest {
protected:
    UsbWatchTest() { orvik::dispatchMainLoop(); }
    ~UsbWatchTest() override { orvik::dispatchMainLoop(); }

    std::shared_ptr<orvik::usb::VirtualDfuDevice> plug(std::uint16_t productId, bool dfuMode, std::uint8_t port) {
        orvik::usb::VirtualDfuDevice::Config config;
        config.vendorId = orvik::hid::makerVendorId();
        config.startInDfuMode = dfuMode;
        config.image = {1, 2, 3, 4, 5};
        config.runtimeProductId = productId;
        config.dfuProductId = productId;
        config.productName = "Recovering " + std::to_string(port);
        auto device = std::make_shared<orvik::usb::VirtualDfuDevice>(config);
        locations[port] = bus->plug(1, {port}, device)->locationId();
        return device;
    }
    std::unique_ptr<DeviceHub> startWatching() {
        EXPECT_TRUE(skype.registerName() && menu.registerName() && pane.registerName());
        DeviceHub::Options options = quick();
        options.watchUsb = true;
        auto hub = std::make_unique<DeviceHub>(options);
        EXPECT_TRUE(hub->start());
        return hub;
    }
    void advance(std::chrono::seconds time) {
        clock.advance(time);
        settle(50ms);
        orvik::dispatchMainLoop();
        settle(50ms);
    }

    std::map<std::uint8_t, std::uint64_t> locations;
    std::shared_ptr<orvik::usb::SimulatedBackend> bus = orvik::usb::SimulatedBackend::create();
    orvik::usb::ScopedBackend busScope{*bus};
    orvik::time::VirtualClock clock;
    orvik::time::ScopedClock clockScope{clock};
};

TEST_F(UsbWatchTest, ARawDeviceIsListedForRecoveryFiveSecondsAfterStart) {
    server.route("/recovery.xml", server.document(firmwareDocument("2.0.0")));
    plug(0x0A11, true, 2);   // the Solenne 20's update mode, a supported DFU-mode id
    plug(0x0E03, true, 3);   // an id only an update in progress takes
    plug(0x0B20, false, 4);  // normal mode: its connector reports it
    skype.dfuInfo["2577"] = QVariantList{server.url("/recovery.xml")};
    QXUtilities::saveUserDefaultsValueWithKey("ZQSVersionUpdateXMLURL", QVariant());
    auto hub = startWatching();

    advance(std::chrono::seconds(4));
    EXPECT_TRUE(hub->orvikDeviceList().empty());
    advance(std::chrono::seconds(1));
    ASSERT_TRUE(orvik::testing::waitUntil([&] { return server.requests("/recovery.xml") == 1; }, 20s));
    const auto listed = hub->orvikDeviceList();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].productID, "QX0A11");
    EXPECT_EQ(listed[0].curFwVersion, "Recovery");
    EXPECT_EQ(listed[0].lid, locations[2]);
    // Checked at once: the recovery entry is filed in the automatic list.
    ASSERT_TRUE(orvik::testing::waitUntil(
        [&] { return hub->updatedCompListForAuto.value_or(QVariantList{}).size() == 1; }, 20s));
    EXPECT_EQ(hub->updatedCompListForAuto->first().toMap().value("currentVersionKey").toString(), "Recovery");
    EXPECT_EQ(hub->getFwUpdateAvailableInfo(), "FALSE");  // recovery entries announce nothing
    EXPECT_EQ(menuLaunches, 0);

    bus->unplug(1, {2});
    advance(std::chrono::seconds(1));
    EXPECT_TRUE(hub->orvikDeviceList().empty());
}

TEST_F(UsbWatchTest, ANormalModeDeviceLeavingTakesTheRecordAtItsLocation) {
    plug(0x0B20, false, 5);
    devices.push_back(QXStatusDevice("Taldor 50", "QX0B20", 0, locations[5], false).toVariantMap());
    skype.devices = devices;
    auto hub = startWatching();
    advance(std::chrono::seconds(5));
    ASSERT_EQ(hub->orvikDeviceList().size(), 1u);  // from the connector, not the watch

    bus->unplug(1, {5});
    advance(std::chrono::seconds(1));
    EXPECT_TRUE(hub->orvikDeviceList().empty());
    // The hub pushes without waiting, so an interface hears of the removal a moment after the list changed.
    const auto removalHeard = [&] {
        const auto pushes = pushesOf("updateDeviceInfo:productID:locatonID:deviceState:currentFWVer:headSetType:");
        return !pushes.empty() && pushes.back().arguments.value(3).toInt() == 1;
    };
    EXPECT_TRUE(orvik::testing::waitUntil(removalHeard, 20s));
}
