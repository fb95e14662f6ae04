#pragma once
// The screenshot programs' pause on each state they photograph, for a walker that meets the state's window
// from outside as a screen reader does (platform/tests/support/state_walker.py, through AT-SPI). With
// ORVIK_PAUSE_ON_STATES=1 in the environment, each state shows its window (one photographed unshown is shown
// for the pause and hidden again), prints "state <name>" on standard output and runs the event loop until
// a line, or the end of standard input, comes: the window answers the walker's questions and keys meanwhile.
// A menu is not paused on (the tray shows it through its exported menu).
// Without the variable it does nothing. LayoutFaults::check (layout_check.h) calls it after its own checks.
//
//     orvik::testing::pauseOnState(window, "state-name");
//
// Header only, main thread (widgets).

#include <QApplication>
#include <QEventLoop>
#include <QMenu>
#include <QSocketNotifier>
#include <QString>
#include <QWidget>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace orvik::testing {

inline bool pausingOnStates() {
    const char* set = std::getenv("ORVIK_PAUSE_ON_STATES");
    return set && std::strcmp(set, "1") == 0;
}

inline void pauseOnState(QWidget* window, const QString& state) {
    // A menu is no window of the accessibility tree: the tray shows it through its exported menu, which
    // the tray icon's own scenario walks.
    if (!window || !pausingOnStates() || qobject_cast<const QMenu*>(window))
        return;
    const bool shownHere = !window->isVisible();
    if (shownHere)
        window->show();
    window->raise();
    window->activateWindow();
    QApplication::processEvents();
    if (!window->isActiveWindow()) {
        // A window hidden and shown again while it kept the system's focus is not made active again by Qt
        // (its own record of the focused window never changed), and its keys would go nowhere.
        QApplication::setActiveWindow(window);
    }
    std::printf("state %s\n", qPrintable(state));
    std::fflush(stdout);

    // The walker's line may come in pieces: the pause ends at its newline or at the end of the input.
    QEventLoop loop;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &loop, [&] {
        char byte = 0;
        const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
        if (got < 0 && errno == EINTR)
            return;
        if (got <= 0 || byte == '\n') {
            input.setEnabled(false);
            loop.quit();
        }
    });
    loop.exec();
    if (shownHere)
        window->hide();
}

}  // namespace orvik::testing
