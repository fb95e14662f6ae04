/*
 * Relays logind's sleep announcement as willSleep or didWake. The default constructor passes on
 * Qt's shared system bus connection, so there is nothing to close on destruction; with an
 * unconnected bus, watching_ stays false.
 */
#include "platform/power/sleep_watcher.h"

namespace orvik::power {

namespace {

constexpr char kService[] = "org.freedesktop.login1";
constexpr char kPath[] = "/org/freedesktop/login1";
constexpr char kInterface[] = "org.freedesktop.login1.Manager";

}  // namespace

SleepWatcher::SleepWatcher(QObject* parent) : SleepWatcher(QDBusConnection::systemBus(), parent) {}

SleepWatcher::SleepWatcher(const QDBusConnection& bus, QObject* parent) : QObject(parent) {
    if (!bus.isConnected())
        return;
    // Naming the service makes the bus library match the sender: only logind's own signal counts.
    QDBusConnection connection(bus);
    // The slot is looked up by its text signature at run time: renaming it or changing its
    // argument still compiles, but the connect fails.
    watching_ =
        connection.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                           QStringLiteral("PrepareForSleep"), this, SLOT(onPrepareForSleep(bool)));
}

void SleepWatcher::onPrepareForSleep(bool sleeping) {
    if (sleeping) {
        emit willSleep();
    } else {
        emit didWake();
    }
}

}  // namespace orvik::power
