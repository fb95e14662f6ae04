/*
 * Turns logind's PrepareForSleep signal into two Qt signals and, on request, takes a logind
 * inhibitor lock. Each class either opens a connection of its own or uses one passed in;
 * ownConnection_ stays empty for a passed-in one, and the destructors go by that when deciding
 * whether to disconnect. A missing bus leaves isWatching() false and makes hold() return false, so
 * callers carry on without sleep handling.
 */
#include "platform/power/power.h"

#include "platform/logging/logging.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusReply>

#include <spdlog/spdlog.h>

#include <atomic>

namespace orvik::power {

namespace {

// logind's manager, the one foreign bus interface this layer listens to.
constexpr char kLoginService[] = "org.freedesktop.login1";
constexpr char kLoginPath[] = "/org/freedesktop/login1";
constexpr char kLoginManager[] = "org.freedesktop.login1.Manager";
constexpr char kPrepareForSleep[] = "PrepareForSleep";
constexpr char kInhibit[] = "Inhibit";

QString systemBusAddress() {
    return qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS", QStringLiteral("unix:path=/run/dbus/system_bus_socket"));
}

QString nextConnectionName() {
    // Qt keeps bus connections in a process-wide table by name, and connecting under a name in use
    // returns the existing one. A fresh number for each object (orvik-power-1, then orvik-power-2)
    // keeps one object's disconnect from cutting off another.
    static std::atomic<int> counter{0};
    return QStringLiteral("orvik-power-%1").arg(++counter);
}

}  // namespace

SleepWatcher::SleepWatcher(QObject* parent) : QObject(parent), ownConnection_(nextConnectionName()) {
    QDBusConnection bus = QDBusConnection::connectToBus(systemBusAddress(), ownConnection_);
    if (!bus.isConnected()) {
        orvik::logging::get("power")->info("no system bus: no sleep or wake events ({})",
                                           bus.lastError().message().toStdString());
        return;
    }
    watch(bus);
}

SleepWatcher::SleepWatcher(const QDBusConnection& bus, QObject* parent) : QObject(parent) {
    if (bus.isConnected())
        watch(bus);
}

SleepWatcher::~SleepWatcher() {
    if (!ownConnection_.isEmpty())
        QDBusConnection::disconnectFromBus(ownConnection_);
}

// Taken by value because QDBusConnection::connect() is not const; the copy refers to the same
// underlying connection, so the subscription outlasts this call.
void SleepWatcher::watch(QDBusConnection bus) {
    // Naming the service makes the bus library match the sender: only logind's own signal counts.
    watching_ = bus.connect(QString::fromLatin1(kLoginService), QString::fromLatin1(kLoginPath),
                            QString::fromLatin1(kLoginManager), QString::fromLatin1(kPrepareForSleep), this,
                            SLOT(onPrepareForSleep(bool)));
}

void SleepWatcher::onPrepareForSleep(bool sleeping) {
    if (sleeping)
        emit willSleep();
    else
        emit didWake();
}

// QDBusConnection has no default constructor, so bus_ starts as an unconnected placeholder until
// the body replaces it.
SleepInhibitor::SleepInhibitor() : bus_(QString()), ownConnection_(nextConnectionName()) {
    bus_ = QDBusConnection::connectToBus(systemBusAddress(), ownConnection_);
}

SleepInhibitor::SleepInhibitor(const QDBusConnection& bus) : bus_(bus) {}

SleepInhibitor::~SleepInhibitor() {
    release();
    if (!ownConnection_.isEmpty())
        QDBusConnection::disconnectFromBus(ownConnection_);
}

bool SleepInhibitor::hold(const QString& who, const QString& why) {
    // A repeated hold() keeps the first lock with its who and why; the new texts are not sent, and
    // a single release() ends it.
    if (isHolding())
        return true;
    if (!bus_.isConnected()) {
        orvik::logging::get("power")->info("no system bus: idle sleep is not held off");
        return false;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(kLoginService), QString::fromLatin1(kLoginPath),
                                       QString::fromLatin1(kLoginManager), QString::fromLatin1(kInhibit));
    call << QStringLiteral("sleep:idle") << who << why << QStringLiteral("block");
    const QDBusReply<QDBusUnixFileDescriptor> reply = bus_.call(call, QDBus::Block, 2000);
    if (!reply.isValid() || !reply.value().isValid()) {
        orvik::logging::get("power")->info("idle sleep is not held off: {}", reply.error().message().toStdString());
        return false;
    }
    // Copies share one descriptor by reference count, so once reply goes out of scope the lock
    // rests on lock_ alone.
    lock_ = reply.value();
    return true;
}

void SleepInhibitor::release() {
    // The descriptor's last copy closing is what ends logind's block.
    lock_ = QDBusUnixFileDescriptor();
}

}  // namespace orvik::power
