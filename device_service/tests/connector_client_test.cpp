// Picking a connector: commands go to the first registered name, the DFU information and the panic
// trace come from the first useful answer, a panic-trace reset reaches every connector. The user
// interfaces' calls go through DeviceHub's service on the bus.

#include "hub_fixture.h"

#include "QXServiceProtocols.h"

#include "platform/ipc/peer.h"

#include <QCoreApplication>

// Starts a real DeviceHub on a private bus beside scripted connectors and checks which of them
// were asked and whose answer came back. Questions reach the hub in two ways: directly through
// hub.statusDo() with a callback, or as bus calls through askHub and Peer. Connectors register
// before hub.start(), and their recorded calls show who was asked. Since the hub also calls
// connectors as it starts, tests that need a quiet hub first wait until no call is in flight, and
// clear the records where old calls would count.
ORVIK_USE_PRIVATE_BUS();

namespace {

constexpr qint64 kLocation = 0x14100000;

// The arguments are converted to the kinds the protocol declares for the selector; if they cannot
// be, they go out as given. The selector must be one the application delegate declares, because
// the result of find() is dereferenced unchecked. The 10 s limit is well above the 1500 ms
// time-out the hub gets from quick(), so a silent connector shows up as the hub's own error.
orvik::ipc::Reply askHub(const char* selector, const QVariantList& arguments) {
    const auto& protocol = QXServiceProtocols::applicationDelegate();
    const auto conformed = QXServiceProtocols::conformArguments(*protocol.find(selector), arguments);
    return orvik::ipc::Peer("OrvikDeviceService", protocol.name).call(selector, conformed.value_or(arguments), 10s);
}

}  // namespace

class ConnectorClientTest : public HubTest {};

TEST_F(ConnectorClientTest, EachRulePicksItsConnector) {
    // knows and knowsNot both register and answer commands, but only knows holds DFU information.
    // silent and exits run in processes of their own, so what they receive is not recorded here.
    // none is not on the bus at all.
    enum Peer { none, knows, knowsNot, silent, exits, wrongKinds };
    const struct {
        const char* name;
        Peer sametime, skype, bria;
        QString dfuFrom;                     // whose URL the DFU answer carries; empty: none
        QString commandTo;                   // who got the pairing command; empty: nobody
        // std::nullopt expects a failed call, while QVariant() expects a successful answer with no
        // value in it, as in the row without connectors.
        std::optional<QVariant> searchList;  // what the user interface gets back; none: an error reply (no answer)
    } cases[] = {
        {"Skype and Bria", none, knows, knows, "skype", "SkypeAgentServer", QVariantList{QVariantMap{{"HS", "skype"}}}},
        {"Sametime not knowing, Skype knowing", knowsNot, knows, none, "skype", "SametimeAgentServer",
         QVariantList{QVariantMap{{"HS", "sametime"}}}},
        {"Sametime silent", silent, knows, none, "skype", "", std::nullopt},
        // It exits in the first call (the DFU question); then it is no longer registered.
        {"Sametime exits mid-call", exits, knows, none, "skype", "SkypeAgentServer",
         QVariantList{QVariantMap{{"HS", "skype"}}}},
        {"Sametime answers wrong kinds", wrongKinds, knows, none, "skype", "SametimeAgentServer", std::nullopt},
        {"no connector", none, none, none, "", "", QVariant()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<ScriptedConnector>> connectors;
        // The tag marks everything a connector hands out, so an answer can be traced to its
        // sender. Peers in other processes never enter `connectors`.
        const auto bring = [&](Peer peer, const char* name, const char* tag) {
            if (peer == none)
                return;
            if (peer == silent || peer == exits) {
                startMisbehavingPeer(name, peer == silent ? "silent" : "exit");
                return;
            }
            auto connector = std::make_unique<ScriptedConnector>(name);
            // A wrongKinds connector gets no entry here either, so its row expects the DFU answer
            // from Skype.
            if (peer == knows)
                connector->dfuInfo["QX0A10"] = QVariantList{QString("https://%1/fw.xml").arg(tag)};
            connector->searchList = QVariantList{QVariantMap{{"HS", tag}}};
            connector->wrongKinds = peer == wrongKinds;
            ASSERT_TRUE(connector->registerName());
            connectors.push_back(std::move(connector));
        };
        bring(c.sametime, "SametimeAgentServer", "sametime");
        bring(c.skype, "SkypeAgentServer", "skype");
        bring(c.bria, "BriaAgentServer", "bria");
        DeviceHub hub(quick());
        ASSERT_TRUE(hub.start());
        // Drops what the hub's start-up made the connectors record.
        for (auto& connector : connectors)
            connector->calls.clear();

        // Unset until the callback runs, which keeps "no answer yet" apart from an empty list.
        std::optional<QVariantList> dfu;
        int dfuAnswers = 0;
        // Must come before the command below: in the row where Sametime exits, this question is
        // what takes it off the bus.
        hub.statusDo()->getDeviceDFUInfoForProdId("QX0A10", kLocation, [&](const QVariantList& info) {
            dfu = info;
            ++dfuAnswers;
        });
        ASSERT_TRUE(orvik::testing::waitUntil([&] { return dfu.has_value(); }, 30s));
        EXPECT_EQ(dfu->isEmpty() ? QString() : (*dfu)[0].toString().section('/', 2, 2), c.dfuFrom);

        // Unlike the DFU question, a command does not move on to the next connector. With Sametime
        // silent, the DFU answer still comes from Skype, but the command stays with Sametime and
        // fails.
        const auto reply = askHub("getSearchList:locationId:", {"QX0A10", kLocation});
        ASSERT_EQ(reply.answered, c.searchList.has_value()) << reply.error.toStdString();
        if (c.searchList)
            EXPECT_EQ(reply.value, *c.searchList);
        else
            EXPECT_EQ(reply.kind, orvik::ipc::ReplyKind::failed);
        // Only connectors in this process are counted, which is why the silent row expects nobody
        // although Sametime holds the name. The wrongKinds row expects Sametime: it received the
        // command, and only its answer was refused.
        QStringList commanded;
        for (auto& connector : connectors)
            for (const RecordedCall& call : connector->calls)
                if (call.selector == "getSearchList:locationId:")
                    commanded.push_back(call.peer);
        // Comparing whole lists also catches a command sent twice or to a second connector.
        EXPECT_EQ(commanded, c.commandTo.isEmpty() ? QStringList() : QStringList{c.commandTo});
        EXPECT_EQ(dfuAnswers, 1) << "the DFU walk went on past its answer";
        // The next row may need the same bus name, so this row's processes have to end now and not
        // at TearDown.
        stopMisbehavingPeers();
    }
}

TEST_F(ConnectorClientTest, AResetReachesEveryConnectorAndNoConnectorAnswersZero) {
    {
        // The inner block destroys this hub before the connectors register and the second hub
        // starts under the same service name.
        DeviceHub hub(quick());
        ASSERT_TRUE(hub.start());
        const auto pairing = askHub("getAutoPairingValue:locationId:", {"QX0D40", kLocation});
        ASSERT_TRUE(pairing.answered);
        // With nobody to ask, the user interface still gets an answer, zero, and not an error.
        EXPECT_EQ(pairing.value, QVariant::fromValue<uchar>(0));
        EXPECT_TRUE(askHub("getDBrecord:locationId:", {"QX0D40", kLocation}).answered);
    }
    ScriptedConnector sametime("SametimeAgentServer"), bria("BriaAgentServer");
    ASSERT_TRUE(sametime.registerName());
    ASSERT_TRUE(bria.registerName());
    DeviceHub hub(quick());
    ASSERT_TRUE(hub.start());
    // The selector differs on the two sides: user interfaces send resetDevFromPanicTrace,
    // connectors receive resetDeviceFromPanicTrace.
    ASSERT_TRUE(askHub("resetDevFromPanicTrace:locId:", {"QX0B20", kLocation}).answered);
    EXPECT_TRUE(sametime.selectors().contains("resetDeviceFromPanicTrace:locId:"));
    EXPECT_TRUE(bria.selectors().contains("resetDeviceFromPanicTrace:locId:"));
    // The contrast to the reset: this one stops at the first registered connector, so Bria must
    // not see it.
    ASSERT_TRUE(askHub("setQXHIDForConnectedDevices:", {255}).answered);
    EXPECT_TRUE(sametime.selectors().contains("setQXHIDForConnectedDevices:"));
    EXPECT_FALSE(bria.selectors().contains("setQXHIDForConnectedDevices:"));
}

// The reset's answer waits for every connector's reply: the last one ends it, and it comes once.
TEST_F(ConnectorClientTest, AResetIsAnsweredOnceAfterTheLastConnectorReplied) {
    ScriptedConnector sametime("SametimeAgentServer"), bria("BriaAgentServer");
    ASSERT_TRUE(sametime.registerName());
    ASSERT_TRUE(bria.registerName());
    DeviceHub hub(quick());
    ASSERT_TRUE(hub.start());
    waitForHub(hub);
    int answers = 0;
    // Copied inside the first callback, because a look at the connectors afterwards could not tell
    // whether both had been reached before the answer came.
    QStringList resetWhenAnswered;
    hub.statusDo()->resetDevFromPanicTrace("QX0B20", kLocation, [&](bool done) {
        EXPECT_TRUE(done);
        if (++answers == 1)
            resetWhenAnswered = sametime.selectors() + bria.selectors();
    });
    ASSERT_TRUE(orvik::testing::waitUntil([&] { return answers > 0; }, 30s));
    // The condition is never true, so this just runs the loop for 300 ms and gives a wrong second
    // answer time to arrive.
    orvik::testing::waitUntil([] { return false; }, 300ms);
    EXPECT_EQ(answers, 1);
    // Two connectors, one reset each.
    EXPECT_EQ(resetWhenAnswered.count("resetDeviceFromPanicTrace:locId:"), 2);
}

// The docked headset's version comes from the first registered connector, past the ones not registered;
// a name that is no connector is not asked for its devices.
TEST_F(ConnectorClientTest, TheDockedVersionAndTheDeviceListComeFromConnectorsOnly) {
    // The stranger is on the bus and has a device to offer, so only its name can keep the hub from
    // asking it.
    ScriptedConnector skype("SkypeAgentServer"), stranger("OrvikStrangerServer");
    skype.dockedVersion = QStringLiteral("2.3");
    stranger.devices = QVariantList{QVariantMap{{"ProdIdKey", "QX0A10"}}};
    ASSERT_TRUE(skype.registerName());
    ASSERT_TRUE(stranger.registerName());
    DeviceHub hub(quick());
    ASSERT_TRUE(hub.start());
    waitForHub(hub);

    std::optional<QString> version;
    hub.statusDo()->getDockedHSFwVersion("QX0D40", kLocation, [&](const QString& answer) { version = answer; });
    ASSERT_TRUE(orvik::testing::waitUntil([&] { return version.has_value(); }, 30s));
    EXPECT_EQ(*version, "2.3");

    // The outer optional says whether the callback ran, the inner one whether it brought a list.
    std::optional<std::optional<QVariantList>> devices;
    hub.statusDo()->getDeviceInfoFromDriver("OrvikStrangerServer",
                                            [&](std::optional<QVariantList> answer) { devices = answer; });
    ASSERT_TRUE(orvik::testing::waitUntil([&] { return devices.has_value(); }, 30s));
    EXPECT_FALSE(devices->has_value());
    // The records were not cleared after start(), so this covers the start-up too.
    EXPECT_TRUE(stranger.calls.empty());

    // A connector that is not on the bus gives no list, once.
    int answers = 0;
    // Without the reset the wait below would end at once on the previous answer.
    devices.reset();
    hub.statusDo()->getDeviceInfoFromDriver("BriaAgentServer", [&](std::optional<QVariantList> answer) {
        devices = answer;
        ++answers;
    });
    ASSERT_TRUE(orvik::testing::waitUntil([&] { return devices.has_value(); }, 30s));
    orvik::testing::waitUntil([] { return false; }, 300ms);
    EXPECT_FALSE(devices->has_value());
    EXPECT_EQ(answers, 1);
}

// A connector that answers an empty panic trace or empty DFU information knows none: the next one's is taken.
TEST_F(ConnectorClientTest, AnEmptyAnswerIsPassedOverForTheNextConnectors) {
    // Sametime comes before Skype in the hub's order, so its empty answers are met first.
    ScriptedConnector sametime("SametimeAgentServer"), skype("SkypeAgentServer");
    sametime.panicTrace = QVariantMap{};
    skype.panicTrace = QVariantMap{{"ProdIdKey", "QX0B20"}, {"HEADSET", "1.1"}};
    sametime.dfuInfo["QX0B20"] = QVariantList{};
    skype.dfuInfo["QX0B20"] = QVariantList{"https://skype/fw.xml"};
    ASSERT_TRUE(sametime.registerName());
    ASSERT_TRUE(skype.registerName());
    DeviceHub hub(quick());
    ASSERT_TRUE(hub.start());
    waitForHub(hub);
    std::optional<std::optional<QVariantMap>> trace;
    hub.statusDo()->getDevPanicTraceInfo("QX0B20", kLocation,
                                         [&](std::optional<QVariantMap> answer) { trace = std::move(answer); });
    ASSERT_TRUE(orvik::testing::waitUntil([&] { return trace.has_value(); }, 30s));
    ASSERT_TRUE(trace->has_value());
    EXPECT_EQ((*trace)->value("HEADSET").toString(), "1.1");
    // Shows that Sametime was asked and passed over, not skipped.
    EXPECT_TRUE(sametime.selectors().contains("getPanicTraceInfo:locationId:"));

    std::optional<QVariantList> dfu;
    hub.statusDo()->getDeviceDFUInfoForProdId("QX0B20", kLocation, [&](const QVariantList& info) { dfu = info; });
    ASSERT_TRUE(orvik::testing::waitUntil([&] { return dfu.has_value(); }, 30s));
    EXPECT_EQ(*dfu, QVariantList{"https://skype/fw.xml"});
    EXPECT_TRUE(sametime.selectors().contains("getDFUInfoForProdId:locationId:"));

    // When none knows a panic trace the answer is none, not an empty trace taken for one.
    skype.panicTrace = QVariantMap{};
    // Emptied so that the next wait sees the second callback and not the first trace.
    trace.reset();
    hub.statusDo()->getDevPanicTraceInfo("QX0B20", kLocation,
                                         [&](std::optional<QVariantMap> answer) { trace = std::move(answer); });
    ASSERT_TRUE(orvik::testing::waitUntil([&] { return trace.has_value(); }, 30s));
    EXPECT_FALSE(trace->has_value());
}

// A driver method the connectors' protocol does not have is sent to no one: its answer is none, once and
// from the main loop (queued there as the call returns, not after a wait), and nothing is left waiting.
TEST_F(ConnectorClientTest, AMethodOutsideTheProtocolIsSentToNoOne) {
    ScriptedConnector skype("SkypeAgentServer");
    ASSERT_TRUE(skype.registerName());
    DeviceHub hub(quick());
    ASSERT_TRUE(hub.start());
    waitForHub(hub);
    // waitForHub only records a failure and goes on; this stops the test, since the final count of
    // zero means something only from an idle start.
    ASSERT_TRUE(orvik::testing::waitUntil([&] { return hub.callsInFlight() == 0; }, 30s));
    skype.calls.clear();
    int answers = 0;
    // Starts with a value, so that finding none at the end proves the callback delivered none.
    std::optional<QVariant> answer = QVariant(1);
    hub.statusDo()->forwardToFirstConnector("noSuchMethod:", {1}, [&](std::optional<QVariant> given) {
        ++answers;
        answer = std::move(given);
    });
    EXPECT_EQ(answers, 0) << "answered inside the call";
    // Delivers only what is already posted, without waiting. An answer that depended on a timer or
    // a bus reply would leave the count at 0 here.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(answers, 1) << "the answer was not queued as the call returned";
    ASSERT_TRUE(orvik::testing::waitUntil([&] { return answers > 0; }, 30s));
    orvik::testing::waitUntil([] { return false; }, 300ms);
    EXPECT_EQ(answers, 1);
    EXPECT_FALSE(answer.has_value());
    EXPECT_EQ(hub.callsInFlight(), 0);
    EXPECT_TRUE(skype.calls.empty());
}

TEST_F(ConnectorClientTest, ArgumentsNotOfTheDeclaredKindsRunNoHandler) {
    ScriptedConnector skype("SkypeAgentServer");
    ASSERT_TRUE(skype.registerName());
    DeviceHub hub(quick());
    ASSERT_TRUE(hub.start());
    waitForHub(hub);  // the start-up's pulls
    skype.calls.clear();
    // The location is text where a number belongs. A handler that ran would show as a call at
    // Skype.
    const auto reply = orvik::ipc::Peer("OrvikDeviceService", "orvik_application_delegate")
                           .call("bluetoothConnect:locationId:", {"QX0D40", QStringLiteral("not a location")}, 10s);
    EXPECT_FALSE(reply.answered);
    EXPECT_TRUE(skype.calls.empty());
    // Here the wrong kind sits inside the map, and the call goes to the other protocol, which
    // askHub does not serve. The empty device list shows that no record was made from it.
    const auto battery = orvik::ipc::Peer("OrvikDeviceService", "orvik_application_service_delegate")
                             .call("updateHeadsetBatteryInfo:", {QVariantMap{{"LocIdKey", "seven"}}}, 10s);
    EXPECT_FALSE(battery.answered);
    EXPECT_TRUE(hub.orvikDeviceList().empty());
}

TEST_F(ConnectorClientTest, APanicTraceCarriesTheListedVersionsByProcessor) {
    ScriptedConnector skype("SkypeAgentServer");
    // The versions by part are in the map at index 1. "2.5" occurs nowhere else in this test, so
    // finding it in the trace proves it came from here.
    skype.dfuInfo["QX0B20"] = QVariantList{
        "", QVariantMap{{"BASE", "4.0"}, {"CHILDADDRESS2", "2.5"}, {"SupportedDockedHS", "FALSE"}}, "TRUE", 0, 0};
    skype.panicTrace = QVariantMap{{"ProdIdKey", "QX0B20"}, {"basetotalerrorcodekey", 0}, {"HEADSET", "1.1"}};
    ASSERT_TRUE(skype.registerName());
    DeviceHub hub(quick());
    ASSERT_TRUE(hub.start());
    // The device has to be listed before the trace is asked for; listDevice returns once the hub
    // has answered.
    listDevice(hub, "Taldor 50", "QX0B20", 0, kLocation, "B1", 0);
    const auto reply = askHub("getPanicTraceInfo:locationId:", {"QX0B20", kLocation});
    ASSERT_TRUE(reply.answered);
    // A missing map would read as an empty one and fail on the "2.5" check. The trace's own
    // HEADSET version, "1.1", must end up in the same map as the listed one.
    const QVariantMap versions = reply.value.toMap().value("firmwareverkey").toMap();
    EXPECT_EQ(versions.value("usbprocfwverkey").toString(), "2.5");
    EXPECT_FALSE(versions.contains("btfwverkey"));
    EXPECT_EQ(versions.value("HEADSET").toString(), "1.1");
}
