// BriaBridge and SametimeBridge as programs on a private bus, each with its simulated softphone: the program
// registers its name, reports the softphone ready to the device service's stand-in, answers the device
// service's status question through its vended object, and ends cleanly on SIGTERM.

#include "QXServiceProtocols.h"
#include "QXStatusRecords.h"
#include "connector_core/tests/simulated_device_service.h"
#include "connectors/tests/support/bria_desktop.h"
#include "connectors/tests/support/simulated_bria.h"
#include "connectors/tests/support/simulated_sametime.h"
#include "hid_device_library/tests/support/shared_table_environment.h"
#include "platform/ipc/peer.h"
#include "platform/plist/plist.h"
#include "platform/tests/support/local_servers.h"
#include "platform/tests/support/private_bus.h"
#include "platform/tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <signal.h>
#include <chrono>
#include <filesystem>
#include <utility>

namespace {

// Runs the built bridge executables as child processes and judges them from outside, by the calls
// that a simulated device service records and by what the program's own bus object answers. Each
// test first puts up its simulated desktop and softphone, then calls start(), waits until status 9
// has been recorded under the softphone's name, queries the program and ends it with
// terminateCleanly(). The simulations have to stand before start(), because the program looks for
// its softphone on its own once it runs.
ORVIK_USE_PRIVATE_BUS();

using orvik::testing::waitUntil;
using namespace std::chrono_literals;

class CallerIdPrograms : public ::testing::Test {
protected:
    void SetUp() override {
        // Qt allows one application object in a process, so the first test creates it and later
        // tests find it. It is static along with argc and argv because QCoreApplication keeps
        // referring to both for as long as it lives.
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "connectors_program_tests";
            static char* argv[] = {name, nullptr};
            static QCoreApplication application(argc, argv);
        }
        ASSERT_TRUE(deviceService.registerName());
    }
    void TearDown() override {
        // A test that stops at a failed assertion leaves its program running; it is killed here so
        // that it cannot outlive the test.
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(5000);
        }
    }

    void start(const std::filesystem::path& executable) {
        // The environment is read at this moment, so variables that the test process has set
        // before now reach the child.
        program.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        program.start(QString::fromStdString(executable.string()), {});
        ASSERT_TRUE(program.waitForStarted(5000));
    }
    // Gives the statuses recorded for one softphone, in the order of calls(). value() yields an
    // invalid QVariant for a missing argument, so a call with too few arguments does no harm here.
    QList<int> statusesOf(const QString& softphone) const {
        QList<int> statuses;
        for (const auto& call : deviceService.calls()) {
            if (call.member == QLatin1String("updateSoftphoneInfo_softphoneStatus") &&
                call.arguments.value(0).toString() == softphone)
                statuses << call.arguments.value(1).toInt();
        }
        return statuses;
    }
    // One line for each recorded call, the member followed by its arguments, for failure messages.
    // An argument that has no text form, such as a map, shows as an empty word.
    std::string dump() const {
        QStringList lines;
        for (const auto& call : deviceService.calls()) {
            QStringList words{call.member};
            for (const auto& argument : call.arguments)
                words << argument.toString();
            lines << words.join(' ');
        }
        return lines.join('\n').toStdString();
    }
    bool called(const char* member) const {
        for (const auto& call : deviceService.calls()) {
            if (call.member == QLatin1String(member))
                return true;
        }
        return false;
    }
    // Asks the running program itself over the bus. A call that fails or exceeds 10 s gives a
    // default-constructed record, so the caller's comparison reports it.
    static QXStatusSoftphone softphoneOf(const char* connector) {
        const auto reply = orvik::ipc::Peer(QString::fromLatin1(connector), QXServiceProtocols::kDriverDelegate)
                               .call(QStringLiteral("getSoftphoneInfo"), {}, 10s);
        return reply ? QXStatusSoftphone::fromVariantMap(reply.value.toMap()) : QXStatusSoftphone();
    }
    void terminateCleanly() {
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        // A process that dies of the signal itself counts as CrashExit in QProcess. NormalExit
        // with code 0 therefore shows that the program handled SIGTERM and returned by itself.
        ASSERT_TRUE(waitUntil([&] { return program.state() == QProcess::NotRunning; }, 20s));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    }

    // Members are destroyed in reverse order: the process object goes first, then the simulated
    // service, and the shared table last.
    orvik::testing::SharedTableEnvironment sharedTable;
    SimulatedDeviceService deviceService;
    QProcess program;
};

TEST_F(CallerIdPrograms, BriaBridgeReachesBriaAndAnswersTheDeviceService) {
    orvik::testing::BriaDesktop desktop;
    desktop.install("com.CounterPath_Corporation.Bria-5", "Bria 5", "5.1");
    desktop.run("com.CounterPath_Corporation.Bria-5");
    orvik::testing::SimulatedBria bria;
    // The simulated Bria has its address only once it is constructed, so the preference is written
    // after that and before the program starts.
    desktop.setPreferences({{"BriaWebLink", bria.url().toString().toStdString()}});

    start(ORVIK_BRIA_BRIDGE);
    // The softphone's status may be told while the program still registers its name, before the reset that
    // ends its launch: both are waited for.
    // Bria names its product: the softphone is "CounterPath Bria 5" from then on.
    ASSERT_TRUE(waitUntil([&] { return statusesOf("CounterPath Bria 5").contains(9); }, 30s))
        << program.readAllStandardError().toStdString() << dump();
    EXPECT_TRUE(waitUntil([&] { return called("resetDeviceSoftphoneInfo"); }, 10s)) << dump();
    EXPECT_EQ(softphoneOf("BriaAgentServer"), QXStatusSoftphone("CounterPath Bria 5", 9));
    EXPECT_FALSE(bria.handshakeRequests().isEmpty());
    terminateCleanly();
}

TEST_F(CallerIdPrograms, SametimeBridgeReachesThePluginOnItsInPort) {
    orvik::testing::SametimeDesktop desktop;
    desktop.run();
    orvik::testing::SimulatedSametimePlugin plugin;

    // The program with a bundle of its own beside it: "In Port" names the simulated plug-in's port.
    orvik::testing::TempDir tree;
    const auto bin = tree.path() / "bin", bundle = tree.path() / "share/orvik/SametimeBridge";
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(bundle);
    // The program's front and the body it loads from the library folder beside its own.
    const std::filesystem::path front = ORVIK_SAMETIME_BRIDGE;
    // ORVIK_PRIVATE_LIBDIR has to be a relative path, since joining an absolute one would discard
    // the folder before it. A front at /b/bin/X has its body at /b/<libdir>/X.so, and the body
    // keeps that relative place and name in the tree.
    const auto body = std::filesystem::path(ORVIK_PRIVATE_LIBDIR) / (front.filename().string() + ".so");
    std::filesystem::create_directories(tree.path() / ORVIK_PRIVATE_LIBDIR);
    for (const auto& [from, to] : {std::pair{front, bin / "SametimeBridge"},
                                   std::pair{front.parent_path().parent_path() / body, tree.path() / body}}) {
        // Hard links do not work across file systems, so a failed link is taken as an error code
        // and the file is copied instead. A symbolic link would not do as well, because it
        // resolves back to the build folder.
        std::error_code linked;
        std::filesystem::create_hard_link(from, to, linked);
        if (linked)
            std::filesystem::copy_file(from, to);
    }
    // The temporary bundle lives until the end of this statement, long enough for its Info.plist
    // to be copied.
    std::filesystem::copy_file(orvik::testing::SametimeBundle(plugin.port()).folder() / "Info.plist",
                               bundle / "Info.plist");

    start(bin / "SametimeBridge");
    ASSERT_TRUE(waitUntil([&] { return plugin.isConnected(); }, 30s)) << program.readAllStandardError().toStdString();
    // Sent only after the connection stands, as before that nobody would receive it.
    plugin.send({"LoginEvent 0 alice"});
    ASSERT_TRUE(waitUntil([&] { return statusesOf("IBM Sametime").contains(9); }, 30s));
    EXPECT_TRUE(waitUntil([&] { return called("resetDeviceSoftphoneInfo"); }, 10s)) << dump();
    EXPECT_EQ(softphoneOf("SametimeAgentServer"), QXStatusSoftphone("IBM Sametime", 9));
    terminateCleanly();
}

}  // namespace
