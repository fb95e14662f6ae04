// "Orvik menu bar item": the status item with its menu of devices, batteries, softphones and updates.
// With --demo (or ORVIK_DEMO=1) it prints its plain menu at each rebuild and pops up the drawn one.

#include "status_menu/app/QXStatusController.h"

#include "platform/app/application.h"
#include "platform/app/program_front.h"
#include "platform/app/quit_signals.h"
#include "platform/app/widgets/widgets_application.h"

#include <QApplication>
#include <cstdio>
#include <cstring>
#include <filesystem>

extern "C" int orvikProgramMain(int argc, char** argv) {
    // Without a display Qt would abort; started before the session's display, without one or with a stale
    // one that does not answer, it says so.
    if (!orvik::app::displayOrSaySo(argc, argv))
        return 1;
    QApplication application(argc, argv);
    // It shows what DeviceHub tells it and asks DeviceHub for everything else, over the session bus alone:
    // without one it would run on as an empty icon.
    if (!orvik::app::sessionBusOrSaySo(argc, argv))
        return 1;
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
    // One item per session: as an application started again only comes forward, the copy that answers
    // DeviceHub stays and this one ends, its user's wish (the item in the tray) already met.
    if (controller.anotherCopyServes()) {
        std::fprintf(stderr,
                     "%s: the tray icon already runs in this session (it serves \"StatusAppServer\"): exiting\n",
                     argc > 0 ? std::filesystem::path(argv[0]).filename().c_str() : "orvik-menu");
        return 0;
    }
    return application.exec();
}
