#pragma once
// What DeviceHub's tests share: a private bus, a DeviceHub with short time-outs, the fake user
// interfaces' push log, the "DeviceDataChanged" posts seen, and misbehaving peers in processes of their own.

#include "DeviceHub.h"
#include "QXPreferenceFile.h"
#include "QXServiceProtocols.h"
#include "QXUtilities.h"
#include "scripted_peers.h"

#include "platform/ipc/names.h"
#include "platform/ipc/notifications.h"
#include "platform/ipc/session_bus.h"
#include "platform/ipc/values.h"
#include "platform/tests/support/private_bus.h"
#include "platform/tests/support/scoped_env.h"
#include "platform/tests/support/temp_dir.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QProcess>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

using namespace std::chrono_literals;

// DeviceHub's answers come from the loop: these run it until the answer is in.
inline std::optional<QXDevice> listDevice(DeviceHub& hub, const QString& name, const QString& productId,
                                          std::int32_t state, std::uint64_t locationId, const QString& serialNumber,
                                          std::int32_t headsetType) {
    auto result = std::make_shared<std::optional<std::optional<QXDevice>>>();
    hub.addNewDevice(name, productId, state, locationId, serialNumber, headsetType,
                     [result](const std::optional<QXDevice>& record) { *result = record; });
    EXPECT_TRUE(orvik::testing::waitUntil([&] { return result->has_value(); }, 30s)) << name.toStdString();
    return result->value_or(std::nullopt);
}

inline void updateAndWait(DeviceHub& hub, const QString& name, const QString& productId, std::uint64_t locationId,
                          const QString& serialNumber, std::int32_t deviceState, std::int32_t headsetType) {
    auto done = std::make_shared<bool>(false);
    hub.updateDeviceInfo(name, productId, locationId, serialNumber, deviceState, headsetType, [done] { *done = true; });
    EXPECT_TRUE(orvik::testing::waitUntil([&] { return *done; }, 30s)) << name.toStdString();
}

// A user interface's command to DeviceHub, sent as a bare bus call on a connection of its own per 32, as
// many user interfaces would: neither this process's bound on the asks it has in flight to one peer nor the
// bus's bound on the replies one connection awaits caps them. `ended` gets the reply or the error.
inline void sendCommand(int index, const QString& selector, const QVariantList& arguments,
                        std::function<void(const QDBusMessage&)> ended) {
    const QString name = QStringLiteral("scenario-client-%1").arg(index / 32);
    auto connection = orvik::ipc::connectSessionBus(name);
    auto message = QDBusMessage::createMethodCall(
        orvik::ipc::busName(QString::fromLatin1(QXServiceProtocols::kDeviceServiceName)),
        QString::fromLatin1(orvik::ipc::kObjectPath),
        orvik::ipc::interfaceName(QXServiceProtocols::applicationDelegate().name), orvik::ipc::memberName(selector));
    QVariantList wire;
    for (const QVariant& argument : arguments)
        wire.push_back(orvik::ipc::toWire(argument));
    message.setArguments(wire);
    auto* watcher = new QDBusPendingCallWatcher(connection.asyncCall(message, 120000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [watcher, ended = std::move(ended)] {
        ended(watcher->reply());
        watcher->deleteLater();
    });
}

class HubTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The suite's installed preference template, which the user's copy is seeded from.
        std::filesystem::create_directories(QXPreferenceFile::templateFile().parent_path());
        orvik::plist::writeFile(QXPreferenceFile::templateFile(),
                                orvik::plist::Value(orvik::plist::Dictionary{{"pListVersion", "1.0"}}));
        for (const char* key :
             {"orvikStatusMenu", "orvikpreferredSP", "UpdatePackageAvail", "OrvikDataCheck", "PresenceUpdateEnabled"})
            QXUtilities::saveUserDefaultsValueWithKey(QString::fromLatin1(key), QVariant());
        observer_ = orvik::ipc::observe(QStringLiteral("DeviceDataChanged"),
                                        [this](const orvik::ipc::Notification& n) { posts.push_back(n); });
    }
    void TearDown() override { stopMisbehavingPeers(); }
    void stopMisbehavingPeers() {
        for (QProcess* process : processes_) {
            process->kill();
            process->waitForFinished(5000);
            delete process;
        }
        processes_.clear();
    }

    DeviceHub::Options quick() {
        DeviceHub::Options options;
        options.timeout = 1500ms;
        options.removeStaleSystemVObjects = false;
        options.launchMenu = [this] {
            ++menuLaunches;
            return true;
        };
        options.stopMenu = [this] { ++menuStops; };
        options.menuIsRunning = [this] { return menuRunning; };
        options.watchUsb = false;
        options.analyticsProductId = QStringLiteral("6D1E0C4B9A2F47E38B5D0A1C2E3F4B5A");
        return options;
    }
    std::unique_ptr<DeviceHub> startHub() {
        auto hub = std::make_unique<DeviceHub>(quick());
        EXPECT_TRUE(hub->start());
        waitForHub(*hub);
        return hub;
    }
    // The hub's calls to other programs go without waiting: this runs the loop until each has its outcome
    // (a push has then been recorded by the fake user interface that answered it).
    static void waitForHub(const DeviceHub& hub) {
        EXPECT_TRUE(orvik::testing::waitUntil([&] { return hub.callsInFlight() == 0; }, 30s))
            << hub.callsInFlight() << " calls still wait";
    }
    // Lets notifications and late replies arrive.
    void settle(std::chrono::milliseconds time = 200ms) {
        orvik::testing::waitUntil([] { return false; }, time);
    }
    // A peer in its own process that is silent in every call or ends the process in the middle of it.
    void startMisbehavingPeer(const QString& name, const QString& how) {
        auto* process = new QProcess;
        process->start(QStringLiteral(ORVIK_SCRIPTED_PEER), {name, how});
        processes_.push_back(process);
        ASSERT_TRUE(process->waitForReadyRead(10000)) << "scripted peer did not start";
    }
    // What one user interface heard, in its order. Two interfaces hear in parallel (the hub sends each
    // push without waiting), so only the order per interface is fixed.
    std::vector<RecordedCall> pushesTo(const QString& peer) const {
        std::vector<RecordedCall> found;
        for (const RecordedCall& call : log)
            if (call.peer == peer)
                found.push_back(call);
        return found;
    }
    std::vector<RecordedCall> pushesOf(const QString& selector) const {
        std::vector<RecordedCall> found;
        for (const RecordedCall& call : log)
            if (call.selector == selector)
                found.push_back(call);
        return found;
    }

    std::vector<RecordedCall> log;  // the fake user interfaces' pushes, in order
    std::vector<orvik::ipc::Notification> posts;
    int menuLaunches = 0;  // the stand-in menu bar item
    int menuStops = 0;
    bool menuRunning = false;

private:
    // Preferences of this test alone: ctest runs other test programs beside it on the same scratch home.
    orvik::testing::TempDir scratch_;
    orvik::testing::ScopedEnv config_{"XDG_CONFIG_HOME", (scratch_.path() / "config").string()};
    orvik::testing::ScopedEnv sysconf_{"ORVIK_SYSCONF_DIR", (scratch_.path() / "etc").string()};
    // No suite program of the build tree (the settings window, the menu bar item) opens from a test.
    orvik::testing::ScopedEnv programs_{"ORVIK_PROGRAM_DIR", (scratch_.path() / "programs").string()};
    // No wake events from the machine's own system bus.
    orvik::testing::ScopedEnv systemBus_{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/orvik-test-system-bus"};
    std::unique_ptr<orvik::ipc::Observer> observer_;
    std::vector<QProcess*> processes_;
};
