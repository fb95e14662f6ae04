// The start-up benchmark's reference: a Qt program that connects to the session bus, asks for the name
// given as its one argument, and waits to be ended, nothing else. Linked only with Qt Core and Qt D-Bus,
// so the suite's programs are measured against what any Qt D-Bus service must spend to own a name.
//
// Usage: bare_bus_program com.example.Name   (exits 1 when the bus or the name cannot be had)

#include <QCoreApplication>
#include <QDBusConnection>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc != 2) {
        std::fputs("usage: bare_bus_program <bus name>\n", stderr);
        return 2;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.registerService(QString::fromLocal8Bit(argv[1])))
        return 1;
    return application.exec();
}
