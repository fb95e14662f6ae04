#pragma once
// The screenshot programs' pause on each state they photograph, for a walker that meets the state's window
// from outside as a screen reader does (platform/tests/support/state_walker.py, through AT-SPI). With
// ORVIK_PAUSE_ON_STATES=1 in the environment, each state shows its window (one photographed unshown is shown
// for the pause and hidden again), prints "state <name>" on standard output and runs the event loop until
// a line, or the end of standard input, comes: the window answers the walker's questions and keys meanwhile.
// The state is printed once the window is active (has the keyboard); a window not made active within a third
// of kActivationBound is shown anew, twice at most. One the system has not made active within kActivationBound
// prints "inactive <name>: <what Qt knows of the keyboard>" instead and pauses the
// same, so that the walker fails the state with its reason rather than both waiting for ever. A menu is not
// paused on (the tray shows it through its exported menu).
// Without the variable it does nothing. LayoutFaults::check (layout_check.h) calls it after its own checks.
//
//     orvik::testing::pauseOnState(window, "state-name");
//
// Header only, main thread (widgets).

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMenu>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace orvik::testing {

inline bool pausingOnStates() {
    const char* set = std::getenv("ORVIK_PAUSE_ON_STATES");
    return set && std::strcmp(set, "1") == 0;
}

namespace detail {

// Runs the event loop until the window is the active one (the system gave it the keyboard) or the bound passed.
class ActivationWait : public QObject {
public:
    explicit ActivationWait(QWidget* window) : window_(window) {}
    bool run(std::chrono::milliseconds bound) {
        if (window_->isActiveWindow())
            return true;
        qApp->installEventFilter(this);
        QTimer::singleShot(bound, &loop_, &QEventLoop::quit);
        loop_.exec();
        qApp->removeEventFilter(this);
        return window_->isActiveWindow();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::WindowActivate && window_->isActiveWindow())
            loop_.quit();
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* window_;
    QEventLoop loop_;
};

inline QString describeWindow(const QWindow* window) {
    if (!window)
        return QStringLiteral("none");
    return QStringLiteral("\"%1\" (%2%3)")
        .arg(window->title(), window->objectName(), window->isVisible() ? QString() : QStringLiteral(", hidden"));
}

}  // namespace detail

// Long enough for a loaded machine's window manager; short enough that the walk's own bound is not reached.
inline constexpr std::chrono::seconds kActivationBound{45};

inline bool waitUntilActive(QWidget* window, std::chrono::milliseconds bound = kActivationBound) {
    return detail::ActivationWait(window).run(bound);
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
    if (!window->isActiveWindow() && window->windowHandle() &&
        QGuiApplication::focusWindow() == window->windowHandle()) {
        // A window hidden and shown again in one breath keeps Qt's record of the focused window, and Qt
        // then never makes it active again when the system gives it the keyboard back. Hidden until the
        // record lets it go, and shown anew, it is made active as any window shown.
        window->hide();
        QEventLoop released;
        QObject::connect(qGuiApp, &QGuiApplication::focusWindowChanged, &released, [&] {
            if (QGuiApplication::focusWindow() != window->windowHandle())
                released.quit();
        });
        QTimer::singleShot(kActivationBound, &released, &QEventLoop::quit);
        if (QGuiApplication::focusWindow() == window->windowHandle())
            released.exec();
        window->show();
        window->raise();
        window->activateWindow();
    }
    // The state is told once its window has the keyboard, so that the walker meets it, not the window before.
    // On a loaded machine the window manager at times leaves a window it maps again without the keyboard, and
    // the program's own request then goes unanswered too; mapped anew, the window is given it.
    bool active = waitUntilActive(window, kActivationBound / 3);
    for (int ask = 0; !active && ask < 2; ++ask) {
        window->hide();
        QApplication::processEvents();
        window->show();
        window->raise();
        window->activateWindow();
        active = waitUntilActive(window, kActivationBound / 3);
    }
    if (active) {
        std::printf("state %s\n", qPrintable(state));
    } else {
        const QWidget* modal = QApplication::activeModalWidget();
        std::printf("inactive %s: not active after %lld s; the keyboard is Qt's window %s, the modal one %s\n",
                    qPrintable(state), static_cast<long long>(kActivationBound.count()),
                    qPrintable(detail::describeWindow(QGuiApplication::focusWindow())),
                    qPrintable(detail::describeWindow(modal ? modal->windowHandle() : nullptr)));
    }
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
