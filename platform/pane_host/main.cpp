// orvik-settings: the settings window of the suite. One copy per user session: a second start asks the
// running one to come to the front and exits.
//
//     orvik-settings [<pane bundle folder>] | --version

#include "platform/app/command_line.h"
#include "platform/app/usage_texts.h"
#include "platform/ipc/peer.h"
#include "platform/ipc/service.h"
#include "platform/pane_host/pane_host.h"

#include <QApplication>
#include <cstdio>

namespace {

constexpr orvik::app::Usage kUsage{
    .synopsis = "[<pane bundle folder>]",
    .description =
        "The suite's settings window: the preference pane \"Orvik Lumadesk\" (devices,\n"
        "softphones, settings, updates, the uninstall). One copy per user session: a\n"
        "second start brings the open window to the front and exits. It needs DeviceHub\n"
        "on the same session bus to show devices and softphones.",
    .arguments = "<pane bundle folder>  the pane to show (default: the installed one)",
    .environment =
        "DISPLAY, WAYLAND_DISPLAY     the display it draws on\n"
        ORVIK_USAGE_SESSION_ENVIRONMENT,
    .files = ORVIK_USAGE_FILES("orvik-settings", "orvik-settings") "\n"
        "/usr/share/orvik/Orvik Lumadesk/  the pane, unless a folder is given",
    .bus =
        "serves \"OrvikSettingsWindow\" (raise) and, with the pane, \"QXPrefPaneServer\";\n"
        "calls the device service \"OrvikDeviceService\"",
    .exitStatus = "0 when the window closes; 1 when the pane cannot be opened",
};

}  // namespace

namespace {
constexpr char kWindowService[] = "OrvikSettingsWindow";
constexpr char kWindowProtocol[] = "orvik_settings_window";
}  // namespace

int main(int argc, char** argv) {
    if (const auto status = orvik::app::answerCommandLine(argc, argv, kUsage))
        return *status;
    QApplication application(argc, argv);
    const QStringList arguments = QApplication::arguments();
    const std::filesystem::path folder =
        arguments.size() > 1 ? std::filesystem::path(arguments.at(1).toStdString()) : orvik::defaultPaneFolder();

    orvik::ipc::Service window(QString::fromLatin1(kWindowService));
    orvik::PaneHost host;
    window.handle(kWindowProtocol, "raise", [&host](const QVariantList&) { host.raiseWindow(); });
    const auto registration = window.registerName();
    if (registration.kind == orvik::ipc::RegistrationKind::taken) {
        orvik::ipc::Peer(kWindowService, kWindowProtocol).call("raise");
        return 0;
    }

    std::string why;
    if (!host.open(folder, &why)) {
        std::fprintf(stderr, "orvik-settings: %s\n", why.c_str());
        return 1;
    }
    QObject::connect(&host, &orvik::PaneHost::closed, &application, &QApplication::quit);
    host.raiseWindow();
    return application.exec();
}
