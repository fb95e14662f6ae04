/*
 * A signal takes two paths from the handler: a byte through a pipe wakes the main loop, which runs
 * the reaction, and a semaphore wakes a watcher thread, which ends the process if the loop does
 * not get that far in time. The state is at file scope because a signal handler is given no
 * context of its own. The pipe and the watcher must exist before the handlers are installed.
 */
#include "platform/app/quit_signals.h"

#include <errno.h>
#include <fcntl.h>
#include <semaphore.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace orvik::app {

namespace {

int signalPipe[2] = {-1, -1};
int signalBeingHandled = 0;
std::atomic<bool> signalArmsDeadline{true};

// The deadline's watcher: a thread that sleeps on a semaphore, because sem_post is one of the few
// calls a signal handler may make.
sem_t deadlineArmed;
std::atomic<int> deadlineStatus{0};
// The first arming to exchange this to true wins; later ones leave its status and time alone.
std::atomic<bool> deadlineSet{false};
std::atomic<bool> watcherRunning{false};
std::once_flag watcherStarted;
// Read by the watcher while the process may already be ending on its own, its static objects destroyed: held
// in storage that is never destroyed.
char lateMessage[256] = "still running after SIGTERM: ending now\n";
std::size_t lateLength = std::strlen(lateMessage);

// Runs once per process: the watcher outlives any QuitSignals, and a later instance uses the same
// thread and message.
void startWatcher() {
    std::call_once(watcherStarted, [] {
        ::sem_init(&deadlineArmed, 0, 0);
        if (QCoreApplication::instance()) {
            // Built before the thread starts, so that the watcher has only to write bytes; a
            // longer message is cut to the buffer's 256.
            const std::string message = QCoreApplication::applicationName().toStdString() + ": still busy " +
                                        std::to_string(kQuitDeadline.count()) +
                                        " ms after being told to quit: ending now\n";
            lateLength = std::min(message.size(), sizeof lateMessage);
            std::memcpy(lateMessage, message.data(), lateLength);
        }
        std::thread([] {
            while (::sem_wait(&deadlineArmed) != 0 && errno == EINTR) {
            }
            std::this_thread::sleep_for(kQuitDeadline);
            [[maybe_unused]] auto written = ::write(STDERR_FILENO, lateMessage, lateLength);
            ::_exit(deadlineStatus.load());
        }).detach();
        // Set after sem_init, so armQuitDeadline does not post to a semaphore that is not yet
        // initialised.
        watcherRunning.store(true);
    });
}

void onSignal(int signal) {
    // The handler may interrupt code that is about to read errno, and write can change it.
    const int saved = errno;
    const char byte = char(signal);
    [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
    if (signalArmsDeadline.load())
        armQuitDeadline(0);
    errno = saved;
}

}  // namespace

int quitSignal() {
    return signalBeingHandled;
}

void armQuitDeadline(int status) {
    if (!watcherRunning.load() || deadlineSet.exchange(true))
        return;
    // Stored before the post, so the woken watcher finds the status in place.
    deadlineStatus.store(status);
    ::sem_post(&deadlineArmed);
}

QuitSignals::QuitSignals(std::function<void()> onSignal, Deadline deadline) {
    // Non-blocking at both ends: a full pipe cannot hold up the handler, and the read loop below
    // stops once the pipe is empty.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("pipe2");
        return;
    }
    startWatcher();
    signalArmsDeadline.store(deadline == armedBySignal);
    notifier_ = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [reaction = std::move(onSignal)] {
        char buffer[16];
        int signal = 0;
        // Empties the pipe and keeps the last byte: SIGINT (2) then SIGTERM (15) waiting together
        // give one reaction, for 15.
        for (ssize_t n; (n = ::read(signalPipe[0], buffer, sizeof buffer)) > 0;)
            signal = buffer[n - 1];
        signalBeingHandled = signal;
        if (reaction)
            reaction();
        signalBeingHandled = 0;
    });
    struct sigaction action {};
    action.sa_handler = app::onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

QuitSignals::~QuitSignals() {
    if (!notifier_)
        return;
    // The default handlers return before the pipe closes, so a later signal does not write to a
    // closed descriptor.
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    notifier_.reset();
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
}

}  // namespace orvik::app
