// Wake events and the idle-sleep block: a logind stand-in on a bus of the test's own, used as the
// system bus.

#include "platform/power/power.h"
#include "platform/tests/support/logind_stand_in.h"
#include "platform/tests/support/private_bus.h"
#include "platform/tests/support/scoped_env.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <gtest/gtest.h>

#include <cstdlib>

ORVIK_USE_PRIVATE_BUS();

namespace {

// ASSERT_TRUE returns from the function it stands in, so this helper has to return void. A true
// result from send means the message was queued, not that a watcher has read it.
void announce(QDBusConnection& bus, bool sleeping) {
    QDBusMessage signal =
        QDBusMessage::createSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep");
    signal << sleeping;
    ASSERT_TRUE(bus.send(signal));
}

}  // namespace

TEST(PowerTest, IdleSleepIsHeldOffUntilReleasedAndWithoutLogindNothingIsHeld) {
    {
        orvik::testing::LogindStandIn logind;
        ASSERT_TRUE(logind.ready());
        orvik::power::SleepInhibitor awake;
        EXPECT_TRUE(awake.hold("FirmwareAssistant", "Updating firmware"));
        EXPECT_TRUE(awake.hold("FirmwareAssistant", "again"));  // already held: no second block
        // The reason is still the first one and not "again", which shows that the second hold
        // reported success without a new request.
        EXPECT_EQ(logind.arguments(), (QVariantList{"sleep:idle", "FirmwareAssistant", "Updating firmware", "block"}));
        EXPECT_TRUE(logind.blockStands());
        awake.release();
        EXPECT_FALSE(awake.isHolding());
        // Checked without waiting: the block must be gone by the time release returns.
        EXPECT_FALSE(logind.blockStands());
    }
    {
        // Copied into a string before PrivateBus changes the variable, since the pointer from
        // getenv may not outlive that change.
        const std::string session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        orvik::testing::PrivateBus systemBus;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", session.c_str(), 1);
        ASSERT_TRUE(systemBus.running()) << systemBus.error();
        orvik::testing::ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS", systemBus.address());
        orvik::power::SleepInhibitor nobodyAnswers;  // the bus is there, logind is not
        EXPECT_FALSE(nobodyAnswers.hold("FirmwareAssistant", "Updating firmware"));
        EXPECT_FALSE(nobodyAnswers.isHolding());
    }
    // Nothing listens at this path, so hold must fail at the connection itself, not for want of an
    // answer from logind.
    orvik::testing::ScopedEnv noBus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/orvik-system-bus");
    orvik::power::SleepInhibitor alone;
    EXPECT_FALSE(alone.hold("FirmwareAssistant", "Updating firmware"));
}

TEST(PowerTest, AWakeCountsOnlyFromLogind) {
    const std::string session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    orvik::testing::PrivateBus systemBus;  // sets the session address: put it back
    ::setenv("DBUS_SESSION_BUS_ADDRESS", session.c_str(), 1);
    ASSERT_TRUE(systemBus.running()) << systemBus.error();
    // Set before the watcher is made, as its default constructor is given no connection and has to
    // find the system bus by this address.
    orvik::testing::ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS", systemBus.address());

    QDBusConnection logind = QDBusConnection::connectToBus(QString::fromStdString(systemBus.address()), "fake-logind");
    QDBusConnection imposter = QDBusConnection::connectToBus(QString::fromStdString(systemBus.address()), "imposter");
    ASSERT_TRUE(logind.registerService("org.freedesktop.login1"));

    int wakes = 0;
    orvik::power::SleepWatcher watcher;
    ASSERT_TRUE(watcher.isWatching());
    QObject::connect(&watcher, &orvik::power::SleepWatcher::didWake, [&] { ++wakes; });
    // Neither signal may count: the first announces a wake but comes from a stranger, the second
    // comes from logind but announces sleep.
    announce(imposter, false);
    announce(logind, true);
    // The condition is never true, so this waits the full 300 ms and gives a wrongly counted wake
    // time to show up.
    orvik::testing::waitUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(wakes, 0);
    announce(logind, false);
    // A real wake does arrive, so the zero before it was not just a watcher that hears nothing.
    // The further wait of 200 ms would reveal the same wake counted twice.
    EXPECT_TRUE(orvik::testing::waitUntil([&] { return wakes == 1; }));
    orvik::testing::waitUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(wakes, 1);
    QDBusConnection::disconnectFromBus("fake-logind");
    QDBusConnection::disconnectFromBus("imposter");
}

// With no bus to connect to, constructing the watcher must still succeed, and isWatching tells the
// caller that no events will come.
TEST(PowerTest, NoSystemBusMeansNoEvents) {
    orvik::testing::ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/orvik-system-bus");
    orvik::power::SleepWatcher watcher;
    EXPECT_FALSE(watcher.isWatching());
}
