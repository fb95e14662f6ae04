#include "platform/power/power.h"

#include "platform/logging/logging.h"

#include <QDBusError>

#include <spdlog/spdlog.h>

#include <atomic>

namespace orvik::power {

namespace {

// logind's manager, the one foreign bus interface this layer listens to.
constexpr char kLoginService[] = "org.freedesktop.login1";
constexpr char kLoginPath[] = "/org/freedesktop/login1";
constexpr char kLoginManager[] = "org.freedesktop.login1.Manager";
constexpr char kPrepareForSleep[] = "PrepareForSleep";

QString systemBusAddress() {
    return qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS", QStringLiteral("unix:path=/run/dbus/system_bus_socket"));
}

QString nextConnectionName() {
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

}  // namespace orvik::power
