// The Sametime link against the simulated plug-in, the device service's stand-in on a private bus, the
// caller-id call manager and a virtual headset: request bytes, events, status reports, and a call from
// login to a lost plug-in.

#include "QXCallerIdCallManager.h"
#include "QXSameTimeInterface.h"
#include "QXTrace.h"
#include "connectors/tests/support/simulated_sametime.h"

#include "connector_core/tests/connector_test_support.h"
#include "connector_core/tests/simulated_device_service.h"
#include "connectors/tests/support/caller_id_link_bus.h"
#include "platform/tests/support/local_servers.h"
#include "platform/tests/support/private_bus.h"
#include "platform/tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

namespace {

ORVIK_USE_PRIVATE_BUS();

using callerid::QXSoftPhoneCallManager;
using orvik::testing::waitUntil;
using namespace std::chrono_literals;

class SametimeLink : public connectortest::CallerIdLinkBus<QXSameTimeInterface> {
public:
    void SetUp() override {
        HeadsetBus::SetUp();  // makes the application the plug-in's server needs
        plugin.emplace();
        bundle.emplace(plugin->port());
        startManager(callerid::Variant::sametime);
    }
    void releaseSoftphone() override { plugin.reset(); }

    void startLink() { link = std::make_unique<QXSameTimeInterface>(orvik::Bundle(bundle->folder())); }
    // Sametime runs and the link is connected to the plug-in, which has read the presence query.
    void startConnected() {
        desktop.run();
        startLink();
        elapse(0ms);
        ASSERT_TRUE(waitUntil([&] { return plugin->isConnected() && link->socketConnection()->isConnected(); }));
        ASSERT_TRUE(waitUntil([&] { return plugin->requests().size() == 1; }));
    }
    // Sends the lines, then a presence word as a marker, and waits until the link has handled it: lines
    // are handled in order, so everything before the marker has been handled too.
    void handle(const QStringList& lines) {
        static int counter = 0;
        const QString marker = QStringLiteral("marker%1").arg(++counter);
        plugin->send(lines + QStringList{"StatusEvent " + marker});
        ASSERT_TRUE(waitUntil([&] { return manager->presence() == marker; })) << lines.join('|').toStdString();
    }
    QList<int> statusesSent() const {
        QList<int> statuses;
        for (const auto& call : deviceService.calls()) {
            if (call.member == QLatin1String("updateSoftphoneInfo_softphoneStatus")) {
                EXPECT_EQ(call.arguments.value(0).toString(), QStringLiteral("IBM Sametime"));
                statuses << call.arguments.value(1).toInt();
            }
        }
        return statuses;
    }

    std::optional<orvik::testing::SimulatedSametimePlugin> plugin;
    std::optional<orvik::testing::SametimeBundle> bundle;
    orvik::testing::SametimeDesktop desktop;
};

TEST_F(SametimeLink, RequestsAreTheExactLines) {
    startConnected();
    EXPECT_EQ(manager->softphoneLink(), link.get());
    const struct {
        std::function<void(QXSameTimeInterface&)> request;
        QByteArray line;
    } rows[] = {
        {[](auto& l) { l.acceptIncomingCall("17"); }, "AcceptCallRequest 17 \r\n"},
        {[](auto& l) { l.rejectIncomingCall("17"); }, "RejectCallRequest 17 \r\n"},
        {[](auto& l) { l.endActiveCall("17"); }, "EndCallRequest 17 \r\n"},
        {[](auto& l) { l.setActiveCallOnHold("17"); }, "HoldCallRequest 17 \r\n"},
        {[](auto& l) { l.resumeHeldCall("17"); }, "UnHoldCallRequest 17 \r\n"},
        {[](auto& l) { l.dial("5551234"); }, "RedialRequest 5551234 \r\n"},
        {[](auto& l) { l.redial("5551234"); }, "RedialRequest 5551234 \r\n"},
        {[](auto& l) { l.setMicrophoneMute(true); }, "MuteCallRequest 0 \r\n"},
        {[](auto& l) { l.setMicrophoneMute(false); }, "UnMuteCallRequest 0 \r\n"},
        {[](auto& l) { l.updateSamtimePresence("busy"); }, "SetStatusRequest busy\r\n"},
        {[](auto& l) { l.updatePresence("active"); }, "SetStatusRequest active\r\n"},
        {[](auto& l) { l.getSamtimePresence(); }, "GetStatusRequest 0\r\n"},
        {[](auto& l) { l.acceptIncomingCall("17\nEndCallRequest 18"); }, {}},  // refused: would be two lines
    };
    QList<QByteArray> expected{"GetStatusRequest 0\r\n"};  // asked when the link was handed to the manager
    for (const auto& row : rows) {
        row.request(*link);
        if (!row.line.isEmpty())
            expected << row.line;
    }
    ASSERT_TRUE(waitUntil([&] { return plugin->requests().size() >= expected.size(); }));
    orvik::testing::settle(100ms);
    EXPECT_EQ(plugin->requests(), expected);
}

TEST_F(SametimeLink, EventsReachTheCallManager) {
    selectHeadset();
    startConnected();
    const struct {
        const char* what;
        QStringList lines;
        QStringList calls;
        std::optional<QString> user;
        bool muted = false;
    } rows[] = {
        {"before login a connected event is ignored",
         {"IncomingCallEvent 16 bob", "ConnectedCallEvent 16 alice"},
         {"16:1"},
         std::nullopt},
        {"login names the user", {"EndCallEvent 16", "LoginEvent 0 alice"}, {}, "alice"},
        {"incoming", {"IncomingCallEvent 17 CN=Front Desk,OU=Sales"}, {"17:1"}, "alice"},
        {"another participant is ignored", {"ConnectedCallEvent 17 bob"}, {"17:1"}, "alice"},
        {"connected", {"ConnectedCallEvent 17 alice"}, {"17:2"}, "alice"},
        {"an empty call id is ignored", {"HoldCallEvent  alice", "EndCallEvent "}, {"17:2"}, "alice"},
        {"held and resumed", {"HoldCallEvent 17 alice", "UnHoldCallEvent 17 alice"}, {"17:2"}, "alice"},
        {"participant tokens joined", {"MuteCallEvent 17 al ice"}, {"17:2"}, "alice", true},
        {"unmuted", {"UnMuteCallEvent 17 alice"}, {"17:2"}, "alice", false},
        {"ended", {"EndCallEvent 17"}, {}, "alice"},
        {"outgoing", {"OutgoingCallEvent 18 bob"}, {"18:0"}, "alice"},
        {"an unknown word is ignored", {"TransferCallEvent 18 alice"}, {"18:0"}, "alice"},
        {"logout forgets the user and the calls", {"LogoutEvent"}, {}, std::nullopt},
    };
    for (const auto& row : rows) {
        handle(row.lines);
        EXPECT_EQ(calls(), row.calls) << row.what;
        EXPECT_EQ(link->currentUser(), row.user) << row.what;
        EXPECT_EQ(manager->isMuted(), row.muted) << row.what;
    }
    EXPECT_TRUE(spy->written.contains("callerId FrontDesk"));
    EXPECT_EQ(manager->softphoneLink(), nullptr);  // logged off
}

TEST_F(SametimeLink, ReceivedBytesAreFramedAcrossReads) {
    selectHeadset();
    startConnected();
    handle({"LoginEvent 0 alice"});

    // Two events in one write, in arrival order: the call rings, then it is gone.
    handle({"IncomingCallEvent 17 bob", "EndCallEvent 17"});
    EXPECT_EQ(calls(), QStringList{});

    // A line over three writes, then a bad line among good ones, all with CR LF.
    plugin->sendRaw("IncomingCall");
    plugin->sendRaw("Event 18 bo");
    orvik::testing::settle(50ms);
    EXPECT_EQ(calls(), QStringList{});
    plugin->sendRaw("b\r\nConnectedCallEvent 18 \xC3(\r\nConnectedCallEvent 18 alice\r\n");
    handle({});
    EXPECT_EQ(calls(), QStringList{"18:2"});

    // CR LF endings: the presence word arrives without the CR.
    plugin->setLineEnding("\r\n");
    plugin->send({"StatusEvent busy"});
    ASSERT_TRUE(waitUntil([&] { return manager->presence().startsWith("busy"); }));
    EXPECT_EQ(manager->presence(), QStringLiteral("busy"));
}

TEST_F(SametimeLink, TheTraceEscapesWhatThePluginSent) {
    orvik::testing::TempDir dir;
    const std::filesystem::path file = dir / "trace.log";
    QXTrace::setTraceFilePath(QString::fromStdString(file.string()));
    QXTrace::setLogSeverity(6);
    QXTrace::setTraceOn(true);
    startConnected();
    // A NUL inside a name, and a line made to look like an entry of the trace.
    static constexpr char kSent[] = "IncomingCallEvent 19 bo\0b\n2001-01-01 00:00:00  Sametime CRITICAL forged\n";
    plugin->sendRaw(QByteArray(kSent, sizeof kSent - 1));
    handle({});
    QXTrace::setTraceOn(false);
    QXTrace::setTraceFilePath(QString());

    std::ifstream in(file, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(text.find('\0'), std::string::npos);
    EXPECT_EQ(text.find("\n2001-01-01"), std::string::npos);
    EXPECT_NE(
        text.find("DtaFrom IBMST:IncomingCallEvent 19 bo\\x00b\\n2001-01-01 00:00:00  Sametime CRITICAL forged\\n"),
        std::string::npos)
        << text;
}

TEST_F(SametimeLink, StatusReports) {
    startLink();  // Sametime installed, not running: 7 at once
    elapse(0ms);  // the first connect attempt finds it not running: the next one at 15 s
    ASSERT_TRUE(waitUntil([&] { return statusesSent() == QList<int>{7}; }));
    EXPECT_EQ(link->getSoftphoneStatus(), QXStatusSoftphone("IBM Sametime", 7));

    desktop.run();
    elapse(10s);  // status timer: running
    ASSERT_TRUE(waitUntil([&] { return statusesSent() == QList<int>{7, 8}; }));
    EXPECT_FALSE(plugin->isConnected());
    elapse(5s);  // connect attempt: the plug-in is there, nobody logged in yet
    ASSERT_TRUE(waitUntil([&] { return statusesSent() == QList<int>{7, 8, 10}; }));
    handle({"LoginEvent 0 alice"});
    handle({"LogoutEvent"});
    handle({"LoginEvent 0 alice"});
    ASSERT_TRUE(waitUntil([&] { return statusesSent() == QList<int>{7, 8, 10, 9, 10, 9}; }));
    elapse(10s);  // nothing new while all is well
    orvik::testing::settle(50ms);
    EXPECT_EQ(statusesSent().size(), 6);

    // The plug-in goes while the user is logged in: not ready any more.
    plugin->close();
    ASSERT_TRUE(waitUntil([&] { return statusesSent().size() == 7; }));
    EXPECT_EQ(statusesSent().last(), 3);
    EXPECT_EQ(manager->softphoneLink(), nullptr);

    // Sametime quits: 7.
    desktop.stop();
    elapse(10s);
    ASSERT_TRUE(waitUntil([&] { return statusesSent().size() == 8; }));
    EXPECT_EQ(statusesSent().last(), 7);
}

TEST_F(SametimeLink, ACallFromLoginToALostPlugin) {
    selectHeadset();
    startConnected();
    plugin->send({"LoginEvent 0 alice"});
    ASSERT_TRUE(waitUntil([&] { return statusesSent().contains(9); }));

    plugin->send({"IncomingCallEvent 17 CN=Front Desk,OU=Sales"});
    ASSERT_TRUE(waitUntil([&] { return calls() == QStringList{"17:1"}; }));
    settle();
    EXPECT_TRUE(connectortest::Outputs::of(*headset).ringer);
    EXPECT_TRUE(spy->written.contains("callerId FrontDesk"));

    manager->fromHeadsetHookSwitch(true);  // the headset provider's hook-off
    ASSERT_TRUE(waitUntil([&] { return plugin->requests().contains("AcceptCallRequest 17 \r\n"); }));

    plugin->send({"ConnectedCallEvent 17 alice"});
    ASSERT_TRUE(waitUntil([&] { return calls() == QStringList{"17:2"}; }));
    settle();
    EXPECT_TRUE(connectortest::Outputs::of(*headset).hook);
    EXPECT_FALSE(connectortest::Outputs::of(*headset).ringer);

    plugin->close();
    ASSERT_TRUE(waitUntil([&] { return manager->softphoneLink() == nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return statusesSent().last() == 3; }));
    settle();
    EXPECT_EQ(calls(), QStringList{});
    EXPECT_FALSE(connectortest::Outputs::of(*headset).hook);
}

}  // namespace
