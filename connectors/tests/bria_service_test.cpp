// The Bria service against the simulated Bria: where it connects, what it asks for and what it passes on.

#include "QXBriaMsgWords.h"
#include "QXBriaService.h"

#include "connectors/tests/support/bria_desktop.h"
#include "connectors/tests/support/simulated_bria.h"
#include "platform/tests/support/local_servers.h"
#include "platform/tests/support/private_bus.h"

#include <gtest/gtest.h>

namespace {

using orvik::testing::SimulatedBria;
using orvik::testing::waitUntil;

// Drives a real QXBriaService against a simulated Bria over a WebSocket and keeps every delegate
// callback in this recorder. A request goes out, the reply comes back later through the event
// loop, and one of these counters or lists grows, so the tests first wait on a size and then check
// the contents. Entries are appended and not overwritten, which lets a test notice a missing or
// repeated report as well as a wrong one.
struct BriaServiceRecorder : QXBriaServiceDelegate {
    int established = 0;
    int closed = 0;
    QList<bool> phoneReady;
    QList<QList<CallInfo>> callLists;
    // An entry may be nullopt, so a non-empty list alone does not prove that a map arrived.
    QList<std::optional<QMap<QString, QString>>> information;
    QList<bool> audioMuted;
    QStringList errors;  // "<code> <text>"

    void onConnectionEstablished() override { ++established; }
    void onConnectionClosed() override { ++closed; }
    void onPhoneStatusChange(bool ready) override { phoneReady << ready; }
    void onCallStatusChange(const QList<CallInfo>& calls) override { callLists << calls; }
    void onSystemInformation(const std::optional<QMap<QString, QString>>& map) override { information << map; }
    void OnAudioStatusChange(bool muted) override { audioMuted << muted; }
    // The third argument is not recorded. Empty text still leaves the separating space, so code
    // 404 without text is kept as "404 ".
    void onErrorReceived(int code, const QString& text, const QString&) override {
        errors << QStringLiteral("%1 %2").arg(code).arg(text);
    }
};

class BriaServiceTest : public ::testing::Test {
protected:
    void SetUp() override { orvik::testing::ensureApplication(); }

    // The link goes into the preferences before initWebSocket(), since the service takes its
    // address from there. Both ends are waited for because each learns of the connection at its
    // own moment. It can be called again after a close, and the same service then reconnects.
    void connect(SimulatedBria& bria) {
        desktop.setPreferences({{"BriaWebLink", bria.url().toString().toStdString()}});
        ASSERT_TRUE(service.initWebSocket());
        ASSERT_TRUE(waitUntil([&] { return service.isConnected() && bria.isConnected(); }));
    }

    orvik::testing::BriaDesktop desktop;
    BriaServiceRecorder recorder;
    // Declared last, so that it is destroyed first: the service holds a pointer to the recorder,
    // which has to outlive it.
    QXBriaService service{&recorder};
};

// Below 4.3 the fixed local address wins even over a link that is set; from 4.3 on, or with no
// Bria 4 installed, the link decides. The 4.10 row guards the comparison of versions: as text
// "4.10" sorts before "4.3", but as numbers 10 is above 3, so the link has to be used.
TEST_F(BriaServiceTest, AddressByVersionAndPreference) {
    const std::string bria4 = "com.CounterPath_Corporation.Bria-4";
    struct Row {
        const char* what;
        const char* installedVersion;  // Bria 4's; null: not installed
        const char* webLink;           // null: not set
        std::optional<QUrl> url;
    };
    const Row rows[] = {
        {"Bria 4.2", "4.2", "ws://127.0.0.1:1234/x", QUrl("ws://127.0.0.1:9002/counterpath/socketapi/v1/")},
        {"Bria 4.2.9", "4.2.9", nullptr, QUrl("ws://127.0.0.1:9002/counterpath/socketapi/v1/")},
        {"Bria 4.3.0", "4.3.0", "ws://127.0.0.1:1234/x", QUrl("ws://127.0.0.1:1234/x")},
        {"Bria 4.10", "4.10", "wss://localhost:9/", QUrl("wss://localhost:9/")},
        {"no version, link set", nullptr, "ws://127.0.0.1:1234/x", QUrl("ws://127.0.0.1:1234/x")},
        {"no version, no link", nullptr, nullptr, std::nullopt},
        {"no version, empty link", nullptr, "", std::nullopt},
    };
    for (const Row& row : rows) {
        if (row.installedVersion) {
            desktop.install(bria4, "Bria 4", row.installedVersion);
        } else {
            // The desktop keeps its state from row to row, so the version installed by the row
            // before has to be removed here.
            desktop.uninstall(bria4);
        }
        // Built afresh for each row, so that a row without a link does not inherit the one before
        // it.
        orvik::plist::Dictionary preferences;
        if (row.webLink)
            preferences["BriaWebLink"] = row.webLink;
        desktop.setPreferences(preferences);
        EXPECT_EQ(QXBriaService::briaWebSocketUrl(), row.url) << row.what;
    }
    // Nothing to connect to: nothing is started.
    EXPECT_FALSE(service.initWebSocket());
    // These last two checks rest on the final row, which leaves no version and an empty link. A
    // row added at the end must also yield no address.
    EXPECT_EQ(service.briaSocket().state(), QXBriaWebSocket::closed);
}

TEST_F(BriaServiceTest, StatusChangeAsksForTheStatusAndItsReplyIsPassedOn) {
    SimulatedBria bria;
    connect(bria);
    EXPECT_EQ(recorder.established, 1);

    const QString id = bria.ringIncoming(QStringLiteral("1"), QStringLiteral("Front Desk"));
    ASSERT_TRUE(waitUntil([&] { return recorder.callLists.size() == 1; }));
    // One change leads to exactly one status request. The event itself does not fill the list; the
    // reply to this request does.
    EXPECT_EQ(bria.requestResources(), QStringList{QStringLiteral("status")});
    EXPECT_TRUE(bria.requests().first().contains(QStringLiteral("<type>call</type>")));
    ASSERT_EQ(recorder.callLists.first().size(), 1);
    const CallInfo call = recorder.callLists.first().first();
    EXPECT_EQ(call.callId, id);
    ASSERT_TRUE(call.participantInfo);
    EXPECT_EQ(call.participantInfo->number, QStringLiteral("1"));
    EXPECT_EQ(call.participantInfo->callState, QXBriaCallRinging);

    service.requestPhoneStatus();
    service.requestSystemInformation();
    service.requestSetMicrophoneMute(true);  // the audio event that follows asks for the audio status
    // Waits for all three answers together, so the test does not depend on the order in which they
    // arrive.
    ASSERT_TRUE(waitUntil([&] {
        return !recorder.phoneReady.isEmpty() && !recorder.information.isEmpty() && !recorder.audioMuted.isEmpty();
    }));
    EXPECT_EQ(recorder.phoneReady, QList<bool>{true});
    EXPECT_EQ(recorder.information.first()->value(QStringLiteral("systemProductName")), QStringLiteral("Bria 5"));
    EXPECT_EQ(recorder.audioMuted, QList<bool>{true});
}

// Every action is judged by the call list that follows it, so the expected size goes up by one
// each time, from 1 for the ringing call to 6 for the placed one. An action that produced two
// lists would upset the waits after it.
TEST_F(BriaServiceTest, CallRequestsReachBriaByTheirIds) {
    SimulatedBria bria;
    connect(bria);
    const QString id = bria.ringIncoming(QStringLiteral("1"));
    ASSERT_TRUE(waitUntil([&] { return recorder.callLists.size() == 1; }));

    service.requestAnswerCall(id);
    ASSERT_TRUE(waitUntil([&] { return recorder.callLists.size() == 2; }));
    EXPECT_EQ(recorder.callLists.last().first().participantInfo->callState, QXBriaCallConnected);
    service.requestPutCallOnHold(id);
    ASSERT_TRUE(waitUntil([&] { return recorder.callLists.size() == 3; }));
    EXPECT_EQ(recorder.callLists.last().first().holdState, QXBriaHoldLocal);
    service.requestResumeCall(id);
    ASSERT_TRUE(waitUntil([&] { return recorder.callLists.size() == 4; }));
    EXPECT_EQ(recorder.callLists.last().first().holdState, QXBriaHoldOff);
    service.requestEndCall(id);
    ASSERT_TRUE(waitUntil([&] { return recorder.callLists.size() == 5; }));
    // The end of the only call is passed on as an empty list, not left out.
    EXPECT_TRUE(recorder.callLists.last().isEmpty());
    service.requestPlaceCall(QStringLiteral("555"), 0);
    ASSERT_TRUE(waitUntil([&] { return recorder.callLists.size() == 6; }));
    // The test has no id for a call it placed itself, so it recognises it by its number.
    EXPECT_EQ(recorder.callLists.last().first().participantInfo->number, QStringLiteral("555"));
    EXPECT_EQ(recorder.callLists.last().first().participantInfo->callState, QXBriaCallConnecting);
    EXPECT_TRUE(recorder.errors.isEmpty());
}

TEST_F(BriaServiceTest, ErrorRepliesAndUnreadableRepliesArePassedOnOrDropped) {
    SimulatedBria bria;
    connect(bria);
    bria.setFault(SimulatedBria::Fault::shortStatusLines);
    service.requestPhoneStatus();
    service.requestPhoneStatus();
    ASSERT_TRUE(waitUntil([&] { return recorder.errors.size() == 2; }));
    // Both short replies still reach the delegate as errors with empty text, in order: the first
    // keeps its code, the second arrives with code 0.
    EXPECT_EQ(recorder.errors, (QStringList{QStringLiteral("404 "), QStringLiteral("0 ")}));

    bria.setFault(SimulatedBria::Fault::errorReplies);
    bria.setErrorStatus(503, QStringLiteral("Service Unavailable"));
    service.requestCallStatus();
    ASSERT_TRUE(waitUntil([&] { return recorder.errors.size() == 3; }));
    EXPECT_EQ(recorder.errors.last(), QStringLiteral("503 Service Unavailable"));

    bria.setFault(SimulatedBria::Fault::badXml);
    service.requestPhoneStatus();
    // Two phone status requests, one call status request and this one make four. A dropped reply
    // causes no callback to wait for, so the test waits for the request to arrive and then lets
    // the events settle before checking that nothing was reported.
    ASSERT_TRUE(waitUntil([&] { return bria.requests().size() == 4; }));
    orvik::testing::settle();
    EXPECT_TRUE(recorder.phoneReady.isEmpty());
    EXPECT_TRUE(service.isConnected());
}

TEST_F(BriaServiceTest, ClosedOrFailedConnectionIsReportedAsClosed) {
    SimulatedBria bria;
    connect(bria);
    bria.drop();
    ASSERT_TRUE(waitUntil([&] { return recorder.closed == 1; }));
    EXPECT_FALSE(service.isConnected());

    // The same service and recorder go on, so the counts continue: established becomes 2 here, and
    // the next close is the second.
    connect(bria);
    bria.setFault(SimulatedBria::Fault::dropOnRequest);
    service.requestPhoneStatus();
    ASSERT_TRUE(waitUntil([&] { return recorder.closed == 2; }));

    // A refused connection is a failure of the socket, and counts as a close too.
    const quint16 port = bria.serverPort();
    bria.close();
    desktop.setPreferences({{"BriaWebLink", QStringLiteral("ws://127.0.0.1:%1/").arg(port).toStdString()}});
    // True only means that an attempt was started; the refusal comes later, as the third close,
    // and established stays at 2.
    ASSERT_TRUE(service.initWebSocket());
    ASSERT_TRUE(waitUntil([&] { return recorder.closed == 3; }));
    EXPECT_EQ(recorder.established, 2);
    service.requestPhoneStatus();  // lost, and nothing breaks
}

}  // namespace
