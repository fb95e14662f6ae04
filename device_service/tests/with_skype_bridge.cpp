// DeviceHub with the real SkypeBridge (on the simulated HID backend with its virtual headset) and the
// simulated Skype, on a private bus: the headset arrives through SkypeBridge's push, DeviceHub asks it
// back for the firmware information in the middle of that push, and Skype's state reaches the lists.

#include "skype_bridge_fixture.h"

#include "QXStatusRecords.h"

#include "platform/tests/support/local_servers.h"

#include <algorithm>

ORVIK_USE_PRIVATE_BUS();

TEST_F(WithSkypeBridge, TheVirtualHeadsetArrivesAndSkypeSignsIn) {
    ASSERT_TRUE(listenAsMenuAndPane());
    DeviceHub hub(bridgeOptions());
    ASSERT_TRUE(hub.start());

    ASSERT_TRUE(startSkypeAndBridge(hub));
    const QXDevice headset = hub.orvikDeviceList()[0];
    EXPECT_EQ(headset.productID, "QX0A10");
    EXPECT_FALSE(headset.curFwVersion.isEmpty());  // the "BASE" of SkypeBridge's firmware information
    EXPECT_TRUE(headset.subCompFwVersions.has_value());

    const auto pushes = pushesOf("updateDeviceInfo:productID:locatonID:deviceState:currentFWVer:headSetType:");
    ASSERT_EQ(pushes.size(), 2u);
    for (const char* peer : {"StatusAppServer", "QXPrefPaneServer"}) {
        const auto heard = pushesTo(peer);
        const auto told = std::find_if(heard.begin(), heard.end(), [](const RecordedCall& call) {
            return call.selector.startsWith(QLatin1String("updateDeviceInfo:"));
        });
        ASSERT_NE(told, heard.end()) << peer;
        EXPECT_EQ(told->arguments.value(4).toString(), headset.curFwVersion) << peer;
    }

    // Skype attaches and reports itself; SkypeBridge pushes each status it goes through.
    ASSERT_TRUE(orvik::testing::waitUntil(
        [&] {
            const auto softphones = hub.softPhoneList();
            return softphones.size() == 1 && softphones[0].name == "Skype" && softphones[0].state >= 8;
        },
        30s))
        << (hub.softPhoneList().empty() ? -1 : hub.softPhoneList()[0].state);
    const auto told = pushesOf("updateSoftphoneInfo:softphoneStatus:");
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back().arguments.value(1).toInt(), hub.softPhoneList()[0].state);
    settle();
    int withDevice = 0;
    for (const auto& post : posts)
        withDevice += post.userInfo.value("DeviceList").toList().size() == 1 ? 1 : 0;
    EXPECT_GE(withDevice, 1);
}

// On the simulated backend, and on the hidraw backend with libudev inside a umockdev testbed.
class OnBothBackends : public WithSkypeBridge, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        WithSkypeBridge::SetUp();
        hidraw = GetParam();
    }
};

TEST_P(OnBothBackends, AnUnpluggedHeadsetLeavesEveryList) {
    ASSERT_TRUE(listenAsMenuAndPane());
    DeviceHub hub(bridgeOptions());
    ASSERT_TRUE(hub.start());
    ASSERT_TRUE(startSkypeAndBridge(hub));
    const QXDevice headset = hub.orvikDeviceList()[0];
    // A pending firmware update of the headset goes with it.
    hub.updatedCompListForAuto = QVariantList{QVariantMap{{"componentNameKey", headset.name},
                                                          {"LocIdKey", QVariant::fromValue<qulonglong>(headset.lid)},
                                                          {"currentVersionKey", "1.0"}}};
    log.clear();
    posts.clear();

    bridge->write("unplug\n");
    ASSERT_TRUE(orvik::testing::waitUntil([&] { return hub.orvikDeviceList().empty(); }, 30s));
    waitForHub(hub);
    const auto removed = pushesOf("updateDeviceInfo:productID:locatonID:deviceState:currentFWVer:headSetType:");
    ASSERT_EQ(removed.size(), 2u);
    EXPECT_NE(removed[0].peer, removed[1].peer);  // the menu bar item and the settings pane, once each
    for (const RecordedCall& told : removed) {
        EXPECT_EQ(told.arguments.value(0).toString(), headset.name) << told.peer.toStdString();
        EXPECT_EQ(told.arguments.value(2).toULongLong(), headset.lid) << told.peer.toStdString();
        EXPECT_NE(told.arguments.value(3).toInt(), 0) << told.peer.toStdString();
    }
    const auto connection = pushesOf("headsetConnectStatus:productId:devState:lid:serialNumber:");
    ASSERT_EQ(connection.size(), 1u);
    EXPECT_EQ(connection[0].peer, "QXPrefPaneServer");
    EXPECT_EQ(connection[0].arguments.value(2).toInt(), 1);
    EXPECT_TRUE(hub.updatedCompListForAuto.value_or(QVariantList{}).isEmpty());
    EXPECT_EQ(menuStops, 1);  // nothing left to announce and the user does not want the menu bar item
    ASSERT_FALSE(posts.empty());
    EXPECT_TRUE(posts.back().userInfo.value("DeviceList").toList().isEmpty());

    // Plugged in again, it is listed again.
    bridge->write("plug\n");
    EXPECT_TRUE(orvik::testing::waitUntil([&] { return hub.orvikDeviceList().size() == 1; }, 30s));
}

INSTANTIATE_TEST_SUITE_P(WithSkypeBridge, OnBothBackends, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Hidraw" : "Simulated";
                         });

TEST_F(WithSkypeBridge, ADectBasesBatteryPushListsItsHeadsetAndReachesTheMenu) {
    ASSERT_TRUE(listenAsMenuAndPane());
    DeviceHub hub(bridgeOptions());
    ASSERT_TRUE(hub.start());
    ASSERT_TRUE(startSkypeAndBridge(hub));

    bridge->write("dect\n");
    ASSERT_TRUE(orvik::testing::waitUntil([&] { return !pushesOf("updateHeadsetBatteryInfo:").empty(); }, 30s));
    settle();
    const auto battery = pushesOf("updateHeadsetBatteryInfo:");
    EXPECT_EQ(battery.back().peer, "StatusAppServer");
    const auto devices = hub.orvikDeviceList();
    const auto child =
        std::find_if(devices.begin(), devices.end(), [](const QXDevice& d) { return d.serialNumber == "HS-DEMO"; });
    ASSERT_NE(child, devices.end());
    ASSERT_TRUE(child->batteryInfo.has_value());
    EXPECT_FALSE(child->batteryInfo->isDECTDevice);
    EXPECT_TRUE(std::any_of(devices.begin(), devices.end(), [](const QXDevice& d) { return d.productID == "QX0B20"; }));
    // The child headset is no device of its own in the posted list.
    ASSERT_FALSE(posts.empty());
    for (const QVariant& listed : posts.back().userInfo.value("DeviceList").toList())
        EXPECT_FALSE(listed.toMap().contains("encodedBatteryInfo") &&
                     listed.toMap().value("devnamekey").toString() == child->name);
}

TEST_F(WithSkypeBridge, AManualCheckFilesTheBridgesHeadsetBesideTheOtherDevices) {
    orvik::testing::UpdateServer server;
    server.route(
        "/version.xml",
        server.document("<?xml version=\"1.0\"?>\n<suiteVersion><package><pacakgeVersion>3.4.1</pacakgeVersion>"
                        "</package></suiteVersion>\n"));
    server.route("/veyra.xml", server.document("<?xml version=\"1.0\"?>\n<firmwareVersionInfo><version>2.0.0</version>"
                                               "</firmwareVersionInfo>\n"));
    QXUtilities::saveUserDefaultsValueWithKey("ZQSVersionUpdateXMLURL", server.url("/version.xml"));
    // A scripted connector ahead of Skype in the order lists a speakerphone; the bridge brings its headset.
    ScriptedConnector sametime("SametimeAgentServer");
    sametime.devices = QVariantList{QXStatusDevice("Veyra 40", "QX0C30", 0, 0x3000000, false).toVariantMap()};
    sametime.dfuInfo["QX0C30"] = QVariantList{server.url("/veyra.xml"), QVariantMap{{"BASE", "2.0.0"}}, "TRUE", 0, 0};
    ASSERT_TRUE(sametime.registerName());
    ASSERT_TRUE(listenAsMenuAndPane());
    DeviceHub hub(bridgeOptions());
    ASSERT_TRUE(hub.start());
    waitForHub(hub);
    ASSERT_EQ(hub.orvikDeviceList().size(), 1u);
    ASSERT_TRUE(startSkypeAndBridge(hub));
    ASSERT_EQ(hub.orvikDeviceList().size(), 2u);

    hub.requestForManualCheckForUpdate();
    ASSERT_TRUE(orvik::testing::waitUntil(
        [&] { return pushesOf("sendUpdatedComponentList:isManualCheckUpdate:").size() == 2; }, 30s));
    const QVariantList list = pushesOf("sendUpdatedComponentList:isManualCheckUpdate:")[0].arguments.value(0).toList();
    ASSERT_EQ(list.size(), 3);
    std::map<QString, int> statuses;
    for (const QVariant& entry : list)
        statuses[entry.toMap().value("ProdIdKey", "suite").toString()] = entry.toMap().value("UpdateStatusKey").toInt();
    EXPECT_EQ(statuses["suite"], 0);
    EXPECT_EQ(statuses["QX0C30"], 1);
    // The headset's configuration names no firmware-information address: not supported, nothing asked.
    EXPECT_EQ(statuses["QX0A10"], 3);
    EXPECT_EQ(server.requests(), 2);
}
