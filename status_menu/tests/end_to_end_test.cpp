// The menu bar item with the real DeviceHub, the real SkypeBridge on the simulated HID backend with its
// virtual headset, and the simulated Skype, on a private bus: DeviceHub starts the item, the headset
// arrives in the menu, its battery follows the connector's push, and it goes when it is unplugged; a manual
// check through DeviceHub and a local update server opens the sheet, whose Update starts FirmwareAssistant. And the
// program itself: its demo prints the menu, and a second copy finds the name taken and ends at once.

#include "status_menu/app/QXStatusController.h"

#include "Common/QXServiceProtocols.h"
#include "Common/QXStatusRecords.h"
#include "device_service/tests/scripted_peers.h"
#include "platform/ipc/peer.h"
#include "platform/plist/plist.h"
#include "platform/tests/support/local_servers.h"
#include "platform/tests/support/private_bus.h"
#include "platform/tests/support/scoped_env.h"
#include "platform/tests/support/status_notifier_watcher.h"
#include "platform/tests/support/temp_dir.h"
#include "platform/tray/tray_icon.h"
#include "status_menu/QXUpdatePopUpView.h"
#include "status_menu/tests/recording_program.h"
#include "status_menu/tests/scripted_device_hub.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <QProcess>
#include <csignal>
#include <fstream>

ORVIK_USE_PRIVATE_BUS();

namespace {

namespace fs = std::filesystem;
namespace protocols = QXServiceProtocols;
using namespace std::chrono_literals;
using orvik::testing::waitUntil;

std::unique_ptr<QProcess> start(const char* program, const QStringList& arguments) {
    auto process = std::make_unique<QProcess>();
    process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->setStandardOutputFile(QProcess::nullDevice());
    process->start(QString::fromLatin1(program), arguments);
    return process;
}

void stop(QProcess& process) {
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// The virtual headset (a Solenne 20) as the item lists it.
const QXDevice* listed(const QXStatusController& item) {
    for (const auto& device : item.allDevices())
        if (device.productID == QLatin1String("QX0A10"))
            return &device;
    return nullptr;
}

// DeviceHub, the simulated Skype and SkypeBridge with its virtual headset, in a scratch home whose seed
// preferences switch the status menu on, with battery percentages; DeviceHub's start of the item is recorded.
struct HeadsetWorld {
    HeadsetWorld()
        : config("XDG_CONFIG_HOME", (scratch.path() / "config").string()),
          data("XDG_DATA_HOME", (scratch.path() / "data").string()),
          sysconf("ORVIK_SYSCONF_DIR", (scratch.path() / "etc").string()),
          programs("ORVIK_PROGRAM_DIR", (scratch.path() / "programs").string()),
          memoryKey("ORVIK_SHM_KEY", std::to_string(0x4F300000 + ::getpid() % 0xFFFF)),
          semaphoreKey("ORVIK_SEM_KEY", std::to_string(0x4E300000 + ::getpid() % 0xFFFF)),
          menuItem(scratch.path() / "programs", "orvik-menu") {
        const orvik::plist::Dictionary preferences{{"pListVersion", orvik::plist::Value("1")},
                                                   {"orvikStatusMenu", orvik::plist::Value("TRUE")},
                                                   {"ShowBatteryStatus", orvik::plist::Value("TRUE")}};
        fs::create_directories(scratch.path() / "etc");
        written = orvik::plist::writeFile(scratch.path() / "etc" / "com.orvik.prefsettings.plist",
                                          orvik::plist::Value(preferences));
        // Skype, as the desktop knows it, is the simulated peer.
        fs::create_directories(scratch.path() / "data" / "applications");
        std::ofstream(scratch.path() / "data" / "applications" / "com.skype.skype.desktop")
            << "[Desktop Entry]\nType=Application\nName=Skype\nExec=" << ORVIK_DESKTOP_API_PEER << "\n";
        hub = start(ORVIK_DEVICE_HUB, {});
    }
    bool hubRuns() const {
        return written && waitUntil([] { return orvik::ipc::ownerOf(protocols::kDeviceServiceName).has_value(); }, 20s);
    }
    // Starts the headset; success once the item lists it (within 30 s), else what the item's menu shows.
    testing::AssertionResult startHeadsetListedIn(const QXStatusController& item) {
        startHeadset();
        if (waitUntil([&] { return listed(item) != nullptr; }, 30s))
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << describe(item.currentMenuModel()).toStdString();
    }
    void startHeadset() {
        skype = start(ORVIK_DESKTOP_API_PEER, {});
        bridge = start(ORVIK_SKYPE_BRIDGE, {"--demo"});
    }
    ~HeadsetWorld() {
        for (auto* process : {bridge.get(), skype.get(), hub.get()})
            if (process)
                stop(*process);
    }

    orvik::testing::TempDir scratch;
    orvik::testing::ScopedEnv config, data, sysconf, programs, memoryKey, semaphoreKey;
    const status_menu_testing::RecordingProgram menuItem;
    bool written = false;
    std::unique_ptr<QProcess> hub, skype, bridge;
};

}  // namespace

TEST(EndToEnd, TheVirtualHeadsetShowsWithItsBatteryAndGoesWhenUnplugged) {
    HeadsetWorld world;
    ASSERT_TRUE(world.hubRuns());
    EXPECT_TRUE(waitUntil([&] { return world.menuItem.started(); }, 20s)) << "DeviceHub starts the item";

    QXStatusController item;
    item.awakeFromNib();
    ASSERT_TRUE(item.isRegistered());

    ASSERT_TRUE(world.startHeadsetListedIn(item));
    const QXDevice headset = *listed(item);
    const QString name = headset.name;
    ASSERT_TRUE(waitUntil(
        [&] { return item.statusMenu()->actions().value(0) && item.statusMenu()->actions()[0]->text() == name; }, 10s));

    // The headset reports its battery: the connector's push reaches DeviceHub, whose record reaches the item.
    const QVariantMap battery{{"BATTERY_CHARGING", false},
                              {"BATTERY_LOW", false},
                              {"BATTERY_LEVEL_PCT", 60},
                              {"IS_DECT_DEVICE", true},
                              {"LocIdKey", QVariant::fromValue<qulonglong>(headset.lid)},
                              {"ProdTypeIdKey", "QX0A10"}};
    const auto conformed = protocols::conformBatteryDictionary(battery);
    ASSERT_TRUE(conformed);
    ASSERT_TRUE(orvik::ipc::Peer(protocols::kDeviceServiceName, protocols::kApplicationServiceDelegate)
                    .call("updateHeadsetBatteryInfo:", {*conformed}));
    ASSERT_TRUE(waitUntil(
        [&] {
            const QXDevice* shown = listed(item);
            return shown && shown->batteryInfo && shown->batteryInfo->hsBatteryPCT == 60;
        },
        10s));
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto model = item.currentMenuModel();
            return !model.entries.empty() && model.entries[0].battery && model.entries[0].battery->percent == "60%";
        },
        5s));

    // Unplugged: the connector reports the detach, and the headset leaves the menu.
    ASSERT_TRUE(orvik::ipc::Peer(protocols::kDeviceServiceName, protocols::kApplicationServiceDelegate)
                    .call("updateDeviceInfo:productID:locatonID:serialNumber:deviceState:headSetType:",
                          {name, "QX0A10", QVariant::fromValue<qulonglong>(headset.lid), "DEMO", 1, 0}));
    EXPECT_TRUE(waitUntil([&] { return listed(item) == nullptr; }, 10s));
    EXPECT_TRUE(waitUntil([&] { return item.statusMenu()->actions().value(0)->text() != name; }, 5s));
}

// A panel that starts after the item (its tray's watcher comes later) and then restarts: each watcher
// has the item registered, and its menu, read over the bus as the tray reads it, lists the headset.
TEST(EndToEnd, ATrayThatComesLaterAndRestartsShowsTheItemWithTheHeadset) {
    HeadsetWorld world;
    ASSERT_TRUE(world.hubRuns());
    QXStatusController item;
    item.awakeFromNib();
    ASSERT_TRUE(item.isRegistered());
    ASSERT_TRUE(world.startHeadsetListedIn(item));
    const QString name = listed(item)->name;
    ASSERT_TRUE(item.statusItem());
    EXPECT_FALSE(item.statusItem()->shown()) << "no tray yet";

    for (const char* panel : {"the panel that starts late", "the same panel restarted"}) {
        orvik::testing::StatusNotifierWatcher watcher;
        ASSERT_TRUE(watcher.ready()) << panel;
        ASSERT_TRUE(waitUntil([&] { return watcher.items().size() == 1 && item.statusItem()->shown(); }, 10s))
            << panel << ": the item did not register";
        watcher.readMenu(watcher.items().front());
        ASSERT_TRUE(waitUntil([&] { return watcher.menuLabels().has_value(); }, 10s)) << panel;
        EXPECT_TRUE(watcher.menuLabels()->contains(name))
            << panel << ": " << watcher.menuLabels()->join(", ").toStdString();
        EXPECT_TRUE(watcher.menuLabels()->contains("Open Orvik")) << panel;
    }
    // The panel gone, the item knows it is in no tray, and still knows the headset.
    EXPECT_TRUE(waitUntil([&] { return !item.statusItem()->shown(); }, 10s));
    EXPECT_NE(listed(item), nullptr);
}

TEST(MenuBarItemProgram, TheDemoPrintsItsMenuAndASecondCopyEndsAtOnce) {
    orvik::testing::TempDir scratch;
    orvik::testing::ScopedEnv config("XDG_CONFIG_HOME", (scratch.path() / "config").string());
    orvik::testing::ScopedEnv sysconf("ORVIK_SYSCONF_DIR", (scratch.path() / "etc").string());
    fs::create_directories(scratch.path() / "etc");
    ASSERT_TRUE(orvik::plist::writeFile(
        scratch.path() / "etc" / "com.orvik.prefsettings.plist",
        orvik::plist::Value(orvik::plist::Dictionary{{"pListVersion", orvik::plist::Value("1")},
                                                     {"orvikStatusMenu", orvik::plist::Value("TRUE")}})));
    QXDevice device("Taldor 50", "QX0B21", 0x14100000);
    device.batteryInfo = QXBatteryInformation("QX0B21");
    device.batteryInfo->hsBatteryPCT = 70;
    status_menu_testing::ScriptedDeviceHub hub({{"getDeviceInfoFromAppService", QVariantList{device.toVariantMap()}}});
    ASSERT_TRUE(hub.registered);

    const auto run = [](QProcess& process) {
        process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(ORVIK_MENU_BAR_ITEM), {"--demo"});
    };
    QProcess first, second;
    run(first);
    QByteArray printed;
    EXPECT_TRUE(waitUntil(
        [&] {
            printed += first.readAllStandardOutput();
            return printed.contains("Taldor 50  [Battery_3]") && printed.contains("Open Orvik");
        },
        20s))
        << printed.toStdString();
    const auto owner = orvik::ipc::ownerOf(protocols::kStatusAppServerName);
    ASSERT_TRUE(owner.has_value());

    // Another copy finds the name taken: it shows nothing, says why and ends, as a program started again
    // only comes forward; the first keeps the name and answers DeviceHub.
    second.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    second.start(QStringLiteral(ORVIK_MENU_BAR_ITEM), {"--demo"});
    EXPECT_TRUE(waitUntil([&] { return second.state() == QProcess::NotRunning; }, 20s));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    const QByteArray said = second.readAllStandardError();
    EXPECT_TRUE(said.split('\n').contains(
        "orvik-menu: the tray icon already runs in this session (it serves \"StatusAppServer\"): exiting"))
        << said.toStdString();
    EXPECT_FALSE(second.readAllStandardOutput().contains("Open Orvik"));
    EXPECT_EQ(orvik::ipc::ownerOf(protocols::kStatusAppServerName), owner);
    EXPECT_TRUE(orvik::ipc::Peer(protocols::kStatusAppServerName, protocols::kApplicationServiceDelegate)
                    .call("sendCheckForUpdateStatus:", {2}, 10s)
                    .answered);
    stop(second);
    stop(first);
}

TEST(EndToEnd, AManualCheckOpensTheSheetAndItsUpdateStartsFirmwareAssistant) {
    orvik::testing::TempDir scratch;
    orvik::testing::ScopedEnv config("XDG_CONFIG_HOME", (scratch.path() / "config").string());
    orvik::testing::ScopedEnv sysconf("ORVIK_SYSCONF_DIR", (scratch.path() / "etc").string());
    orvik::testing::ScopedEnv programs("ORVIK_PROGRAM_DIR", (scratch.path() / "programs").string());
    const status_menu_testing::RecordingProgram assistant(scratch.path() / "programs", "orvik-firmware");
    const status_menu_testing::RecordingProgram menuItem(scratch.path() / "programs", "orvik-menu");

    // The update server knows a newer firmware of a speakerphone that a connector lists.
    orvik::testing::UpdateServer server;
    server.route("/version.xml", server.document("<?xml version=\"1.0\"?>\n<suiteVersion><package><pacakgeVersion>"
                                                 "0.0.1</pacakgeVersion></package></suiteVersion>\n"));
    server.route("/veyra.xml", server.document("<?xml version=\"1.0\"?>\n<firmwareVersionInfo><version>2.0.0</version>"
                                               "<downloadUrl>https://updates.example/veyra.dfu</downloadUrl>"
                                               "</firmwareVersionInfo>\n"));
    fs::create_directories(scratch.path() / "etc");
    ASSERT_TRUE(orvik::plist::writeFile(
        scratch.path() / "etc" / "com.orvik.prefsettings.plist",
        orvik::plist::Value(orvik::plist::Dictionary{
            {"pListVersion", orvik::plist::Value("1")},
            {"orvikStatusMenu", orvik::plist::Value("TRUE")},
            {"ZQSVersionUpdateXMLURL", orvik::plist::Value(server.url("/version.xml").toStdString())}})));
    ScriptedConnector sametime("SametimeAgentServer");
    sametime.devices = QVariantList{QXStatusDevice("Veyra 40", "QX0C30", 0, 0x3000000, false).toVariantMap()};
    sametime.dfuInfo["QX0C30"] = QVariantList{server.url("/veyra.xml"), QVariantMap{{"BASE", "1.0.0"}}, "TRUE", 0, 0};
    ASSERT_TRUE(sametime.registerName());

    auto hub = start(ORVIK_DEVICE_HUB, {});
    // The item starts once DeviceHub has the connector's list, as it would when DeviceHub starts it.
    ASSERT_TRUE(waitUntil(
        [] {
            const auto devices = QXDisObj().getDeviceInfoFromApplicationService(protocols::kDeviceServiceName);
            return devices && !devices->isEmpty();
        },
        20s));
    QXStatusController item;
    item.awakeFromNib();
    ASSERT_TRUE(waitUntil([&] { return !item.awaitingDeviceHub(); }));
    ASSERT_FALSE(item.allDevices().empty());

    item.checkManualUpdate();
    EXPECT_EQ(item.checkForManualUpdate(), "Checking...");
    ASSERT_TRUE(waitUntil([&] { return item.currentSheet() != nullptr; }, 30s));
    EXPECT_EQ(item.checkForManualUpdate(), "Check for updates");
    auto* sheet = qobject_cast<QXUpdatePopUpView*>(item.currentSheet());
    ASSERT_TRUE(sheet);
    int row = -1;
    for (int i = 0; i < sheet->compList().size(); ++i)
        if (sheet->compList()[i].toMap().value("ProdIdKey") == "QX0C30")
            row = i;
    ASSERT_GE(row, 0);
    ASSERT_EQ(sheet->compList()[row].toMap().value("UpdateStatusKey").toInt(), 0);
    sheet->clickedUpdateButton(row);

    const QStringList started = assistant.arguments();
    ASSERT_EQ(started.size(), 2);
    EXPECT_EQ(started[0], "RunningFromZqs");
    const auto read = orvik::plist::parseText(started[1].toStdString());
    ASSERT_TRUE(read) << read.error;
    EXPECT_EQ(read.value->string("ProdIdKey"), "0x0C30");
    EXPECT_EQ(read.value->string("LocIdKey"), std::to_string(0x3000000));
    EXPECT_EQ(read.value->string("AvailableVersionKey"), "2.0.0");
    EXPECT_EQ(read.value->string("downloadURLKey"), "https://updates.example/veyra.dfu");
    stop(*hub);
}
