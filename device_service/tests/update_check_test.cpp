// The update check against a fake update server: what a manual and an automatic run file, push and
// store, the failures of single components and of the connection, and the rules of the result entry.

#include "update_fixture.h"

#include "platform/tests/support/loop_stall.h"
#include "platform/time/clock.h"
#include "platform/time/date_text.h"
#include "platform/time/virtual_clock.h"

#include <algorithm>

ORVIK_USE_PRIVATE_BUS();

TEST_F(UpdateTest, AManualRunFilesEveryComponentPaneThenMenu) {
    orvik::testing::UntrustedTlsServer untrusted;
    ASSERT_TRUE(untrusted.ready());
    QByteArray wrongRoot = firmwareDocument("2.0.0");
    wrongRoot.replace("firmwareVersionInfo", "firmwareInfo");
    server.route("/version.xml", server.document(suiteDocument("3.4.1")));
    server.route("/current.xml", server.document(firmwareDocument("1.0.0")));
    server.route("/newer.xml", server.document(firmwareDocument("1.2.0")));
    server.route("/empty.xml", server.empty());
    server.route("/short.xml", server.cutShort(firmwareDocument("2.0.0")));
    server.route("/wrong-root.xml", server.document(wrongRoot));
    addDevice("Up to date", "QX0A10", 0x100, server.url("/current.xml"));
    addDevice("Older", "QX0B20", 0x200, server.url("/newer.xml"));
    addDevice("No address", "QX0C30", 0x300, "");
    addDevice("Empty", "QX0D40", 0x400, server.url("/empty.xml"));
    addDevice("Cut short", "QX0C30", 0x500, server.url("/short.xml"));
    addDevice("Wrong root", "QX0D50", 0x600, server.url("/wrong-root.xml"));
    addDevice("Untrusted", "QX0A10", 0x700, untrusted.url());
    addDevice("Cannot start", "QX0B20", 0x800, "ftp://127.0.0.1/firmware.xml");
    auto hub = startWithInterfaces();
    ASSERT_EQ(hub->orvikDeviceList().size(), 8u);

    hub->requestForManualCheckForUpdate();
    ASSERT_TRUE(waitForLists(2));
    auto pushed = lists();
    ASSERT_EQ(pushed.size(), 2u);
    // Both pushes go out without waiting: either may arrive first.
    std::sort(pushed.begin(), pushed.end(), [](const auto& a, const auto& b) { return a.peer < b.peer; });
    EXPECT_EQ(pushed[0].peer, "QXPrefPaneServer");
    EXPECT_EQ(pushed[1].peer, "StatusAppServer");
    EXPECT_EQ(pushed[0].arguments.value(1).toInt(), 1);
    const QVariantList list = pushed[0].arguments.value(0).toList();
    EXPECT_EQ(statuses(list), (std::vector<int>{0, 1, 0, 3, 6, 6, 6, 6, 6}));
    EXPECT_EQ(list[0].toMap().value("AvailableVersionKey").toString(), "3.4.1");
    EXPECT_EQ(list[2].toMap().value("AvailableVersionKey").toString(), "1.2.0");
    // A component the server was never asked for keeps its queued keys.
    EXPECT_EQ(list[3].toMap().value("ProdIdKey").toString(), "QX0C30");
    EXPECT_EQ(server.requests(), 6);
    // A manual run leaves the pending-update keys alone.
    EXPECT_TRUE(preference("UpdatePackageAvail").isEmpty());
    EXPECT_FALSE(hub->manualCheckUpdateCompQueue.has_value());
}

TEST_F(UpdateTest, ARefusedConnectionEndsTheRun) {
    QXUtilities::saveUserDefaultsValueWithKey("ZQSVersionUpdateXMLURL", orvik::testing::closedPortUrl());
    addDevice("Older", "QX0B20", 0x200, server.url("/newer.xml"));
    auto hub = startWithInterfaces();

    hub->requestForManualCheckForUpdate();
    ASSERT_TRUE(orvik::testing::waitUntil([&] { return pushesOf("sendCheckForUpdateStatus:").size() == 2; }, 20s));
    const auto told = pushesOf("sendCheckForUpdateStatus:");
    EXPECT_EQ(told[0].peer, "StatusAppServer");
    EXPECT_EQ(told[1].peer, "QXPrefPaneServer");
    EXPECT_EQ(told[0].arguments.value(0).toInt(), 4);
    EXPECT_TRUE(lists().empty());
    EXPECT_EQ(server.requests(), 0);  // the device after the suite was never asked

    // An automatic run keeps its standing list and tries again in two hours.
    orvik::time::VirtualClock clock;
    orvik::time::ScopedClock scope(clock);
    const QVariantList standing{QVariantMap{{"componentNameKey", "Older"}, {"currentVersionKey", "Recovery"}}};
    hub->updatedCompListForAuto = standing;
    hub->checkUpdateAndNotify();
    ASSERT_TRUE(orvik::testing::waitUntil([&] { return !hub->checkUpdateCompQueue.has_value(); }, 20s));
    EXPECT_EQ(hub->updatedCompListForAuto, standing);
    const auto next = orvik::time::parseDateText(preference("NextCheckUpdateDate"));
    ASSERT_TRUE(next);
    EXPECT_NEAR(std::chrono::duration<double>(*next - orvik::time::wallNow()).count(), 7200, 1);
}

// An https server that never answers, or trickles a byte every so often, holds an automatic run no longer
// than the fetch's time-out: the run ends as a failed connection, the loop runs on meanwhile, and the
// next automatic run is not refused as one "already in process".
TEST_F(UpdateTest, AStuckFetchEndsAtItsTimeOutAndTheNextAutomaticRunGoesAhead) {
    orvik::testing::TempDir certificates;
    orvik::testing::TestTls tls(QString::fromStdString(certificates.path().string()));
    ASSERT_TRUE(tls.ready);
    ASSERT_TRUE(tls.trustInSystemSettings());
    // Built now, as a running DeviceHub has it after its first check: the time-out below is too short
    // for a build on a loaded machine, and the cases are about the server.
    ASSERT_TRUE(orvik::testing::TestTls::buildFetchTrustStore());
    orvik::testing::FirmwareServer secure(tls.trusted);
    secure.route("/stalled.xml", orvik::testing::FirmwareServer::stalled());
    secure.route("/trickle.xml", orvik::testing::FirmwareServer::trickle(suiteDocument("3.4.1"), 200ms));
    secure.route("/version.xml", orvik::testing::FirmwareServer::file(suiteDocument("3.4.1")));
    ASSERT_TRUE(skype.registerName());
    ASSERT_TRUE(menu.registerName());
    ASSERT_TRUE(pane.registerName());
    DeviceHub::Options options = quick();
    options.fetchTimeout = 1500ms;
    DeviceHub hub(options);
    ASSERT_TRUE(hub.start());

    orvik::testing::LoopStall stall;
    for (const char* path : {"/stalled.xml", "/trickle.xml"}) {
        SCOPED_TRACE(path);
        QXUtilities::saveUserDefaultsValueWithKey("ZQSVersionUpdateXMLURL", secure.url(path));
        const auto started = std::chrono::steady_clock::now();
        hub.checkUpdateAndNotify();
        ASSERT_TRUE(hub.checkUpdateCompQueue.has_value());
        ASSERT_TRUE(orvik::testing::waitUntil([&] { return !hub.checkUpdateCompQueue.has_value(); }, 20s));
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_GE(took, 1400ms);
        EXPECT_LT(took, 10s);
        EXPECT_EQ(secure.requests(path), 1);
    }
    EXPECT_TRUE(lists().empty());
    EXPECT_LT(stall.longest(), 1s);

    QXUtilities::saveUserDefaultsValueWithKey("ZQSVersionUpdateXMLURL", secure.url("/version.xml"));
    hub.checkUpdateAndNotify();
    ASSERT_TRUE(waitForLists(1));
    EXPECT_EQ(preference("serverPkgVersion"), "3.4.1");
}

TEST_F(UpdateTest, AnAutomaticRunAnnouncesWhatItFound) {
    server.route("/version.xml", server.document(suiteDocument("3.4.1")));
    server.route("/newer.xml", server.document(firmwareDocument("1.2.0")));
    server.route("/current.xml", server.document(firmwareDocument("1.0.0")));
    addDevice("Older", "QX0B20", 0x200, server.url("/newer.xml"));
    addDevice("Up to date", "QX0A10", 0x100, server.url("/current.xml"));
    int updateUiPosts = 0;
    auto observer = orvik::ipc::observe("c_QXUpdateUI!", [&](const orvik::ipc::Notification&) { ++updateUiPosts; });
    auto hub = startWithInterfaces();

    hub->checkUpdateAndNotify();
    ASSERT_TRUE(waitForLists(1));
    settle();
    const QVariantList list = lists()[0].arguments.value(0).toList();
    EXPECT_EQ(lists()[0].peer, "QXPrefPaneServer");
    EXPECT_EQ(lists()[0].arguments.value(1).toInt(), 0);
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].toMap().value("componentNameKey").toString(), "Orvik Lumadesk");
    EXPECT_EQ(list[1].toMap().value("componentNameKey").toString(), "Older");
    EXPECT_EQ(menuLaunches, 1);  // the menu bar item was not running
    EXPECT_EQ(updateUiPosts, 1);
    ASSERT_FALSE(posts.empty());
    EXPECT_EQ(posts.back().userInfo.value("AutoComponenKey").toList().size(), 2);
    EXPECT_EQ(preference("UpdatePackageAvail"), "TRUE");
    EXPECT_EQ(preference("RetryAfterDelayForPackageAvail"), "TRUE");
    EXPECT_EQ(preference("serverPkgVersion"), "3.4.1");
    EXPECT_EQ(preference("downloadUrl"), "https://updates.example/lumadesk.pkg");
    EXPECT_EQ(hub->getFwUpdateAvailableInfo(), "TRUE");

    // The next run finds everything up to date: the standing list and the pending keys go.
    server.route("/version.xml", server.document(suiteDocument("0.0.0")));
    server.route("/newer.xml", server.document(firmwareDocument("1.0.0")));
    menuRunning = true;
    log.clear();
    hub->checkUpdateAndNotify();
    ASSERT_TRUE(waitForLists(1));
    settle();
    EXPECT_FALSE(lists()[0].arguments.value(0).isValid());  // no list
    EXPECT_FALSE(hub->updatedCompListForAuto.has_value());
    EXPECT_TRUE(preference("RetryAfterDelayForPackageAvail").isEmpty());
    EXPECT_EQ(preference("serverPkgVersion"), "3.4.1");  // stays
    EXPECT_EQ(menuStops, 1);                             // the user does not want the menu bar item
}

TEST_F(UpdateTest, AnUpToDateSuiteMarksNoPackagePendingThoughTheKeyWasNeverWritten) {
    server.route("/version.xml", server.document(suiteDocument("0.0.0")));
    server.route("/newer.xml", server.document(firmwareDocument("1.2.0")));
    addDevice("Older", "QX0B20", 0x200, server.url("/newer.xml"));
    ASSERT_TRUE(preference("UpdatePackageAvail").isEmpty());
    auto hub = startWithInterfaces();

    hub->checkUpdateAndNotify();
    ASSERT_TRUE(waitForLists(1));
    settle();
    const QVariantList list = lists()[0].arguments.value(0).toList();
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].toMap().value("componentNameKey").toString(), "Older");
    // The firmware found does not stand for a suite package: the answer for the suite is kept.
    EXPECT_EQ(preference("UpdatePackageAvail"), "FALSE");
}

TEST_F(UpdateTest, AnnounceFlagAndDeclinedVersionDecideWhatIsListed) {
    const struct {
        const char* announce;
        const char* declined;
        bool listed;
        bool declinedKept;
    } cases[] = {
        {nullptr, nullptr, true, false},  {"TRUE", nullptr, true, false},   {"true", nullptr, true, false},
        {"FALSE", nullptr, false, false}, {"false", nullptr, false, false}, {"", nullptr, false, false},
        {"TRUE", "3.4.1", false, true},   {"TRUE", "3.5", false, true},     {"TRUE", "3.4.0", true, false},
    };
    auto hub = startWithInterfaces();
    for (const auto& c : cases) {
        const std::string name =
            std::string(c.announce ? c.announce : "(none)") + "/" + (c.declined ? c.declined : "-");
        server.route("/version.xml", server.document(suiteDocument("3.4.1", c.announce)));
        QXUtilities::saveUserDefaultsValueWithKey("LastCheckedPackageVer",
                                                  c.declined ? QVariant(c.declined) : QVariant());
        hub->updatedCompListForAuto.reset();
        // The last case's push has its answer first: an identical push (no list, again) asked while that one
        // is still in flight is folded into it, and this case's would never reach the pane on its own.
        waitForHub(*hub);
        log.clear();
        hub->checkUpdateAndNotify();
        ASSERT_TRUE(orvik::testing::waitUntil([&] { return !lists().empty(); }, 20s)) << name;
        EXPECT_EQ(hub->updatedCompListForAuto.has_value(), c.listed) << name;
        EXPECT_EQ(!preference("LastCheckedPackageVer").isEmpty(), c.declinedKept) << name;
    }
}

TEST_F(UpdateTest, AnAnswerCannotTakeOverItsEntryAndAStaleRunIsDropped) {
    // A document naming keys of the queued entry: they stay as queued.
    server.route("/version.xml", server.document(suiteDocument("0.0.0")));
    server.route("/sly.xml", server.document(firmwareDocument(
                                 "1.2.0",
                                 "<componentNameKey>Orvik Lumadesk</componentNameKey><ProdIdKey>QX0C30</ProdIdKey>"
                                 "<LocIdKey>768</LocIdKey><currentVersionKey>Recovery</currentVersionKey>")));
    addDevice("Older", "QX0B20", 0x200, server.url("/sly.xml"));
    auto hub = startWithInterfaces();

    // A second manual request while the first waits for the server starts a new run; the first one's
    // answers are dropped, so each interface gets one list.
    hub->requestForManualCheckForUpdate();
    hub->requestForManualCheckForUpdate();
    ASSERT_TRUE(waitForLists(2));
    settle(500ms);
    ASSERT_EQ(lists().size(), 2u);
    const QVariantList list = lists()[0].arguments.value(0).toList();
    ASSERT_EQ(list.size(), 2);
    const QVariantMap device = list[1].toMap();
    EXPECT_EQ(device.value("componentNameKey").toString(), "Older");
    EXPECT_EQ(device.value("ProdIdKey").toString(), "QX0B20");
    EXPECT_EQ(device.value("LocIdKey").toULongLong(), 0x200u);
    EXPECT_EQ(device.value("currentVersionKey").toString(), "1.0.0");
    EXPECT_EQ(device.value("UpdateStatusKey").toInt(), 0);
}

TEST_F(UpdateTest, UpdateStatusRules) {
    const QVariantMap installed{{"HEADSET", "2.0"}, {"EXTENDEDVERSION", "1.1"}, {"BASE", "\n"}};
    const struct {
        const char* name;
        std::optional<QVariantMap> entry;
        int status;
    } cases[] = {
        {"no dictionary", std::nullopt, 4},
        {"recovery", QVariantMap{{"currentVersionKey", "Recovery"}, {"AvailableVersionKey", "0.1"}}, 0},
        {"below announcement",
         QVariantMap{
             {"currentVersionKey", "1.0"}, {"minFirmwareForAnnouncement", "2.0"}, {"AvailableVersionKey", "3.0"}},
         5},
        {"threshold ignores 0.0.0",
         QVariantMap{
             {"currentVersionKey", "0.0.0"}, {"minFirmwareForAnnouncement", "2.0"}, {"AvailableVersionKey", "3.0"}},
         0},
        {"1.2 older than 1.2.0", QVariantMap{{"currentVersionKey", "1.2"}, {"AvailableVersionKey", "1.2.0"}}, 0},
        {"1.10 newer than 1.9", QVariantMap{{"currentVersionKey", "1.10"}, {"AvailableVersionKey", "1.9"}}, 1},
        {"no keys", QVariantMap{}, 1},
        {"newer extended version",
         QVariantMap{{"currentVersionKey", "1.0"},
                     {"AvailableVersionKey", "1.0"},
                     {"subCompVersionKey", installed},
                     {"subversions", QVariantMap{{"EXTENDEDVERSION", "1.2"}}}},
         0},
        {"line-break value and other keys ignored",
         QVariantMap{{"currentVersionKey", "1.0"},
                     {"subCompVersionKey", installed},
                     {"subversions", QVariantMap{{"BASE", "9.0"}, {"HEADSET", "2.0"}}}},
         1},
        {"advanced platform in DFU mode",
         QVariantMap{{"ProdIdKey", "QX0E20"},
                     {"currentVersionKey", "1.0"},
                     {"subversions", QVariantMap{}},
                     {"subCompVersionKey", QVariantMap{{"VantorADVDFUMode", "TRUE"}}}},
         0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DeviceHub::getUpdateStatus(c.entry), c.status) << c.name;
}

TEST_F(UpdateTest, TheResultEntryTakesOnlyItsKeys) {
    const QVariantMap suite = DeviceHub::resetDictData({{"componentNameKey", "Orvik Lumadesk"},
                                                        {"currentVersionKey", "0.0.0"},
                                                        {"pacakgeVersion", "3.4.1"},
                                                        {"announceNewVersion", "TRUE"},
                                                        {"SkypeBridge", "2.0.7"},
                                                        {"LocIdKey", 5}});
    EXPECT_EQ(suite, (QVariantMap{{"componentNameKey", "Orvik Lumadesk"},
                                  {"currentVersionKey", "0.0.0"},
                                  {"AvailableVersionKey", "3.4.1"},
                                  {"AnnounceVersionKey", "TRUE"}}));
    const QVariantMap device = DeviceHub::resetDictData({{"componentNameKey", "Taldor 50"},
                                                         {"version", "2.0.0"},
                                                         {"announceInPelk", "false"},
                                                         {"selectedLangKey", 1033},
                                                         {"selectedRegionKey", 0},
                                                         {"buildVectorInfo", QVariantMap{}},
                                                         {"productName", "Taldor"}});
    EXPECT_EQ(device, (QVariantMap{{"componentNameKey", "Taldor 50"},
                                   {"AvailableVersionKey", "2.0.0"},
                                   {"AnnounceVersionKey", "false"},
                                   {"buildVectorInfo", QVariantMap{}},
                                   {"selectedRegionKey", 0}}));
}

TEST_F(UpdateTest, ARunningMenuBarItemIsToldUnlessASuiteUpdateIsPending) {
    server.route("/version.xml", server.document(suiteDocument("3.4.1")));
    server.route("/newer.xml", server.document(firmwareDocument("1.2.0")));
    addDevice("Older", "QX0B20", 0x200, server.url("/newer.xml"));
    menuRunning = true;
    auto hub = startWithInterfaces();

    hub->checkUpdateAndNotify();
    ASSERT_TRUE(waitForLists(2));
    settle();
    auto pushed = lists();
    ASSERT_EQ(pushed.size(), 2u);
    // Both pushes go out without waiting: either may arrive first.
    std::sort(pushed.begin(), pushed.end(), [](const auto& a, const auto& b) { return a.peer > b.peer; });
    EXPECT_EQ(pushed[0].peer, "StatusAppServer");
    EXPECT_EQ(pushed[0].arguments.value(0).toList().size(), 2);
    EXPECT_EQ(pushed[1].peer, "QXPrefPaneServer");
    EXPECT_EQ(menuLaunches, 0);

    // The suite's update is now pending: the menu bar item shows it from the preferences, not from a push.
    // The pane's push would be the same list again: the first has its answer before it is asked.
    waitForHub(*hub);
    log.clear();
    hub->checkUpdateAndNotify();
    ASSERT_TRUE(waitForLists(1));
    settle();
    ASSERT_EQ(lists().size(), 1u);
    EXPECT_EQ(lists()[0].peer, "QXPrefPaneServer");
}
