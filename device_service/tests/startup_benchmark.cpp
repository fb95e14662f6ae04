// Exec to owning the bus name, for DeviceHub, each connector program and the window programs that vend
// a service (the menu bar item, FirmwareAssistant, on Qt's offscreen platform): the program is started
// on a private bus of the benchmark's own and the time runs until the bus daemon names it the owner of
// its service. Each program ends with SIGTERM before the next start; nothing of the user's bus or home is
// touched (run it through cmake/own_runtime.sh, as scripts/benchmarks.sh does). The reference runs first:
// a bare Qt D-Bus program that owns a name and nothing else. Beside the time, cpu_ms is the CPU (user and
// system) each start took, up to its end.

#include "platform/ipc/names.h"
#include "platform/tests/support/private_bus.h"

#include <benchmark/benchmark.h>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>

#include <signal.h>
#include <sys/resource.h>
#include <chrono>
#include <memory>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// The bus and the application object of the whole run, made on first use.
QDBusConnection& bus() {
    static orvik::testing::PrivateBus privateBus;
    static int argc = 1;
    static char name[] = "startup_benchmark";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    static QDBusConnection connection = QDBusConnection::sessionBus();
    return connection;
}

// The CPU time, in milliseconds, of the children this process has waited for.
double childrenCpuMs() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

bool owned(const QString& name) {
    return bus().interface()->isServiceRegistered(name).value();
}

// nameAsArgument: the program is told the name to own (the bare reference).
void ExecToBusName(benchmark::State& state, const char* program, const char* service, bool nameAsArgument = false) {
    const QString name = orvik::ipc::busName(QString::fromLatin1(service));
    const double cpuBefore = childrenCpuMs();
    if (!bus().isConnected()) {
        state.SkipWithError("no private bus");
        return;
    }
    for (auto _ : state) {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.setStandardOutputFile(QProcess::nullDevice());
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(environment);
        const auto start = Clock::now();
        process.start(QString::fromLatin1(program), nameAsArgument ? QStringList{name} : QStringList{});
        bool seen = false;
        while (!(seen = owned(name)) && Clock::now() - start < std::chrono::seconds(10) &&
               process.state() != QProcess::NotRunning)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        process.waitForFinished(10000);
        if (!seen) {
            state.SkipWithError("the program never owned its name");
            return;
        }
        // The name must be free again before the next start.
        const auto gone = Clock::now();
        while (owned(name) && Clock::now() - gone < std::chrono::seconds(5))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    state.counters["cpu_ms"] = benchmark::Counter(childrenCpuMs() - cpuBefore, benchmark::Counter::kAvgIterations);
}

#define ORVIK_STARTUP(program, service)                                         \
    BENCHMARK_CAPTURE(ExecToBusName, program, ORVIK_PROGRAM_##program, service) \
        ->UseManualTime()                                                       \
        ->Unit(benchmark::kMillisecond)                                         \
        ->Iterations(5)

BENCHMARK_CAPTURE(ExecToBusName, BareQtDBus, ORVIK_BARE_BUS_PROGRAM, "OrvikStartupReference", true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
ORVIK_STARTUP(DeviceHub, "OrvikDeviceService");
#ifdef ORVIK_PROGRAM_SkypeBridge
ORVIK_STARTUP(SkypeBridge, "SkypeAgentServer");
#endif
#ifdef ORVIK_PROGRAM_BriaBridge
ORVIK_STARTUP(BriaBridge, "BriaAgentServer");
#endif
#ifdef ORVIK_PROGRAM_SametimeBridge
ORVIK_STARTUP(SametimeBridge, "SametimeAgentServer");
#endif
#ifdef ORVIK_PROGRAM_OneXBridge
ORVIK_STARTUP(OneXBridge, "AvayaAgentServer");
#endif
#ifdef ORVIK_PROGRAM_EquinoxBridge
ORVIK_STARTUP(EquinoxBridge, "AvayaAgentServer");
#endif
#ifdef ORVIK_PROGRAM_OrvikMenuBarItem
ORVIK_STARTUP(OrvikMenuBarItem, "StatusAppServer");
#endif
#ifdef ORVIK_PROGRAM_FirmwareAssistant
ORVIK_STARTUP(FirmwareAssistant, "FirmwareUpdateServer");
#endif

}  // namespace
