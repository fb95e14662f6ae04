// The device-selection page's firmware-information fetch: what each completion does in each mode, what a
// document leaves in the controller, and real fetches over TLS from a local update server.
#include "firmware_assistant/UIAssistants/QXFwuTestServerTable.h"
#include "firmware_assistant/tests/https_update_server.h"
#include "firmware_assistant/tests/selection_fixture.h"
#include "platform/tests/support/local_servers.h"

#include <QTcpServer>
#include <QUrl>

namespace {

class FirmwareFetch : public SelectionFixture {
protected:
    // Starts the assistant and attaches one device, so each test begins with a current device and
    // a failed status. A fetch that succeeds is therefore always a change of status.
    void SetUp() override {
        run();
        attach(solenne());
        // Without an update manager the page has no address to fetch: it is left in manual state.
        ASSERT_EQ(page->firmwareStatus(), QXFwuSelectionStatus::failed);
    }
    // Null while the page has no such label. Tests use that to tell whether the link to the
    // release notes is present.
    QLabel* releaseNotes() const { return pageChild<QLabel>("urlNotes"); }
    // Fetches and waits for the status the fetch should end in.
    void fetch(const QString& url, QXFwuSelectionStatus expected) {
        // The wait ends only at the expected status; if the page settles on another one, the check
        // fails after 20 seconds.
        page->startParseWithUrl(url);
        EXPECT_TRUE(
            orvik::testing::waitUntil([&] { return page->firmwareStatus() == expected; }, std::chrono::seconds(20)));
    }
};

TEST_F(FirmwareFetch, EachCompletionByStateResultAndMode) {
    using S = QXFwuSelectionStatus;
    struct Case {
        const char* what;
        int state, result;
        bool automatic;
        bool hasDevice;
        std::size_t assistantIndex;
        // none is not a status the page should take here. It marks the cases in which the
        // completion must leave the earlier status alone.
        S status;
        std::vector<std::int64_t> alerts;
        bool automaticAfter;
    };
    const Case cases[] = {
        {"download failed", 2, 3, true, true, 0, S::failed, {}, false},
        {"certificate refused", 2, 5, true, true, 0, S::invalidCertificate, {}, false},
        {"nothing received", 2, 4, true, true, 0, S::failed, {}, false},
        {"download failed, manual", 2, 3, false, true, 0, S::none, {}, false},
        {"downloaded, parse follows", 2, 0, true, true, 0, S::none, {}, true},
        {"unusable document", 5, 4, true, true, 0, S::failed, {}, false},
        {"unusable package document", 5, 4, false, true, 0, S::none, {104}, false},
        {"unusable document, no device", 5, 4, true, false, 0, S::none, {}, true},
        {"another state", 7, 0, true, true, 0, S::none, {}, true},
        {"another page showing", 2, 3, true, true, 1, S::none, {}, true},
    };
    // Kept aside because one case runs with no current device and the next needs it back.
    const auto device = controller.currentDevice;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        controller.currentDevice = device;
        // Each case first gets a document that sets newFirmware, so both a change and the lack of
        // one can be seen.
        deliver(firmwareInfo("1.3.0", "https://f.example/p.dfu"));
        ASSERT_EQ(page->firmwareStatus(), S::newFirmware);
        alerts.shown.clear();
        // Device, mode and showing page are put in place after that document, just before the
        // completion they are meant to influence.
        controller.currentDevice = c.hasDevice ? device : nullptr;
        controller.isAutomaticEnabled = c.automatic;
        controller.currAssistantIndex(c.assistantIndex);
        page->QXXmlDataCompleted(c.state, c.result, std::monostate());
        // Back to the page under test before the next case delivers its document.
        controller.currAssistantIndex(0);
        // For "another state" the table holds none, so newFirmware must still stand; for "download
        // failed" it must have become failed.
        EXPECT_EQ(page->firmwareStatus(), c.status == S::none ? S::newFirmware : c.status);
        EXPECT_EQ(alertCodes(), c.alerts);
        // In automatic mode a failure turns the mode off, so the user can choose a file; a
        // completion that is ignored leaves it on.
        EXPECT_EQ(controller.isAutomaticEnabled, c.automaticAfter);
    }
}

TEST_F(FirmwareFetch, DocumentsLeaveTheirFirmwareInTheController) {
    struct Case {
        const char* what;
        QString download;
        QString extra;
        bool isDfuFile;
        int configType;
        qsizetype languages, regions;
    };
    // Languages and regions together give 4, regions alone 2, languages alone 1 and neither 0. The
    // bare DFU row also carries languages, yet expects 0 and empty lists, since there is no
    // package to choose from.
    const Case cases[] = {
        {"package with languages and regions", "https://f.example/p.zip", kHeadsetLanguages + kRegions, false, 4, 2, 2},
        {"package with regions", "https://f.example/p.zip", kRegions, false, 2, 0, 2},
        {"package with languages", "https://f.example/p.zip", kHeadsetLanguages, false, 1, 2, 0},
        {"package without choices", "https://f.example/p.zip", QString(), false, 0, 0, 0},
        {"bare DFU file", "https://f.example/p.dfu", kHeadsetLanguages, true, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        deliver(firmwareInfo("1.3.0", c.download, c.extra));
        EXPECT_EQ(page->firmwareStatus(), QXFwuSelectionStatus::newFirmware);
        EXPECT_EQ(page->statusText(), fwuLocalized("New firmware available"));
        ASSERT_NE(releaseNotes(), nullptr);
        EXPECT_TRUE(releaseNotes()->text().contains(QStringLiteral("https://notes.example/solenne")));
        EXPECT_EQ(controller.serverFilePath, c.download);
        EXPECT_EQ(controller.isDfuFile, c.isDfuFile);
        EXPECT_EQ(controller.configType, c.configType);
        // The rows run on one page, so this also shows that old lists are dropped: the first row
        // leaves two languages and the second must be back at none.
        EXPECT_EQ(controller.languageInfoList.size(), c.languages);
        EXPECT_EQ(controller.regionInfoList.size(), c.regions);
        EXPECT_EQ(controller.currentDevice->firmwareVersionAvailable(), "1.3.0");
        EXPECT_TRUE(controller.nextButton()->isEnabled());
    }
}

TEST_F(FirmwareFetch, ALookupAskedAgainShowsNoAnswerOfTheLastBesideItsSpinner) {
    deliver(firmwareInfo("1.3.0", "https://f.example/p.dfu"));
    ASSERT_EQ(page->firmwareStatus(), QXFwuSelectionStatus::newFirmware);
    ASSERT_NE(releaseNotes(), nullptr);
    // Back from the next step, the page asks again; this server takes the connection and never answers.
    QTcpServer silent;
    // Port 0 lets the system pick a free port, which the address below then reads back.
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    page->isRunningFromNextAssistant = true;
    page->startParseWithUrl(QStringLiteral("https://127.0.0.1:%1/solenne.xml").arg(silent.serverPort()));
    // isHidden() reports only whether the widget itself was hidden, so the check does not depend
    // on the window being on screen. These checks follow the call directly, without waiting,
    // because the old answer has to go as soon as the lookup starts.
    EXPECT_FALSE(pageChild<QLabel>("checkFirmware")->isHidden());
    EXPECT_EQ(page->statusText(), QString());
    EXPECT_EQ(page->firmwareStatus(), QXFwuSelectionStatus::none);
    EXPECT_EQ(releaseNotes(), nullptr);
}

TEST_F(FirmwareFetch, UpToDateBelowMinimumAndIncompleteDocuments) {
    // The same version, nothing newer: no link.
    deliver(firmwareInfo("1.2.3", "https://f.example/p.dfu"));
    EXPECT_EQ(page->firmwareStatus(), QXFwuSelectionStatus::upToDate);
    EXPECT_EQ(page->statusText(), fwuLocalized("Firmware UpToDate"));
    EXPECT_EQ(releaseNotes(), nullptr);

    // A newer part of a multi-part device makes it an update.
    auto base = normalDevice("Taldor 50", 0x0B20, 0x0B21, 3, "1.2.3", 0x01200000);
    // The device's own version equals the document's 1.2.3, so only the headset part, 4.1.0
    // against 4.2.0, can make this an update.
    base->setComponentVersion({{"HEADSET", "4.1.0"}});
    controller.attachedDeviceList = {base};
    controller.currentDevice = base;
    deliver(firmwareInfo("1.2.3", "https://f.example/p.dfu", "<subversions><headset>4.2.0</headset></subversions>"),
            0x0B20);
    EXPECT_EQ(page->firmwareStatus(), QXFwuSelectionStatus::newFirmware);

    // A device in its update mode knows no version: always an update.
    auto raw = std::make_shared<QXFwuUIDfuDevice>();
    raw->setIsDfuDevice(true);
    raw->setProductID(kSolenneUpdateMode);
    raw->setUpdateProtocol(1);
    // There is no number to compare with, so the document's 1.2.3, which was up to date for the
    // first device, counts as new here.
    raw->setCurrentFwVersion("Unknown");
    controller.currentDevice = raw;
    deliver(firmwareInfo("1.2.3", "https://f.example/p.dfu"), kSolenneUpdateMode);
    EXPECT_EQ(page->firmwareStatus(), QXFwuSelectionStatus::newFirmware);

    // Returns to the multi-part device, the only one in the attached list, whose version is 1.2.3.
    // The minimum 1.2.10 is higher only when the last part is read as a number, 3 against 10; as
    // text it would be the lower.
    controller.currentDevice = controller.attachedDeviceList.front();
    deliver(firmwareInfo("1.3.0", "https://f.example/p.dfu",
                         "<minFirmwareForAnnouncement>1.2.10</minFirmwareForAnnouncement>"),
            0x0B20);
    EXPECT_EQ(page->firmwareStatus(), QXFwuSelectionStatus::belowMinimum);
    EXPECT_EQ(page->statusText(), fwuLocalized("Minimum firmware not supported"));

    // Nothing but a version and an address is given. That is too little to offer an update, and
    // neither the address nor an enabled next button may remain.
    deliver(
        "<firmwareVersionInfo><version>1.3.0</version><downloadUrl>https://f.example/p.dfu</downloadUrl>"
        "</firmwareVersionInfo>",
        0x0B20);
    EXPECT_EQ(page->firmwareStatus(), QXFwuSelectionStatus::failed);
    EXPECT_EQ(controller.serverFilePath, QString());
    EXPECT_FALSE(controller.nextButton()->isEnabled());
}

TEST_F(FirmwareFetch, NewerSubComponentComparesDigitRunsAsNumbers) {
    controller.currentDevice->setComponentVersion({{"HEADSET", "1.9"}, {"GRAPHICS", "2.0"}});
    // As text "1.10" would sort before "1.9"; as numbers 10 is above 9, so the part needs an
    // update.
    EXPECT_TRUE(page->isSubComponenetsNeedsUpdatefor(QVariantMap{{"HEADSET", "1.10"}}));
    // An equal version is not newer, and a part the device does not list is passed over, however
    // high its number.
    EXPECT_FALSE(page->isSubComponenetsNeedsUpdatefor(QVariantMap{{"GRAPHICS", "2.0"}, {"LANGUAGEPACK", "9.0"}}));
    EXPECT_FALSE(page->isSubComponenetsNeedsUpdatefor(std::nullopt));
}

TEST_F(FirmwareFetch, ResultForADeviceNoLongerCurrentChangesOnlyTheButtons) {
    // Disabled first, so that finding it enabled at the end proves the result did reach the page.
    controller.nextButton()->setEnabled(false);
    controller.dfuFile = QStringLiteral("/tmp/earlier.dfu");
    // The id 0x0C30 is not that of the current device. The document would otherwise give an update
    // with regions, so each value below would differ if it were taken over.
    deliver(firmwareInfo("9.0.0", "https://f.example/other.zip", kRegions), 0x0C30);
    EXPECT_EQ(page->firmwareStatus(), QXFwuSelectionStatus::failed);
    EXPECT_EQ(controller.serverFilePath, QString());
    EXPECT_EQ(controller.configType, 0);
    EXPECT_EQ(controller.currentDevice->firmwareVersionAvailable(), "");
    EXPECT_TRUE(controller.nextButton()->isEnabled());
}

TEST_F(FirmwareFetch, FetchedOverTlsFromATrustedServer) {
    HttpsUpdateServer server;
    ASSERT_TRUE(server.ready());
    // The address holds the server's port, so the document can only be written once the server is
    // running.
    server.route("/solenne.xml", firmwareInfo("1.3.0", server.url("/solenne-1.3.0.zip"), kRegions));
    fetch(server.url("/solenne.xml"), QXFwuSelectionStatus::newFirmware);
    EXPECT_EQ(controller.serverFilePath, server.url("/solenne-1.3.0.zip"));
    EXPECT_EQ(controller.configType, 2);
    EXPECT_EQ(server.requests("/solenne.xml"), 1);

    // Not found is a failed fetch: the page goes over to a file of the user's choice.
    fetch(server.url("/missing.xml"), QXFwuSelectionStatus::failed);
    EXPECT_FALSE(controller.isAutomaticEnabled);
}

TEST_F(FirmwareFetch, UntrustedCertificateIsRefused) {
    orvik::testing::UntrustedTlsServer server;
    ASSERT_TRUE(server.ready());
    // The refusal has a status of its own, apart from failed, and it too turns automatic mode off.
    fetch(server.url(), QXFwuSelectionStatus::invalidCertificate);
    EXPECT_EQ(page->statusText(), fwuLocalized("Invalid Certificate"));
    EXPECT_FALSE(controller.isAutomaticEnabled);
}

TEST_F(FirmwareFetch, AddressThatCannotBeFetchedEndsTheFetch) {
    // Puts the page in the newFirmware state first, since it starts out as failed and the check
    // below would otherwise prove nothing.
    deliver(firmwareInfo("1.3.0", "https://f.example/p.dfu"));
    page->startParseWithUrl(QStringLiteral("https://"));
    EXPECT_EQ(page->firmwareStatus(), QXFwuSelectionStatus::failed);
    // Asks whether the bar would show if the view did, so the answer holds even when the window is
    // not on screen.
    EXPECT_FALSE(pageChild<QWidget>("progressBar")->isVisibleTo(page->view()));
    EXPECT_FALSE(controller.isAutomaticEnabled);
}

TEST_F(FirmwareFetch, PlainHttpAddressIsRefusedUnfetched) {
    orvik::testing::HttpServer server(firmwareInfo("1.3.0", "http://127.0.0.1/p.dfu"));
    page->startParseWithUrl(server.url());
    // Gives a request that should not have been made the time to reach the server before the count
    // is read.
    orvik::testing::settle();
    EXPECT_EQ(alertCodes(), std::vector<std::int64_t>{702});
    EXPECT_EQ(quits, std::vector<int>{1});
    EXPECT_EQ(server.requests(), 0);
}

TEST(FirmwareTestServer, RowsNameOnlyTheLocalServer) {
    const auto none = [] { return std::optional<QString>(); };
    // The last argument is a callback that supplies a type. For 0x0B52 with 0x0B57 the result
    // depends on it: with 014B there is an address that contains the type, and without it there is
    // none.
    const auto type014B = [] { return std::optional<QString>(QStringLiteral("014B")); };
    const std::optional<QString> found[] = {
        qxFwuTestServerAddress(0x0A11, 0x0A10, none),
        qxFwuTestServerAddress(std::nullopt, 0x0D41, none),
        qxFwuTestServerAddress(0x0B52, 0x0B57, type014B),
    };
    for (const auto& url : found) {
        // Fatal, because the next two lines read through the optional.
        ASSERT_TRUE(url);
        EXPECT_EQ(QUrl(*url).host(), QStringLiteral("127.0.0.1"));
        EXPECT_EQ(QUrl(*url).scheme(), QStringLiteral("https"));
    }
    EXPECT_TRUE(found[2]->contains(QStringLiteral("014B")));
    // No row: the device's own address is used.
    EXPECT_FALSE(qxFwuTestServerAddress(0x0C31, 0x0C30, none));
    EXPECT_FALSE(qxFwuTestServerAddress(0x0B52, 0x0B57, none));
}

}  // namespace
