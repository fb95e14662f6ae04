// The Bria link: softphone status and the poll, the connection's course, product naming and the call
// lists it turns into call-manager events, against the simulated Bria, the device service's stand-in and
// a virtual headset.

#include "QXBriaInterface.h"
#include "QXBriaMsgWords.h"
#include "QXCallerIdCallManager.h"
#include "connector_core/tests/connector_test_support.h"
#include "connector_core/tests/simulated_device_service.h"
#include "connectors/tests/support/bria_desktop.h"
#include "connectors/tests/support/caller_id_link_bus.h"
#include "connectors/tests/support/simulated_bria.h"
#include "platform/tests/support/local_servers.h"
#include "platform/tests/support/private_bus.h"

#include <gtest/gtest.h>

#include <QDBusConnection>

namespace {

ORVIK_USE_PRIVATE_BUS();

using callerid::QXSoftPhoneCallManager;
using orvik::testing::SimulatedBria;
using orvik::testing::waitUntil;

const std::string kBria4 = "com.CounterPath_Corporation.Bria-4";
const std::string kBria5 = "com.CounterPath_Corporation.Bria-5";
const std::string kXLite = "com.CounterPath_Corporation.X-Lite";

class BriaLink : public connectortest::CallerIdLinkBus<QXBriaInterface> {
public:
    // The manager is set up in its Bria form before a link exists. No link is made here, because
    // each test first arranges the desktop that the link will find.
    void SetUp() override {
        HeadsetBus::SetUp();
        startManager(callerid::Variant::bria);
    }

    // Bria 5 runs and its interface is at the simulated Bria; the link starts polling.
    void startWithBria5(SimulatedBria& bria) {
        // Installation, running state and address are all in place before the link is constructed,
        // so its first poll already finds a softphone it can connect to.
        desktop.install(kBria5, "Bria 5", "5.1");
        desktop.run(kBria5);
        desktop.setPreferences({{"BriaWebLink", bria.url().toString().toStdString()}});
        link = std::make_unique<QXBriaInterface>(&sleep);
    }
    // The softphone statuses the device service heard, in order.
    QList<int> statusesSent() const { return deviceService.softphoneStatuses(); }
    // Searches from the newest call backwards and skips calls of other kinds, so it gives the name
    // last reported, or an empty string if no status was ever sent.
    QString lastNameSent() const {
        for (auto it = deviceService.calls().rbegin(); it != deviceService.calls().rend(); ++it) {
            if (it->member == QLatin1String("updateSoftphoneInfo_softphoneStatus"))
                return it->arguments.value(0).toString();
        }
        return {};
    }

    orvik::testing::BriaDesktop desktop;
    // The bus address leads nowhere, so the machine's own sleep signals cannot reach the tests. A
    // test that needs one emits willSleep itself.
    orvik::power::SleepWatcher sleep{
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent"), QStringLiteral("no-system-bus"))};
};

// Every row gets its own desktop, simulated Bria and link, and is judged only by the statuses sent
// during that row.
TEST_F(BriaLink, PollReportsTheCombinedStatusAndConnectsToARunningSoftphone) {
    struct Row {
        const char* what;
        std::function<void(orvik::testing::BriaDesktop&)> arrange;
        QList<int> reported;
        bool connects;
    };
    // The rows pin the status numbers: 2 for nothing installed, 7 for installed but not running, 6
    // for too old. The lowest accepted version depends on the product: 4.9 is too old for Bria 5,
    // while X-Lite connects with 4.9.2 and Bria 4 with 4.3.0.
    const Row rows[] = {
        {"nothing installed", [](auto&) {}, {2}, false},
        {"Bria 5 installed, not running", [](auto& d) { d.install(kBria5, "Bria 5", "5.1"); }, {7}, false},
        {"Bria 5 too old",
         [](auto& d) {
             d.install(kBria5, "Bria 5", "4.9");
             d.run(kBria5);
         },
         {6},
         false},
        {"Bria 5 running",
         [](auto& d) {
             d.install(kBria5, "Bria 5", "5.1");
             d.run(kBria5);
         },
         {},
         true},
        {"X-Lite running",
         [](auto& d) {
             d.install(kXLite, "X-Lite", "4.9.2");
             d.run(kXLite);
         },
         {},
         true},
        {"Bria 4.3 running",
         [](auto& d) {
             d.install(kBria4, "Bria 4", "4.3.0");
             d.run(kBria4);
         },
         {},
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Hides the fixture's desktop of the same name, so that what one row installs is not
        // carried into the next.
        orvik::testing::BriaDesktop desktop;
        // The device service keeps its record across rows, so the count at the start marks where
        // this row's statuses begin.
        const qsizetype before = statusesSent().size();
        SimulatedBria bria;
        row.arrange(desktop);
        // The address is set even for rows that must not connect. Zero connections then shows that
        // the softphone's status held the link back, not a missing address.
        desktop.setPreferences({{"BriaWebLink", bria.url().toString().toStdString()}});
        link = std::make_unique<QXBriaInterface>(&sleep);
        if (row.connects) {
            ASSERT_TRUE(waitUntil([&] { return link->briaService().isConnected(); }));
        } else {
            // Gives a wrong connection or a late status time to show up before its absence is
            // checked.
            orvik::testing::settle();
            EXPECT_EQ(bria.connections(), 0);
        }
        // A running softphone is never reported as 8: it is reported once the connection tells more.
        const QList<int> sent = statusesSent().mid(before);
        // For a connecting row only what came before the first 9 counts: 9 alone leaves an empty
        // list and passes, while 8 followed by 9 would leave 8 and fail. If 9 has not arrived yet,
        // indexOf gives -1 and mid then returns the whole list.
        EXPECT_EQ(row.connects ? sent.mid(0, sent.indexOf(9)) : sent, row.reported);
        // The link belongs to the fixture and would outlive this row's server and desktop, so it
        // is dropped while both still exist.
        link.reset();
    }
}

TEST_F(BriaLink, ConnectionReportsReadyWithTheProductNameAndNotReadyKeepsTheLink) {
    SimulatedBria bria;
    // Set before the link starts, because the name is settled from the information read during
    // connecting.
    bria.setSystemInformation(QStringLiteral("Bria 5"), QStringLiteral("CounterPath Corporation"));
    startWithBria5(bria);
    ASSERT_TRUE(waitUntil([&] { return statusesSent().contains(9); }));
    EXPECT_EQ(bria.requestResources(), (QStringList{"status", "status"}));
    EXPECT_EQ(link->briaSPName(), QStringLiteral("CounterPath Bria 5"));
    EXPECT_EQ(lastNameSent(), QStringLiteral("CounterPath Bria 5"));
    EXPECT_EQ(manager->softphoneLink(), link.get());

    // The state changes before the event is sent, so whatever the link reads in response is
    // already the new state.
    bria.setPhoneReady(false);
    bria.sendStatusChange(QStringLiteral("phone"));
    ASSERT_TRUE(waitUntil([&] { return statusesSent().last() == 7; }));
    // Not ready reports 7 just as a lost connection does, but the connection stays and the manager
    // must keep this link.
    EXPECT_EQ(manager->softphoneLink(), link.get());
    EXPECT_EQ(link->spStatus(), 7);
}

// Drives the link's handlers directly, without a server or desktop, so only the naming rules are
// tested.
TEST_F(BriaLink, ProductNaming) {
    using Map = QMap<QString, QString>;
    struct Row {
        std::optional<Map> information;
        QString name;
    };
    // A product name wins and gets the prefix CounterPath. Without one, a foreign company gives
    // the general name Softphone, while CounterPath's own company name leaves Bria. Missing
    // information (nullopt) is not the same as an empty map: the first gives Softphone, the second
    // keeps the name set on connecting.
    const Row rows[] = {
        {Map{{"systemProductName", "Bria 5"}}, "CounterPath Bria 5"},
        {std::nullopt, "CounterPath Softphone"},
        {Map{{"systemCompanyName", "CounterPath Corporation"}}, "CounterPath Bria"},
        {Map{{"systemCompanyName", "Acme Phones"}}, "CounterPath Softphone"},
        {Map{}, "CounterPath Bria"},
    };
    link = std::make_unique<QXBriaInterface>(&sleep);
    for (const Row& row : rows) {
        link->onConnectionEstablished();  // names the softphone "CounterPath Bria" again
        link->onSystemInformation(row.information);
        EXPECT_EQ(link->briaSPName(), row.name);
    }
}

// Makes a call with exactly one participant, who has no display name and start time 0. The states
// are the parser's: 0 ringing, 1 connecting, 2 connected, 3 failed, 4 ended, -1 unknown.
CallInfo info(const char* id, int state, int hold = QXBriaHoldOff, const char* number = "100") {
    return {QString::fromLatin1(id), hold, CallParticipant{QString::fromLatin1(number), {}, state, 0}};
}

// Each list is a full snapshot of the calls, so an id missing from the next list means that call
// has ended. The expected texts are id:state in the manager's numbering, which differs from the
// link's: ringing 0 becomes 1, connecting 1 becomes 0, connected 2 stays 2.
TEST_F(BriaLink, CallListsBecomeCallManagerEvents) {
    struct Row {
        const char* what;
        QList<QList<CallInfo>> lists;
        QStringList calls;    // the manager's calls afterwards
        QStringList tracked;  // the link's ids afterwards
    };
    // In the row with a replaced call both lists have two entries, so comparing lengths would miss
    // the change; by id, 1 ends and 3 starts. Only a hold on this side moves the manager's call to
    // 3. A failed call leaves the manager but its id stays tracked while Bria still lists it, and
    // a call of unknown state is tracked without ever reaching the manager.
    const Row rows[] = {
        {"ringing, connected, gone", {{info("1", 0)}, {info("1", 2)}, {}}, {}, {}},
        {"ringing, connected", {{info("1", 0)}, {info("1", 2)}}, {"1:2"}, {"1"}},
        {"two calls, then only the second", {{info("1", 2), info("2", 2)}, {info("2", 2)}}, {"2:2"}, {"2"}},
        {"a call replaced in a list as long",
         {{info("1", 2), info("2", 2)}, {info("2", 2), info("3", 0)}},
         {"2:2", "3:1"},
         {"2", "3"}},
        {"held here", {{info("1", 2)}, {info("1", 2, QXBriaHoldLocal)}}, {"1:3"}, {"1"}},
        {"held by the other side", {{info("1", 2)}, {info("1", 2, QXBriaHoldRemote)}}, {"1:2"}, {"1"}},
        {"dialled", {{info("1", 1, QXBriaHoldOff, "555")}}, {"1:0"}, {"1"}},
        {"failed", {{info("1", 1)}, {info("1", 3)}}, {}, {"1"}},
        {"ringing without an id", {{info("", 0)}}, {}, {}},
        {"unknown state", {{info("1", -1)}}, {}, {"1"}},
    };
    selectHeadset();
    link = std::make_unique<QXBriaInterface>(&sleep);
    for (const Row& row : rows) {
        for (const auto& list : row.lists)
            link->onCallStatusChange(list);
        settle();
        EXPECT_EQ(calls(), row.calls) << row.what;
        EXPECT_EQ(link->incomingCallIdList(), row.tracked) << row.what;
        link->onCallStatusChange({});  // ends what is left
        // Lets the closing events run now, otherwise they could land in the next row's result.
        settle();
    }
}

// No further call list arrives after the drop, so the link itself has to end the calls and forget
// their ids.
TEST_F(BriaLink, LostConnectionReportsNotRunningAndEndsTheCalls) {
    selectHeadset();
    SimulatedBria bria;
    startWithBria5(bria);
    ASSERT_TRUE(waitUntil([&] { return statusesSent().contains(9); }));
    bria.ringIncoming(QStringLiteral("1"));
    ASSERT_TRUE(waitUntil([&] { return calls() == QStringList{"1:1"}; }));

    bria.drop();
    ASSERT_TRUE(waitUntil([&] { return calls().isEmpty() && statusesSent().last() == 7; }));
    EXPECT_TRUE(link->incomingCallIdList().isEmpty());

    // The next poll connects again, whatever status was reported last.
    link->updateSoftphoneStatus();
    // The count of 2 proves a second connection was made, and isConnected that it is usable and
    // not merely accepted by the server.
    ASSERT_TRUE(waitUntil([&] { return bria.connections() == 2 && link->briaService().isConnected(); }));
}

TEST_F(BriaLink, AStatusAskedForEarlyDoesNotStopThePollFromConnecting) {
    // Bria runs, but its address is not configured yet: the first poll connects nowhere.
    desktop.install(kBria4, "Bria 4", "4.3.0");
    desktop.run(kBria4);
    link = std::make_unique<QXBriaInterface>(&sleep);
    EXPECT_EQ(link->spStatus(), 12);
    // Asking stores 8 as the current status. The next poll computes 8 again, so a poll that
    // connected only on a change of status would see none and never connect.
    EXPECT_EQ(link->getSoftphoneStatus().state, 8);
    EXPECT_EQ(link->spStatus(), 8);

    SimulatedBria bria;
    desktop.setPreferences({{"BriaWebLink", bria.url().toString().toStdString()}});
    link->updateSoftphoneStatus();
    ASSERT_TRUE(waitUntil([&] { return link->briaService().isConnected(); }));
}

TEST_F(BriaLink, SleepLogsTheSoftphoneOff) {
    selectHeadset();
    link = std::make_unique<QXBriaInterface>(&sleep);
    link->onConnectionEstablished();
    link->onCallStatusChange({info("1", 0)});
    settle();
    // Makes sure there is a call to lose, so that the empty list afterwards can only come from the
    // sleep signal.
    ASSERT_EQ(calls(), QStringList{"1:1"});
    emit sleep.willSleep();
    settle();
    EXPECT_TRUE(calls().isEmpty());
    EXPECT_FALSE(manager->isSoftphoneAvailable());
}

}  // namespace
