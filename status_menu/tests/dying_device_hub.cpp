// A DeviceHub in a program of its own that dies in the middle of a call: it answers the device list with
// one record and ends at once when asked for the softphone list. Prints "registered" when it owns the name.
#include "Common/QXServiceProtocols.h"
#include "platform/ipc/service.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    orvik::ipc::Service service(QXServiceProtocols::kDeviceServiceName);
    service.handle(QXServiceProtocols::kApplicationDelegate, "getDeviceInfoFromAppService", [](const QVariantList&) {
        return QVariant(QVariantList{QVariantMap{{"DeviceName", "Solenne 20"}}});
    });
    service.handle(QXServiceProtocols::kApplicationDelegate, "getSoftphoneInfoFromAppService",
                   [](const QVariantList&) { std::_Exit(3); });
    std::puts(service.registerName() ? "registered" : "not registered");
    std::fflush(stdout);
    return application.exec();
}
