// umockdev-headset: the demo's virtual headset behind a /dev/hidraw node of a umockdev testbed, and
// programs run inside that testbed, so they meet the headset through the hidraw backend, libudev and
// real system calls. For the demo on the real backend (./run.sh --demo --real-backend) and the tests of
// the programs on it; test support, never installed.
//
//     cmake/umockdev_run.sh umockdev-headset -- <program> [arguments...] [-- <program> [arguments...]]...
//
// It runs under umockdev's preload, which the programs inherit together with the testbed's folder
// (UMOCKDEV_DIR): the testbed's sysfs, udev events and nodes are theirs, and the node's ioctls, reads and
// writes are answered here by the headset of the simulated demo with its scripted user (QXDemoHeadset.h:
// the hook goes off when it rings, "unplug", "plug", "dect" and "corvane" on standard input). The programs start in
// their order. When one of them ends, the others are ended (SIGTERM, last started first) and its exit
// status is the status here (1 when it crashed); SIGTERM or SIGINT ends them all the same way, status 0.

#include "QXDemoHeadset.h"

#include "platform/app/quit_signals.h"
#include "platform/hid/simulated/virtual_headset.h"
#include "platform/tests/support/umockdev_hid.h"

#include <QCoreApplication>
#include <QProcess>

#include <sys/prctl.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace {

// The commands after each "--".
std::vector<QStringList> commandsOf(const QStringList& arguments) {
    std::vector<QStringList> commands;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--"))
            commands.emplace_back();
        else if (!commands.empty())
            commands.back().push_back(arguments[i]);
    }
    std::erase_if(commands, [](const QStringList& command) { return command.isEmpty(); });
    return commands;
}

// Ends the programs still running, last started first.
void endAll(std::vector<std::unique_ptr<QProcess>>& programs) {
    for (auto program = programs.rbegin(); program != programs.rend(); ++program) {
        QProcess& process = **program;
        QObject::disconnect(&process, nullptr, nullptr, nullptr);
        if (process.state() == QProcess::NotRunning)
            continue;
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const std::vector<QStringList> commands = commandsOf(application.arguments());
    if (commands.empty()) {
        std::fprintf(stderr, "usage: umockdev-headset -- <program> [arguments...] [-- <program> ...]...\n");
        return 2;
    }
    if (!orvik::testing::UmockdevHid::available()) {
        std::fprintf(stderr, "umockdev-headset: run it under umockdev's preload (cmake/umockdev_run.sh)\n");
        return 2;
    }
    std::unique_ptr<orvik::testing::UmockdevHid> bed;
    try {
        bed = std::make_unique<orvik::testing::UmockdevHid>();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "umockdev-headset: %s\n", e.what());
        return 1;
    }
    QXDemoHeadset user(
        {.plug =
             [&bed](const std::shared_ptr<orvik::hid::VirtualHeadset>& device, std::uint8_t port) {
                 const std::string node = bed->plug(device, {.bus = 1, .ports = {port}});
                 std::printf("[umockdev] %s behind %s\n", device->properties().product.c_str(), node.c_str());
                 std::fflush(stdout);
             },
         .unplug = [&bed](const std::shared_ptr<orvik::hid::VirtualHeadset>& device) { bed->unplug(device); }});
    user.start();

    std::vector<std::unique_ptr<QProcess>> programs;
    std::optional<int> status;  // once one has ended
    auto finish = [&](int code) {
        if (status)
            return;
        status = code;
        endAll(programs);
        QCoreApplication::exit(code);
    };
    orvik::app::QuitSignals quitSignals([&] { finish(0); }, orvik::app::QuitSignals::armedByProgram);
    for (const QStringList& command : commands) {
        auto& process = *programs.emplace_back(std::make_unique<QProcess>());
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        // Killed outright, this program takes its programs with it: they would outlive their testbed.
        process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        QObject::connect(&process, &QProcess::finished, [&](int code, QProcess::ExitStatus how) {
            const QString name = process.program();
            std::fprintf(
                stderr, "[umockdev] %s ended%s\n", qPrintable(name),
                how == QProcess::CrashExit ? " by a signal" : qPrintable(QStringLiteral(" with %1").arg(code)));
            finish(how == QProcess::CrashExit ? 1 : code);
        });
        QObject::connect(&process, &QProcess::errorOccurred, [&](QProcess::ProcessError error) {
            if (error != QProcess::FailedToStart)
                return;
            std::fprintf(stderr, "[umockdev] cannot start %s: %s\n", qPrintable(process.program()),
                         qPrintable(process.errorString()));
            finish(1);
        });
        process.start(command.front(), command.mid(1));
        if (status)  // it did not start: those before it are ended already
            return *status;
    }
    return QCoreApplication::exec();
}
