// A peer that misbehaves in a process of its own: scripted_peer <name> silent|exit
// It registers the name, answers every method of the suite's protocols, and on every call either
// sleeps far longer than any caller waits ("silent") or ends the process in the middle of the call
// ("exit"). It prints "ready" once the name is its own.

#include "QXServiceProtocols.h"

#include "platform/ipc/service.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    if (argc < 3)
        return 2;
    const QString name = QString::fromLocal8Bit(argv[1]);
    const bool silent = QLatin1String(argv[2]) == QLatin1String("silent");
    orvik::ipc::Service service(name);
    std::vector<const QXServiceProtocols::Protocol*> protocols = QXServiceProtocols::allProtocols();
    protocols.push_back(&QXServiceProtocols::firmwareUpdaterDelegate());
    for (const auto* protocol : protocols) {
        for (const auto& method : protocol->methods) {
            service.handle(protocol->name, method.selector, [silent](const QVariantList&) {
                if (!silent)
                    std::_Exit(3);
                std::this_thread::sleep_for(std::chrono::seconds(30));
            });
        }
    }
    if (!service.registerName())
        return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    // Never outlive a test by long.
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::seconds(120));
        std::_Exit(0);
    }).detach();
    return application.exec();
}
