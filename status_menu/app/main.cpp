// "Orvik menu bar item": the status item with its menu of devices, batteries, softphones and updates.
// With --demo (or ORVIK_DEMO=1) it prints its plain menu at each rebuild and pops up the drawn one.

#include "status_menu/app/QXStatusController.h"

#include "platform/app/program_front.h"

#include <QApplication>
#include <csignal>
#include <cstring>

extern "C" int orvikProgramMain(int argc, char** argv) {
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
