// A program whose application object is made before anything of the bus code, so that the bus code's own
// statics are gone before the application: it holds a call's answer in an object the application owns, and
// ends (on "quit") with that answer still owed, as a program ends with an ask in flight. The owed answer is
// then sent while the program exits. Prints "registered" once it owns the name given as its argument.

#include "platform/ipc/service.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

using namespace orvik;

namespace {

int argumentCount = 1;
char programName[] = "ipc_exit_peer";
char* arguments[] = {programName, nullptr};

// Made before, hence destroyed after, every static the bus code makes later.
QCoreApplication& application() {
    static QCoreApplication instance(argumentCount, arguments);
    return instance;
}

class OwedAnswer : public QObject {
public:
    OwedAnswer(ipc::Responder reply, QObject* owner) : QObject(owner), reply_(std::move(reply)) {}

private:
    ipc::Responder reply_;
};

}  // namespace

int main(int argc, char** argv) {
    auto& app = application();
    if (argc != 2)
        return 2;
    ipc::Service service(QString::fromLocal8Bit(argv[1]));
    service.handleLater(QStringLiteral("ipc_test_protocol"), QStringLiteral("owe"),
                        [&app](const QVariantList&, ipc::Responder reply) { new OwedAnswer(std::move(reply), &app); });
    service.handle(QStringLiteral("ipc_test_protocol"), QStringLiteral("quit"),
                   [&app](const QVariantList&) { QTimer::singleShot(0, &app, &QCoreApplication::quit); });
    if (service.registerName().kind != ipc::RegistrationKind::ok)
        return 1;
    std::puts("registered");
    std::fflush(stdout);
    return app.exec();
}
