#pragma once
// SIGTERM and SIGINT brought onto the main loop: the handler only writes a byte to a pipe, and the loop
// calls the program's reaction on the main thread, where it may do anything. One instance at a time, made
// and destroyed on the main thread after the Qt application exists; the default handlers come back on
// destruction.
//
// A program must end soon after SIGTERM whatever it is doing, even with its main loop caught in a long
// wait, or it holds what it holds (the preference lock, a bus name) and a session's logout waits on it. So
// a quit has a deadline (kQuitDeadline): once armed, a program not gone by then says so on standard error
// and ends at once with the given status. The signal arms it when made with `armedBySignal`; a program
// that may refuse a quit (a firmware write under way) arms it itself, with armQuitDeadline, once it has
// accepted the quit. Arming is async-signal-safe and any thread may do it.
//
//     QuitSignals quitSignals([] { QCoreApplication::quit(); }, QuitSignals::armedBySignal);

#include <QObject>
#include <chrono>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace orvik::app {

inline constexpr std::chrono::milliseconds kQuitDeadline{750};

// From now on the process ends with `status` at kQuitDeadline unless it has ended before; a second
// arming keeps the first deadline. Nothing happens before a QuitSignals was made.
void armQuitDeadline(int status);

// Inside the reaction, the signal it answers (the later one when both came at once); 0 elsewhere. A
// program whose status tells an interrupt from a request to end reads it there.
int quitSignal();

class QuitSignals {
public:
    enum Deadline { armedBySignal, armedByProgram };

    explicit QuitSignals(std::function<void()> onSignal, Deadline deadline = armedBySignal);
    ~QuitSignals();
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    // False when the pipe could not be made (the reason went to standard error).
    bool ok() const { return notifier_ != nullptr; }

private:
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace orvik::app
