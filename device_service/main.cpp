// DeviceHub: the faceless device service of the suite, run for the whole login.

#include "DeviceHub.h"
#include "DeviceHubTrace.h"
#include "RenamedCommands.h"

#include "platform/app/command_line.h"
#include "platform/app/quit_signals.h"
#include "platform/app/usage_texts.h"
#include "platform/bundle/bundle.h"
#include "platform/main_loop/main_loop.h"
#include "platform/paths/paths.h"

#include <QCoreApplication>

namespace {

constexpr orvik::app::Usage kUsage{
    .synopsis = "",
    .description =
        "The suite's background device service, run for the whole login: the lists of\n"
        "devices and softphones, the connector each device uses, battery levels, update\n"
        "checks, the USB watch for devices in recovery mode. It starts the menu bar item\n"
        "(orvik-menu) when the preference \"orvikStatusMenu\" is \"TRUE\".",
    .environment = ORVIK_USAGE_DEVICE_ENVIRONMENT ORVIK_USAGE_SESSION_ENVIRONMENT,
    .files = ORVIK_USAGE_FILES("DeviceHub", "DeviceHub") "\n"
        "~/.local/share/orvik/  its usage analytics, kept here and sent nowhere\n"
        "/dev/hidraw*, /dev/bus/usb/*  the devices",
    .bus =
        "serves \"OrvikDeviceService\" (com.orvik.OrvikDeviceService); calls the connectors\n"
        "(\"SkypeAgentServer\", \"BriaAgentServer\", ...), \"StatusAppServer\",\n"
        "\"QXPrefPaneServer\" and \"FirmwareUpdateServer\"",
    .exitStatus = "0 after SIGTERM or SIGINT",
};

}  // namespace

int main(int argc, char* argv[]) {
    if (const auto status = orvik::app::answerCommandLine(argc, argv, kUsage))
        return *status;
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
        // The user's own entries of the commands' old names start the new ones.
        mendRenamedCommands(orvik::paths::userPreferences().parent_path() / "autostart");
        mendRenamedCommands(orvik::paths::userApplicationSupport().parent_path() / "applications");
    }
    return application.exec();
}
