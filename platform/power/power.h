#pragma once
// The machine going to sleep and waking, as logind announces it on the system bus: the signal
// PrepareForSleep(b) of org.freedesktop.login1.Manager (true before sleep, false after waking). Only the
// signal of the bus's current owner of "org.freedesktop.login1" counts; another sender's lookalike is
// ignored. Without a system bus no event ever comes, which is no error.
//
// Lives on the thread that made it; the signals come from that thread's event loop. Watching lasts as
// long as the object.
//
//     orvik::power::SleepWatcher power;
//     QObject::connect(&power, &orvik::power::SleepWatcher::didWake, [&] { rescheduleAfterResume(); });

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace orvik::power {

class SleepWatcher : public QObject {
    Q_OBJECT
public:
    // Watches the system bus at $DBUS_SYSTEM_BUS_ADDRESS (read anew for every watcher), else the
    // standard system bus socket, on a connection of this watcher's own.
    explicit SleepWatcher(QObject* parent = nullptr);
    // Watches the given connection (a test's private bus).
    explicit SleepWatcher(const QDBusConnection& bus, QObject* parent = nullptr);
    ~SleepWatcher() override;

    // False when there is no bus to watch (no event will come).
    bool isWatching() const { return watching_; }

signals:
    void willSleep();
    void didWake();

private slots:
    void onPrepareForSleep(bool sleeping);

private:
    void watch(QDBusConnection bus);

    QString ownConnection_;  // the connection this watcher opened, closed with it
    bool watching_ = false;
};

}  // namespace orvik::power
