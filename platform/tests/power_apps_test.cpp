// Sleep and wake from logind's signal on a private bus, and applications found by their shown name.

#include "platform/apps/by_name.h"
#include "platform/power/power.h"
#include "platform/tests/support/local_servers.h"
#include "platform/tests/support/private_bus.h"
#include "platform/tests/support/scoped_env.h"
#include "platform/tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QDBusMessage>

#include <fstream>

namespace {

using orvik::testing::waitUntil;

// The signal names no destination, so the bus hands it to whichever connections subscribed to it.
// The argument is true before sleep and false after waking.
void sendPrepareForSleep(QDBusConnection& connection, bool sleeping) {
    QDBusMessage signal =
        QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                   QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"));
    signal << sleeping;
    connection.send(signal);
}

TEST(SleepWatcher, FollowsLogindAndIgnoresOtherSenders) {
    orvik::testing::ensureApplication();
    orvik::testing::PrivateBus bus;  // stands in for the system bus
    ASSERT_TRUE(bus.running()) << bus.error();
    const QString address = QString::fromStdString(bus.address());
    // Qt shares a connection between users of the same connection name. Three different names give
    // three separate bus peers, each with its own unique sender name.
    QDBusConnection watcherBus = QDBusConnection::connectToBus(address, QStringLiteral("sleep-watcher"));
    QDBusConnection logind = QDBusConnection::connectToBus(address, QStringLiteral("sleep-logind"));
    QDBusConnection impostor = QDBusConnection::connectToBus(address, QStringLiteral("sleep-impostor"));
    // Owning this name is the one thing that sets logind apart from the impostor, which sends the
    // same path, interface and member.
    ASSERT_TRUE(logind.registerService(QStringLiteral("org.freedesktop.login1")));

    orvik::power::SleepWatcher watcher(watcherBus);
    ASSERT_TRUE(watcher.isWatching());
    QStringList events;
    QObject::connect(&watcher, &orvik::power::SleepWatcher::willSleep, [&] { events << QStringLiteral("sleep"); });
    QObject::connect(&watcher, &orvik::power::SleepWatcher::didWake, [&] { events << QStringLiteral("wake"); });

    sendPrepareForSleep(impostor, true);
    // There is no event to wait for when none is expected, so the check comes after a pause for
    // the signal to arrive in.
    orvik::testing::settle();
    EXPECT_TRUE(events.isEmpty());
    sendPrepareForSleep(logind, true);
    // Both signals leave on one connection and the bus keeps their order, so the list must read
    // sleep, then wake.
    sendPrepareForSleep(logind, false);
    ASSERT_TRUE(waitUntil([&] { return events.size() == 2; }));
    EXPECT_EQ(events, (QStringList{QStringLiteral("sleep"), QStringLiteral("wake")}));

    // Qt keeps named connections for the whole process, so they are dropped here by name and not
    // left to the end of the scope.
    for (const QString& name :
         {QStringLiteral("sleep-watcher"), QStringLiteral("sleep-logind"), QStringLiteral("sleep-impostor")})
        QDBusConnection::disconnectFromBus(name);
}

TEST(SleepWatcher, NoBusNoEvents) {
    orvik::testing::ensureApplication();
    // Connecting to a missing socket gives an unconnected object, not an exception. The watcher
    // must accept it and report that it is not watching.
    QDBusConnection none =
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/orvik-bus"), QStringLiteral("sleep-none"));
    orvik::power::SleepWatcher watcher(none);
    EXPECT_FALSE(watcher.isWatching());
    QDBusConnection::disconnectFromBus(QStringLiteral("sleep-none"));
}

TEST(ApplicationsByName, OnlyTheEntryThatTakesEffectAndExactNames) {
    orvik::testing::TempDir dir;
    // Both variables point into the temporary directory, so applications installed on the machine
    // cannot affect the result. XDG_DATA_HOME takes precedence over XDG_DATA_DIRS.
    orvik::testing::ScopedEnv home("XDG_DATA_HOME", (dir / "home").string());
    orvik::testing::ScopedEnv system("XDG_DATA_DIRS", (dir / "system").string());
    auto entry = [&dir](const char* where, const char* id, const std::string& lines) {
        std::filesystem::create_directories(dir / where / "applications");
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before any lookup reads it.
        std::ofstream(dir / where / "applications" / (std::string(id) + ".desktop"))
            << "[Desktop Entry]\nType=Application\n"
            << lines;
    };
    entry("system", "com.example.bria", "Name=Bria 5\nExec=/bin/true\n");
    entry("system", "com.example.hidden", "Name=Hidden Bria\nExec=/bin/true\n");
    // Same id as the system entry above: the one in home wins, and Hidden=true makes the
    // application count as deleted. The system entry must not show through, though it has a usable
    // Exec line.
    entry("home", "com.example.hidden", "Name=Hidden Bria\nHidden=true\n");
    entry("home", "com.example.xlite", "Name=X-Lite\nExec=/bin/true --x\n");

    const auto bria = orvik::apps::findByName("Bria 5");
    ASSERT_TRUE(bria);
    EXPECT_EQ(bria->id, "com.example.bria");
    // The Exec line comes back split into program and arguments.
    EXPECT_EQ(orvik::apps::findByName("X-Lite")->command, (std::vector<std::string>{"/bin/true", "--x"}));
    EXPECT_FALSE(orvik::apps::findByName("Hidden Bria"));
    // Part of a name, another case and an empty name all find nothing.
    EXPECT_FALSE(orvik::apps::findByName("Bria"));
    EXPECT_FALSE(orvik::apps::findByName("bria 5"));
    EXPECT_FALSE(orvik::apps::findByName(""));
}

}  // namespace
