// The battery relay as one table of pushes from a connector, each with what the menu bar item and
// the pane are told and what the device list holds after it.

#include "hub_fixture.h"

#include "QXStatusAppDO.h"

ORVIK_USE_PRIVATE_BUS();

namespace {

// The locations of the two devices listed before the first step. Pushes that carry one of them
// meet a known device.
constexpr qulonglong kBase = 0x14100000, kAdapter = 0x14200000;

// For pushes that leave out keys child() always sets, such as the serial number or the product id.
QVariantMap push(std::initializer_list<std::pair<const QString, QVariant>> entries) {
    return QVariantMap(entries);
}

// A complete push of a headset. The update status and URL are in each one, so that the test can
// check at the end that the URL was not taken over.
QVariantMap child(const QString& serial, qulonglong location, bool charging, int percent,
                  const QString& productId = "QX0A12") {
    return {{"LocIdKey", QVariant::fromValue(location)},
            {"SERIAL_NUMBER", serial},
            {"componentNameKey", "Child"},
            {"ProdIdKey", productId},
            {"ProdTypeIdKey", "T20"},
            {"BATTERY_CHARGING", charging},
            {"BATTERY_LEVEL_PCT", percent},
            {"UpdateStatusKey", 3},
            {"XMLURLKey", "https://updates.example/x"}};
}

}  // namespace

class BatteryTest : public HubTest {};

// The steps run against one hub and build on each other: each starts from the device list the one
// before left, so moving or removing a step changes what the later ones expect.
TEST_F(BatteryTest, PushesUpdateOrListTheirHeadsetAndReachTheMenu) {
    ScriptedConnector skype("SkypeAgentServer");
    ASSERT_TRUE(skype.registerName());
    // Both user interfaces are registered before the hub starts, since a push to a name nobody
    // holds is lost.
    FakeUserInterface menu("StatusAppServer", log), pane("QXPrefPaneServer", log);
    ASSERT_TRUE(menu.registerName());
    ASSERT_TRUE(pane.registerName());
    auto hub = startHub();
    listDevice(*hub, "Taldor 50", "QX0B20", 0, kBase, "B1", 0);
    listDevice(*hub, "Corvane", "QX0D40", 0, kAdapter, "C1", 0);

    const struct {
        const char* name;
        QVariantMap battery;
        int menuPushes;  // "updateHeadsetBatteryInfo:" to the menu bar item
        int connected;   // "headsetConnectStatus:..." to the pane
        // Length of the device list after the step. It starts at 2 with the devices listed above
        // and ends at 5.
        std::size_t listed;
    } steps[] = {
        {"DECT base reports 80%",
         push({{"LocIdKey", QVariant::fromValue(kBase)},
               {"IS_DECT_DEVICE", true},
               {"ProdTypeIdKey", "T50"},
               {"BATTERY_LEVEL_PCT", 80}}),
         1, 0, 2},
        {"same values again",
         push({{"LocIdKey", QVariant::fromValue(kBase)},
               {"IS_DECT_DEVICE", true},
               {"ProdTypeIdKey", "T50"},
               {"BATTERY_LEVEL_PCT", 80}}),
         0, 0, 2},
        {"new child with a fresh record's values", child("HS1", kAdapter, false, 0), 0, 1, 3},
        {"second headset behind the adapter updates the first", child("HS2", kAdapter, false, 55), 1, 0, 3},
        {"name-only headset is pushed at once", child("HS3", 0x999, false, 70, "QX0F10"), 1, 1, 4},
        {"its later push updates it", child("HS3", 0x999, false, 60, "QX0F10"), 1, 0, 4},
        {"serial match while charging is not connected", child("HS1", 0x555, true, 10), 1, 0, 4},
        {"serial match not charging is connected", child("HS1", 0x555, false, 10), 1, 1, 4},
        {"serial match of a device without battery", child("C1", 0x556, false, 20), 1, 1, 4},
        {"no product id lists the product type id",
         push({{"LocIdKey", QVariant::fromValue<qulonglong>(0x777)},
               {"componentNameKey", "Typed"},
               {"ProdTypeIdKey", "T77"},
               {"BATTERY_LOW", true}}),
         1, 1, 5},
    };
    for (const auto& step : steps) {
        // Each step counts its own messages only; this also drops those from the start and from
        // listing the devices.
        log.clear();
        QXStatusAppDO().sendHsBatteryInfo(step.battery);
        // The counts are read only after the hub has dealt with the push, otherwise an expected 0
        // could pass before anything had happened.
        waitForHub(*hub);
        EXPECT_EQ(static_cast<int>(pushesOf("updateHeadsetBatteryInfo:").size()), step.menuPushes) << step.name;
        EXPECT_EQ(static_cast<int>(pushesOf("headsetConnectStatus:productId:devState:lid:serialNumber:").size()),
                  step.connected)
            << step.name;
        // Battery messages may reach only the menu bar item, and all others only the pane. A
        // message of any other kind to the menu bar item fails here too.
        for (const RecordedCall& call : log)
            EXPECT_EQ(call.peer, call.selector == "updateHeadsetBatteryInfo:" ? "StatusAppServer" : "QXPrefPaneServer")
                << step.name;
        EXPECT_EQ(hub->orvikDeviceList().size(), step.listed) << step.name;
    }
    // In order: the base, the adapter, HS1, HS3 and the device listed by its type id. HS2 has no
    // entry, as its push went into that of HS1.
    const auto devices = hub->orvikDeviceList();
    EXPECT_EQ(devices[0].batteryInfo->hsBatteryPCT, 80);
    EXPECT_TRUE(devices[0].batteryInfo->isDECTDevice);
    EXPECT_EQ(devices[2].serialNumber, "HS1");
    // HS1 went from 0 to 55 through the push of HS2 and then to 10 through its own serial number,
    // although that push came from another location.
    EXPECT_EQ(devices[2].batteryInfo->hsBatteryPCT, 10);
    EXPECT_FALSE(devices[1].batteryInfo.has_value());  // a wired adapter does not become a child headset
    EXPECT_TRUE(devices[2].fwXMLURL.isEmpty());        // not updatable: no URL taken
    EXPECT_EQ(devices[3].batteryInfo->hsBatteryPCT, 60);
    EXPECT_EQ(devices[4].productID, "T77");
    EXPECT_TRUE(devices[4].batteryInfo->isBatteryLow);
}
