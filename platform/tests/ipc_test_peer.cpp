// Another program on the test bus: owns the service named by its argument and answers the test protocol.
// It prints "registered" or "taken" once it knows whether it got the name.

#include "platform/ipc/notifications.h"
#include "platform/ipc/peer.h"
#include "platform/ipc/service.h"

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace orvik;

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc != 2)
        return 2;
    // Never outlive a test that forgot us.
    QTimer::singleShot(std::chrono::seconds(60), &application, &QCoreApplication::quit);

    const QString protocol = QStringLiteral("ipc_test_protocol");
    ipc::Service service(QString::fromLocal8Bit(argv[1]));
    service.handle(protocol, "echo:", [](const QVariantList& args) { return args[0]; });
    // Calls the asking program back before answering it.
    service.handle(protocol, "askBack:withText:", [&](const QVariantList& args) {
        auto reply = ipc::Peer(args[0].toString(), protocol).call("answer:", {args[1]});
        return QVariant(reply ? QStringLiteral("peer got ") + reply.value.toString() : QStringLiteral("no answer"));
    });
    service.handle(protocol, "hang",
                   [](const QVariantList&) { std::this_thread::sleep_for(std::chrono::seconds(30)); });
    service.handle(protocol, "die", [](const QVariantList&) { std::_Exit(3); });
    service.handle(protocol, "post:object:", [](const QVariantList& args) {
        ipc::post(args[0].toString(), args[1].toString(), {{"poster", "peer"}});
    });
    // Takes its time, then tells the sender it was here.
    service.handle(protocol, "ping:", [&](const QVariantList& args) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        ipc::Peer(args[0].toString(), protocol).call("pinged:", {QStringLiteral("pong")});
    });
    service.handle(protocol, "quit",
                   [&](const QVariantList&) { QTimer::singleShot(0, &application, &QCoreApplication::quit); });

    std::puts(service.registerName() ? "registered" : "taken");
    std::fflush(stdout);
    return application.exec();
}
