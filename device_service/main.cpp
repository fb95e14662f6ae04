// DeviceHub: the faceless device service of the suite, run for the whole login.

#include "DeviceHub.h"
#include "DeviceHubTrace.h"

#include "platform/app/version.h"
#include "platform/bundle/bundle.h"
#include "platform/main_loop/main_loop.h"

#include <QCoreApplication>

int main(int argc, char* argv[]) {
    if (orvik::app::answerVersion(argc, argv))
        return 0;
    QCoreApplication application(argc, argv);
    // The USB watch's callbacks arrive on the platform's main loop, run from this event loop.
    orvik::setMainLoopWakeHandler([] {
        QMetaObject::invokeMethod(
            qApp, [] { orvik::dispatchMainLoop(); }, Qt::QueuedConnection);
    });
    QXTrace::configureFromInfo(orvik::Bundle::main().info());
    DeviceHub hub;
    // Without the name (another DeviceHub runs, or no bus) this copy stays idle and harms nothing.
    if (hub.start())
        hubTrace(kAppServiceCategory, 6, "Orvik Application Service is started....!\n");
    return application.exec();
}
