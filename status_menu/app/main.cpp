// "Orvik menu bar item": the status item with its menu of devices, batteries, softphones and updates.
// With --demo (or ORVIK_DEMO=1) it prints its plain menu at each rebuild and pops up the drawn one.

#include "status_menu/app/QXStatusController.h"

#include "platform/app/command_line.h"

#include <QApplication>
#include <csignal>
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
        "DBUS_SESSION_BUS_ADDRESS     the session bus it runs on\n"
        "DISPLAY, WAYLAND_DISPLAY     the display it draws on\n"
        "XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR, HOME  the user's folders\n"
        "ORVIK_SYSCONF_DIR            the installation's settings (default /etc/orvik)",
    .files =
        "~/.config/orvik/com.orvik.prefsettings.plist  the suite's shared preferences\n"
        "/etc/orvik/com.orvik.prefsettings.plist  their seed copy\n"
        "/etc/orvik/com.orvik.suite.plist  the installation's settings\n"
        "/usr/share/orvik/Orvik menu bar item/  its bundle: Info.plist (trace settings), resources\n"
        "~/.local/state/orvik/OrvikMenuBarItem.log  its trace file",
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
    std::signal(SIGTERM, [](int) { QCoreApplication::quit(); });
    QXStatusController controller({.demo = demo, .quit = {}});
    controller.awakeFromNib();
    return application.exec();
}
