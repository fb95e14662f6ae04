// DeviceHub: the faceless device service of the suite, run for the whole login.

#include "DeviceHub.h"
#include "DeviceHubTrace.h"
#include "RenamedCommands.h"

#include "platform/app/application.h"
#include "platform/app/program_front.h"
#include "platform/bundle/bundle.h"
#include "platform/ipc/session_bus.h"
#include "platform/paths/paths.h"

#include <QCoreApplication>
#include <cstdio>
#include <memory>

extern "C" int orvikProgramMain(int argc, char** argv) {
    std::unique_ptr<DeviceHub> hub;
    const auto start = [&hub] {
        QXTrace::configureFromInfo(orvik::Bundle::main().info());
        hub = std::make_unique<DeviceHub>();
        if (hub->start()) {
            hubTrace(kAppServiceCategory, 6, "Orvik Application Service is started....!\n");
            // The user's own entries of the commands' old names start the new ones; a user's copy of the
            // former login item takes the login item's new name.
            const auto autostart = orvik::paths::userPreferences().parent_path() / "autostart";
            retireFormerLoginItem(autostart);
            mendRenamedCommands(autostart);
            mendRenamedCommands(orvik::paths::userApplicationSupport().parent_path() / "applications");
            return;
        }
        // Another DeviceHub has the name: this copy stays idle and harms nothing. Without the bus there
        // is nothing to serve.
        if (!orvik::ipc::sessionBus().isConnected()) {
            std::fprintf(stderr, "%s: cannot register OrvikDeviceService: no session bus\n",
                         qPrintable(QCoreApplication::applicationName()));
            QCoreApplication::exit(1);
        }
    };
    // No session bus: a clear message and status 1 before anything starts. SIGTERM ends the service
    // cleanly, with status 0, within the quit deadline whatever it is doing; the USB watch's callbacks
    // arrive on the platform's main loop, run from this event loop.
    return orvik::app::run(argc, argv, {.didFinishLaunching = start, .willTerminate = [&hub] { hub.reset(); }});
}
