// A stand-in for Skype on the session bus: the simulated Desktop API peer as a program.
//
//     desktop-api-peer [--refuse] [--demo [--silent-in-call]] [--audio <device name>]
//
// --refuse answers every attach with a refusal. --silent-in-call: once the demo's call is answered, Skype
// stays on the bus but answers no command any more (a hung Skype during a call). --audio names Skype's input and output
// device (default "Same as System"). --demo plays the caller: three seconds after an attached client's first command
// (it has read the attach answer), an incoming call from "echo123" rings; the program prints each command it receives,
// and exits 0 once the call has been answered and then ended by the client, 1 when that has not happened within a
// minute of the ring. SIGTERM ends it. The program's name must not look like Skype's: softphone discovery would take it
// for Skype itself.

#include "platform/skype/simulated/simulated_skype.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <cstdio>

using orvik::skype::SimulatedSkype;

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const auto arguments = application.arguments();
    const bool demo = arguments.contains(QStringLiteral("--demo"));
    const bool silentInCall = arguments.contains(QStringLiteral("--silent-in-call"));
    std::signal(SIGTERM, [](int) { std::_Exit(0); });

    SimulatedSkype skype;
    if (!skype.registered()) {
        // Started again while running (a connector bringing Skype to the front): the running one stays.
        auto bus = QDBusConnection::sessionBus();
        if (bus.isConnected() && bus.interface()->isServiceRegistered(QStringLiteral("com.Skype.API")))
            return 0;
        std::fprintf(stderr, "desktop-api-peer: cannot own com.Skype.API on the session bus\n");
        return 1;
    }
    if (arguments.contains(QStringLiteral("--refuse")))
        skype.setAttachAnswer(SimulatedSkype::AttachAnswer::refuse);
    if (const int at = arguments.indexOf(QStringLiteral("--audio")); at > 0 && at + 1 < arguments.size())
        skype.setAudioDevices(arguments[at + 1], arguments[at + 1]);
    std::printf("[skype] on the bus as com.Skype.API\n");
    std::fflush(stdout);

    qsizetype shown = 0;
    int call = 0;
    bool answered = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const auto commands = skype.commands();
        for (; shown < commands.size(); ++shown)
            std::printf("[skype] <- %s\n", qPrintable(commands[shown]));
        std::fflush(stdout);
        if (!demo)
            return;
        // The client's first command after its attach shows that it has read the answer: the call rings
        // three seconds after that, so a slow client is not rung before it can take the call.
        const auto attach = std::find_if(commands.crbegin(), commands.crend(), [](const QString& command) {
            return command.startsWith(QLatin1String("NAME "));
        });
        if (call == 0 && !skype.attachedClient().isEmpty() && attach != commands.crbegin() &&
            attach != commands.crend()) {
            call = -1;
            QTimer::singleShot(3000, [&] {
                call = skype.ring(QStringLiteral("echo123"));
                std::printf("[skype] -> CALL %d STATUS RINGING (echo123 calling)\n", call);
                std::fflush(stdout);
                // The minute is the call's own: a client slow to start on a loaded machine has had its time
                // before the ring, and the ring waits for it.
                QTimer::singleShot(60000, [] {
                    std::printf("[skype] the call did not go through within a minute of its ring\n");
                    QCoreApplication::exit(1);
                });
            });
        }
        if (call > 0) {
            const auto status = skype.callStatus(call).value_or(QString());
            if (status == QLatin1String("INPROGRESS") && !answered) {
                answered = true;
                std::printf("[skype] call %d answered from the headset\n", call);
                if (silentInCall) {
                    skype.setSilent(true);
                    std::printf("[skype] silent from now on\n");
                }
            }
            if (answered && status == QLatin1String("FINISHED")) {
                std::printf("[skype] call %d ended from the headset: the call went through\n", call);
                std::fflush(stdout);
                QCoreApplication::exit(0);
            }
        }
    });
    poll.start(50);
    return application.exec();
}
