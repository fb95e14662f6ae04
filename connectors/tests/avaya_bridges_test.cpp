// EquinoxBridge and OneXBridge as programs on a private bus, each with its simulated softphone (the Equinox
// SDK's socket served from this test, the one-X headset interface as a program of its own), the device
// service's stand-in in this process and, inside the bridge, the demo's virtual headset whose wearer takes a
// ringing call and hangs up. The softphones count as installed and running on a scratch desktop.

#include "QXEquinoxInterface.h"
#include "QXOneXInterface.h"
#include "QXServiceProtocols.h"
#include "connectors/tests/support/bria_desktop.h"
#include "simulated_device_service.h"
#include "simulated_equinox.h"
#include "simulated_onex.h"

#include "hid_device_library/tests/support/shared_table_environment.h"

#include "platform/ipc/peer.h"
#include "platform/tests/support/private_bus.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <signal.h>
#include <sys/prctl.h>

using namespace std::chrono_literals;

ORVIK_USE_PRIVATE_BUS();

namespace {

// Programs start, settle and answer within this.
constexpr int kProgramWait = 20000;

// A bridge program; what it says on standard output and error is kept.
class Bridge {
public:
    explicit Bridge(const char* program, bool demo = true) {
        process.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });  // gone with the test
        process.start(QString::fromLatin1(program), demo ? QStringList{"--demo"} : QStringList{});
    }
    ~Bridge() {
        if (process.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
            if (!process.waitForFinished(10000))
                process.kill();
        }
    }
    // The line, said since the last mark.
    bool says(const QString& line, int ms = kProgramWait) {
        return waitFor(
            [&] {
                output += process.readAllStandardOutput();
                output += process.readAllStandardError();
                return output.indexOf(line, markedAt) >= 0;
            },
            ms);
    }
    void mark() { markedAt = said().size(); }
    // All it said so far.
    const QString& said() {
        output += process.readAllStandardOutput();
        output += process.readAllStandardError();
        return output;
    }

    QProcess process;
    QString output;
    qsizetype markedAt = 0;
};

class AvayaBridges : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(orvik::testing::installPrivateBus());
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "avaya_bridges_test";
            static char* argv[] = {name, nullptr};
            static QCoreApplication application(argc, argv);
        }
        ASSERT_TRUE(deviceService.registerName());
        desktop.install("com.avaya.Avaya-Equinox", "Avaya Equinox", "3.2");
        desktop.install("com.avaya.Spark", "Avaya one-X\u00ae Communicator", "2.1");
        desktop.run("com.avaya.Avaya-Equinox");
        desktop.run("com.avaya.Spark");
    }

    static bool owned(const char* name) { return orvik::ipc::ownerOf(QString::fromLatin1(name)).has_value(); }
    bool reported(const QString& softphone, int status) const {
        for (const auto& call : deviceService.calls())
            if (call.arguments.size() == 2 && call.arguments[0].toString() == softphone &&
                call.arguments[1].toInt() == status)
                return true;
        return false;
    }

    orvik::testing::SharedTableEnvironment table;  // the bridges' device locks, apart from other tests'
    orvik::testing::BriaDesktop desktop;
    SimulatedDeviceService deviceService;
};

}  // namespace

TEST_F(AvayaBridges, EquinoxBridgeTakesACallFromRingToHangUpAndShowsACallFromTheSoftphone) {
    SimulatedEquinox equinox;
    equinox.playbackDevice = equinox.recordingDevice = "Orvik Solenne 20";
    ASSERT_TRUE(equinox.listen());
    Bridge bridge(ORVIK_EQUINOX_BRIDGE);
    ASSERT_TRUE(waitFor([&] { return equinox.requestKinds().contains("call.ActiveAudioDeviceRequest"); }, kProgramWait))
        << bridge.said().toStdString();
    EXPECT_EQ(equinox.requestKinds().first(), "RegisterRequest");
    ASSERT_TRUE(waitFor([&] { return reported("Avaya Equinox", 9); }, kProgramWait))
        << "the softphone uses our headset";

    equinox.push(SimulatedEquinox::updatedEvent(4, "alerting", "Ada Lovelace"));
    ASSERT_TRUE(bridge.says("ringing: the user takes the call")) << bridge.said().toStdString();
    EXPECT_TRUE(bridge.says("caller id: Ada Lovelace")) << bridge.said().toStdString();
    ASSERT_TRUE(waitFor([&] { return equinox.requestKinds().contains("call.AcceptRequest"); }, kProgramWait))
        << bridge.said().toStdString();
    EXPECT_TRUE(equinox.requests.filter("AcceptRequest").first().contains(R"("callId": "4")"));
    equinox.push(SimulatedEquinox::updatedEvent(4, "established", "Ada Lovelace"));
    ASSERT_TRUE(bridge.says("connected: the user hangs up")) << bridge.said().toStdString();
    ASSERT_TRUE(waitFor([&] { return equinox.requestKinds().contains("call.TerminateRequest"); }, kProgramWait))
        << bridge.said().toStdString();
    equinox.push(SimulatedEquinox::updatedEvent(4, "ended"));
    ASSERT_TRUE(bridge.says("call over: outputs off")) << bridge.said().toStdString();

    // A call placed in the softphone lights the headset's hook, and its end puts it out.
    bridge.mark();
    equinox.push(SimulatedEquinox::updatedEvent(9, "initiating", {}, "+4930123"));
    EXPECT_TRUE(bridge.says("hook light on")) << bridge.said().toStdString();
    equinox.push(SimulatedEquinox::updatedEvent(9, "ended"));
    EXPECT_TRUE(bridge.says("hook light off")) << bridge.said().toStdString();
}

TEST_F(AvayaBridges, OneXBridgeTakesACallFromRingToHangUpAndShowsACallFromTheSoftphone) {
    SimulatedOneX onex;
    ASSERT_TRUE(onex.start());
    const QVariantMap device{{"device", "AppleUSBAudioEngine:Orvik:Orvik Solenne 20:1410000:2"}};
    onex.control("setAudioDevices:", {QVariant(QVariantList{device, device})});
    Bridge bridge(ORVIK_ONEX_BRIDGE);
    ASSERT_TRUE(waitFor([&] { return onex.record().contains("registerConnection"); }, kProgramWait))
        << bridge.said().toStdString();
    ASSERT_TRUE(waitFor([&] { return reported("Avaya one-X\u00ae Communicator", 9); }, kProgramWait))
        << "the softphone uses our headset";
    // The name is taken once the link is set up.
    ASSERT_TRUE(waitFor([] { return owned("AvayaAgentServer"); }, kProgramWait)) << bridge.said().toStdString();

    onex.post("kASCIncomingCallSession", {{"callIdKey", 4}, {"callerIdKey", "Ada Lovelace"}});
    ASSERT_TRUE(bridge.says("ringing: the user takes the call")) << bridge.said().toStdString();
    EXPECT_TRUE(bridge.says("caller id: Ada Lovelace")) << bridge.said().toStdString();
    ASSERT_TRUE(waitFor([&] { return onex.record().contains("answerCallWithAudio: 4"); }, kProgramWait))
        << bridge.said().toStdString();
    onex.post("kASCEstablishedCallSession", {{"callIdKey", 4}});
    ASSERT_TRUE(bridge.says("connected: the user hangs up")) << bridge.said().toStdString();
    ASSERT_TRUE(waitFor([&] { return onex.record().contains("endCallWithId: 4"); }, kProgramWait))
        << bridge.said().toStdString();
    onex.post("kASCCallEnded", {{"callIdKey", 4}});
    ASSERT_TRUE(bridge.says("call over: outputs off")) << bridge.said().toStdString();

    bridge.mark();
    onex.post("kASCOutgoingCallSession", {{"callIdKey", 9}, {"callerIdKey", "+4930123"}});
    EXPECT_TRUE(bridge.says("hook light on")) << bridge.said().toStdString();
    onex.post("kASCCallEnded", {{"callIdKey", 9}});
    EXPECT_TRUE(bridge.says("hook light off")) << bridge.said().toStdString();
}

// The softphone announces a call while the bridge still waits for DeviceHub to take its "ready" report,
// just before it chooses the headset: the call rings all the same.
TEST_F(AvayaBridges, OneXBridgeRingsForACallAnnouncedWhileItReportsTheHeadsetReady) {
    SimulatedOneX onex;
    ASSERT_TRUE(onex.start());
    const QVariantMap device{{"device", "AppleUSBAudioEngine:Orvik:Orvik Solenne 20:1410000:2"}};
    onex.control("setAudioDevices:", {QVariant(QVariantList{device, device})});
    bool announced = false;
    deviceService.beforeEachAnswer([&](const SimulatedDeviceService::Call& call) {
        if (!announced && call.arguments.size() == 2 && call.arguments[1].toInt() == 9) {
            announced = true;
            onex.post("kASCIncomingCallSession", {{"callIdKey", 4}, {"callerIdKey", "Ada Lovelace"}});
        }
    });
    Bridge bridge(ORVIK_ONEX_BRIDGE);
    ASSERT_TRUE(waitFor([&] { return announced; }, kProgramWait)) << bridge.said().toStdString();
    ASSERT_TRUE(bridge.says("ringing: the user takes the call")) << bridge.said().toStdString();
    EXPECT_TRUE(waitFor([&] { return onex.record().contains("answerCallWithAudio: 4"); }, kProgramWait))
        << bridge.said().toStdString();
}

TEST_F(AvayaBridges, TheSecondBridgeTakesTheAvaya3NameOnlyWhenItIsEquinoxBridge) {
    {
        Bridge equinox(ORVIK_EQUINOX_BRIDGE, false);
        ASSERT_TRUE(waitFor([] { return owned("AvayaAgentServer"); }, kProgramWait)) << equinox.said().toStdString();
        Bridge onex(ORVIK_ONEX_BRIDGE, false);
        EXPECT_TRUE(onex.says("Could not register")) << onex.said().toStdString();
        EXPECT_FALSE(owned("Avaya3AgentServer"));
        EXPECT_EQ(onex.process.state(), QProcess::Running) << "it runs on";
    }
    ASSERT_TRUE(waitFor([] { return !owned("AvayaAgentServer"); }, kProgramWait));
    Bridge onex(ORVIK_ONEX_BRIDGE, false);
    ASSERT_TRUE(waitFor([] { return owned("AvayaAgentServer"); }, kProgramWait)) << onex.said().toStdString();
    Bridge equinox(ORVIK_EQUINOX_BRIDGE, false);
    ASSERT_TRUE(waitFor([] { return owned("Avaya3AgentServer"); }, kProgramWait)) << equinox.said().toStdString();
    // Meeting OneXBridge on the first name is the designed hand-over: nothing to warn of.
    EXPECT_FALSE(equinox.said().contains("cannot register")) << equinox.said().toStdString();
    // The device service reaches it there.
    const auto reply =
        orvik::ipc::Peer("Avaya3AgentServer", QXServiceProtocols::kDriverDelegate).call("getSoftphoneInfo", {}, 5s);
    EXPECT_TRUE(reply.answered);
}
