// DeviceHub: the faceless device service of the suite, run for the whole login.

#include "DeviceHub.h"
#include "DeviceHubTrace.h"
#include "RenamedCommands.h"

#include "platform/app/program_front.h"
#include "platform/app/quit_signals.h"
#include "platform/bundle/bundle.h"
#include "platform/main_loop/main_loop.h"
#include "platform/paths/paths.h"

#include <QCoreApplication>

extern "C" int orvikProgramMain(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    // SIGTERM ends the service cleanly, with status 0, and within the quit deadline whatever it is doing.
    orvik::app::QuitSignals quitSignals([] { QCoreApplication::quit(); });
    if (!quitSignals.ok())
        return 1;
    // The USB watch's callbacks arrive on the platform's main loop, run from this event loop.
    orvik::setMainLoopWakeHandler([] {
        QMetaObject::invokeMethod(
            qApp, [] { orvik::dispatchMainLoop(); }, Qt::QueuedConnection);
    });
    QXTrace::configureFromInfo(orvik::Bundle::main().info());
    DeviceHub hub;
    // Without the name (another DeviceHub runs, or no bus) this copy stays idle and harms nothing.
    if (hub.start()) {
        hubTrace(kAppServiceCategory, 6, "Orvik Application Service is started....!\n");
        // The user's own entries of the commands' old names start the new ones; a user's copy of the former
        // login item takes the login item's new name.
        const auto autostart = orvik::paths::userPreferences().parent_path() / "autostart";
        retireFormerLoginItem(autostart);
        mendRenamedCommands(autostart);
        mendRenamedCommands(orvik::paths::userApplicationSupport().parent_path() / "applications");
    }
    return application.exec();
}
