// When automatic checks run, on a virtual clock: the stored next-check date, the switch, the shorter
// intervals and their override, a wake from logind, and what the user interfaces ask of pending updates.

#include "update_fixture.h"

#include "platform/time/clock.h"
#include "platform/time/date_text.h"
#include "platform/time/virtual_clock.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <cstdlib>

// Runs a hub against fake interfaces and moves time by hand, so a planned week passes at once. The
// scheduling tests store preferences before the start, because the hub plans its next check from
// them, then read the plan back from the stored date and count runs from the logged pushes. They
// also clear the suite-version address so that a run ends without a download. The last test leaves
// time alone and sets the pending state directly to see what the hub answers.
ORVIK_USE_PRIVATE_BUS();

namespace {

using namespace std::chrono;

}  // namespace

class ScheduleTest : public UpdateTest {
protected:
    // Whole seconds, as the stored dates hold them.
    ScheduleTest() { clock.setWallTime(floor<seconds>(system_clock::now())); }

    // Seconds from now to the stored next-check date; none when none is stored.
    std::optional<long> secondsToNextCheck() const {
        // A cleared date does not parse and yields no value, which keeps "nothing planned" apart
        // from "due now", 0 seconds.
        const auto next = orvik::time::parseDateText(preference("NextCheckUpdateDate"));
        if (!next)
            return std::nullopt;
        return duration_cast<seconds>(*next - orvik::time::wallNow()).count();
    }
    // Automatic runs so far: each ends with a push of its list (or of none) to the pane.
    std::size_t runs() const {
        std::size_t count = 0;
        // The second argument is the manual flag, so 0 marks an automatic run. Only pushes since
        // the last log.clear() are counted.
        for (const RecordedCall& call : lists())
            count += call.arguments.value(1).toInt() == 0 ? 1 : 0;
        return count;
    }
    void advance(const DeviceHub& hub, seconds time) {
        // The order matters: moving the clock makes timers due, settling gives their handlers real
        // time to run, and only then is there something for waitForHub to wait on.
        clock.advance(time);
        settle(50ms);
        waitForHub(hub);  // the run's pushes to the user interfaces
    }

    // Declared before the scope that refers to it, so the scope is gone before the clock is
    // destroyed.
    orvik::time::VirtualClock clock;
    orvik::time::ScopedClock scope{clock};
};

TEST_F(ScheduleTest, StartPlansFromTheStoredState) {
    // The clock is not advanced in this test, so dates built here keep their distance from now
    // through all the cases.
    const auto in = [this](seconds s) { return orvik::time::dateText(clock.wallNow() + s); };
    // A passed date checks at once and plans a week, 7 * 86400 = 604800 s. A future date is kept,
    // but 100 years is 3153600000 s and is cut to 2147483647, the largest signed 32-bit value. A
    // found update shortens the wait to 120 s, and a positive stored interval wins over both the
    // week and the 120 s; zero, empty, negative or non-numeric text falls back to the week.
    const struct {
        const char* name;
        const char* autoUpdate;
        QString nextDate;
        const char* retry;
        const char* interval;
        bool checksAtStart;
        std::optional<long> next;  // seconds to the planned check
        // The flag is used up once it has shortened a plan; with checks off nothing is planned, so
        // it stays for later.
        bool retryKept;
    } cases[] = {
        {"nothing stored", "TRUE", {}, nullptr, nullptr, false, 604800, false},
        {"unreadable date", "TRUE", "next tuesday", nullptr, nullptr, false, 604800, false},
        {"date passed", "TRUE", in(-3600s), nullptr, nullptr, true, 604800, false},
        {"date under a second ahead", "TRUE", in(0s), nullptr, nullptr, true, 604800, false},
        {"date an hour ahead", "TRUE", in(3600s), nullptr, nullptr, false, 3600, false},
        {"date beyond 32 bits", "TRUE", in(hours(24 * 365 * 100)), nullptr, nullptr, false, 2147483647, false},
        {"automatic checks off", "FALSE", in(3600s), nullptr, nullptr, false, 3600, false},
        {"found update, checks on", "TRUE", {}, "TRUE", nullptr, false, 120, false},
        {"found update, checks off", "FALSE", {}, "TRUE", nullptr, false, std::nullopt, true},
        {"interval 60", "TRUE", {}, nullptr, "60", false, 60, false},
        {"interval 60 after a found update", "TRUE", {}, "TRUE", "60", false, 60, false},
        {"interval 0", "TRUE", {}, nullptr, "0", false, 604800, false},
        {"interval empty", "TRUE", {}, nullptr, "", false, 604800, false},
        {"interval not a number", "TRUE", {}, nullptr, "abc", false, 604800, false},
        {"interval negative", "TRUE", {}, nullptr, "-5", false, 604800, false},
    };
    // Registered once for all cases, since each case starts a hub of its own while the interfaces
    // stay.
    ASSERT_TRUE(skype.registerName() && menu.registerName() && pane.registerName());
    QXUtilities::saveUserDefaultsValueWithKey("ZQSVersionUpdateXMLURL", QVariant());  // runs end at once
    for (const auto& c : cases) {
        setPreference("AutoUpdate", c.autoUpdate);
        // A null QString stands for no stored date and clears the key, so a date left by the
        // previous case cannot leak in.
        QXUtilities::saveUserDefaultsValueWithKey("NextCheckUpdateDate",
                                                  c.nextDate.isNull() ? QVariant() : QVariant(c.nextDate));
        setPreference("RetryAfterDelayForPackageAvail", c.retry);
        setPreference("Check For Update Interval", c.interval);
        log.clear();
        auto hub = startHub();
        // No virtual time passes here, so a run seen now was started by the hub's start and not by
        // its timer.
        settle(50ms);
        EXPECT_EQ(runs(), c.checksAtStart ? 1u : 0u) << c.name;
        EXPECT_EQ(secondsToNextCheck(), c.next) << c.name;
        EXPECT_EQ(preference("RetryAfterDelayForPackageAvail") == "TRUE", c.retryKept) << c.name;
        const bool planned = hub->autoUpdateTimer() && hub->autoUpdateTimer()->isValid();
        // A stored date alone is not a plan: with checks off, the date an hour ahead survives but
        // no timer may be valid.
        EXPECT_EQ(planned, std::string(c.autoUpdate) == "TRUE" && (c.next || c.checksAtStart)) << c.name;
    }
}

TEST_F(ScheduleTest, TheTimerRunsChecksAndTheSwitchMovesIt) {
    setPreference("AutoUpdate", "TRUE");
    // The found-update flag makes the first wait 120 s, so 119 s must bring no run and one more
    // second must bring it.
    setPreference("RetryAfterDelayForPackageAvail", "TRUE");
    QXUtilities::saveUserDefaultsValueWithKey("ZQSVersionUpdateXMLURL", QVariant());
    auto hub = startWithInterfaces();
    advance(*hub, 119s);
    EXPECT_EQ(runs(), 0u);
    advance(*hub, 1s);
    EXPECT_EQ(runs(), 1u);
    // The run planned a week; switching checks on again moves the date, not the repeat interval.
    EXPECT_EQ(secondsToNextCheck(), 604800);
    hub->requestForAutoCheckForUpdate();
    EXPECT_EQ(hub->autoUpdateTimer()->interval(), seconds(120));
    // One run follows, although 604800 s would hold 5040 repeats of the 120 s interval: the moved
    // fire date decides.
    advance(*hub, seconds(604800));
    EXPECT_EQ(runs(), 2u);

    // Switched off: the timer stops, only recovery entries stay, the pane hears, the menu bar item goes.
    hub->updatedCompListForAuto =
        QVariantList{QVariantMap{{"componentNameKey", "Older"}, {"currentVersionKey", "1.0"}},
                     QVariantMap{{"componentNameKey", "DFU"}, {"currentVersionKey", "Recovery"}}};
    setPreference("UpdatePackageAvail", "TRUE");
    setPreference("AutoUpdate", "FALSE");
    log.clear();
    // Taken before the request, so the later check counts only the stop this switch-off causes.
    const int stops = menuStops;
    hub->requestForAutoCheckForUpdate();
    EXPECT_FALSE(hub->autoUpdateTimer()->isValid());
    ASSERT_EQ(hub->updatedCompListForAuto->size(), 1);
    EXPECT_TRUE(preference("NextCheckUpdateDate").isEmpty());
    EXPECT_TRUE(preference("UpdatePackageAvail").isEmpty());
    // The pushes arrive after the call has returned, so the log is read only after this wait; the
    // hub's own state above can be checked directly.
    waitForHub(*hub);
    ASSERT_EQ(lists().size(), 1u);
    EXPECT_EQ(lists()[0].peer, "QXPrefPaneServer");
    EXPECT_EQ(menuStops, stops + 1);
    // A recovery entry is still listed but does not count as an available update, hence FALSE
    // beside a list of one.
    EXPECT_EQ(hub->getFwUpdateAvailableInfo(), "FALSE");
    EXPECT_EQ(hub->getFwUpdateComponentList()->size(), 1);
    log.clear();
    advance(*hub, seconds(604800 * 2));
    EXPECT_EQ(runs(), 0u);
}

TEST_F(ScheduleTest, AWakeFromLogindAfterAFoundUpdateChecksTwoMinutesLater) {
    // Copied into a string, because the pointer from getenv may not outlive a change to the
    // variable.
    const std::string session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    orvik::testing::PrivateBus systemBus;  // sets the session address: put it back
    ::setenv("DBUS_SESSION_BUS_ADDRESS", session.c_str(), 1);
    ASSERT_TRUE(systemBus.running()) << systemBus.error();
    // Set before the hub starts, so that its system bus connection reaches the private bus where
    // the test poses as logind.
    orvik::testing::ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS", systemBus.address());
    QDBusConnection logind = QDBusConnection::connectToBus(QString::fromStdString(systemBus.address()), "hub-logind");
    ASSERT_TRUE(logind.registerService("org.freedesktop.login1"));

    setPreference("AutoUpdate", "TRUE");
    QXUtilities::saveUserDefaultsValueWithKey("ZQSVersionUpdateXMLURL", QVariant());
    auto hub = startWithInterfaces();
    EXPECT_EQ(secondsToNextCheck(), 604800);
    // Set after the start, so the week already planned stands and only the wake can bring it down
    // to 120 s.
    setPreference("RetryAfterDelayForPackageAvail", "TRUE");  // as a run that found an update leaves it

    QDBusMessage wake =
        QDBusMessage::createSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep");
    // PrepareForSleep carries true before sleep and false on resume; false makes this a wake.
    wake << false;
    ASSERT_TRUE(logind.send(wake));
    // The signal crosses a real bus, so the wait is in real time; the virtual clock stands still
    // meanwhile, and the distance can be compared with exactly 120.
    ASSERT_TRUE(orvik::testing::waitUntil([&] { return secondsToNextCheck() == 120; }, 10s));
    EXPECT_TRUE(preference("RetryAfterDelayForPackageAvail").isEmpty());
    advance(*hub, 120s);
    EXPECT_EQ(runs(), 1u);
    QDBusConnection::disconnectFromBus("hub-logind");
}

TEST_F(ScheduleTest, WhatTheInterfacesAskOfPendingUpdates) {
    const QVariantMap recovery{{"componentNameKey", "DFU"}, {"currentVersionKey", "Recovery"}};
    const QVariantMap firmware{{"componentNameKey", "Older"}, {"currentVersionKey", "1.0"}};
    const struct {
        const char* name;
        const char* pending;
        // No list and an empty list are different answers: the first yields no value, the second a
        // list of 0 entries. A pending suite update yields one entry even without a list.
        std::optional<QVariantList> list;
        QString available;
        std::optional<int> listed;  // entries getFwUpdateComponentList answers
    } cases[] = {
        {"nothing", nullptr, std::nullopt, "FALSE", std::nullopt},
        {"empty list", nullptr, QVariantList{}, "FALSE", 0},
        {"recovery only", nullptr, QVariantList{recovery}, "FALSE", 1},
        {"firmware", nullptr, QVariantList{recovery, firmware}, "TRUE", 2},
        {"suite only", "TRUE", std::nullopt, "TRUE", 1},
        {"suite declined", "FALSE", QVariantList{}, "FALSE", 0},
    };
    auto hub = startWithInterfaces();
    setPreference("releaseNotesUrl", "https://updates.example/notes");
    for (const auto& c : cases) {
        setPreference("UpdatePackageAvail", c.pending);
        hub->updatedCompListForAuto = c.list;
        EXPECT_EQ(hub->getFwUpdateAvailableInfo(), c.available) << c.name;
        const auto list = hub->getFwUpdateComponentList();
        EXPECT_EQ(list ? std::optional<int>(list->size()) : std::nullopt, c.listed) << c.name;
    }
    // The suite-only entry carries the stored addresses it has.
    setPreference("UpdatePackageAvail", "TRUE");
    hub->updatedCompListForAuto.reset();
    const QVariantMap suite = hub->getFwUpdateComponentList()->first().toMap();
    // The whole map is compared, so an extra key, such as one for a download address, would fail
    // the test.
    EXPECT_EQ(suite, (QVariantMap{{"componentNameKey", "Orvik Lumadesk"},
                                  {"releaseNotesURLKey", "https://updates.example/notes"},
                                  {"UpdateStatusKey", 0}}));

    setPreference("serverPkgVersion", "3.4.1");
    setPreference("UpdatePackageAvail", "TRUE");
    // Declining copies the server's version, 3.4.1, to the last checked one and stores FALSE
    // rather than clearing the flag, the state of the "suite declined" case.
    hub->saveLastCheckedPkgVersion();
    EXPECT_EQ(preference("UpdatePackageAvail"), "FALSE");
    EXPECT_EQ(preference("LastCheckedPackageVer"), "3.4.1");
}
