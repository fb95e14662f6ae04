// The simulated device service as a program of its own, so that a test can watch it die in the middle
// of a call: with the argument "die" every call ends the process. It prints "registered" or "taken".

#include "simulated_device_service.h"

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QTimer::singleShot(std::chrono::seconds(60), &application, &QCoreApplication::quit);  // never outlive a test
    SimulatedDeviceService service;
    service.dieOnEveryCall(argc > 1 && std::strcmp(argv[1], "die") == 0);
    std::puts(service.registerName() ? "registered" : "taken");
    std::fflush(stdout);
    return application.exec();
}
