// The firmware-information reader: documents fetched from a local server in small blocks or
// read from a package, and the one completion each failure gives.

#include "QXFwuXmlController.h"

#include "platform/tests/support/local_servers.h"
#include "platform/tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QFile>

namespace {

// One call of the delegate, kept whole so that tests can check the callback used, the order and
// the data after the fact. The data is a variant: raw bytes after a download, a parsed vector
// after a successful parse, and no value when a document is refused.
struct Completion {
    bool manual;
    int state;
    int result;
    QXFwuXmlData data;

    // Throws std::bad_variant_access if the completion carries something other than a parsed
    // vector, so tests check the codes before they call it.
    const QXXmlDataVectorInfo& vector() const { return std::get<QXXmlDataVectorInfo>(data); }
    QVariantMap dict() const { return vector().xmlParsedData->firmwareInfoDict; }
};

// Records both callbacks in one list, in the order of arrival. The flag alone tells the manual
// check callback from the ordinary one.
class RecordingDelegate : public QXFwuXmlControllerDelegate {
public:
    std::vector<Completion> completions;
    void QXXmlDataCompleted(int state, int result, const QXFwuXmlData& data) override {
        completions.push_back({false, state, result, data});
    }
    void QXXmlDataCompletedForManualCheck(int state, int result, const QXFwuXmlData& data) override {
        completions.push_back({true, state, result, data});
    }
    // Reduces the calls to pairs of state and result. Comparing the complete list catches a
    // surplus completion as well as a missing one.
    std::vector<std::pair<int, int>> codes() const {
        std::vector<std::pair<int, int>> list;
        for (const Completion& c : completions)
            list.emplace_back(c.state, c.result);
        return list;
    }
};

using Codes = std::vector<std::pair<int, int>>;

// The addresses contain escaped ampersands, which split the text for many XML readers; the parsed
// values must still come out whole. One base entry has no subtarget, which is the case that maps
// to the language pack version.
const QByteArray kFirmwareInfo = R"(<?xml version="1.0" encoding="UTF-8"?>
<firmwareVersionInfo>
    <productName>Vantor 40</productName>
    <version>2.14.3</version>
    <releaseNotesUrl>https://updates.example/notes?product=0A1F&amp;lang=en</releaseNotesUrl>
    <downloadUrl>https://updates.example/fw?product=0A1F&amp;file=vantor40.dfu</downloadUrl>
    <subversions>
        <base subtarget="usb">1.0.4</base>
        <base subtarget="graphics">3.1.0</base>
        <base>5.2.0</base>
        <headset>4.7.1</headset>
    </subversions>
</firmwareVersionInfo>
)";

// The download address ends in .zip, which is what makes the reader collect languages and regions.
// One language lacks an id and must be left out, and one name contains a numeric character
// reference.
const QByteArray kZipFirmwareInfo = R"(<?xml version="1.0" encoding="UTF-8"?>
<FirmwareVersionInfo>
    <version>1.8.0</version>
    <downloadUrl>https://updates.example/packages/dectbase-1.8.0.zip</downloadUrl>
    <headsetLanguages>
        <language id="0409">English</language>
        <language id="040C">Fran&#231;ais</language>
        <language>Unnumbered</language>
    </headsetLanguages>
    <regions type="langpack">
        <region name="Europe" id="1">
            <languages>
                <language>English</language>
                <language>Deutsch</language>
            </languages>
        </region>
        <region name="Asia" id="2"><languages><language>Japanese</language></languages></region>
    </regions>
</FirmwareVersionInfo>
)";

// Each part serves a check further down: vendor ids in lower case and from another maker, file
// names given as attributes or as child elements, two files for one role, a region without a pack,
// and a file whose content has no role.
const QByteArray kBuildVector = R"(<?xml version="1.0" encoding="UTF-8"?>
<buildVector version="4.2.17">
    <usbDevice vendorId="1a2b" productId="0A40"/>
    <usbDevice vendorId="9999" productId="0B00"/>
    <usbPid>0A41</usbPid>
    <minFirmwareUpdaterAppVersion>2.1.0</minFirmwareUpdaterAppVersion>
    <minFirmwareForAnnouncement>4.0.0</minFirmwareForAnnouncement>
    <updateBootloaderIfFwVersionIsBelow>4.1.0</updateBootloaderIfFwVersionIsBelow>
    <bootloaderLoaderPid>0A4F</bootloaderLoaderPid>
    <files>
        <file name="base_arm.bin" content="firmware" target="base" subtarget="arm" version="4.2.17"/>
        <file name="bt_a.dfu" content="firmware" target="base" subtarget="bluecore" version="7.1"/>
        <file content="firmware" target="base" subtarget="bluecore"><name>bt_b.dfu</name><version>7.2</version></file>
        <file content="firmware" target="headset" subtarget="dect">
            <name>hs&amp;dect.bin</name>
            <version>3.3.3</version>
        </file>
        <file name="lp_eu.bin" content="langpack" target="base" version="1.0.1" regionId="1"/>
        <file name="tune_base_us.bin" content="tunepack" target="base" version="0.9" regionId="5"/>
        <file name="tune_hs_us.bin" content="tunepack" target="headset" version="0.8" regionId="5"/>
        <file name="bl1.bin" content="bootloader" target="base" version="1.0"/>
        <file name="bl2.bin" content="bootloader" target="base" version="1.1"/>
        <file name="manual.pdf" content="manual" target="base" version="1"/>
    </files>
    <regions type="langpack" target="base">
        <region name="Europe" id="1"><languages><language>English</language></languages></region>
        <region name="Americas" id="3"><languages><language>English</language></languages></region>
    </regions>
    <regions type="tunepack" target="base">
        <region name="United States" id="5"><languages><language>English</language></languages></region>
    </regions>
    <regions type="tunepack" target="headset">
        <region name="United States" id="5"><languages><language>English</language></languages></region>
    </regions>
</buildVector>
)";

constexpr int kProduct = 0x0A1F;

// Joins one controller to a recording delegate. The codes in the tests are pairs of state and
// result: state 2 is the download and state 5 the parse, and result 0 means success.
class QXFwuXmlControllerTest : public ::testing::Test {
protected:
    // Sets the application object up first, because Qt's network classes and event loop depend on
    // it. The maker's vendor id is given in upper case, while the build vector spells it in lower
    // case.
    void SetUp() override {
        orvik::testing::ensureApplication();
        QXFwuProductRules rules;
        rules.makerVendorId = QStringLiteral("1A2B");
        controller.setProductRules(rules);
        controller.setParserDelegate(&delegate);
    }

    // Fetches and waits until the parse result (or a download failure) has arrived.
    void download(const QString& url) {
        // Drops earlier completions, so that a test can call this repeatedly and check each fetch
        // by itself.
        delegate.completions.clear();
        // ASSERT leaves only this helper when it fails; the calling test goes on.
        ASSERT_EQ(controller.startDownloadAndParse(url, kProduct), QXFwuXml::started);
        ASSERT_TRUE(orvik::testing::waitUntil(
            [&] {
                // A successful download is only the first of two completions, so waiting ends at a
                // parse completion or at any result other than 0. Waiting for the first completion
                // alone would return before the parse.
                return !delegate.completions.empty() && (delegate.completions.back().state == QXFwuXml::parseState ||
                                                         delegate.completions.back().result != 0);
            },
            std::chrono::seconds(15)));
        // Gives a surplus completion the chance to arrive, so that the callers' comparison of the
        // full list can notice it.
        orvik::testing::settle();
    }

    void parseFile(const QByteArray& document) {
        QFile file(QString::fromStdString((folder / "info.xml").string()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(document);
        // Closing flushes the buffered text. The controller opens the file by name and might
        // otherwise read only part of it.
        file.close();
        delegate.completions.clear();
        // Nothing waits here: a file is parsed during the call, and the completion is already
        // recorded when startParse returns.
        EXPECT_EQ(controller.startParse(file.fileName(), kProduct), QXFwuXml::started);
    }

    // Members are destroyed in reverse order, so the controller goes first, while the delegate it
    // points to and the folder still exist. Keep the controller last.
    orvik::testing::TempDir folder;
    RecordingDelegate delegate;
    QXFwuXmlController controller;
};

TEST_F(QXFwuXmlControllerTest, readsFirmwareInformationArrivingInSmallBlocks) {
    // Blocks of 3 bytes split tags, entities and values at many points, so text has to be joined
    // across reads.
    orvik::testing::HttpServer server(kFirmwareInfo, 3);
    download(server.url());

    ASSERT_EQ(delegate.codes(), (Codes{{2, 0}, {5, 0}}));
    EXPECT_FALSE(delegate.completions[0].manual);
    // The download completion delivers the bytes as received, before any parsing.
    EXPECT_EQ(std::get<QByteArray>(delegate.completions[0].data), kFirmwareInfo);
    const Completion& parsed = delegate.completions[1];
    EXPECT_EQ(parsed.vector().xmlDataType, 0);
    EXPECT_EQ(parsed.vector().firmwareVersion, QStringLiteral("2.14.3"));
    const QVariantMap dict = parsed.dict();
    EXPECT_EQ(dict.value(QStringLiteral("ProductID")).toInt(), kProduct);
    EXPECT_EQ(dict.value(QStringLiteral("productName")).toString(), QStringLiteral("Vantor 40"));
    // The escaped ampersand arrives as a plain one, and the text on both sides of it is kept.
    EXPECT_EQ(dict.value(QStringLiteral("releaseNotesUrl")).toString(),
              QStringLiteral("https://updates.example/notes?product=0A1F&lang=en"));
    EXPECT_EQ(dict.value(QStringLiteral("downloadUrl")).toString(),
              QStringLiteral("https://updates.example/fw?product=0A1F&file=vantor40.dfu"));
    // The keys follow from element and subtarget: base with usb becomes CHILDADDRESS2, base with
    // graphics becomes GRAPHICS, base without a subtarget becomes LANGUAGEPACK, and headset
    // becomes HEADSET.
    EXPECT_EQ(parsed.vector().xmlParsedData->subversions(),
              (QVariantMap{{QStringLiteral("CHILDADDRESS2"), QStringLiteral("1.0.4")},
                           {QStringLiteral("GRAPHICS"), QStringLiteral("3.1.0")},
                           {QStringLiteral("LANGUAGEPACK"), QStringLiteral("5.2.0")},
                           {QStringLiteral("HEADSET"), QStringLiteral("4.7.1")}}));
    // The address does not end in .zip, so no build vector is made.
    EXPECT_FALSE(parsed.vector().xmlParsedData->buildVectorInfo().has_value());
}

TEST_F(QXFwuXmlControllerTest, aManualCheckHearsOfAVersionThatIsNotThreePartsOnItsOwnCallback) {
    QByteArray twoParts = kFirmwareInfo;
    // Only the version changes, from three parts to two. The document stays well formed, so the
    // refusal concerns the version alone.
    twoParts.replace("2.14.3", "2.14");
    orvik::testing::HttpServer server(twoParts);
    controller.setIsManualCheckNeeded(true);
    download(server.url());
    // The download itself succeeds and reports through the ordinary callback. The parse result 4
    // goes to the manual one, and without data.
    ASSERT_EQ(delegate.codes(), (Codes{{2, 0}, {5, 4}}));
    EXPECT_TRUE(delegate.completions[1].manual);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(delegate.completions[1].data));
}

TEST_F(QXFwuXmlControllerTest, eachFailureGivesOneCompletion) {
    QByteArray wrongRoot = kFirmwareInfo;
    // Renames the opening and the closing tag alike, so the document remains well formed and only
    // its root is wrong.
    wrongRoot.replace("firmwareVersionInfo", "firmwareInfo");
    orvik::testing::HttpServer wrongRootServer(wrongRoot);
    // The last 40 bytes hold the closing tags of subversions and of the root, so the document ends
    // with two elements open.
    orvik::testing::HttpServer truncated(kFirmwareInfo.left(kFirmwareInfo.size() - 40));
    // The entity would expand to 9.9.9, a version of three parts. The parse has to fail on the
    // entity, not on the version.
    orvik::testing::HttpServer withEntity(
        "<?xml version=\"1.0\"?>\n<!DOCTYPE firmwareVersionInfo [<!ENTITY v \"9.9.9\">]>\n"
        "<firmwareVersionInfo><version>&v;</version></firmwareVersionInfo>");
    // The version here is already usable, so the failure can only come from the external entity in
    // the notes.
    orvik::testing::HttpServer withExternalEntity(
        "<!DOCTYPE firmwareVersionInfo [<!ENTITY v SYSTEM \"file:///etc/hostname\">]>"
        "<firmwareVersionInfo><version>1.2.3</version><notes>&v;</notes></firmwareVersionInfo>");
    // An empty answer fails in the download state with result 4, and no parse follows.
    orvik::testing::HttpServer empty("");
    // Far past any real document, sent in large pieces.
    orvik::testing::HttpServer oversized(
        "<firmwareVersionInfo><notes>" + QByteArray(9 * 1024 * 1024, 'x') + "</notes></firmwareVersionInfo>",
        256 * 1024);
    // This server is addressed over https below but does not speak TLS, so the handshake fails for
    // a reason other than the certificate.
    orvik::testing::PlainTextServer notTls;
    orvik::testing::UntrustedTlsServer untrusted;
    // Without a working TLS server the certificate case would report some other failure and
    // mislead the reader.
    ASSERT_TRUE(untrusted.ready());
    const struct {
        const char* what;
        QString url;
        Codes codes;
    } cases[] = {
        {"wrong root element", wrongRootServer.url(), {{2, 0}, {5, 4}}},
        {"cut-off document", truncated.url(), {{2, 0}, {5, 4}}},
        {"internal entity", withEntity.url(), {{2, 0}, {5, 4}}},
        {"external entity", withExternalEntity.url(), {{2, 0}, {5, 4}}},
        {"nothing received", empty.url(), {{2, 4}}},
        {"nothing listening", orvik::testing::closedPortUrl(), {{2, 3}}},
        {"untrusted certificate", untrusted.url(), {{2, 5}}},
        {"document past the size limit", oversized.url(), {{2, 3}}},
        {"TLS handshake failing on protocol", notTls.httpsUrl(), {{2, 3}}},
    };
    // One controller serves all the cases in turn, so a failure that left state behind would
    // disturb the next one. A rejected certificate has a result of its own, 5; the other
    // connection failures and the oversized document give 3.
    for (const auto& c : cases) {
        download(c.url);
        EXPECT_EQ(delegate.codes(), c.codes) << c.what;
    }
}

TEST_F(QXFwuXmlControllerTest, theRootMustComeFirstNotMerelyAppear) {
    // Takes the document from its root onwards, because an XML declaration is allowed only at the
    // very start. What remains is well formed, so the refusal is due to the outer element.
    orvik::testing::HttpServer wrapped("<updates>" + kFirmwareInfo.mid(kFirmwareInfo.indexOf("<firmwareVersionInfo>")) +
                                       "</updates>");
    download(wrapped.url());
    EXPECT_EQ(delegate.codes(), (Codes{{2, 0}, {5, 4}}));
}

TEST_F(QXFwuXmlControllerTest, aDocumentWithoutIndentationKeepsTextUntilAnElementEnds) {
    // Text before a child element runs on into the child's; used text never reaches a sibling.
    orvik::testing::HttpServer flat(
        "<firmwareVersionInfo><version>1.2.3</version><releaseNote>Fixes <em>echo</em></releaseNote>"
        "<subversions><base subtarget=\"usb\">1.0</base><headset>2.0</headset></subversions>"
        "<headsetLanguages><language id=\"0409\">English</language></headsetLanguages>"
        "<downloadUrl>https://updates.example/fw.dfu</downloadUrl></firmwareVersionInfo>");
    download(flat.url());
    ASSERT_EQ(delegate.codes(), (Codes{{2, 0}, {5, 0}}));
    const QVariantMap dict = delegate.completions[1].dict();
    EXPECT_EQ(dict.value(QStringLiteral("version")).toString(), QStringLiteral("1.2.3"));
    // The text Fixes is still pending when em opens, and echo is added to it. The end of em stores
    // the joined text under em and uses it up, so nothing is left for releaseNote.
    EXPECT_EQ(dict.value(QStringLiteral("em")).toString(), QStringLiteral("Fixes echo"));
    EXPECT_FALSE(dict.contains(QStringLiteral("releaseNote")));
    // The language name in the element before must not run into this value.
    EXPECT_EQ(dict.value(QStringLiteral("downloadUrl")).toString(), QStringLiteral("https://updates.example/fw.dfu"));
    EXPECT_EQ(delegate.completions[1].vector().xmlParsedData->subversions(),
              (QVariantMap{{QStringLiteral("CHILDADDRESS2"), QStringLiteral("1.0")},
                           {QStringLiteral("HEADSET"), QStringLiteral("2.0")}}));
}

TEST_F(QXFwuXmlControllerTest, startAnswersMissingArgumentsAndAddressesItWillNotFetch) {
    // A missing address or product ID is answered by the return value at once, before anything is
    // fetched.
    EXPECT_EQ(controller.startDownloadAndParse(QString(), kProduct), QXFwuXml::missingArgument);
    EXPECT_EQ(controller.startDownloadAndParse(QStringLiteral("https://updates.example/a.xml"), std::nullopt),
              QXFwuXml::missingArgument);
    EXPECT_EQ(controller.startParse(QString(), kProduct), QXFwuXml::missingArgument);
    // Addresses with the file or ftp scheme, or with no scheme at all, are refused as
    // noConnection: only web addresses are fetched.
    EXPECT_EQ(controller.startDownloadAndParse(QStringLiteral("file:///etc/hostname"), kProduct),
              QXFwuXml::noConnection);
    EXPECT_EQ(controller.startDownloadAndParse(QStringLiteral("ftp://127.0.0.1/a.xml"), kProduct),
              QXFwuXml::noConnection);
    EXPECT_EQ(controller.startDownloadAndParse(QStringLiteral("updates.example/a.xml"), kProduct),
              QXFwuXml::noConnection);
    // A file that does not exist is still answered with started, and the check below expects no
    // completion for it.
    EXPECT_EQ(controller.startParse(QString::fromStdString((folder / "missing.xml").string()), kProduct),
              QXFwuXml::started);
    orvik::testing::HttpServer server(kFirmwareInfo);
    // The local server's address worked in the tests above; with https required the same kind of
    // address is refused.
    controller.setHttpsOnly(true);
    EXPECT_EQ(controller.startDownloadAndParse(server.url(), kProduct), QXFwuXml::noConnection);
    // Runs the event loop briefly, so that a late completion or request would show up in the two
    // checks below.
    orvik::testing::settle(std::chrono::milliseconds(50));
    EXPECT_TRUE(delegate.completions.empty());
    // The refusal happens before a connection is made, as the server has seen no request.
    EXPECT_EQ(server.requests(), 0);
}

TEST_F(QXFwuXmlControllerTest, aReusedControllerChecksEveryDocumentAfresh) {
    QByteArray wrongRoot = kFirmwareInfo;
    wrongRoot.replace("firmwareVersionInfo", "versionInfo");
    orvik::testing::HttpServer good(kFirmwareInfo);
    orvik::testing::HttpServer bad(wrongRoot);
    download(good.url());
    EXPECT_EQ(delegate.codes(), (Codes{{2, 0}, {5, 0}}));
    // The good document has just been accepted. If the root check kept its answer from that one,
    // the wrong root would pass here.
    download(bad.url());
    EXPECT_EQ(delegate.codes(), (Codes{{2, 0}, {5, 4}}));
    parseFile(kFirmwareInfo);  // a package's build vector, not firmware information
    EXPECT_EQ(delegate.codes(), (Codes{{5, 4}}));
    // The controller has now refused two documents in a row and has to accept this one without
    // being reset by the caller.
    parseFile(kBuildVector);
    EXPECT_EQ(delegate.codes(), (Codes{{5, 0}}));
}

TEST_F(QXFwuXmlControllerTest, aZipPackageDocumentListsLanguagesAndRegions) {
    orvik::testing::HttpServer server(kZipFirmwareInfo);
    download(server.url());
    ASSERT_EQ(delegate.codes(), (Codes{{2, 0}, {5, 0}}));
    const QXXmlDictionaryInfo& info = *delegate.completions[1].vector().xmlParsedData;
    // For a zip package the version is found in the dictionary only; the vector's firmwareVersion
    // stays null.
    EXPECT_EQ(info.text(QStringLiteral("version")), QStringLiteral("1.8.0"));
    EXPECT_TRUE(delegate.completions[1].vector().firmwareVersion.isNull());
    ASSERT_TRUE(info.languageInfo().has_value());
    // Two of the three languages are listed, as the one without an id is left out. The literal for
    // Français is split because a hex escape takes all the hex digits that follow, and the a of
    // ais is one.
    EXPECT_EQ(*info.languageInfo(),
              (QList<QXXmlLanguageInfo>{{{}, QStringLiteral("0409"), QStringLiteral("English"), {}},
                                        {{},
                                         QStringLiteral("040C"),
                                         QString::fromUtf8("Fran\xC3\xA7"
                                                           "ais"),
                                         {}}}));
    ASSERT_TRUE(info.buildVectorInfo().has_value());
    const QList<QXXmlBuildVectorRegionInfo> regions = info.buildVectorInfo()->availableRegionInfo;
    ASSERT_EQ(regions.size(), 2);
    EXPECT_EQ(regions[0].regionName, QStringLiteral("Europe"));
    EXPECT_EQ(regions[0].regionId, QStringLiteral("1"));
    ASSERT_EQ(regions[0].supportedRegLanguages.size(), 2);
    EXPECT_EQ(regions[0].supportedRegLanguages[1].value(QStringLiteral("language")).toString(),
              QStringLiteral("Deutsch"));
    EXPECT_EQ(regions[1].supportedRegLanguages.size(), 1);
    // Nothing in this document names a language pack file, so the region has no file name.
    EXPECT_TRUE(regions[1].regionfileName.isNull());

    // The ending is compared with case. With .ZIP the document counts as ordinary firmware
    // information: no languages or regions, and the version now fills firmwareVersion.
    QByteArray capitals = kZipFirmwareInfo;
    capitals.replace("1.8.0.zip", "1.8.0.ZIP");
    orvik::testing::HttpServer capitalServer(capitals);
    download(capitalServer.url());
    ASSERT_EQ(delegate.codes(), (Codes{{2, 0}, {5, 0}}));
    EXPECT_FALSE(delegate.completions[1].vector().xmlParsedData->buildVectorInfo().has_value());
    EXPECT_FALSE(delegate.completions[1].vector().xmlParsedData->languageInfo().has_value());
    EXPECT_EQ(delegate.completions[1].vector().firmwareVersion, QStringLiteral("1.8.0"));
}

TEST_F(QXFwuXmlControllerTest, readsAPackageBuildVectorIntoRolesVersionsRegionsAndTunes) {
    parseFile(kBuildVector);
    ASSERT_EQ(delegate.codes(), (Codes{{5, 0}}));
    const QXXmlDataVectorInfo& vector = delegate.completions[0].vector();
    EXPECT_EQ(vector.xmlDataType, 0);
    EXPECT_EQ(vector.firmwareVersion, QStringLiteral("4.2.17"));
    // The vendor id 1a2b matches the rule's 1A2B regardless of case, so 0A40 counts, while the
    // device of vendor 9999 is skipped. The usbPid element adds 0A41 without a vendor check.
    EXPECT_EQ(vector.usbPidList, (QList<int>{0x0A40, 0x0A41}));
    EXPECT_EQ(vector.bootLoaderPID, 0x0A4F);
    EXPECT_EQ(vector.minFirmwareUpdateVersion, QStringLiteral("2.1.0"));
    EXPECT_EQ(vector.minFirmwareForAnnouncement, QStringLiteral("4.0.0"));
    EXPECT_EQ(vector.bootloaderUpdateThresholdVersion, QStringLiteral("4.1.0"));

    const QXXmlDictionaryInfo& info = *vector.xmlParsedData;
    EXPECT_EQ(info.firmwareInfoDict.value(QStringLiteral("ProductID")).toInt(), kProduct);
    // Of the two bluecore files the first gives the version, 7.1, and of the two bootloaders the
    // last, 1.1. The arm file has a role but no version key, and the manual adds nothing.
    EXPECT_EQ(info.subversions(), (QVariantMap{{QStringLiteral("CHILDADDRESS2"), QStringLiteral("7.1")},
                                               {QStringLiteral("HEADSET"), QStringLiteral("3.3.3")},
                                               {QStringLiteral("LANGUAGEPACK"), QStringLiteral("1.0.1")},
                                               {QStringLiteral("BASETUNESPACK"), QStringLiteral("0.9")},
                                               {QStringLiteral("HEADSETTUNESPACK"), QStringLiteral("0.8")},
                                               {QStringLiteral("BOOTLOADER"), QStringLiteral("1.1")}}));
    ASSERT_TRUE(info.buildVectorInfo().has_value());
    const QXXmlBuildVectorInfo build = *info.buildVectorInfo();
    // The base processor version is the version attribute of the document's root, not that of a
    // file.
    EXPECT_EQ(build.availbleBaseProcessorFwVersion, QStringLiteral("4.2.17"));
    // Names come from the last file of a role, so bt_b.dfu stands beside the version 7.1 of
    // bt_a.dfu. Its name was given as a child element, like that of the headset file, whose
    // ampersand arrives unescaped.
    EXPECT_EQ(build.firmwareFileNames,
              (QMap<QString, QString>{{QStringLiteral("baseProcessorFirmwareFilename"), QStringLiteral("base_arm.bin")},
                                      {QStringLiteral("bluetoothFirmwareFilename"), QStringLiteral("bt_b.dfu")},
                                      {QStringLiteral("headsetFirmwareFilename"), QStringLiteral("hs&dect.bin")},
                                      {QStringLiteral("baseTunePackFilename"), QStringLiteral("tune_base_us.bin")},
                                      {QStringLiteral("headsetTunePackFilename"), QStringLiteral("tune_hs_us.bin")},
                                      {QStringLiteral("BOOTLOADER"), QStringLiteral("bl2.bin")}}));
    // Only the langpack group fills this list. The two tunepack groups appear in the tune lists
    // below.
    ASSERT_EQ(build.availableRegionInfo.size(), 2);
    EXPECT_EQ(build.availableRegionInfo[0].regionfileName, QStringLiteral("lp_eu.bin"));
    EXPECT_EQ(build.availableRegionInfo[0].availableRegionVersion, QStringLiteral("1.0.1"));
    EXPECT_EQ(build.availableRegionInfo[1].regionName, QStringLiteral("Americas"));
    // No file has regionId 3, so Americas is listed without a file name.
    EXPECT_TRUE(build.availableRegionInfo[1].regionfileName.isNull());
    // Both tune files have regionId 5 and are told apart by target: the base file goes here and
    // the headset file to availableHSTunesInfo.
    ASSERT_EQ(build.availableTunesInfo.size(), 1);
    EXPECT_EQ(build.availableTunesInfo[0].regionfileName, QStringLiteral("tune_base_us.bin"));
    EXPECT_EQ(build.availableTunesInfo[0].regionTarget, QStringLiteral("base"));
    ASSERT_EQ(build.availableHSTunesInfo.size(), 1);
    EXPECT_EQ(build.availableHSTunesInfo[0].availableTunesVersion, QStringLiteral("0.8"));
    EXPECT_EQ(build.availableHSTunesInfo[0].regionType, QStringLiteral("tunepack"));
}

TEST_F(QXFwuXmlControllerTest, aBuildVectorWithAnIncompleteFileEntryIsNotUsable) {
    QByteArray incomplete = kBuildVector;
    // Removes the content attribute from one bootloader entry. The document stays well formed, and
    // one entry without a required attribute makes the whole package unusable.
    incomplete.replace("<file name=\"bl1.bin\" content=\"bootloader\"", "<file name=\"bl1.bin\"");
    parseFile(incomplete);
    EXPECT_EQ(delegate.codes(), (Codes{{5, 4}}));
    // The last 20 bytes include the root's closing tag, so this document fails as XML, with the
    // same result 4.
    parseFile(kBuildVector.left(kBuildVector.size() - 20));
    EXPECT_EQ(delegate.codes(), (Codes{{5, 4}}));
}

}  // namespace
