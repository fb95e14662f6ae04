#pragma once
// The machine going to sleep and waking, from logind: its PrepareForSleep(b) signal on the system bus,
// sent by org.freedesktop.login1 (true before sleep, false after waking). Signals from any other sender
// are ignored. Without a system bus there are no events and nothing fails.
//
// Lives on the thread that made it; the signals come on its event loop.
//
//     orvik::power::SleepWatcher sleep;
//     QObject::connect(&sleep, &orvik::power::SleepWatcher::willSleep, [] { ... });

#include <QDBusConnection>
#include <QObject>

namespace orvik::power {

class SleepWatcher : public QObject {
    Q_OBJECT
public:
    // Watches the system bus, or the given connection (a test's private bus).
    explicit SleepWatcher(QObject* parent = nullptr);
    SleepWatcher(const QDBusConnection& bus, QObject* parent = nullptr);

    // False when there is no bus to watch.
    bool isWatching() const { return watching_; }

signals:
    void willSleep();
    void didWake();

private slots:
    void onPrepareForSleep(bool sleeping);

private:
    bool watching_ = false;
};

}  // namespace orvik::power
