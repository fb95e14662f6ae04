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
#include <QDBusUnixFileDescriptor>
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

// Keeps the machine from idle sleep while held: logind's Inhibit("sleep:idle", who, why, "block") on the
// system bus, whose answer is a descriptor; the hold lasts until that descriptor is closed (release(),
// or the object going). Without logind nothing is held, which is no error: the caller goes on.
//
// One thread; hold() waits for logind's answer for at most two seconds.
//
//     orvik::power::SleepInhibitor awake;
//     awake.hold("FirmwareAssistant", "Updating headset firmware");
class SleepInhibitor {
public:
    // The system bus at $DBUS_SYSTEM_BUS_ADDRESS, else the standard socket, on a connection of its own.
    SleepInhibitor();
    // The given connection (a test's private bus).
    explicit SleepInhibitor(const QDBusConnection& bus);
    ~SleepInhibitor();
    SleepInhibitor(const SleepInhibitor&) = delete;
    SleepInhibitor& operator=(const SleepInhibitor&) = delete;

    // True when logind granted the block (or it is already held); the reason of a refusal is logged.
    bool hold(const QString& who, const QString& why);
    void release();
    bool isHolding() const { return lock_.isValid(); }

private:
    QDBusConnection bus_;
    QString ownConnection_;
    QDBusUnixFileDescriptor lock_;
};

}  // namespace orvik::power
