// "Orvik menu bar item": the status item with its menu of devices, batteries, softphones and updates.
// With --demo (or ORVIK_DEMO=1) it prints its plain menu at each rebuild and pops up the drawn one.

#include "status_menu/app/QXStatusController.h"

#include "platform/app/command_line.h"
#include "platform/app/quit_signals.h"
#include "platform/app/usage_texts.h"

#include <QApplication>
#include <cstring>

namespace {

constexpr orvik::app::Option kOptions[] = {{"--demo", "print the plain menu at each rebuild and pop up the drawn one"}};

constexpr orvik::app::Usage kUsage{
    .synopsis = "[--demo]",
    .description =
        "The suite's tray icon and its menu of devices, batteries, softphones and updates,\n"
        "with the update sheets. DeviceHub starts it when the preference\n"
        "\"orvikStatusMenu\" is \"TRUE\"; it draws through StatusNotifierItem or XEmbed\n"
        "trays and without one runs on. Runs until SIGTERM.",
    .options = kOptions,
    .environment =
        "ORVIK_DEMO=1                 as --demo\n"
        "DISPLAY, WAYLAND_DISPLAY     the display it draws on\n" ORVIK_USAGE_SESSION_ENVIRONMENT,
    .files = ORVIK_USAGE_FILES("Orvik menu bar item", "OrvikMenuBarItem"),
    .bus =
        "serves \"StatusAppServer\" (com.orvik.StatusAppServer) to the device service\n"
        "\"OrvikDeviceService\", which it calls",
    .exitStatus = "0 after SIGTERM",
};

}  // namespace

int main(int argc, char* argv[]) {
    if (const auto status = orvik::app::answerCommandLine(argc, argv, kUsage))
        return *status;
    QApplication application(argc, argv);
    // A window-less item: closing a sheet or an alert must not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    bool demo = qEnvironmentVariable("ORVIK_DEMO") == QLatin1String("1");
    for (int i = 1; i < argc; ++i)
        demo = demo || std::strcmp(argv[i], "--demo") == 0;
    // Through the loop (a handler may not touch Qt), and within the quit deadline whatever the item is doing.
    orvik::app::QuitSignals quitSignals([] { QCoreApplication::quit(); });
    if (!quitSignals.ok())
        return 1;
    QXStatusController controller({.demo = demo, .quit = {}});
    controller.awakeFromNib();
    return application.exec();
}
