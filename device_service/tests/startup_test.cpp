// Start-up: what is pulled from the connectors and written to the preferences, a second DeviceHub that
// stays idle, and the stale shared device table of a dead process.

#include "hub_fixture.h"

#include "QXStatusAppDO.h"
#include "QXStatusRecords.h"
#include "StaleSharedTable.h"

#include "platform/tests/support/displays.h"
#include "platform/tests/support/scoped_env.h"
#include "platform/tests/support/temp_dir.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

ORVIK_USE_PRIVATE_BUS();

class StartupTest : public HubTest {};

TEST_F(StartupTest, TheFirstConnectorWithDevicesIsPulledAndSoftphonesFromAll) {
    ScriptedConnector sametime("SametimeAgentServer"), skype("SkypeAgentServer"), bria("BriaAgentServer");
    skype.devices = QVariantList{QXStatusDevice("Solenne 20", "QX0A10", 0, 0x100, false).toVariantMap(),
                                 QXStatusDevice("Taldor 50", "QX0B20", 0, 0x200, false).toVariantMap()};
    bria.devices = QVariantList{QXStatusDevice("Other", "QX0C30", 0, 0x300, false).toVariantMap()};
    skype.softphone = QXStatusSoftphone("Skype", 9).toVariantMap();
    bria.softphone = QXStatusSoftphone("CounterPath Bria", 10).toVariantMap();
    for (auto* connector : {&sametime, &skype, &bria})
        ASSERT_TRUE(connector->registerName());
    FakeUserInterface menu("StatusAppServer", log);
    ASSERT_TRUE(menu.registerName());
    QXUtilities::saveUserDefaultsValueWithKey("PresenceUpdateEnabled", "TRUE");

    auto hub = startHub();
    const auto devices = hub->orvikDeviceList();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[1].name, "Taldor 50");
    EXPECT_FALSE(bria.selectors().contains("getDeviceInfo"));
    ASSERT_EQ(hub->softPhoneList().size(), 2u);
    EXPECT_EQ(hub->softPhoneList()[0].name, "CounterPath Bria");
    EXPECT_EQ(pushesOf("updateDeviceInfo:productID:locatonID:deviceState:currentFWVer:headSetType:").size(), 2u);
    EXPECT_EQ(pushesOf("updateSoftphoneInfo:softphoneStatus:").size(), 2u);
    EXPECT_EQ(QXUtilities::getValueFromUserDefaultForKey("PresenceUpdateEnabled").toString(), "FALSE");
    settle();
    EXPECT_TRUE(posts.empty());  // start-up posts nothing
}

TEST_F(StartupTest, TheUpdateFlagAndConsentAreReadAtStart) {
    const struct {
        const char* name;
        const char* updatePackage;
        const char* consent;
        QString available;
        bool analytics;
    } cases[] = {
        {"first start", nullptr, nullptr, "FALSE", false},
        {"pending suite update", "TRUE", "FALSE", "TRUE", false},
        {"consent given", "FALSE", "TRUE", "FALSE", true},
    };
    for (const auto& c : cases) {
        QXUtilities::saveUserDefaultsValueWithKey("UpdatePackageAvail",
                                                  c.updatePackage ? QVariant(c.updatePackage) : QVariant());
        QXUtilities::saveUserDefaultsValueWithKey("OrvikDataCheck", c.consent ? QVariant(c.consent) : QVariant());
        auto hub = startHub();
        EXPECT_EQ(hub->getFwUpdateAvailableInfo(), c.available) << c.name;
        EXPECT_EQ(hub->orvikDataCheck, c.analytics) << c.name;
    }
}

TEST_F(StartupTest, ASecondDeviceHubStaysIdleAndHarmsNothing) {
    // The shared table a live connector maps, under keys of this test's own.
    orvik::testing::ScopedEnv memoryKey("ORVIK_SHM_KEY", std::to_string(0x4F000000 + ::getpid() % 0xFFFF));
    orvik::testing::ScopedEnv semaphoreKey("ORVIK_SEM_KEY", std::to_string(0x4E000000 + ::getpid() % 0xFFFF));
    const key_t memory = std::stoi(std::getenv("ORVIK_SHM_KEY")), semaphore = std::stoi(std::getenv("ORVIK_SEM_KEY"));
    const int segment = ::shmget(memory, 4096, IPC_CREAT | 0600);
    const int lock = ::semget(semaphore, 1, IPC_CREAT | 0600);
    ASSERT_GE(segment, 0);
    ASSERT_GE(lock, 0);
    void* attached = ::shmat(segment, nullptr, 0);
    ASSERT_NE(attached, reinterpret_cast<void*>(-1));

    DeviceHub::Options options = quick();
    options.removeStaleSystemVObjects = true;
    DeviceHub first(options);
    ASSERT_TRUE(first.start());  // attached: in use, kept
    EXPECT_GE(::shmget(memory, 0, 0), 0);
    EXPECT_GE(::semget(semaphore, 0, 0), 0);
    first.addNewSoftphone("Skype", 9);

    ::shmdt(attached);  // the connector is gone: the table is stale now
    {
        DeviceHub second(options);
        EXPECT_FALSE(second.start());  // the name is the first's: no clean-up, no service
        EXPECT_GE(::shmget(memory, 0, 0), 0);
    }
    EXPECT_EQ(first.softPhoneList().size(), 1u);
    QXStatusAppDO().sendSoftphoneInfo("Bria", 8);
    EXPECT_EQ(first.softPhoneList().size(), 2u);

    const auto outcome = StaleSharedTable::remove();
    EXPECT_EQ(outcome.memory, 0);
    EXPECT_EQ(outcome.semaphore, 0);
    EXPECT_LT(::shmget(memory, 0, 0), 0);
    EXPECT_LT(::semget(semaphore, 0, 0), 0);
}

TEST_F(StartupTest, CiscoJabberIsAskedThenMadeUpWhenInstalled) {
    orvik::testing::TempDir desktop;
    orvik::testing::ScopedEnv data("XDG_DATA_HOME", desktop.path().string());
    {
        auto hub = startHub();  // not installed, no plug-in: not listed
        EXPECT_TRUE(hub->softPhoneList().empty());
    }
    std::filesystem::create_directories(desktop.path() / "applications");
    std::ofstream(desktop.path() / "applications" / "com.cisco.Jabber.desktop")
        << "[Desktop Entry]\nType=Application\nName=Cisco Jabber\nExec=/nonexistent/CiscoJabber\n";
    {
        auto hub = startHub();  // installed, its plug-in silent: made up as not running
        ASSERT_EQ(hub->softPhoneList().size(), 1u);
        EXPECT_EQ(hub->softPhoneList()[0].name, "Cisco Jabber");
        EXPECT_EQ(hub->softPhoneList()[0].state, 7);
    }
    ScriptedConnector cisco("CiscoAgentServer");
    cisco.softphone = QXStatusSoftphone("Cisco Jabber", 9).toVariantMap();
    ASSERT_TRUE(cisco.registerName());
    auto hub = startHub();  // the plug-in answers
    ASSERT_EQ(hub->softPhoneList().size(), 1u);
    EXPECT_EQ(hub->softPhoneList()[0].state, 9);
}

// DeviceHub started before the session's display, without one, or with one that does not answer (a stale
// DISPLAY) does not start the menu bar item into a failure; with a display that answers, or a platform
// chosen on purpose, it does, unless the item runs already (a DeviceHub that restarted). With the status
// menu switched off it is started only to announce a pending update.
TEST_F(StartupTest, TheMenuBarItemIsStartedOnceAndOnlyOnADisplayThatAnswers) {
    const orvik::testing::VirtualDisplay x;
    ASSERT_FALSE(x.display().empty()) << x.error();
    orvik::testing::TempDir runtime;
    const orvik::testing::ListeningSocket compositor(runtime / "wayland-1");
    ASSERT_FALSE(compositor.path().empty()) << compositor.error();
    const orvik::testing::ScopedEnv runtimeFolder("XDG_RUNTIME_DIR", runtime.path().string());
    const struct {
        const char* what;
        std::string display;
        const char* wayland;
        const char* platform;
        bool running;
        int launches;
        const char* statusMenu = "TRUE";
        const char* updatePending = "FALSE";
    } cases[] = {
        {"no display", "", "", "", false, 0},
        {"an X server", x.display(), "", "", false, 1},
        {"a stale DISPLAY", orvik::testing::silentDisplay(), "", "", false, 0},
        {"a Wayland compositor", "", "wayland-1", "", false, 1},
        {"a stale WAYLAND_DISPLAY", "", "wayland-0", "", false, 0},
        {"offscreen on purpose", "", "", "offscreen", false, 1},
        {"the item runs already", x.display(), "", "", true, 0},
        {"status menu off", x.display(), "", "", false, 0, "FALSE"},
        {"status menu off, an update to announce", x.display(), "", "", false, 1, "FALSE", "TRUE"},
    };
    for (const auto& c : cases) {
        QXUtilities::saveUserDefaultsValueWithKey("orvikStatusMenu", c.statusMenu);
        QXUtilities::saveUserDefaultsValueWithKey("UpdatePackageAvail", c.updatePending);
        const orvik::testing::ScopedEnv display("DISPLAY", c.display), wayland("WAYLAND_DISPLAY", c.wayland),
            platform("QT_QPA_PLATFORM", c.platform), session("XDG_SESSION_TYPE", "");
        menuLaunches = 0;
        menuRunning = c.running;
        auto hub = startHub();
        EXPECT_EQ(menuLaunches, c.launches) << c.what;
    }
}
