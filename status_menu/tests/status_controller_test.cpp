#include "status_menu/app/QXStatusController.h"

#include "Common/QXServiceProtocols.h"
#include "Common/QXUtilities.h"
#include "platform/ipc/names.h"
#include "platform/ipc/notifications.h"
#include "platform/ipc/peer.h"
#include "platform/ipc/service.h"
#include "platform/ipc/session_bus.h"
#include "platform/plist/plist.h"
#include "platform/tests/support/private_bus.h"
#include "platform/tests/support/scoped_env.h"
#include "platform/tests/support/status_notifier_watcher.h"
#include "platform/tests/support/temp_dir.h"
#include "platform/tray/tray_icon.h"
#include "status_menu/QXSheetResources.h"
#include "status_menu/QXUpdatePopUpView.h"
#include "status_menu/tests/recording_program.h"
#include "status_menu/tests/scripted_device_hub.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QWidgetAction>

ORVIK_USE_PRIVATE_BUS();

namespace {

const char* const kUpdate = "updateDeviceInfo:productID:locatonID:deviceState:currentFWVer:headSetType:";

namespace fs = std::filesystem;
namespace protocols = QXServiceProtocols;
using orvik::testing::waitUntil;
using status_menu_testing::RecordingProgram;
using status_menu_testing::ScriptedDeviceHub;
using status_menu_testing::SilentDeviceHub;

QVariantMap deviceRecord(const QString& name, const QString& productId, quint64 location,
                         std::optional<QXBatteryInformation> battery = std::nullopt) {
    QXDevice device(name, productId, location);
    device.batteryInfo = battery;
    return device.toVariantMap();
}

QXBatteryInformation battery(const QString& typeId, int percent) {
    QXBatteryInformation b(typeId);
    b.hsBatteryPCT = percent;
    return b;
}

QStringList names(const std::vector<QXDevice>& devices) {
    QStringList list;
    for (const auto& d : devices)
        list << d.name;
    return list;
}

// The picture an alert shows, as a user and a screen reader meet it: "suite icon" for the suite's own,
// "warning picture" for the warning style's, each with the name it is read by.
std::string shownIcon(const QMessageBox& alert) {
    const auto* picture = alert.findChild<QLabel*>("qt_msgboxex_icon_label");
    if (!picture || picture->pixmap().isNull())
        return "none";
    const std::string name = picture->accessibleName().toStdString();
    if (picture->pixmap().toImage() == QXSheetResources::png("ZQSIcon").toImage())
        return "suite icon, " + name;
    return alert.icon() == QMessageBox::Warning ? "warning picture, " + name : "another picture, " + name;
}

// Each test's own preference file and stand-ins for the programs the item starts.
class StatusController : public ::testing::Test {
protected:
    StatusController()
        : config_("XDG_CONFIG_HOME", (scratch_.path() / "config").string()),
          sysconf_("ORVIK_SYSCONF_DIR", (scratch_.path() / "etc").string()),
          programs_("ORVIK_PROGRAM_DIR", (scratch_.path() / "programs").string()),
          path_("PATH", (scratch_.path() / "bin").string() + ":/usr/bin:/bin"),
          paneHost(scratch_.path() / "programs", "orvik-settings"),
          opener(scratch_.path() / "bin", "xdg-open") {
        setPreferences({{"orvikStatusMenu", "TRUE"}});
    }

    void setPreferences(const std::map<std::string, std::string>& values) {
        orvik::plist::Dictionary dictionary{{"pListVersion", orvik::plist::Value("1")}};
        for (const auto& [key, value] : values)
            dictionary[key] = orvik::plist::Value(value);
        for (const char* folder : {"config/orvik", "etc"}) {
            fs::create_directories(scratch_.path() / folder);
            ASSERT_TRUE(orvik::plist::writeFile(scratch_.path() / folder / "com.orvik.prefsettings.plist",
                                                orvik::plist::Value(dictionary)));
        }
    }

    // A push of DeviceHub to "StatusAppServer", in the protocol's types; sent without waiting, as DeviceHub
    // does, so what the item does after the push (a pull from DeviceHub) runs outside any wait.
    orvik::ipc::Reply push(const char* selector, const QVariantList& arguments = {}) {
        const auto* method = protocols::applicationServiceDelegate().find(QString::fromLatin1(selector));
        EXPECT_TRUE(method) << selector;
        const auto typed = protocols::conformArguments(*method, arguments);
        EXPECT_TRUE(typed) << selector;
        std::optional<orvik::ipc::Reply> reply;
        orvik::ipc::Peer(protocols::kStatusAppServerName, protocols::kApplicationServiceDelegate)
            .ask(method->selector, typed.value_or(arguments), orvik::ipc::kDefaultTimeout, nullptr,
                 [&reply](const orvik::ipc::Reply& answer) { reply = answer; });
        EXPECT_TRUE(waitUntil([&] { return reply.has_value(); }, std::chrono::seconds(30))) << selector;
        return reply.value_or(orvik::ipc::Reply{});
    }

    // Waits for the rebuild that a change ends in, and for the item to settle.
    bool rebuiltAfter(const QXStatusController& controller, int before) {
        const bool rebuilt = waitUntil([&] { return controller.rebuilds() > before; }, std::chrono::seconds(5));
        waitUntil([] { return false; }, std::chrono::milliseconds(100));
        return rebuilt;
    }

    orvik::Bundle paneBundle() {
        const fs::path folder = scratch_.path() / "pane";
        fs::create_directories(folder);
        return orvik::Bundle(folder);
    }

    orvik::testing::TempDir scratch_;
    orvik::testing::ScopedEnv config_, sysconf_, programs_, path_;
    RecordingProgram paneHost, opener;
};

QXStatusController::Options withPane(std::optional<orvik::Bundle> pane, bool* quit = nullptr) {
    QXStatusController::Options options;
    options.findPane = [pane] { return pane; };
    options.quit = [quit] {
        if (quit)
            *quit = true;
    };
    return options;
}

}  // namespace

TEST_F(StatusController, StartUpPullsTheListsAndTakesTheUpdateFlagFromThePreferenceOrDeviceHub) {
    struct Case {
        const char* what;
        std::optional<std::string> preference;
        QVariant answer;
        bool flag;
        int asked;
    } cases[] = {
        {"preference says TRUE", "TRUE", "FALSE", true, 0},
        {"DeviceHub says TRUE", std::nullopt, "TRUE", true, 1},
        {"DeviceHub says FALSE", "FALSE", "FALSE", false, 1},
        {"DeviceHub has no answer", std::nullopt, QVariant(), false, 1},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string> preferences{{"orvikStatusMenu", "TRUE"}};
        if (c.preference)
            preferences["UpdatePackageAvail"] = *c.preference;
        setPreferences(preferences);
        ScriptedDeviceHub hub(
            {{"getDeviceInfoFromAppService", QVariantList{deviceRecord("Taldor 50", "QX0B21", 0x14200000)}},
             {"getSoftphoneInfoFromAppService", QVariantList{QXSoftphone("Bria", 8).toVariantMap()}},
             {"getFwUpdateAvailableInfo", c.answer}});
        ASSERT_TRUE(hub.registered);
        QXStatusController controller(withPane(std::nullopt));
        controller.awakeFromNib();
        ASSERT_TRUE(waitUntil([&] { return !controller.awaitingDeviceHub(); }));
        EXPECT_TRUE(controller.isRegistered()) << c.what;
        EXPECT_EQ(names(controller.allDevices()), QStringList{"Taldor 50"}) << c.what;
        ASSERT_EQ(controller.allSoftphones().size(), 1u) << c.what;
        EXPECT_EQ(controller.isSWUpdateAvailable(), c.flag) << c.what;
        EXPECT_EQ(hub.count("getFwUpdateAvailableInfo"), c.asked) << c.what;
        if (c.preference != "TRUE") {
            EXPECT_FALSE(QXUtilities::getValueFromUserDefaultForKey("UpdatePackageAvail").isValid()) << c.what;
        }
        ASSERT_TRUE(controller.statusMenu()) << c.what;
        // The menu is built anew when the item's own "c_QXUpdateUI!" comes back over the bus, after the answers.
        EXPECT_TRUE(waitUntil([&] {
            const auto actions = controller.statusMenu()->actions();
            return !actions.isEmpty() && actions[0]->text() == "Taldor 50";
        })) << c.what;
        // Built, not opened: the menu opens when the user clicks the item.
        EXPECT_FALSE(controller.statusMenu()->isVisible()) << c.what;
    }
}

TEST_F(StatusController, WithoutDeviceHubOrWithTheNameTakenItStillStarts) {
    {
        QXStatusController controller(withPane(std::nullopt));
        controller.awakeFromNib();
        ASSERT_TRUE(waitUntil([&] { return !controller.awaitingDeviceHub(); }));
        EXPECT_TRUE(controller.isRegistered());
        EXPECT_FALSE(controller.anotherCopyServes());
        EXPECT_TRUE(controller.allDevices().empty());
        EXPECT_FALSE(controller.isSWUpdateAvailable());
    }
    orvik::ipc::Service other(protocols::kStatusAppServerName);
    ASSERT_TRUE(other.registerName());
    QXStatusController controller(withPane(std::nullopt));
    controller.awakeFromNib();
    ASSERT_TRUE(waitUntil([&] { return !controller.awaitingDeviceHub(); }));
    EXPECT_FALSE(controller.isRegistered());
    EXPECT_TRUE(controller.anotherCopyServes()) << "the program tells the user and ends";
    EXPECT_EQ(controller.statusMenu(), nullptr);
}

// The item owns its name before it asks DeviceHub anything: DeviceHub pushes what changes after its answer to
// that name, and a headset added between the answer and the registration reached no one. So a copy that
// cannot take the name has asked nothing.
TEST_F(StatusController, ItListensBeforeItAsksSoASecondCopyAsksDeviceHubNothing) {
    ScriptedDeviceHub hub({{"getDeviceInfoFromAppService", QVariantList{}}});
    ASSERT_TRUE(hub.registered);
    orvik::ipc::Service other(protocols::kStatusAppServerName);
    ASSERT_TRUE(other.registerName());
    QXStatusController controller(withPane(std::nullopt));
    controller.awakeFromNib();
    ASSERT_TRUE(controller.anotherCopyServes());
    // A question the test sends after the item's start reaches DeviceHub after any the item sent.
    std::optional<orvik::ipc::Reply> probe;
    orvik::ipc::Peer(status_menu_testing::kDeviceServiceName, protocols::kApplicationDelegate)
        .ask(QStringLiteral("getDeviceInfoFromAppService"), {}, orvik::ipc::kDefaultTimeout, nullptr,
             [&probe](const orvik::ipc::Reply& answer) { probe = answer; });
    ASSERT_TRUE(waitUntil([&] { return probe.has_value(); }, std::chrono::seconds(30)));
    ASSERT_EQ(hub.calls.size(), 1u) << hub.calls.front().selector.toStdString();
}

// DeviceHub owns its name but answers nothing: the item and its menu show at once, the menu saying that
// DeviceHub has given no list, a push shows at once, and a DeviceHub that answers, once it has the name,
// fills the lists in.
TEST_F(StatusController, ASilentDeviceHubHoldsNeitherTheItemNorItsMenu) {
    auto silent = std::make_unique<SilentDeviceHub>();
    ASSERT_TRUE(silent->registered);
    const auto firstTitle = [&](const QXStatusController& controller) {
        const QAction* first = controller.statusMenu() ? controller.statusMenu()->actions().value(0) : nullptr;
        return first ? first->text() : QString();
    };
    // "At once" is short of one wait for DeviceHub, the IPC time-out: building the item under the sanitizers
    // on a loaded machine takes seconds.
    QElapsedTimer clock;
    clock.start();
    QXStatusController controller(withPane(std::nullopt));
    controller.awakeFromNib();
    EXPECT_LT(clock.elapsed(), orvik::ipc::kDefaultTimeout.count());
    ASSERT_TRUE(controller.isRegistered());
    // Both lists, the update flag and the menu's component list.
    ASSERT_TRUE(waitUntil([&] { return silent->asked.size() == 4; }));
    EXPECT_TRUE(controller.awaitingDeviceHub());
    EXPECT_EQ(firstTitle(controller), QString::fromLatin1(QXSheetResources::kNoDeviceListNote));
    EXPECT_FALSE(controller.statusMenu()->actions()[0]->isEnabled());

    const int before = controller.rebuilds();
    ASSERT_TRUE(push("updateDeviceInfo:productID:locatonID:deviceState:currentFWVer:headSetType:",
                     {"Veyra 40", "QX0C30", 7, 0, "3.0", 0}));
    EXPECT_TRUE(rebuiltAfter(controller, before));
    EXPECT_EQ(firstTitle(controller), "Veyra 40");
    EXPECT_LT(clock.elapsed(), orvik::ipc::kDefaultTimeout.count());

    silent.reset();
    ScriptedDeviceHub hub(
        {{"getDeviceInfoFromAppService", QVariantList{deviceRecord("Taldor 50", "QX0B21", 0x14200000)}},
         {"getSoftphoneInfoFromAppService", QVariantList{QXSoftphone("Bria", 8).toVariantMap()}}});
    ASSERT_TRUE(hub.registered);
    EXPECT_TRUE(waitUntil([&] { return firstTitle(controller) == "Taldor 50"; }));
    EXPECT_TRUE(waitUntil([&] { return !controller.awaitingDeviceHub(); }));
    EXPECT_EQ(names(controller.allDevices()), QStringList{"Taldor 50"});
    EXPECT_EQ(controller.allSoftphones().size(), 1u);
}

// An empty device list is an answer too: at start-up it replaces the menu's note that DeviceHub gave none.
// The update flag asked at start-up is awaited as the lists are: lists in, flag still out, the item still
// awaits DeviceHub; the flag's late answer ends the wait.
TEST_F(StatusController, TheStartUpUpdateFlagIsAwaitedAfterTheListsAreIn) {
    SilentDeviceHub hub;
    ASSERT_TRUE(hub.registered);
    QXStatusController controller(withPane(std::nullopt));
    controller.awakeFromNib();
    ASSERT_TRUE(waitUntil([&] { return hub.asked.size() == 4; }));
    const QString flag = QStringLiteral("getFwUpdateAvailableInfo");
    ASSERT_TRUE(std::find(hub.asked.begin(), hub.asked.end(), flag) != hub.asked.end());
    // Everything but the flag is answered, also what the answers ask anew (the menu's component list).
    const auto answerAllButTheFlag = [&] {
        for (const QString& selector : std::vector<QString>(hub.asked))
            if (selector != flag)
                hub.answer(selector, QVariantList{});
    };
    waitUntil(
        [&] {
            answerAllButTheFlag();
            return false;
        },
        std::chrono::milliseconds(300));
    EXPECT_TRUE(controller.awaitingDeviceHub());
    EXPECT_FALSE(controller.isSWUpdateAvailable());

    hub.answer(flag, QStringLiteral("TRUE"));
    EXPECT_TRUE(waitUntil([&] {
        answerAllButTheFlag();
        return !controller.awaitingDeviceHub();
    }));
    EXPECT_TRUE(controller.isSWUpdateAvailable());
}

TEST_F(StatusController, AnEmptyDeviceListAtStartUpReplacesTheNoListNote) {
    ScriptedDeviceHub hub(
        {{"getDeviceInfoFromAppService", QVariantList{}}, {"getSoftphoneInfoFromAppService", QVariantList{}}});
    ASSERT_TRUE(hub.registered);
    QXStatusController controller(withPane(std::nullopt));
    controller.awakeFromNib();
    ASSERT_TRUE(waitUntil([&] { return !controller.awaitingDeviceHub(); }));
    const auto notes = [&] {
        QStringList titles;
        if (controller.statusMenu())
            for (const QAction* action : controller.statusMenu()->actions())
                titles << action->text();
        return titles.count(QString::fromLatin1(QXSheetResources::kNoDeviceListNote));
    };
    EXPECT_TRUE(waitUntil([&] { return controller.statusMenu() && notes() == 0; }));
    EXPECT_TRUE(controller.allDevices().empty());
}

TEST_F(StatusController, VendsExactlyTheSixPushesOfTheProtocol) {
    QXStatusController controller(withPane(std::nullopt));
    controller.awakeFromNib();
    ASSERT_TRUE(waitUntil([&] { return !controller.awaitingDeviceHub(); }));
    QDBusMessage introspect = QDBusMessage::createMethodCall(
        orvik::ipc::busName(protocols::kStatusAppServerName), QStringLiteral("/"),
        QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
    QDBusPendingCallWatcher watcher(orvik::ipc::sessionBus().asyncCall(introspect, 5000));
    ASSERT_TRUE(waitUntil([&] { return watcher.isFinished(); }));
    const QString whole = watcher.reply().arguments().value(0).toString();
    const QString open = QStringLiteral("<interface name=\"%1\">")
                             .arg(orvik::ipc::interfaceName(protocols::kApplicationServiceDelegate));
    const auto from = whole.indexOf(open);
    ASSERT_GE(from, 0) << whole.toStdString();
    const QString xml = whole.mid(from, whole.indexOf(QStringLiteral("</interface>"), from) - from);
    QStringList vended;
    for (const auto& method : protocols::applicationServiceDelegate().methods) {
        const auto at =
            xml.indexOf(QStringLiteral("<method name=\"%1\">").arg(orvik::ipc::memberName(method.selector)));
        if (at < 0)
            continue;
        vended << method.selector;
        const auto end = xml.indexOf(QStringLiteral("</method>"), at);
        EXPECT_EQ(xml.mid(at, end - at).count(QStringLiteral("direction=\"in\"")),
                  static_cast<qsizetype>(method.arguments.size()))
            << method.selector.toStdString();
    }
    EXPECT_EQ(vended, (QStringList{"resetDeviceSoftphoneInfo",
                                   "updateDeviceInfo:productID:locatonID:deviceState:currentFWVer:headSetType:",
                                   "updateHeadsetBatteryInfo:", "updateSoftphoneInfo:softphoneStatus:",
                                   "sendCheckForUpdateStatus:", "sendUpdatedComponentList:isManualCheckUpdate:"}));
    EXPECT_EQ(xml.count(QStringLiteral("<method ")), 6);
    // A push of another shape is refused and changes nothing.
    const auto refused = orvik::ipc::Peer(protocols::kStatusAppServerName, protocols::kApplicationServiceDelegate)
                             .call("updateSoftphoneInfo:softphoneStatus:", {"Bria", "not a number"});
    EXPECT_FALSE(refused);
    EXPECT_TRUE(controller.allSoftphones().empty());
}

TEST_F(StatusController, DevicePushesAddOnceAndRemoveEveryEntryOfThatNameThenAskDeviceHub) {
    ScriptedDeviceHub hub;
    ASSERT_TRUE(hub.registered);
    QXStatusController controller(withPane(std::nullopt));
    controller.awakeFromNib();
    ASSERT_TRUE(waitUntil([&] { return !controller.awaitingDeviceHub(); }));
    const quint64 base = 0x8000000014200000ULL;  // top bit set

    int before = controller.rebuilds();
    ASSERT_TRUE(push(kUpdate, {"Corvane", "QX0D40", base, 0, "1.0", 0}));
    ASSERT_TRUE(push(kUpdate, {"Corvane", "QX0D40", base, 0, "1.0", 0}));
    ASSERT_TRUE(push(kUpdate, {"Veyra 40", "QX0C30", 7, 0, "Recovery", 0}));
    EXPECT_TRUE(rebuiltAfter(controller, before));
    EXPECT_EQ(names(controller.allDevices()), (QStringList{"Corvane", "Veyra 40"}));
    EXPECT_EQ(controller.allDevices()[1].curFwVersion, "Recovery");

    // The adapter's headset reports its battery: appended after the adapter, at the same location.
    ASSERT_TRUE(push("updateHeadsetBatteryInfo:", {deviceRecord("Solenne 20", "QX0A10", base, battery("QX0A10", 80))}));
    ASSERT_TRUE(push("updateHeadsetBatteryInfo:", {deviceRecord("Solenne 20", "QX0A10", base, battery("QX0A10", 80))}));
    EXPECT_EQ(names(controller.allDevices()), (QStringList{"Corvane", "Veyra 40", "Solenne 20"}));

    // Retracting the child takes neither its base nor anything else; DeviceHub's list is the truth after.
    hub.answers["getDeviceInfoFromAppService"] =
        QVariantList{deviceRecord("Corvane", "QX0D40", base), deviceRecord("Veyra 40", "QX0C30", 7)};
    before = hub.count("getDeviceInfoFromAppService");
    ASSERT_TRUE(push(kUpdate, {"Solenne 20", "QX0A10", base, 1, "", 0}));
    EXPECT_EQ(names(controller.allDevices()), (QStringList{"Corvane", "Veyra 40"}));
    EXPECT_TRUE(waitUntil([&] { return hub.count("getDeviceInfoFromAppService") > before; }));

    // Removing the adapter: DeviceHub no longer lists it nor its headset.
    hub.answers["getDeviceInfoFromAppService"] = QVariantList{deviceRecord("Veyra 40", "QX0C30", 7)};
    ASSERT_TRUE(push(kUpdate, {"Corvane", "QX0D40", base, 1, "", 0}));
    EXPECT_TRUE(waitUntil([&] { return names(controller.allDevices()) == QStringList{"Veyra 40"}; }));
    // A device that is not listed changes nothing but the trace.
    ASSERT_TRUE(push(kUpdate, {"Nobody", "QX0B21", 99, 1, "", 0}));
    EXPECT_TRUE(waitUntil([&] { return names(controller.allDevices()) == QStringList{"Veyra 40"}; }));
}

// Two headsets of one model: the one unplugged goes, the other at its own location stays. DeviceHub gives
// no list here, so what is left is the item's own doing.
TEST_F(StatusController, ARemovedDeviceIsMatchedByItsLocationToo) {
    SilentDeviceHub silent;
    ASSERT_TRUE(silent.registered);
    QXStatusController controller(withPane(std::nullopt));
    controller.awakeFromNib();
    ASSERT_TRUE(push(kUpdate, {"Veyra 40", "QX0C30", 7, 0, "3.0", 0}));
    ASSERT_TRUE(push(kUpdate, {"Veyra 40", "QX0C30", 8, 0, "3.0", 0}));
    ASSERT_EQ(controller.allDevices().size(), 2u);

    ASSERT_TRUE(push(kUpdate, {"Veyra 40", "QX0C30", 7, 1, "", 0}));
    ASSERT_EQ(controller.allDevices().size(), 1u);
    EXPECT_EQ(controller.allDevices()[0].lid, 8u);
}

// The tray shows the item's icon from the start, the one of an update waiting when there is one, before
// anything changes.
TEST_F(StatusController, TheTrayShowsTheStartUpIconAtOnce) {
    SilentDeviceHub silent;
    ASSERT_TRUE(silent.registered);
    const auto shownAtStart = [&](const char* updateWaiting) {
        setPreferences({{"orvikStatusMenu", "TRUE"}, {"UpdatePackageAvail", updateWaiting}});
        QXStatusController controller(withPane(std::nullopt));
        controller.awakeFromNib();
        QByteArray shown;
        if (controller.statusItem())
            for (const auto& pixmap : controller.statusItem()->statusNotifierItem().iconPixmaps())
                shown += pixmap.argb;
        return shown;
    };
    const QByteArray waiting = shownAtStart("TRUE");
    const QByteArray normal = shownAtStart("FALSE");
    EXPECT_FALSE(waiting.isEmpty());
    EXPECT_FALSE(normal.isEmpty());
    EXPECT_NE(waiting, normal);
}

// A headset whose battery runs low turns the tray's icon into the low-battery one, above an update waiting,
// and back when its battery is no longer low.
TEST_F(StatusController, ALowBatteryShowsInTheTraysIcon) {
    setPreferences({{"orvikStatusMenu", "TRUE"}, {"UpdatePackageAvail", "TRUE"}});
    ScriptedDeviceHub hub({{"getDeviceInfoFromAppService", QVariantList{deviceRecord("Taldor 50", "QX0B21", 5)}}});
    ASSERT_TRUE(hub.registered);
    QXStatusController controller(withPane(std::nullopt));
    controller.awakeFromNib();
    ASSERT_TRUE(waitUntil([&] { return !controller.awaitingDeviceHub(); }));
    const auto shown = [&] {
        QByteArray argb;
        for (const auto& pixmap : controller.statusItem()->statusNotifierItem().iconPixmaps())
            argb += pixmap.argb;
        return argb;
    };
    ASSERT_TRUE(controller.statusItem());
    const QByteArray waiting = shown();
    ASSERT_FALSE(waiting.isEmpty());

    QXBatteryInformation low = battery("QX0B21", 5);
    low.isBatteryLow = true;
    ASSERT_TRUE(push("updateHeadsetBatteryInfo:", {deviceRecord("Taldor 50", "QX0B21", 5, low)}));
    ASSERT_TRUE(waitUntil([&] { return controller.shownIcon() == StatusIcon::lowBattery; }));
    const QByteArray lowIcon = shown();
    EXPECT_FALSE(lowIcon.isEmpty());
    EXPECT_NE(lowIcon, waiting);

    ASSERT_TRUE(push("updateHeadsetBatteryInfo:", {deviceRecord("Taldor 50", "QX0B21", 5, battery("QX0B21", 60))}));
    ASSERT_TRUE(waitUntil([&] { return controller.shownIcon() == StatusIcon::updateWaiting; }));
    EXPECT_EQ(shown(), waiting);
}

// A softphone's status push changes its own entry only; a softphone not listed yet is added.
TEST_F(StatusController, ASoftphonePushChangesItsOwnEntry) {
    SilentDeviceHub silent;
    ASSERT_TRUE(silent.registered);
    QXStatusController controller(withPane(std::nullopt));
    controller.awakeFromNib();
    for (const auto& [name, status] : {std::pair{"Skype", 9}, std::pair{"Bria", 8}, std::pair{"Skype", 7}})
        ASSERT_TRUE(push("updateSoftphoneInfo:softphoneStatus:", {name, status}));
    std::map<QString, int> shown;
    for (const auto& softphone : controller.allSoftphones())
        shown[softphone.name] = softphone.state;
    EXPECT_EQ(controller.allSoftphones().size(), 2u);
    EXPECT_EQ(shown, (std::map<QString, int>{{"Bria", 8}, {"Skype", 7}}));
}

TEST_F(StatusController, BatteryPushesAppendUpdateOrPullTheListAgain) {
    ScriptedDeviceHub hub({{"getDeviceInfoFromAppService", QVariantList{deviceRecord("Taldor 50", "QX0B21", 5)}}});
    ASSERT_TRUE(hub.registered);
    QXStatusController controller(withPane(std::nullopt));
    controller.awakeFromNib();
    ASSERT_TRUE(waitUntil([&] { return !controller.awaitingDeviceHub(); }));

    // The DECT device itself: its entry takes the pushed battery.
    ASSERT_TRUE(push("updateHeadsetBatteryInfo:", {deviceRecord("Taldor 50", "QX0B21", 5, battery("QX0B21", 40))}));
    ASSERT_TRUE(controller.allDevices()[0].batteryInfo);
    EXPECT_EQ(controller.allDevices()[0].batteryInfo->hsBatteryPCT, 40);
    EXPECT_EQ(controller.allDevices().size(), 1u);

    // The same headset type at the same location again: DeviceHub's list is pulled and shown.
    hub.answers["getDeviceInfoFromAppService"] =
        QVariantList{deviceRecord("Taldor 50", "QX0B21", 5, battery("QX0B21", 20))};
    const int before = controller.rebuilds();
    ASSERT_TRUE(push("updateHeadsetBatteryInfo:", {deviceRecord("Taldor 50", "QX0B21", 5, battery("QX0B21", 90))}));
    EXPECT_TRUE(waitUntil([&] { return controller.allDevices()[0].batteryInfo->hsBatteryPCT == 20; }));
    EXPECT_TRUE(rebuiltAfter(controller, before));
    EXPECT_EQ(controller.allDevices().size(), 1u);

    // DeviceHub gives no list this time: the listed headset stays listed once, with the battery DeviceHub's
    // list gave (the push only made it ask).
    hub.answers["getDeviceInfoFromAppService"] = QVariant();
    const int pulls = hub.count("getDeviceInfoFromAppService");
    ASSERT_TRUE(push("updateHeadsetBatteryInfo:", {deviceRecord("Taldor 50", "QX0B21", 5, battery("QX0B21", 70))}));
    ASSERT_TRUE(
        waitUntil([&] { return hub.count("getDeviceInfoFromAppService") > pulls && !controller.awaitingDeviceHub(); }));
    ASSERT_EQ(controller.allDevices().size(), 1u);
    EXPECT_EQ(controller.allDevices()[0].batteryInfo->hsBatteryPCT, 20);
}

// A tray that comes after the item draws the menu itself from what the item exports: the menu is put anew as
// plain entries, a battery's among them, which before the tray came was drawn by the item's own view.
TEST_F(StatusController, ATrayThatComesLaterGetsTheMenuAsPlainEntries) {
    ScriptedDeviceHub hub(
        {{"getDeviceInfoFromAppService", QVariantList{deviceRecord("Taldor 50", "QX0B21", 5, battery("QX0B21", 40))}}});
    ASSERT_TRUE(hub.registered);
    QXStatusController controller(withPane(std::nullopt));
    controller.awakeFromNib();
    ASSERT_TRUE(waitUntil([&] { return !controller.awaitingDeviceHub(); }));
    const auto drawnEntries = [&] {
        int drawn = 0;
        for (QAction* action : controller.statusMenu()->actions())
            drawn += qobject_cast<QWidgetAction*>(action) != nullptr;
        return drawn;
    };
    ASSERT_EQ(drawnEntries(), 1);
    orvik::testing::StatusNotifierWatcher tray;
    ASSERT_TRUE(tray.ready());
    ASSERT_TRUE(waitUntil([&] { return controller.statusItem()->shown(); }));
    EXPECT_TRUE(waitUntil([&] { return drawnEntries() == 0; }));
}

TEST_F(StatusController, CheckStatusAndListsSetTheFlagTitleAlertOrSheet) {
    const QVariantMap recovery{{"componentNameKey", "Veyra 40"}, {"currentVersionKey", "Recovery"}};
    const QVariantMap device{{"componentNameKey", "Taldor 50"}, {"currentVersionKey", "1.0"}, {"UpdateStatusKey", 0}};
    struct Case {
        const char* what;
        bool checking;
        const char* selector;
        QVariantList arguments;
        bool flagBefore;
        bool flag;
        const char* title;
        const char* alert;  // object name, or none
        bool sheet;
    } cases[] = {
        {"status 0", false, "sendCheckForUpdateStatus:", {0}, false, true, "Check for updates", nullptr, false},
        {"status 1", false, "sendCheckForUpdateStatus:", {1}, true, false, "Check for updates", nullptr, false},
        {"status 4 from the pane",
         false,
         "sendCheckForUpdateStatus:",
         {4},
         true,
         true,
         "Check for updates",
         nullptr,
         false},
        {"status 4 from the menu",
         true,
         "sendCheckForUpdateStatus:",
         {4},
         false,
         false,
         "Check for updates",
         "checkFailedAlert",
         false},
        {"status 7", true, "sendCheckForUpdateStatus:", {7}, false, false, "Checking...", nullptr, false},
        {"manual list from the pane",
         false,
         "sendUpdatedComponentList:isManualCheckUpdate:",
         {QVariantList{device}, 1},
         false,
         false,
         "Check for updates",
         nullptr,
         false},
        {"manual list",
         true,
         "sendUpdatedComponentList:isManualCheckUpdate:",
         {QVariantList{device}, 1},
         false,
         false,
         "Check for updates",
         nullptr,
         true},
        {"manual, nothing",
         true,
         "sendUpdatedComponentList:isManualCheckUpdate:",
         {QVariant(), 1},
         true,
         true,
         "Check for updates",
         "upToDateAlert",
         false},
        {"automatic, empty",
         false,
         "sendUpdatedComponentList:isManualCheckUpdate:",
         {QVariantList{}, 0},
         true,
         false,
         "Check for updates",
         nullptr,
         false},
        {"automatic, recovery only",
         false,
         "sendUpdatedComponentList:isManualCheckUpdate:",
         {QVariantList{recovery}, 0},
         true,
         false,
         "Check for updates",
         nullptr,
         false},
        {"automatic, with a device",
         false,
         "sendUpdatedComponentList:isManualCheckUpdate:",
         {QVariantList{recovery, device}, 0},
         false,
         true,
         "Check for updates",
         nullptr,
         false},
    };
    ScriptedDeviceHub hub;
    ASSERT_TRUE(hub.registered);
    for (const auto& c : cases) {
        QXStatusController controller(withPane(std::nullopt));
        controller.awakeFromNib();
        ASSERT_TRUE(waitUntil([&] { return !controller.awaitingDeviceHub(); }));
        controller.sendCheckForUpdateStatus(c.flagBefore ? 0 : 1);
        if (c.checking)
            controller.checkManualUpdate();
        const int before = controller.rebuilds();
        ASSERT_TRUE(push(c.selector, c.arguments)) << c.what;
        EXPECT_TRUE(rebuiltAfter(controller, before)) << c.what;
        EXPECT_EQ(controller.isSWUpdateAvailable(), c.flag) << c.what;
        EXPECT_EQ(controller.checkForManualUpdate(), c.title) << c.what;
        EXPECT_EQ(controller.currentAlert() ? controller.currentAlert()->objectName().toStdString() : "",
                  c.alert ? c.alert : "")
            << c.what;
        if (const QMessageBox* alert = controller.currentAlert()) {
            // A failure shows the warning picture: the suite's icon tells news.
            EXPECT_EQ(alert->windowTitle(), "Orvik Lumadesk") << c.what;
            EXPECT_EQ(shownIcon(*alert), alert->objectName() == "checkFailedAlert" ? "warning picture, Warning"
                                                                                   : "suite icon, Orvik Lumadesk")
                << c.what;
        }
        EXPECT_EQ(controller.currentSheet() != nullptr, c.sheet) << c.what;
        if (controller.currentSheet())
            controller.currentSheet()->done(1000);
        if (controller.currentAlert())
            controller.currentAlert()->done(0);
    }
    EXPECT_GE(hub.count("requestForManualCheckForUpdate"), 1);
}

TEST_F(StatusController, ThePaneOpensOnItsTabOrItsAbsenceIsShown) {
    std::unique_ptr<orvik::ipc::Observer> observer;
    QStringList posted;
    observer =
        orvik::ipc::observe("ORVIKERRORNOTIFICATION", [&](const orvik::ipc::Notification& n) { posted << n.object; });
    {
        QXStatusController controller(withPane(std::nullopt));
        controller.awakeFromNib();
        ASSERT_TRUE(waitUntil([&] { return !controller.awaitingDeviceHub(); }));
        // A window of the item's own, as the tray icon's is: the alert holds it, and so the menu, until answered.
        struct ItemWindow : QWidget {
            bool blocked = false;
            bool event(QEvent* event) override {
                if (event->type() == QEvent::WindowBlocked || event->type() == QEvent::WindowUnblocked)
                    blocked = event->type() == QEvent::WindowBlocked;
                return QWidget::event(event);
            }
        } iconWindow;
        iconWindow.show();
        controller.statusSoftphoneSelected("Bria");
        ASSERT_TRUE(controller.currentAlert());
        EXPECT_EQ(controller.currentAlert()->objectName(), "missingPaneAlert");
        EXPECT_TRUE(iconWindow.blocked);
        EXPECT_EQ(shownIcon(*controller.currentAlert()), "warning picture, Warning");
        // And what to do about it.
        EXPECT_EQ(controller.currentAlert()->informativeText(),
                  "Install Orvik Lumadesk again to change the suite's settings.");
        EXPECT_EQ(QXUtilities::getValueFromUserDefaultForKey("prefPaneTabIndex").toLongLong(), 0);
        controller.currentAlert()->done(0);
        EXPECT_FALSE(iconWindow.blocked);
        controller.orvikSettingsClicked();
        EXPECT_FALSE(
            waitUntil([&] { return !posted.isEmpty() || paneHost.started(); }, std::chrono::milliseconds(600)));
        EXPECT_FALSE(controller.currentAlert()) << "the Settings entry of a missing pane says nothing";
    }

    const orvik::Bundle pane = paneBundle();
    QXStatusController controller(withPane(pane));
    controller.awakeFromNib();
    ASSERT_TRUE(waitUntil([&] { return !controller.awaitingDeviceHub(); }));
    controller.statusOpenOrvikSelected("Open Orvik");
    EXPECT_EQ(paneHost.arguments(), QStringList{QString::fromStdString(pane.folder().string())});
    // The pane opened as such keeps the tab it shows; opened from another entry it shows its first.
    EXPECT_FALSE(waitUntil([&] { return !posted.isEmpty(); }, std::chrono::milliseconds(400)));
    controller.statusSoftphoneSelected("Bria");
    EXPECT_TRUE(waitUntil([&] { return posted == QStringList{"0"}; }));

    QElapsedTimer clock;
    clock.start();
    controller.orvikSettingsClicked();
    EXPECT_TRUE(waitUntil([&] { return posted.size() == 2; }));
    EXPECT_GE(clock.elapsed(), 340);
    EXPECT_EQ(posted.value(1), "1");
}

// The menu's own entries, chosen as the user chooses them: a softphone opens the pane on its first tab, Help
// the help page, "Open Orvik" the pane as it was left.
TEST_F(StatusController, EachMenuEntryDoesWhatItNames) {
    setPreferences({{"orvikStatusMenu", "TRUE"}, {"prefPaneTabIndex", "2"}});
    ScriptedDeviceHub hub({{"getDeviceInfoFromAppService", QVariantList{deviceRecord("Taldor 50", "QX0B21", 5)}},
                           {"getSoftphoneInfoFromAppService", QVariantList{QXSoftphone("Bria", 8).toVariantMap()}}});
    ASSERT_TRUE(hub.registered);
    std::unique_ptr<orvik::ipc::Observer> observer;
    QStringList posted;
    observer =
        orvik::ipc::observe("ORVIKERRORNOTIFICATION", [&](const orvik::ipc::Notification& n) { posted << n.object; });
    const orvik::Bundle pane = paneBundle();
    QXStatusController controller(withPane(pane));
    controller.awakeFromNib();
    ASSERT_TRUE(waitUntil([&] { return !controller.awaitingDeviceHub(); }));
    const auto entry = [&](const QString& title) -> QAction* {
        if (controller.statusMenu())
            for (QAction* action : controller.statusMenu()->actions())
                if (action->text() == title)
                    return action;
        return nullptr;
    };
    ASSERT_TRUE(waitUntil([&] { return entry("Bria") != nullptr; }));

    entry("Open Orvik")->trigger();
    EXPECT_EQ(paneHost.arguments(), QStringList{QString::fromStdString(pane.folder().string())});
    EXPECT_FALSE(waitUntil([&] { return !posted.isEmpty(); }, std::chrono::milliseconds(400)));
    EXPECT_EQ(QXUtilities::getValueFromUserDefaultForKey("prefPaneTabIndex").toString(), "2");
    EXPECT_TRUE(opener.arguments(std::chrono::milliseconds(0)).isEmpty());

    paneHost.forget();
    entry("Bria")->trigger();
    EXPECT_EQ(paneHost.arguments(), QStringList{QString::fromStdString(pane.folder().string())});
    EXPECT_TRUE(waitUntil([&] { return posted == QStringList{"0"}; }));
    EXPECT_EQ(QXUtilities::getValueFromUserDefaultForKey("prefPaneTabIndex").toLongLong(), 0);

    paneHost.forget();
    entry("Help")->trigger();
    const QStringList opened = opener.arguments();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened[0].endsWith("OrvikLumadeskHelp.html#main_help_page")) << opened[0].toStdString();
    EXPECT_FALSE(paneHost.started());
    EXPECT_FALSE(controller.currentAlert());
    EXPECT_FALSE(controller.currentSheet());
}

// DeviceHub's word to forget its lists: the menu drops every entry of before at once, while DeviceHub's new
// lists are still to come, and an empty answer then keeps it so.
TEST_F(StatusController, AResetPushEmptiesBothListsBeforeDeviceHubAnswersAgain) {
    SilentDeviceHub hub;
    ASSERT_TRUE(hub.registered);
    QXStatusController controller(withPane(std::nullopt));
    controller.awakeFromNib();
    ASSERT_TRUE(waitUntil([&] { return hub.asked.size() == 4; }));
    hub.answer("getDeviceInfoFromAppService", QVariantList{deviceRecord("Taldor 50", "QX0B21", 5)});
    hub.answer("getSoftphoneInfoFromAppService", QVariantList{QXSoftphone("Bria", 8).toVariantMap()});
    const auto titles = [&] {
        QStringList shown;
        if (controller.statusMenu())
            for (const QAction* action : controller.statusMenu()->actions())
                shown << action->text();
        return shown;
    };
    ASSERT_TRUE(waitUntil([&] { return titles().contains("Taldor 50") && titles().contains("Bria"); }));

    const int before = controller.rebuilds();
    const auto pulls = std::count(hub.asked.begin(), hub.asked.end(), "getDeviceInfoFromAppService");
    ASSERT_TRUE(push("resetDeviceSoftphoneInfo"));
    EXPECT_TRUE(controller.allDevices().empty());
    EXPECT_TRUE(controller.allSoftphones().empty());
    ASSERT_TRUE(rebuiltAfter(controller, before));
    EXPECT_FALSE(titles().contains("Taldor 50"));
    EXPECT_FALSE(titles().contains("Bria"));
    ASSERT_TRUE(waitUntil(
        [&] { return std::count(hub.asked.begin(), hub.asked.end(), "getDeviceInfoFromAppService") > pulls; }));

    const int answered = controller.rebuilds();
    hub.answer("getDeviceInfoFromAppService", QVariantList{});
    hub.answer("getSoftphoneInfoFromAppService", QVariantList{});
    EXPECT_TRUE(rebuiltAfter(controller, answered));
    EXPECT_TRUE(controller.allDevices().empty());
    EXPECT_TRUE(controller.allSoftphones().empty());
}

TEST_F(StatusController, HelpOpensItsAnchorAndTheUpdateItemItsSheet) {
    const QVariantList list{QVariantMap{{"componentNameKey", "Taldor 50"}, {"UpdateStatusKey", 0}}};
    ScriptedDeviceHub hub({{"getFwUpdateComponentList", list}});
    ASSERT_TRUE(hub.registered);
    QXStatusController controller(withPane(std::nullopt));
    controller.awakeFromNib();
    ASSERT_TRUE(waitUntil([&] { return !controller.awaitingDeviceHub(); }));
    controller.statusHelpSelected();
    const QStringList opened = opener.arguments();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened[0].startsWith("file://")) << opened[0].toStdString();
    EXPECT_TRUE(opened[0].endsWith("OrvikLumadeskHelp.html#main_help_page")) << opened[0].toStdString();

    controller.showUpdateAvailablePopUp();
    auto* sheet = qobject_cast<QXUpdatePopUpView*>(controller.currentSheet());
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isSettingBtnRequired());
    EXPECT_EQ(sheet->compList(), list);
    // Its settings button ends it and opens the pane's settings tab (no pane here: only traced).
    sheet->findChild<QPushButton*>("settingsButton")->click();
    EXPECT_TRUE(waitUntil([&] { return controller.currentSheet() == nullptr; }));

    hub.answers.erase("getFwUpdateComponentList");
    controller.showUpdateAvailablePopUp();
    EXPECT_EQ(controller.currentSheet(), nullptr);
}

// DeviceHub's word that its lists changed: the menu is drawn at once from the component list it has, and once
// more when the list asked anew changed (its update and recovery entries come from it), not for the same list.
TEST_F(StatusController, AChangedComponentListRedrawsTheMenuAndTheSameListDoesNot) {
    ScriptedDeviceHub hub;
    ASSERT_TRUE(hub.registered);
    QXStatusController controller(withPane(std::nullopt));
    controller.awakeFromNib();
    ASSERT_TRUE(waitUntil([&] { return !controller.awaitingDeviceHub(); }));
    hub.answers["getFwUpdateComponentList"] =
        QVariantList{QVariantMap{{"componentNameKey", "Taldor 50"}, {"UpdateStatusKey", 0}}};
    for (const bool changed : {true, false}) {
        SCOPED_TRACE(changed ? "changed" : "the same");
        const int before = controller.rebuilds();
        const int asked = hub.count("getFwUpdateComponentList");
        ASSERT_TRUE(orvik::ipc::post("c_QXUpdateUI!", QString()));
        ASSERT_TRUE(waitUntil([&] { return hub.count("getFwUpdateComponentList") > asked; }));
        const int expected = before + (changed ? 2 : 1);
        waitUntil([&] { return controller.rebuilds() >= expected; }, std::chrono::seconds(5));
        waitUntil([] { return false; }, std::chrono::milliseconds(300));
        EXPECT_EQ(controller.rebuilds(), expected);
    }
}

TEST_F(StatusController, RecoveryItemOpensTheSheetOfItsComponent) {
    const QVariantMap mine{{"componentNameKey", "Veyra 40"},
                           {"currentVersionKey", "Recovery"},
                           {"LocIdKey", QVariant::fromValue<qulonglong>(0x100000007ULL)},
                           {"UpdateStatusKey", 0}};
    const QVariantMap other{{"componentNameKey", "Veyra 40"},
                            {"currentVersionKey", "Recovery"},
                            {"LocIdKey", QVariant::fromValue<qulonglong>(8)}};
    ScriptedDeviceHub hub({{"getFwUpdateComponentList", QVariantList{other, mine}}});
    ASSERT_TRUE(hub.registered);
    QXStatusController controller(withPane(std::nullopt));
    controller.awakeFromNib();
    ASSERT_TRUE(waitUntil([&] { return !controller.awaitingDeviceHub(); }));
    controller.recoverableDeviceSelected("Veyra 40", 7);  // compared as 32-bit values
    auto* sheet = qobject_cast<QXUpdatePopUpView*>(controller.currentSheet());
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->compList(), QVariantList{mine});
    EXPECT_FALSE(sheet->isSettingBtnRequired());
    controller.recoverableDeviceSelected("Taldor 50", 7);
    sheet = qobject_cast<QXUpdatePopUpView*>(controller.currentSheet());
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->compList().isEmpty());
}

TEST_F(StatusController, ARecoveryItemShowingItsBatteryStillFindsItsComponent) {
    setPreferences({{"orvikStatusMenu", "TRUE"}, {"ShowBatteryStatus", "TRUE"}});
    QXDevice recovering("Veyra 40", "QX0C30", 7);
    recovering.curFwVersion = "Recovery";
    recovering.batteryInfo = battery("QX0C30", 50);
    const QVariantMap component{{"componentNameKey", "Veyra 40"},
                                {"currentVersionKey", "Recovery"},
                                {"ProdIdKey", "QX0C30"},
                                {"LocIdKey", QVariant::fromValue<qulonglong>(7)}};
    ScriptedDeviceHub hub({{"getDeviceInfoFromAppService", QVariantList{recovering.toVariantMap()}},
                           {"getFwUpdateComponentList", QVariantList{component}}});
    ASSERT_TRUE(hub.registered);
    QXStatusController controller(withPane(std::nullopt));
    controller.awakeFromNib();
    ASSERT_TRUE(waitUntil([&] { return !controller.awaitingDeviceHub(); }));
    // The menu is built anew when the item's own "c_QXUpdateUI!" comes back over the bus, after the answers.
    ASSERT_TRUE(waitUntil([&] {
        const QAction* first = controller.statusMenu() ? controller.statusMenu()->actions().value(0) : nullptr;
        return first && first->isEnabled();
    }));
    controller.statusMenu()->actions().value(0)->trigger();
    auto* sheet = qobject_cast<QXUpdatePopUpView*>(controller.currentSheet());
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->compList(), QVariantList{component});
}

TEST_F(StatusController, AnnounceModeShowsOnlyTheUpdateAndCloseDeclinesItAndEnds) {
    setPreferences({{"orvikStatusMenu", "FALSE"}});
    ScriptedDeviceHub hub({{"getFwUpdateComponentList", QVariantList{QVariantMap{{"componentNameKey", "Orvik Lumadesk"},
                                                                                 {"UpdateStatusKey", 0}}}}});
    ASSERT_TRUE(hub.registered);
    bool quit = false;
    QXStatusController controller(withPane(std::nullopt, &quit));
    controller.awakeFromNib();
    ASSERT_TRUE(waitUntil([&] { return !controller.awaitingDeviceHub(); }));
    // The menu is built anew when the item's own "c_QXUpdateUI!" comes back over the bus, after the answers.
    // The menu filled at start-up already reads "Update Available", but the item created after it shows the
    // start-up flag's icon until that rebuild; so the menu and the icon are awaited together.
    EXPECT_TRUE(waitUntil([&] {
        const auto actions = controller.statusMenu() ? controller.statusMenu()->actions() : QList<QAction*>{};
        return actions.size() == 1 && actions[0]->text() == "Update Available" &&
               controller.shownIcon() == StatusIcon::updateWaiting;
    }));
    ASSERT_EQ(controller.statusMenu()->actions().size(), 1);
    EXPECT_EQ(controller.shownIcon(), StatusIcon::updateWaiting);

    controller.statusMenu()->actions()[0]->trigger();
    ASSERT_TRUE(controller.currentSheet());
    controller.currentSheet()->findChild<QPushButton*>("closeButton")->click();
    EXPECT_TRUE(waitUntil([&] { return quit && hub.count("saveLastCheckedPkgVersion") == 1; }));

    // With the status menu on, Close only closes.
    setPreferences({{"orvikStatusMenu", "TRUE"}});
    quit = false;
    controller.notNowClicked();
    EXPECT_FALSE(waitUntil([&] { return quit; }, std::chrono::milliseconds(400)));
    EXPECT_EQ(hub.count("saveLastCheckedPkgVersion"), 1);
}
