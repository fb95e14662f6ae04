// orvik-settings: the settings window of the suite. One copy per user session: a second start asks the
// running one to come to the front and exits. SIGTERM and SIGINT close the window as the user would (the
// pane hears that it is left) and end the program within the quit deadline.
//
//     orvik-settings [<plug-in folder>] | --version

#include "platform/app/application.h"
#include "platform/app/program_front.h"
#include "platform/app/quit_signals.h"
#include "platform/app/widgets/widgets_application.h"
#include "platform/ipc/peer.h"
#include "platform/ipc/service.h"
#include "platform/pane_host/pane_host.h"

#include <QApplication>
#include <cstdio>

namespace {
constexpr char kWindowService[] = "OrvikSettingsWindow";
constexpr char kWindowProtocol[] = "orvik_settings_window";
}  // namespace

extern "C" int orvikProgramMain(int argc, char** argv) {
    // Without a display that answers Qt would abort.
    if (!orvik::app::displayOrSaySo(argc, argv))
        return 1;
    QApplication application(argc, argv);
    // Its devices, softphones and settings come from DeviceHub over the session bus alone: without one it
    // would open a window with nothing in it.
    if (!orvik::app::sessionBusOrSaySo(argc, argv))
        return 1;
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
    orvik::app::QuitSignals quitSignals([&host] { host.terminate(); });
    if (!quitSignals.ok())
        return 1;
    host.raiseWindow();
    return application.exec();
}
