// The device and softphone registry over the bus: a scripted connector pushes through the connectors'
// real status client, the fake user interfaces record what DeviceHub tells them.

#include "hub_fixture.h"

#include "QXStatusAppDO.h"
#include "QXStatusRecords.h"

// Drives a DeviceHub living in the test process, either by pushes through QXStatusAppDO or by
// direct calls, and compares its lists with what it sent out. Calls to the fake menu and pane
// collect in log, posted notifications in posts, and both are shared with the base fixture.
// Sending is asynchronous: the tests call waitForHub before they count pushes and settle before
// they count posts. They clear the two records between steps so that a count covers one step only.
ORVIK_USE_PRIVATE_BUS();

namespace {

// The checks address the arguments by position in this selector, counted from 0: 0 is the name, 3
// the device state, 4 the firmware version.
const QString kDeviceSelector =
    QStringLiteral("updateDeviceInfo:productID:locatonID:deviceState:currentFWVer:headSetType:");
constexpr std::uint64_t kBaseLocation = 0x14100000;
constexpr std::uint64_t kPort2 = 0x14200000;

// The order of the elements matters: after an attach, BASE turns up as the record's firmware
// version, the fourth element as devRegCode and the fifth as devLangCode, while the third has a
// say in the update state.
QVariantList fiveElements(const QString& base, const char* knowsProtocol = "TRUE", int language = 1031) {
    return {QStringLiteral("https://updates.example/fw.xml"),
            QVariantMap{{"BASE", base}, {"CHILDADDRESS2", "2.0"}, {"SupportedDockedHS", "FALSE"}},
            QString::fromLatin1(knowsProtocol), 3, language};
}

// Serial number and location are parameters because they decide whether a battery report meets an
// existing record or makes a new one.
QVariantMap childBattery(const QString& serial, std::uint64_t location, const QString& productId = "QX0A10") {
    return {{"LocIdKey", QVariant::fromValue<qulonglong>(location)},
            {"SERIAL_NUMBER", serial},
            {"componentNameKey", "Solenne Child"},
            {"ProdIdKey", productId},
            {"ProdTypeIdKey", "T20"},
            {"currentVersionKey", "1.0.0"},
            {"UpdateStatusKey", 2},
            {"BATTERY_LEVEL_PCT", 40}};
}

}  // namespace

// The hub is declared last and therefore destroyed first, while the connector and the interfaces
// it talks to still exist.
class RegistryTest : public HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        // The peers take their bus names before the hub starts, so it finds them from its first
        // call on.
        ASSERT_TRUE(skype.registerName());
        ASSERT_TRUE(menu->registerName());
        ASSERT_TRUE(pane.registerName());
        hub = startHub();
        // Whatever the hub sends while starting is dropped here, so each test counts from zero.
        // Posts are cleared only after settle, which gives late ones time to arrive.
        log.clear();
        settle();
        posts.clear();
    }
    ScriptedConnector skype{"SkypeAgentServer"};
    // Optional so that a test can destroy it and give its bus name to another peer.
    std::optional<FakeUserInterface> menu{std::in_place, "StatusAppServer", log};
    FakeUserInterface pane{"QXPrefPaneServer", log};
    std::unique_ptr<DeviceHub> hub;
};

TEST_F(RegistryTest, AnAttachAsksTheConnectorBackMidPushThenTellsMenuAndPaneOnce) {
    // Has to be set before the push, because the hub asks the connector for it while the push is
    // being handled.
    skype.dfuInfo["QX0A10"] = fiveElements("1.2.3");
    QXStatusAppDO().sendDeviceInfo("Solenne 20", "QX0A10", kBaseLocation, "SN1", 0, 2);
    waitForHub(*hub);  // the pushes to the user interfaces go without waiting

    const QStringList asked = skype.selectors();
    EXPECT_TRUE(asked.contains("getDFUInfoForProdId:locationId:"));
    EXPECT_TRUE(asked.contains("setPreferredSoftphone:ForDevice:"));
    const auto devices = hub->orvikDeviceList();
    ASSERT_EQ(devices.size(), 1u);
    // None of these values was in the push: version, registration code, language and address come
    // from the five elements the connector returned.
    EXPECT_EQ(devices[0].curFwVersion, "1.2.3");
    EXPECT_EQ(devices[0].devFwuState, 2);
    EXPECT_EQ(devices[0].devRegCode, 3);
    EXPECT_EQ(devices[0].devLangCode, 1031);
    EXPECT_EQ(devices[0].fwXMLURL, "https://updates.example/fw.xml");
    // One push for each interface and nothing else, so a device is not announced a second time
    // when its firmware information arrives.
    ASSERT_EQ(log.size(), 2u);
    for (const char* peer : {"StatusAppServer", "QXPrefPaneServer"}) {
        const auto heard = pushesTo(peer);
        ASSERT_EQ(heard.size(), 1u) << peer;
        EXPECT_EQ(heard[0].selector, kDeviceSelector) << peer;
        // The version is already filled in, which shows that the interfaces are told after the
        // connector has answered.
        EXPECT_EQ(heard[0].arguments.value(4).toString(), "1.2.3") << peer;
    }
    settle();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].object, "com.orvik.lumadesk.NC");
    EXPECT_EQ(posts[0].userInfo.value("DeviceList").toList().size(), 1);

    // The same device again: nothing; the same model at a second port: a second record.
    QXStatusAppDO().sendDeviceInfo("Solenne 20", "QX0A10", kBaseLocation, "SN1", 0, 2);
    EXPECT_EQ(hub->orvikDeviceList().size(), 1u);
    EXPECT_EQ(log.size(), 2u);
    // Name and product are those of the first device; the different location is enough to make
    // this a separate record.
    QXStatusAppDO().sendDeviceInfo("Solenne 20", "QX0A10", kPort2, "SN2", 0, 2);
    EXPECT_EQ(hub->orvikDeviceList().size(), 2u);
}

TEST_F(RegistryTest, TheFirmwareInformationDecidesVersionAndUpdateState) {
    // Built with false, this updater lets recovery devices be listed; the next test builds it with
    // true and the device stays out.
    FakeFirmwareUpdater updater(false);
    ASSERT_TRUE(updater.registerName());
    // A one-element list marks a recovery device, whose decimal id is listed in hexadecimal: 2577
    // is 0x0A11 and becomes QX0A11, 4660 is 0x1234 and becomes QX1234. For the others, state 2
    // needs both a known protocol and a product in the configuration; QX0999 has the first but not
    // the second and gets 3. Language 0 counts as not given and leaves 1033.
    const struct {
        const char* name;
        QString productId;
        std::optional<QVariantList> dfuInfo;
        QString listedAs;  // empty: not listed
        QString version;
        int state;
        bool queued;
        int language = 1033;  // the record's own default unless the information names one
    } cases[] = {
        {"no connector knows it", "QX0A10", std::nullopt, "QX0A10", "", 3, false},
        {"five elements, protocol known", "QX0B20", fiveElements("4.0.1"), "QX0B20", "4.0.1", 2, false, 1031},
        {"five elements, protocol unknown", "QX0C30", fiveElements("5.0", "FALSE"), "QX0C30", "5.0", 3, false, 1031},
        {"five elements, language 0", "QX0B20", fiveElements("4.0.2", "TRUE", 0), "QX0B20", "4.0.2", 2, false, 1033},
        {"product not in the configuration", "QX0999", fiveElements("1.0"), "QX0999", "1.0", 3, false, 1031},
        {"recovery device by decimal id", "2577", QVariantList{"https://updates.example/dfu.xml"}, "QX0A11", "Recovery",
         2, true},
        {"recovery device not supported", "4660", QVariantList{"https://updates.example/dfu.xml"}, "QX1234", "Recovery",
         3, false},
    };
    // Raised for each row, so that no row is taken for a device listed by an earlier one, even
    // where the product id repeats.
    std::uint64_t location = 0x100;
    for (const auto& c : cases) {
        // Without this the connector would still know the products of earlier rows.
        skype.dfuInfo.clear();
        if (c.dfuInfo)
            skype.dfuInfo[c.productId] = *c.dfuInfo;
        // Emptied for each row, so a size of 1 in the callback can only come from this row's
        // device.
        hub->checkUpdateCompQueue.reset();
        // The queue as it stands when the record is accepted: the recovery entry's request ends later.
        std::optional<std::optional<QXDevice>> accepted;
        bool queued = false;
        // The result comes through the callback. The outer optional of accepted tells whether it
        // has run, the inner one whether the device was listed, so a refusal is not mistaken for a
        // callback still to come.
        hub->addNewDevice(c.name, c.productId, 0, ++location, "", 0, [&](const std::optional<QXDevice>& listed) {
            accepted = listed;
            queued = hub->checkUpdateCompQueue.has_value() && hub->checkUpdateCompQueue->size() == 1;
        });
        ASSERT_TRUE(orvik::testing::waitUntil([&] { return accepted.has_value(); }, 30s)) << c.name;
        const auto& record = *accepted;
        ASSERT_TRUE(record.has_value()) << c.name;
        EXPECT_EQ(record->productID, c.listedAs) << c.name;
        EXPECT_EQ(record->curFwVersion, c.version) << c.name;
        EXPECT_EQ(record->devFwuState, c.state) << c.name;
        EXPECT_EQ(record->devLangCode, c.language) << c.name;
        EXPECT_EQ(queued, c.queued) << c.name;
    }
    // Matches the two recovery rows: the updater is not consulted for the five ordinary ones.
    EXPECT_EQ(updater.asked, 2);
}

TEST_F(RegistryTest, ADeviceTheUpdaterIsUpdatingIsNotListed) {
    FakeFirmwareUpdater updater(true);
    ASSERT_TRUE(updater.registerName());
    // The same recovery device as in the table above, where it was listed, so only the updater's
    // answer makes the difference.
    skype.dfuInfo["2577"] = QVariantList{"https://updates.example/dfu.xml"};
    EXPECT_FALSE(listDevice(*hub, "Solenne DFU", "2577", 0, 0x300, "", 0).has_value());
    EXPECT_TRUE(hub->orvikDeviceList().empty());
}

TEST_F(RegistryTest, AChildHeadsetPluggedInByUsbIsTakenOverUnlessTheDeviceIsKnown) {
    // A battery report for an unknown headset is enough to create a record, which stands first in
    // the list from here on.
    QXStatusAppDO().sendHsBatteryInfo(childBattery("HS9", kBaseLocation));
    ASSERT_EQ(hub->orvikDeviceList().size(), 1u);
    log.clear();

    // Known exactly (name and location) anywhere in the list: no takeover, no duplicate.
    listDevice(*hub, "Solenne Direct", "QX0A10", 0, kPort2, "", 0);
    log.clear();
    // The serial number is the child's, but name and location match the record just listed, and
    // that match wins: the child keeps its place and its flag stays false.
    QXStatusAppDO().sendDeviceInfo("Solenne Direct", "QX0A10", kPort2, "HS9", 0, 0);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(hub->orvikDeviceList().size(), 2u);
    EXPECT_FALSE(hub->orvikDeviceList()[0].batteryInfo->isDECTDevice);

    // New by USB with the child's serial number: the child record becomes the USB device.
    posts.clear();
    // Neither name nor location is known now, so the serial number decides. The child's record is
    // rewritten in place, which is why the list still has two entries and the new name stands at
    // index 0.
    QXStatusAppDO().sendDeviceInfo("Solenne 20", "QX0A10", 0x555, "HS9", 0, 0);
    const auto devices = hub->orvikDeviceList();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].name, "Solenne 20");
    EXPECT_EQ(devices[0].lid, 0x555u);
    EXPECT_TRUE(devices[0].batteryInfo->isDECTDevice);
    waitForHub(*hub);
    // Two pushes for each of the two interfaces: the child with state 1 for gone, then the USB
    // device with state 0 for present.
    ASSERT_EQ(pushesOf(kDeviceSelector).size(), 4u);
    // Each interface hears the child go, then the USB device come.
    for (const char* peer : {"StatusAppServer", "QXPrefPaneServer"}) {
        const auto heard = pushesTo(peer);
        ASSERT_EQ(heard.size(), 2u) << peer;
        EXPECT_EQ(heard[0].arguments.value(0).toString(), "Solenne Child") << peer;
        EXPECT_EQ(heard[0].arguments.value(3).toInt(), 1) << peer;
        EXPECT_EQ(heard[1].arguments.value(0).toString(), "Solenne 20") << peer;
        EXPECT_EQ(heard[1].arguments.value(3).toInt(), 0) << peer;
    }
    settle();
    ASSERT_FALSE(posts.empty());
    // Looks at the last post only; how many were sent along the way is left open.
    EXPECT_EQ(posts.back().userInfo.value("DeviceList").toList().size(), 2);
}

// If two empty serial numbers counted as equal, the attach would rewrite the child's record and
// leave one entry instead of two.
TEST_F(RegistryTest, AnEmptySerialNumberIsNoChildsIdentity) {
    QXStatusAppDO().sendHsBatteryInfo(childBattery("", kBaseLocation));
    QXStatusAppDO().sendDeviceInfo("Solenne 20", "QX0A10", 0x555, "", 0, 0);
    const auto devices = hub->orvikDeviceList();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].name, "Solenne Child");
    EXPECT_FALSE(devices[0].batteryInfo->isDECTDevice);
}

TEST_F(RegistryTest, RemovingABaseRemovesBothItsChildrenAndTellsTheInterfaces) {
    QXStatusAppDO().sendDeviceInfo("Taldor 50", "QX0B20", kBaseLocation, "B1", 0, 0);
    QXStatusAppDO().sendHsBatteryInfo(childBattery("HS1", kBaseLocation));
    QXStatusAppDO().sendHsBatteryInfo(childBattery("HS2", kBaseLocation, "QX0A12"));
    QXStatusAppDO().sendDeviceInfo("Veyra 40", "QX0C30", kPort2, "V1", 0, 0);
    ASSERT_EQ(hub->orvikDeviceList().size(), 3u);  // the second child shares the first's location: matched
    // Carries neither a name nor a serial number, so the location is all there is to match it by.
    QXStatusAppDO().sendHsBatteryInfo(
        QVariantMap{{"LocIdKey", QVariant::fromValue<qulonglong>(kBaseLocation)}, {"IS_DECT_DEVICE", true}});
    log.clear();
    posts.clear();

    // With this setting on, the menu bar item is kept and told about updates; the second half of
    // the test turns it off.
    QXUtilities::saveUserDefaultsValueWithKey("orvikStatusMenu", "TRUE");
    // The state argument 1 makes this push a removal; the other values repeat those of the attach.
    QXStatusAppDO().sendDeviceInfo("Taldor 50", "QX0B20", kBaseLocation, "B1", 1, 0);
    waitForHub(*hub);
    const auto devices = hub->orvikDeviceList();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].name, "Veyra 40");
    // Two pushes for each interface. The child's record goes too, but only one device push reaches
    // each of them, so the child is not announced separately.
    ASSERT_EQ(log.size(), 4u);
    const auto menuHeard = pushesTo("StatusAppServer"), paneHeard = pushesTo("QXPrefPaneServer");
    ASSERT_EQ(menuHeard.size(), 2u);
    // The order is part of the check: the menu hears the update status before the removal, and the
    // pane hears the removal before the headset status.
    EXPECT_EQ(menuHeard[0].selector, "sendCheckForUpdateStatus:");
    EXPECT_EQ(menuHeard[0].arguments.value(0).toInt(), 1);
    EXPECT_EQ(menuHeard[1].selector, kDeviceSelector);
    EXPECT_EQ(menuHeard[1].arguments.value(3).toInt(), 1);
    ASSERT_EQ(paneHeard.size(), 2u);
    EXPECT_EQ(paneHeard[0].selector, kDeviceSelector);
    EXPECT_EQ(paneHeard[0].arguments.value(3).toInt(), 1);
    EXPECT_EQ(paneHeard[1].selector, "headsetConnectStatus:productId:devState:lid:serialNumber:");
    settle();
    // Two records went, yet a single notification covers the whole removal.
    EXPECT_EQ(posts.size(), 1u);
    EXPECT_EQ(menuStops, 0);

    // Without the menu setting and with no update entry left, the menu bar item is stopped instead.
    QXUtilities::saveUserDefaultsValueWithKey("orvikStatusMenu", "FALSE");
    // An entry whose current version is "Recovery" does not count as an update entry, so this list
    // does not keep the menu bar item running.
    hub->updatedCompListForAuto = QVariantList{QVariantMap{{"currentVersionKey", "Recovery"}}};
    log.clear();
    QXStatusAppDO().sendDeviceInfo("Veyra 40", "QX0C30", kPort2, "V1", 1, 0);
    // Stopping takes the place of the status push: the counter goes from 0 to 1 and no update
    // status is sent.
    EXPECT_EQ(menuStops, 1);
    EXPECT_TRUE(pushesOf("sendCheckForUpdateStatus:").empty());
}

TEST_F(RegistryTest, EveryRecordWithABatteryAtTheBasesLocationGoesWithIt) {
    // A child listed before its base, and two headsets that took over child records at the base's port.
    QXStatusAppDO().sendHsBatteryInfo(childBattery("HS0", kBaseLocation));
    listDevice(*hub, "Taldor 50", "QX0B20", 0, kBaseLocation, "B1", 0);
    // Reported at a location of its own, so that it does not match the child already at the base's
    // port. The attach on the next line then takes this record over by its serial number, and a
    // headset with battery information ends up at the base's location.
    hub->updateHeadsetBatteryInfo(childBattery("HS1", 0x777));
    listDevice(*hub, "Solenne 21", "QX0A10", 0, kBaseLocation, "HS1", 0);
    hub->updateHeadsetBatteryInfo(childBattery("HS2", 0x778));
    listDevice(*hub, "Solenne 22", "QX0A10", 0, kBaseLocation, "HS2", 0);
    listDevice(*hub, "Veyra 40", "QX0C30", 0, kPort2, "V1", 0);
    // One child, the base, two headsets taken over and the unrelated device; a failed takeover
    // would show here as a larger count.
    ASSERT_EQ(hub->orvikDeviceList().size(), 5u);
    // Four of the five records share this location and go together; only the device at the other
    // port is left.
    hub->removeDevice("Taldor 50", kBaseLocation);
    const auto devices = hub->orvikDeviceList();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].name, "Veyra 40");
}

TEST_F(RegistryTest, CounterPathSoftphonesMergeIntoOneSortedEntry) {
    QXStatusAppDO().sendSoftphoneInfo("Skype", 9);
    QXStatusAppDO().sendSoftphoneInfo("CounterPath Bria 6", 8);
    auto list = hub->softPhoneList();
    ASSERT_EQ(list.size(), 2u);
    // Reported second but listed first, because the list is sorted by name. The maker's prefix is
    // still part of the name and cpname is empty.
    EXPECT_EQ(list[0].name, "CounterPath Bria 6");
    EXPECT_EQ(list[0].cpname, "");
    QXStatusAppDO().sendSoftphoneInfo("CounterPath Softphone", 9);
    list = hub->softPhoneList();
    ASSERT_EQ(list.size(), 2u);
    // The generic entry has replaced the one for Bria, so there are still two. It is listed by its
    // short name and keeps the full one in cpname, and "Skype" now sorts ahead of "Softphone".
    EXPECT_EQ(list[0].name, "Skype");
    EXPECT_EQ(list[1].name, "Softphone");
    EXPECT_EQ(list[1].cpname, "CounterPath Softphone");
    EXPECT_EQ(list[1].state, 9);
    waitForHub(*hub);
    // Three reports, each passed on to two interfaces; the notifications below number one for each
    // report.
    EXPECT_EQ(pushesOf("updateSoftphoneInfo:softphoneStatus:").size(), 6u);
    settle();
    EXPECT_EQ(posts.size(), 3u);
    EXPECT_EQ(posts.back().userInfo.value("Softphone").toList().size(), 2);
}

TEST_F(RegistryTest, ThePreferredSoftphoneIsTheChosenOneWhenReadyElseTheFirstReady) {
    // Status 9 counts as ready, 7 and 8 do not. In the first row both are ready and the choice
    // beats the order of the list; in the second, Skype is chosen but at 8, so Softphone at 9 is
    // returned. With none ready the result is an empty string, not the user's choice.
    const struct {
        const char* name;
        QString preferred;
        std::vector<std::pair<QString, int>> softphones;
        QString expected;
    } cases[] = {
        {"chosen and ready", "Skype", {{"Avaya Equinox", 9}, {"Skype", 9}}, "Skype"},
        {"chosen not ready", "Skype", {{"Skype", 8}, {"Softphone", 9}}, "Softphone"},
        {"chosen unknown", "Bria", {{"Skype", 7}, {"Softphone", 9}}, "Softphone"},
        {"none ready", "Skype", {{"Skype", 7}}, ""},
    };
    for (const auto& c : cases) {
        // A new hub for each row, since softphones added for one row would otherwise still be
        // ready in the next.
        DeviceHub fresh(quick());
        QXUtilities::saveUserDefaultsValueWithKey("orvikpreferredSP", c.preferred);
        for (const auto& [name, status] : c.softphones)
            fresh.addNewSoftphone(name, status);
        EXPECT_EQ(fresh.getPreferredSoftphone(), c.expected) << c.name;
    }
    // Over the bus, as a connector asks.
    hub->addNewSoftphone("Skype", 9);
    QXUtilities::saveUserDefaultsValueWithKey("orvikpreferredSP", "Skype");
    // The connector passes a name and gets back whether that is the preferred softphone, not the
    // name itself.
    EXPECT_TRUE(QXStatusAppDO().getPrefSoftphone("Skype"));
}

TEST_F(RegistryTest, TheAutomaticListTravelsReducedInTheNotification) {
    hub->updatedCompListForAuto = QVariantList{
        QVariantMap{{"componentNameKey", "Taldor 50"}, {"buildVectorInfo", QVariantMap{{"a", 1}}}, {"LocIdKey", 1}},
        QVariantMap{{"componentNameKey", "Solenne 20"},
                    {"currentVersionKey", "1.0"},
                    {"languageInfo", QVariantList{QVariantMap{{"languageName", "English"}, {"languageCode", "409"}}}},
                    {"UpdateForHeadset", "TRUE"}},
    };
    hub->handleData();
    settle();
    ASSERT_EQ(posts.size(), 1u);
    const QVariantList entries = posts[0].userInfo.value("AutoComponenKey").toList();
    ASSERT_EQ(entries.size(), 2);
    const QVariantMap first = entries[0].toMap(), second = entries[1].toMap();
    // The nested buildVectorInfo is dropped and the plain values stay. A QVariantMap returns its
    // keys sorted, with capitals before small letters, hence this order.
    EXPECT_EQ(first.keys(), (QStringList{"LocIdKey", "componentNameKey"}));
    EXPECT_FALSE(second.contains("languageInfo"));
    // A key the entry never had stays absent rather than being filled in with a default.
    EXPECT_FALSE(second.contains("LocIdKey"));
    EXPECT_EQ(second.value("UpdateForHeadset").toString(), "TRUE");
}

TEST_F(RegistryTest, AUserInterfaceThatNeverAnswersHoldsNothingUp) {
    // The menu bar item's place is taken by a silent peer.
    menu.reset();
    startMisbehavingPeer("StatusAppServer", "silent");
    QXStatusAppDO().sendDeviceInfo("Solenne 20", "QX0A10", kBaseLocation, "SN1", 0, 2);
    // Checked straight after the push returns: the record is in the list although the menu has not
    // answered.
    EXPECT_EQ(hub->orvikDeviceList().size(), 1u);
    waitForHub(*hub);
    const auto pushes = pushesOf(kDeviceSelector);
    // The silent peer writes nothing to log, so the one push found is the pane's, delivered in
    // spite of the unanswered call to the menu.
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0].peer, "QXPrefPaneServer");
    EXPECT_TRUE(orvik::testing::waitUntil([&] { return !posts.empty(); }, 5s));
}
