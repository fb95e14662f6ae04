// SkypeBridge as a program on a private bus, the demo's road: the simulated Skype rings, the virtual headset
// answers and hangs up, and a device service that asks the connector for update information in the middle
// of the device push sees the whole of it.
#include "QXServiceProtocols.h"

#include "platform/ipc/peer.h"
#include "platform/ipc/service.h"
#include "platform/tests/support/private_bus.h"
#include "platform/tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <QProcess>
#include <QProcessEnvironment>

#include <signal.h>
#include <chrono>
#include <filesystem>
#include <fstream>

using namespace std::chrono_literals;
using orvik::testing::waitUntil;

ORVIK_USE_PRIVATE_BUS();

namespace {

// The device service: records what the connector pushes, and asks it back during a device push.
struct DeviceService {
    orvik::ipc::Service service{QString::fromLatin1(QXServiceProtocols::kDeviceServiceName)};
    QStringList calls;
    QVariant dfuAnswer;
    bool dfuAnswered = false;

    DeviceService() {
        const QString protocol = QString::fromLatin1(QXServiceProtocols::kApplicationServiceDelegate);
        for (const auto& method : QXServiceProtocols::applicationServiceDelegate().methods) {
            const QString selector = method.selector;
            service.handle(protocol, selector, [this, selector](const QVariantList& arguments) -> QVariant {
                QStringList words{selector};
                for (const auto& argument : arguments)
                    words << argument.toString();
                calls << words.join(' ');
                if (selector.startsWith("updateDeviceInfo:") && arguments.value(4).toInt() == 0 && !dfuAnswered) {
                    // In the middle of the push, as the device service does when a device arrives, and
                    // bounded as its asks are: the connector serves the call after what its start-up queued
                    // before it (the attach, Skype's replies, status looks), which a loaded machine
                    // stretched past 10 s under the sanitizers.
                    auto reply = orvik::ipc::Peer("SkypeAgentServer", QXServiceProtocols::kDriverDelegate)
                                     .call("getDFUInfoForProdId:locationId:",
                                           {arguments[1], QVariant::fromValue<qlonglong>(arguments[2].toLongLong())},
                                           orvik::ipc::kDefaultTimeout);
                    dfuAnswered = reply.answered;
                    dfuAnswer = reply.value;
                }
                if (selector == "getPreferredSoftphone")
                    return QStringLiteral("Skype");
                return {};
            });
        }
    }
};

class SkypeBridgeProgram : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(desktop / "applications");
        std::ofstream(desktop / "applications/com.skype.skype.desktop")
            << "[Desktop Entry]\nType=Application\nName=Skype\nExec=" << ORVIK_DESKTOP_API_PEER << " --demo\n";
        environment.insert("XDG_DATA_HOME", QString::fromStdString(desktop.string()));
    }

    void start(QProcess& process, const QString& program, const QStringList& arguments) {
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
        ASSERT_TRUE(process.waitForStarted(5000));
    }
    static bool finished(QProcess& process, std::chrono::milliseconds timeout) {
        return waitUntil([&] { return process.state() == QProcess::NotRunning; }, timeout);
    }
    static void terminate(QProcess& process) { ::kill(static_cast<pid_t>(process.processId()), SIGTERM); }

    orvik::testing::TempDir scratch;
    std::filesystem::path desktop = scratch.path() / "data";
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
};

}  // namespace

TEST_F(SkypeBridgeProgram, ACallGoesThroughFromRingToHangUp) {
    DeviceService deviceService;
    ASSERT_TRUE(deviceService.service.registerName());
    QProcess skype, bridge;
    start(skype, ORVIK_DESKTOP_API_PEER, {"--demo"});
    start(bridge, ORVIK_SKYPE_BRIDGE, {"--demo"});

    // Skype rings once the bridge has attached and read the answer, and gives the call a minute from the
    // ring: the bridge's start-up, which a loaded machine stretches under the sanitizers, is waited for
    // here, on its own bound, and does not eat the call's minute.
    QString skypeSide;
    const auto skypeSays = [&](const char* line) {
        skypeSide += skype.readAllStandardOutput();
        return skypeSide.contains(line);
    };
    const auto sides = [&] {
        return (deviceService.calls.join("\n") + "\n" + skypeSide + "\n" + bridge.readAllStandardOutput() + "\n" +
                bridge.readAllStandardError())
            .toStdString();
    };
    ASSERT_TRUE(waitUntil([&] { return skypeSays("STATUS RINGING"); }, 60s)) << sides();
    ASSERT_TRUE(finished(skype, 60s)) << sides();
    skypeSide += skype.readAllStandardOutput();
    EXPECT_EQ(skype.exitCode(), 0) << skypeSide.toStdString();
    EXPECT_TRUE(skypeSide.contains("the call went through"));
    QString bridgeSide;
    EXPECT_TRUE(waitUntil(
        [&] {
            bridgeSide += bridge.readAllStandardOutput();
            return bridgeSide.contains("call over: outputs off");
        },
        10s))
        << bridgeSide.toStdString();

    terminate(bridge);
    ASSERT_TRUE(finished(bridge, 20s));
    EXPECT_EQ(bridge.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(bridge.exitCode(), 0) << bridge.readAllStandardError().toStdString();

    const auto& calls = deviceService.calls;
    ASSERT_FALSE(calls.isEmpty());
    EXPECT_EQ(calls.first(), "resetDeviceSoftphoneInfo");
    EXPECT_TRUE(calls.contains(
        "updateDeviceInfo:productID:locatonID:serialNumber:deviceState:headSetType: Solenne 20 USB QX0A10 18874368 "
        "DEMO 0 0"))
        << calls.join("\n").toStdString();
    EXPECT_TRUE(calls.contains("updateSoftphoneInfo:softphoneStatus: Skype 9")) << calls.join("\n").toStdString();
    ASSERT_TRUE(deviceService.dfuAnswered) << "the connector answers while it pushes";
    EXPECT_FALSE(deviceService.dfuAnswer.toList().isEmpty());

    // The name is taken before the trace is set up from the bundle: the trace has its header and the
    // start-up after it, but not the registration's line.
    std::ifstream file(std::filesystem::path(qEnvironmentVariable("HOME").toStdString()) /
                       ".local/state/orvik/SkypeBridge.log");
    const std::string trace((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(trace.find(" ----------- SkypeBridge Log------------"), std::string::npos) << trace;
    EXPECT_NE(trace.find("Initialized head set provider"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("Registered the Skype server."), std::string::npos) << trace;
}

TEST_F(SkypeBridgeProgram, ASecondInstanceRunsOnWithoutTheNameAndSigtermEndsBoth) {
    QProcess first, second;
    start(first, ORVIK_SKYPE_BRIDGE, {});
    ASSERT_TRUE(orvik::testing::answersWithin(orvik::ipc::Peer("SkypeAgentServer", QXServiceProtocols::kDriverDelegate),
                                              "getSoftphoneInfo", {}, 20s));
    start(second, ORVIK_SKYPE_BRIDGE, {});
    EXPECT_TRUE(waitUntil([&] { return second.readAllStandardError().contains("Could not register"); }, 20s));
    EXPECT_FALSE(finished(second, 500ms)) << "it runs on";
    for (auto* process : {&first, &second}) {
        terminate(*process);
        ASSERT_TRUE(finished(*process, 20s));
        EXPECT_EQ(process->exitCode(), 0)
            << (process == &first ? "first: " : "second: ") << process->readAllStandardError().toStdString();
    }
}

TEST_F(SkypeBridgeProgram, WithoutASessionBusItSaysSoAndExitsOne) {
    environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvik-no-bus");
    QProcess bridge;
    start(bridge, ORVIK_SKYPE_BRIDGE, {});
    ASSERT_TRUE(finished(bridge, 20s));
    EXPECT_EQ(bridge.exitCode(), 1);
    EXPECT_TRUE(bridge.readAllStandardError().contains("no D-Bus session bus"));
}
