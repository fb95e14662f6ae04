#pragma once
// SIGTERM and SIGINT brought onto the main loop: the handler only writes a byte to a pipe, and the loop
// calls the program's reaction on the main thread, where it may do anything. One instance at a time, made
// and destroyed on the main thread after the Qt application exists; the default handlers come back on
// destruction.
//
//     QuitSignals quitSignals([] { QCoreApplication::quit(); });

#include <QObject>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace orvik::app {

class QuitSignals {
public:
    explicit QuitSignals(std::function<void()> onSignal);
    ~QuitSignals();
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    // False when the pipe could not be made (the reason went to standard error).
    bool ok() const { return notifier_ != nullptr; }

private:
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace orvik::app
