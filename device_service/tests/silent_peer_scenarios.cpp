// DeviceHub while a peer stops answering, each scenario on a private bus with a cheap call to DeviceHub
// timed throughout: a connector that owns its name but never answers, with 1, 10 and 128 commands
// forwarded to it at once; Skype hung during a call behind the real SkypeBridge; an automatic check every
// 30 and 49.7 days (beyond the 2^31 ms a system timer takes), armed on the real clock, its first firing
// brought near; the settings window and the menu bar item, programs of their own, while a peer holds
// DeviceHub's name and answers nothing. The outcomes are printed as one table.

#include "skype_bridge_fixture.h"

#include "QXServiceProtocols.h"

#include "platform/time/clock.h"
#include "platform/time/date_text.h"

#include <QDBusMessage>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

ORVIK_USE_PRIVATE_BUS();

namespace {

constexpr auto kCheapCallTimeout = 10s;

// A program held at its quit by a silent DeviceHub is ended by the quit deadline and says it was still busy.
// Under the sanitizers a window's own ordinary quit takes about as long as that deadline, so the saying tells
// nothing there; the Release run of the same scenarios, where a quit takes a few milliseconds, checks it.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kQuitOutrunsTheDeadline = false;
#else
constexpr bool kQuitOutrunsTheDeadline = true;
#endif
const QString kDeviceService = QString::fromLatin1(QXServiceProtocols::kDeviceServiceName);

// How one scenario went, for the table.
struct Row {
    std::string scenario;
    std::string outcome;
    qint64 worstCheapMs = 0;
};
std::vector<Row>& table() {
    static std::vector<Row> rows;
    return rows;
}

}  // namespace

class SilentPeerScenarios : public WithSkypeBridge {
protected:
    static void TearDownTestSuite() {
        std::printf("\n%-34s %-66s %s\n", "scenario", "outcome", "worst cheap call (ms)");
        for (const Row& row : table())
            std::printf("%-34s %-66s %lld\n", row.scenario.c_str(), row.outcome.c_str(),
                        static_cast<long long>(row.worstCheapMs));
    }

    // Calls DeviceHub's cheap getter over and over until `done` (or `limit`); the slowest answer.
    qint64 timeCheapCallsUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        const orvik::ipc::Peer hub(kDeviceService, QXServiceProtocols::applicationDelegate().name);
        QElapsedTimer clock;
        clock.start();
        qint64 worst = 0;
        while (!done() && clock.elapsed() < limit.count()) {
            QElapsedTimer call;
            call.start();
            const auto reply = hub.call("getSoftphoneInfoFromAppService", {}, kCheapCallTimeout);
            worst = std::max(worst, call.elapsed());
            EXPECT_TRUE(reply.answered) << reply.error.toStdString();
            // Paced by the loop: the next call when something arrives or 20 ms have passed.
            orvik::testing::waitUntil(done, 20ms);
        }
        return worst;
    }
};

// Forwarded commands end with an error reply at the hub's time-out (here 3 s); the ones beyond the 32
// asks one peer may have waiting (the start-up's pull of the connector's devices is one of them), and
// each after the connector's silence was seen, fail at once.
TEST_F(SilentPeerScenarios, ASilentConnectorWithForwardedCommands) {
    constexpr auto kTimeout = 3000ms;
    for (const int commands : {1, 10, 128}) {
        startMisbehavingPeer(QString::fromLatin1(QXServiceProtocols::kConnectorNames[0]), "silent");
        DeviceHub::Options options = quick();
        options.timeout = kTimeout;
        DeviceHub hub(options);
        ASSERT_TRUE(hub.start());
        QElapsedTimer clock;
        clock.start();
        int ended = 0, errors = 0, atTimeOut = 0, atOnce = 0;
        qint64 lastEnd = 0;
        for (int i = 0; i < commands; ++i) {
            // Each for a device of its own, so no two are the same request.
            sendCommand(i, "getSearchList:locationId:", {QStringLiteral("QX0D40"), qint64(0x1000 + i)},
                        [&](const QDBusMessage& reply) {
                            ++ended;
                            lastEnd = clock.elapsed();
                            errors += reply.type() == QDBusMessage::ErrorMessage ? 1 : 0;
                            // Failing at once is told from waiting by ending before the time-out: on a
                            // loaded machine sending 128 commands alone takes a good part of it.
                            if (lastEnd >= kTimeout.count() - 100)
                                ++atTimeOut;
                            else
                                ++atOnce;
                        });
        }
        const qint64 worst = timeCheapCallsUntil([&] { return ended == commands; }, 30s);
        const std::string name = "silent connector, " + std::to_string(commands) + " commands";
        EXPECT_EQ(ended, commands) << name;
        EXPECT_EQ(errors, commands) << name;
        const int waiting = std::min(commands, orvik::ipc::kMaxAsksInFlight - 1);
        EXPECT_EQ(atTimeOut, waiting) << name;
        EXPECT_EQ(atOnce, commands - waiting) << name;
        EXPECT_LT(lastEnd, 2 * kTimeout.count()) << name;  // nested waits made it the sum of them all
        EXPECT_LT(worst, 2000) << name;

        // Known silent now: a new command fails at once instead of waiting again.
        QElapsedTimer again;
        again.start();
        bool failed = false, answered = false;
        sendCommand(0, "getSearchList:locationId:", {QStringLiteral("QX0D40"), qint64(1)},
                    [&](const QDBusMessage& reply) {
                        answered = true;
                        failed = reply.type() == QDBusMessage::ErrorMessage;
                    });
        ASSERT_TRUE(orvik::testing::waitUntil([&] { return answered; }, 30s)) << name;
        EXPECT_TRUE(failed) << name;
        EXPECT_LT(again.elapsed(), kTimeout.count() / 2) << name;
        table().push_back({name,
                           std::to_string(atTimeOut) + " errors at the time-out, " + std::to_string(atOnce) +
                               " at once, last after " + std::to_string(lastEnd) + " ms",
                           worst});
        stopMisbehavingPeers();
    }
}

// Skype stays on the bus but answers nothing once the call is taken: SkypeBridge's audio poll lets one
// command time out (3 s) and sends no more until Skype speaks, so it keeps answering DeviceHub.
TEST_F(SilentPeerScenarios, SkypeSilentDuringACall) {
    ASSERT_TRUE(listenAsMenuAndPane());
    DeviceHub hub(bridgeOptions());
    ASSERT_TRUE(hub.start());
    ASSERT_TRUE(startSkypeAndBridge(hub, {"--demo", "--silent-in-call"}));
    QByteArray said;
    ASSERT_TRUE(orvik::testing::waitUntil(
        [&] {
            said += skype->readAllStandardOutput();
            return said.contains("silent from now on");
        },
        30s))
        << said.toStdString();

    // What DeviceHub asks SkypeBridge when it lists softphones, asked over and over while Skype is silent.
    const orvik::ipc::Peer bridgeDriver(QStringLiteral("SkypeAgentServer"),
                                        QString::fromLatin1(QXServiceProtocols::kDriverDelegate));
    qint64 worstBridge = 0;
    QElapsedTimer clock;
    clock.start();
    const qint64 worst = timeCheapCallsUntil(
        [&] {
            QElapsedTimer call;
            call.start();
            const auto reply = bridgeDriver.call("getSoftphoneInfo", {}, 60s);
            worstBridge = std::max(worstBridge, call.elapsed());
            EXPECT_TRUE(reply.answered) << reply.error.toStdString();
            return clock.elapsed() > 8000;  // four rounds of the 2 s audio poll
        },
        20s);
    // A poll of back-to-back 3 s commands held SkypeBridge for 13 to 24 s.
    EXPECT_LT(worstBridge, 5000);
    EXPECT_LT(worst, 2000);
    table().push_back(
        {"Skype silent during a call", "SkypeBridge answered within " + std::to_string(worstBridge) + " ms", worst});
}

// The automatic check every 30 and 49.7 days: the timer is armed for the whole interval (30 days was
// refused as a negative interval, 49.7 days wrapped to a few milliseconds and fired on and on), and its
// first firing, brought near, runs one check and plans the next one a whole interval later.
TEST_F(SilentPeerScenarios, AutomaticChecksEveryThirtyAndFortyNinePointSevenDays) {
    ASSERT_TRUE(listenAsMenuAndPane());
    const auto runs = [this] {
        int count = 0;
        for (const RecordedCall& call : pushesOf("sendUpdatedComponentList:isManualCheckUpdate:"))
            count += call.peer == "QXPrefPaneServer" && call.arguments.value(1).toInt() == 0 ? 1 : 0;
        return count;
    };
    const struct {
        const char* name;
        const char* seconds;
    } cases[] = {{"check every 30 days", "2592000"}, {"check every 49.7 days", "4294080"}};
    for (const auto& c : cases) {
        log.clear();
        QXUtilities::saveUserDefaultsValueWithKey("AutoUpdate", "TRUE");
        QXUtilities::saveUserDefaultsValueWithKey("ZQSVersionUpdateXMLURL", QVariant());  // runs end at once
        QXUtilities::saveUserDefaultsValueWithKey("Check For Update Interval", c.seconds);
        QXUtilities::saveUserDefaultsValueWithKey(
            "NextCheckUpdateDate", orvik::time::dateText(orvik::time::wallNow() + std::chrono::hours(1)));
        auto hub = startHub();
        const auto interval = std::chrono::seconds(std::stoll(c.seconds));
        ASSERT_TRUE(hub->autoUpdateTimer() && hub->autoUpdateTimer()->isValid()) << c.name;
        EXPECT_EQ(hub->autoUpdateTimer()->interval(), interval) << c.name;
        qint64 worst = timeCheapCallsUntil([&] { return runs() > 0; }, 1s);
        EXPECT_EQ(runs(), 0) << c.name;

        hub->autoUpdateTimer()->setFireDate(orvik::time::now() + 200ms);
        worst = std::max(worst, timeCheapCallsUntil([&] { return runs() > 0; }, 10s));
        EXPECT_EQ(runs(), 1) << c.name;
        worst = std::max(worst, timeCheapCallsUntil([&] { return runs() > 1; }, 1s));
        EXPECT_EQ(runs(), 1) << c.name << ": fired again before its interval";
        EXPECT_TRUE(hub->autoUpdateTimer()->isValid()) << c.name;
        const auto next =
            orvik::time::parseDateText(QXUtilities::getValueFromUserDefaultForKey("NextCheckUpdateDate").toString());
        ASSERT_TRUE(next.has_value()) << c.name;
        const auto planned = std::chrono::duration_cast<std::chrono::seconds>(*next - orvik::time::wallNow());
        EXPECT_NEAR(static_cast<double>(planned.count()), static_cast<double>(interval.count()), 5) << c.name;
        table().push_back(
            {c.name, "one check when due, the next planned " + std::to_string(planned.count()) + " s on", worst});
    }
}

// A peer holds DeviceHub's name and answers nothing (the settings window took 75.6 s to show and 25.1 s to
// close): each front-end shows at once (its own service answers), ends at once on SIGTERM (the window
// closing as the user would, which tells DeviceHub of the settings), and the menu bar item's menu says
// that DeviceHub gave no list until a DeviceHub that answers has the name. The window's note and its list
// filling in are checked where the pane is a widget (the pane's Overview tests).
TEST_F(SilentPeerScenarios, TheWindowsAgainstASilentDeviceHub) {
    const QString note = QStringLiteral("Devices show here once the device service answers.");
    QXUtilities::saveUserDefaultsValueWithKey("orvikStatusMenu", "TRUE");  // the item's full menu
    const struct {
        const char* scenario;
        const char* program;
        QStringList arguments;
        QString service;  // its own, answered once its window or item is up
        QString protocol;
        QString selector;
        QVariantList callArguments;
        bool printsMenu;  // a demo item prints its menu at each build
    } cases[] = {
        {"settings window, silent DeviceHub",
         ORVIK_SETTINGS_WINDOW,
         {ORVIK_PANE_FOLDER},
         QStringLiteral("OrvikSettingsWindow"),
         QStringLiteral("orvik_settings_window"),
         QStringLiteral("raise"),
         {},
         false},
        {"menu bar item, silent DeviceHub",
         ORVIK_MENU_BAR_ITEM,
         {"--demo"},
         QString::fromLatin1(QXServiceProtocols::kStatusAppServerName),
         QString::fromLatin1(QXServiceProtocols::kApplicationServiceDelegate),
         QStringLiteral("sendCheckForUpdateStatus:"),
         {2},
         true},
    };
    for (const auto& c : cases) {
        ASSERT_NO_FATAL_FAILURE(startMisbehavingPeer(kDeviceService, "silent"));
        QProcess program;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        program.setProcessEnvironment(environment);
        QElapsedTimer clock;
        clock.start();
        program.start(QString::fromLatin1(c.program), c.arguments);
        const orvik::ipc::Peer own(c.service, c.protocol);
        ASSERT_TRUE(orvik::testing::answersWithin(own, c.selector, c.callArguments, 20s)) << c.scenario;
        const qint64 shown = clock.elapsed();
        EXPECT_LT(shown, 10000) << c.scenario;
        QElapsedTimer cheap;
        cheap.start();
        EXPECT_TRUE(own.call(c.selector, c.callArguments, kCheapCallTimeout).answered) << c.scenario;
        const qint64 worst = cheap.elapsed();
        QByteArray printed;
        const auto lastMenu = [&] {
            printed += program.readAllStandardOutput();
            return QString::fromUtf8(printed.mid(printed.lastIndexOf("Orvik menu bar item:")));
        };
        std::string outcome = "shown after " + std::to_string(shown) + " ms";
        if (c.printsMenu) {
            EXPECT_TRUE(orvik::testing::waitUntil([&] { return lastMenu().contains(note); }, 10s)) << c.scenario;
            stopMisbehavingPeers();
            const auto hub = startHub();
            QElapsedTimer filled;
            filled.start();
            EXPECT_TRUE(
                orvik::testing::waitUntil([&] { return !lastMenu().isEmpty() && !lastMenu().contains(note); }, 10s))
                << c.scenario << ": " << lastMenu().toStdString();
            outcome += ", its list " + std::to_string(filled.elapsed()) + " ms after DeviceHub answered";
        }
        clock.restart();
        program.terminate();
        EXPECT_TRUE(program.waitForFinished(10000)) << c.scenario;
        const qint64 closed = clock.elapsed();
        EXPECT_LT(closed, 5000) << c.scenario;
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << c.scenario;
        EXPECT_EQ(program.exitCode(), 0) << c.scenario;
        const QByteArray complaints = program.readAllStandardError();
        if (kQuitOutrunsTheDeadline) {
            EXPECT_FALSE(complaints.contains("still busy")) << c.scenario << ": " << complaints.toStdString();
        }
        outcome += ", closed after " + std::to_string(closed) + " ms";
        table().push_back({c.scenario, outcome, worst});
        stopMisbehavingPeers();
    }
}
