/*
 * Runs the Qt event loop between two hooks, once a session bus and the quit signals are available.
 * Callbacks posted to the platform main loop reach the Qt loop through a wake handler, in place
 * from before the launch hook until after the termination hook.
 */
#include "platform/app/application.h"

#include "platform/app/quit_signals.h"
#include "platform/ipc/session_bus.h"
#include "platform/main_loop/main_loop.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QMetaObject>
#include <QTimer>
#include <cstdio>
#include <filesystem>

namespace orvik::app {

bool sessionBusOrSaySo(int argc, char** argv) {
    if (ipc::sessionBus().isConnected())
        return true;
    std::fprintf(stderr, "%s: no D-Bus session bus to run on (DBUS_SESSION_BUS_ADDRESS): exiting\n",
                 argc > 0 ? std::filesystem::path(argv[0]).filename().c_str() : "program");
    return false;
}

int run(int argc, char** argv, const Hooks& hooks) {
    QCoreApplication application(argc, argv);
    if (!sessionBusOrSaySo(argc, argv))
        return 1;

    // Termination runs on the main thread, through the loop.
    QuitSignals quitSignals([] { QCoreApplication::quit(); });
    if (!quitSignals.ok())
        return 1;

    bridgeMainLoop(true);
    // A zero timer fires only once exec is turning the loop, so the hook may already call quit.
    if (hooks.didFinishLaunching)
        QTimer::singleShot(0, &application, hooks.didFinishLaunching);
    const int status = application.exec();
    if (hooks.willTerminate)
        hooks.willTerminate();
    bridgeMainLoop(false);
    return status;
}

void bridgeMainLoop(bool on) {
    if (!on) {
        setMainLoopWakeHandler({});
        // Runs what was posted but not yet dispatched, including work willTerminate left behind.
        dispatchMainLoop();
        return;
    }
    setMainLoopWakeHandler([] {
        // The queued call returns at once and dispatches later on the application object's thread,
        // whichever thread woke the loop.
        QMetaObject::invokeMethod(
            qApp, [] { dispatchMainLoop(); }, Qt::QueuedConnection);
    });
}

}  // namespace orvik::app
