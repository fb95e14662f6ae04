#include "platform/app/application.h"

#include "platform/ipc/session_bus.h"
#include "platform/main_loop/main_loop.h"

#include <fcntl.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>

namespace orvik::app {

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
}

}  // namespace

int run(int argc, char** argv, const Hooks& hooks) {
    QCoreApplication application(argc, argv);
    if (!ipc::sessionBus().isConnected()) {
        std::fprintf(stderr, "%s: no D-Bus session bus to run on (DBUS_SESSION_BUS_ADDRESS): exiting\n",
                     qPrintable(QCoreApplication::applicationName()));
        return 1;
    }

    // Signals only write a byte; the loop reads it and quits, so termination runs on the main thread.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("pipe2");
        return 1;
    }
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &application, [] {
        char buffer[16];
        while (::read(signalPipe[0], buffer, sizeof buffer) > 0) {
        }
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    setMainLoopWakeHandler([] {
        QMetaObject::invokeMethod(
            qApp, [] { dispatchMainLoop(); }, Qt::QueuedConnection);
    });
    if (hooks.didFinishLaunching)
        QTimer::singleShot(0, &application, hooks.didFinishLaunching);
    const int status = application.exec();
    if (hooks.willTerminate)
        hooks.willTerminate();
    setMainLoopWakeHandler({});
    dispatchMainLoop();
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
    return status;
}

}  // namespace orvik::app
