// The DeviceHub program restarted three times on a private bus whose preferences switch the status menu on:
// the menu bar item it started first is still the one item of the session, and still answers DeviceHub.

#include "QXServiceProtocols.h"

#include "platform/ipc/peer.h"
#include "platform/plist/plist.h"
#include "platform/tests/support/private_bus.h"
#include "platform/tests/support/scoped_env.h"
#include "platform/tests/support/session_process.h"
#include "platform/tests/support/temp_dir.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <chrono>
#include <filesystem>

using namespace std::chrono_literals;
using orvik::testing::waitUntil;

ORVIK_USE_PRIVATE_BUS();

namespace {

namespace protocols = QXServiceProtocols;

// The menu bar item DeviceHub starts: the one built beside it.
std::filesystem::path menuBarItem() {
    return std::filesystem::path(ORVIK_DEVICE_HUB).parent_path() / "orvik-menu";
}

std::vector<pid_t> items() {
    return orvik::testing::sessionProcessesOf(menuBarItem(), std::getenv("DBUS_SESSION_BUS_ADDRESS"));
}

}  // namespace

TEST(OneMenuBarItem, ThreeDeviceHubRestartsLeaveTheFirstItemAlone) {
    ASSERT_EQ(std::filesystem::weakly_canonical(menuBarItem()), std::filesystem::weakly_canonical(ORVIK_MENU_BAR_ITEM));
    orvik::testing::TempDir scratch;
    const orvik::testing::ScopedEnv config("XDG_CONFIG_HOME", (scratch / "config").string()),
        sysconf("ORVIK_SYSCONF_DIR", (scratch / "etc").string()), home("HOME", scratch.path().string()),
        memoryKey("ORVIK_SHM_KEY", std::to_string(0x4F500000 + ::getpid() % 0xFFFF)),
        semaphoreKey("ORVIK_SEM_KEY", std::to_string(0x4E500000 + ::getpid() % 0xFFFF));
    std::filesystem::create_directories(scratch / "etc");
    ASSERT_TRUE(orvik::plist::writeFile(
        scratch / "etc" / "com.orvik.prefsettings.plist",
        orvik::plist::Value(orvik::plist::Dictionary{{"pListVersion", orvik::plist::Value("1")},
                                                     {"orvikStatusMenu", orvik::plist::Value("TRUE")}})));
    ASSERT_TRUE(items().empty());
    // The items DeviceHub started outlive it: they end with the test, whatever its outcome.
    struct EndItems {
        ~EndItems() {
            for (const pid_t item : items())
                ::kill(item, SIGKILL);
        }
    } endItems;

    std::vector<pid_t> first;
    for (int start = 0; start < 4; ++start) {
        SCOPED_TRACE(start == 0 ? std::string("first start") : "restart " + std::to_string(start));
        QProcess hub;
        hub.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        hub.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        hub.setStandardOutputFile(QProcess::nullDevice());
        hub.start(QStringLiteral(ORVIK_DEVICE_HUB), {});
        // Answered once its start is through, the item started (or not) by then.
        ASSERT_TRUE(orvik::testing::answersWithin(
            orvik::ipc::Peer(protocols::kDeviceServiceName, protocols::kApplicationDelegate),
            QStringLiteral("getFwUpdateAvailableInfo"), {}, 30s));
        if (start == 0) {
            ASSERT_TRUE(
                waitUntil([] { return orvik::ipc::ownerOf(protocols::kStatusAppServerName).has_value(); }, 30s));
            first = items();
        }
        // A copy started now would be counted within this time (or have ended, as a second copy does).
        waitUntil([] { return false; }, 1s);
        EXPECT_EQ(items(), first);
        hub.terminate();
        ASSERT_TRUE(hub.waitForFinished(10000));
    }
    const auto left = items();
    std::printf("menu bar item processes after three DeviceHub restarts: %zu\n", left.size());
    EXPECT_EQ(left.size(), 1u);
    EXPECT_EQ(left, first);
    // The item still answers DeviceHub.
    EXPECT_TRUE(orvik::ipc::Peer(protocols::kStatusAppServerName, protocols::kApplicationServiceDelegate)
                    .call("sendCheckForUpdateStatus:", {2}, 10s)
                    .answered);
    QFile trace(QString::fromStdString((scratch / ".local/state/orvik/DeviceHub.log").string()));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(trace.readAll()).count("Orvik Menu is already running"), 3);
}
