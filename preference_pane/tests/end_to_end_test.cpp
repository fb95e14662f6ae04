// The pane with the real DeviceHub between it and a scripted connector, as a user meets them.

#include "Common/QXStatusRecords.h"
#include "connector_core/QXStatusAppDO.h"
#include "pane_test_support.h"
#include "platform/ipc/peer.h"
#include "preference_pane/Orvik.h"
#include "scripted_peers.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>

using namespace panetest;
using namespace std::chrono_literals;

namespace {

// Location ids tell the two adapters apart in the messages; the tests expect the same number back
// in the connector's calls.
constexpr quint64 kCorvane = 0x01200000;
constexpr quint64 kBrandor = 0x01300000;

// Preferences that already know one Corvane with one disconnected headset in its history. Its
// name, serial number and product id differ from the headset that connects later, so the first
// test can tell the new one from the stored one.
orvik::plist::Dictionary disconnectedHeadsetOf(const char* serial, quint64 lid) {
    orvik::plist::Dictionary headset{{"DeviceName", "Tessaline"}, {"SerialNo", "TESS-0000009"},
                                     {"Timestamp", 100.0},        {"ConnectedState", "DISCONNECTED"},
                                     {"ProductID", "QX0F10"},     {"LocationID", static_cast<std::int64_t>(lid)}};
    orvik::plist::Dictionary adapter{{"SerialNo", serial},
                                     {"LocationID", static_cast<std::int64_t>(lid)},
                                     {"ProductID", "QX0D40"},
                                     {"DeviceName", "Corvane"},
                                     {"HeadsetData", orvik::plist::Array{headset}}};
    return {{"CorvaneData", orvik::plist::Array{adapter}}};
}

// Runs DeviceHub as a separate process between the pane and a scripted connector, both in this
// process. The members put the scratch preferences and the keys in place before SetUp starts the
// hub, because a child process takes its environment at the start.
class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        skype.softphone = QVariantMap{{"name", "Skype"}, {"state", 9}};
        // The connector must own its name before the hub starts, since the hub pulls from it early
        // on.
        ASSERT_TRUE(skype.registerName());
        // The real DeviceHub program, with its own System V keys so it clears nobody else's table.
        hub.setProcessChannelMode(QProcess::ForwardedChannels);
        hub.start(QStringLiteral(ORVIK_DEVICE_HUB), {});
        ASSERT_TRUE(hub.waitForStarted(10000));
        QElapsedTimer timer;
        timer.start();
        // A started process is not yet a reachable service, so this waits up to 20 seconds for its
        // name to appear, running in steps of 50 ms.
        while (!orvik::ipc::ownerOf("OrvikDeviceService") && timer.elapsed() < 20000)
            settle(50);
        ASSERT_TRUE(orvik::ipc::ownerOf("OrvikDeviceService"));
        settle(300);  // its first pulls from the connector
    }
    void TearDown() override {
        hub.terminate();
        // A hub that ignores the polite request for 10 seconds is killed, so that it cannot hold
        // the service name during the next test.
        if (!hub.waitForFinished(10000)) {
            hub.kill();
            hub.waitForFinished(5000);
        }
    }
    // Searches from the newest call backwards and returns null if the selector was not called. The
    // pointer refers into skype.calls, so read it before further calls are recorded.
    const RecordedCall* lastCall(const QString& selector) const {
        for (auto it = skype.calls.rbegin(); it != skype.calls.rend(); ++it)
            if (it->selector == selector)
                return &*it;
        return nullptr;
    }
    QWidget* rowOfSheet(int row) const { return pane.linkPopupView ? pane.linkPopupView->rowView(row) : nullptr; }

    ScratchPreferences preferences{disconnectedHeadsetOf("CORV-0000001", kCorvane)};
    // The process id keeps test runs side by side on different keys: process 4242 gets 0x4F301092
    // here and 0x4E301092 for the semaphore.
    orvik::testing::ScopedEnv memoryKey{"ORVIK_SHM_KEY", std::to_string(0x4F300000 + ::getpid() % 0xFFFF)};
    orvik::testing::ScopedEnv semaphoreKey{"ORVIK_SEM_KEY", std::to_string(0x4E300000 + ::getpid() % 0xFFFF)};
    ScriptedConnector skype{"SkypeAgentServer"};
    QProcess hub;
    Orvik pane;
};

}  // namespace

TEST_F(EndToEnd, CorvaneReconnectReachesTheConnectorAndANewHeadsetShowsOnTheOpenSheet) {
    pane.awakeFromNib();
    ASSERT_TRUE(answered(pane));
    // The adapter is announced while the pane is already open, so it has to arrive as a message
    // from the hub. The first 0 after the serial number means plugged in; the same call with 1
    // further down unplugs it.
    QXStatusAppDO().sendDeviceInfo("Corvane", "QX0D40", kCorvane, "CORV-0000001", 0, 0);
    settle(300);
    ASSERT_EQ(pane.orvikDeviceList().size(), 1u);
    pane.settingsButtonTapped(0);
    ASSERT_TRUE(pane.linkPopupView);
    auto* reconnect = rowOfSheet(0)->findChild<QPushButton*>("reconnectButton");
    ASSERT_TRUE(reconnect);
    reconnect->click();
    // Looked up without settling first, so the click must have passed through the hub to the
    // connector by the time it returns.
    const RecordedCall* call = lastCall("bluetoothConnect:locationId:");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->arguments.value(0).toString(), "QX0D40");
    EXPECT_EQ(call->arguments.value(1).toULongLong(), kCorvane);

    // The headset connects: the connector reports it, DeviceHub tells the pane, the sheet shows it.
    QXStatusAppDO().sendHsBatteryInfo({{"LocIdKey", QVariant::fromValue<qulonglong>(kCorvane)},
                                       {"SERIAL_NUMBER", "TESS-0000002"},
                                       {"componentNameKey", "Tessaline Go"},
                                       {"ProdIdKey", "QX0F11"},
                                       {"ProdTypeIdKey", "0F11"},
                                       {"currentVersionKey", "1.0.0"},
                                       {"UpdateStatusKey", 2}});
    settle(400);
    // Checked again because the sheet has to survive the news, and the rows are fetched afresh in
    // case they were rebuilt.
    ASSERT_TRUE(pane.linkPopupView);
    EXPECT_EQ(pane.linkPopupView->identifier(), "HeadsetConnected");
    EXPECT_EQ(rowOfSheet(0)->findChild<QLabel*>("rowTitle")->text(), "Connected to Tessaline Go");

    // The adapter is unplugged: the sheet ends and the pane forgets it.
    QXStatusAppDO().sendDeviceInfo("Corvane", "QX0D40", kCorvane, "CORV-0000001", 1, 0);
    settle(400);
    EXPECT_FALSE(pane.linkPopupView);
    EXPECT_TRUE(pane.orvikDeviceList().empty());
}

TEST_F(EndToEnd, BrandorConnectsAPairedDeviceByItsAddress) {
    // Set before the adapter is announced, so the paired list is ready whenever the hub asks for
    // it.
    skype.dbRecord = QVariantList{QVariantMap{{"Headset one", "00:11:22:33:44:55"}}};
    QXStatusAppDO().sendDeviceInfo("Brandor", "QX0D50", kBrandor, "BRAN-0000001", 0, 0);
    settle(300);
    // Here the pane opens after the adapter was plugged in, the reverse of the test above, so it
    // must learn of the device by asking.
    pane.awakeFromNib();
    ASSERT_TRUE(answered(pane));
    // The Corvane from the preferences is not counted: it was never announced in this test, and a
    // stored history alone does not list a device.
    ASSERT_EQ(pane.orvikDeviceList().size(), 1u);
    pane.settingsButtonTapped(0);
    ASSERT_TRUE(pane.brandorPopupView);
    auto* connect = pane.brandorPopupView->rowView(0)->findChild<QPushButton*>("pairedConnect");
    ASSERT_TRUE(connect);
    ASSERT_TRUE(connect->isEnabled());
    connect->click();
    const RecordedCall* call = lastCall("bluetoothConnectAddr:locationId:btAddr:connectMode:");
    ASSERT_TRUE(call);
    // The row is picked by position, yet the connector must get the address that belongs to
    // "Headset one", which shows that names and addresses stayed paired on the way.
    EXPECT_EQ(call->arguments.value(2).toByteArray(), "00:11:22:33:44:55");
    EXPECT_TRUE(call->arguments.value(3).toBool());
}
