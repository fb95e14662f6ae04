// The update assistant's download and package step against the firmware server on 127.0.0.1 (https
// with the tests' CA named in the suite's extra certificates): what reaches the work folder, the
// progress figure, the alerts each server fault ends in, and packages, hostile ones included.

#include "Common/tests/preference_sandbox.h"
#include "firmware_assistant/QXFwuUIController/QXFwuInterfaceFiles.h"
#include "firmware_assistant/QXFwuUIController/QXFwuUIController.h"
#include "firmware_assistant/UIAssistants/QXFwuFirmwareDownload.h"
#include "firmware_assistant/tests/package_writer.h"
#include "firmware_assistant/tests/scripted_alerts.h"
#include "platform/tests/support/local_servers.h"
#include "platform/tests/support/logind_stand_in.h"
#include "platform/tests/support/scoped_env.h"
#include "platform/tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QProgressBar>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using orvik::testing::FirmwareServer;

// A step of the chain that notes when it is shown again.
class Stage : public QXFwuUIBaseAssistant {
    Q_OBJECT
public:
    // Calls are noted in order, so a test that holds on to the step can tell afterwards whether
    // the controller came back to it.
    void start() override { calls << "start"; }
    void restart() override { calls << "restart"; }
    QStringList calls;
};

// The i / 509 term shifts the pattern by one every 509 bytes. Without it the bytes would repeat
// every 256, and a lost or doubled block of that size could pass unnoticed. Byte 509, for example,
// is (6617 + 1) & 0xff = 218 instead of 217.
QByteArray firmwareBytes(qsizetype size) {
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 13 + i / 509) & 0xff);
    return bytes;
}

// A file that cannot be opened gives the same empty array as an empty file, so comparisons here
// are made against content that is not empty; absence is checked with fs::exists.
QByteArray readFile(const fs::path& path) {
    QFile file(QString::fromStdString(path.string()));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A package as the server would hold it, made in `scratch`.
QByteArray zip(const std::vector<package_testing::ZipEntry>& entries, const fs::path& scratch) {
    // The same file name serves each call, which works because the bytes are read back before
    // returning. A table of cases can therefore build several packages one after the other.
    const fs::path path = scratch / "made.zip";
    // EXPECT and not ASSERT, since a gtest ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(package_testing::writeZip(path, entries));
    return readFile(path);
}

// Describes an update for product 0A40, the id SetUp gives the current device. The bootloader
// limit 1.10.0, the loader id 0A4F and the single region are what the package test looks for
// later; firmwareName replaces %1, so a test can name a file that lies elsewhere.
QByteArray buildVector(const QString& firmwareName = "hs_fw.bin") {
    return QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<buildVector version="4.2.17">
    <usbDevice vendorId="1a2b" productId="0A40"/>
    <usbPid>0A40</usbPid>
    <updateBootloaderIfFwVersionIsBelow>1.10.0</updateBootloaderIfFwVersionIsBelow>
    <bootloaderLoaderPid>0A4F</bootloaderLoaderPid>
    <files>
        <file name="%1" content="firmware" target="headset" subtarget="dect" version="4.2.17"/>
        <file name="lp_eu.bin" content="langpack" target="base" version="1.0.1" regionId="1"/>
    </files>
    <regions type="langpack" target="base">
        <region name="Europe" id="1"><languages><language>English</language></languages></region>
    </regions>
</buildVector>
)")
        .arg(firmwareName)
        .toUtf8();
}

class FirmwareDownloadTest : public ::testing::Test {
protected:
    // A fatal assertion here keeps the test body from running, so a certificate problem shows up
    // as such and not as a row of failed downloads.
    void SetUp() override {
        ASSERT_TRUE(tls.ready);
        ASSERT_TRUE(tls.trustInSystemSettings());
        QXFwuInterfaceFiles::registerInterface("Stage", [](QObject*) { return new QWidget; });
        // Quitting is only recorded, with its status, so the test process lives on and a test can
        // check whether the assistant wanted to end.
        controller.quitApplication = [this](int status) { quits.push_back(status); };
        controller.currentDevice = std::make_shared<QXFwuUIDevice>();
        controller.currentDevice->setProductID(0x0A40);
        // Chosen against the 1.10.0 of buildVector(): compared as numbers 1.9.0 is the lower,
        // while compared as text it would be the higher. The bootloader check in the package test
        // depends on that difference.
        controller.currentDevice->setCurrentFwVersion("1.9.0");
        // The fixture starts out expecting a bare firmware file; tests with a package set this to
        // false before they call run().
        controller.isDfuFile = true;
        download.progressBar = &bar;
        download.progressInfo = &figure;
        download.fwuOperationStarted = [this] { ++started; };
        // Keeps the parsed description, so a test can tell that it was handed on at all as well as
        // what it held.
        download.packageSteps.setBuildVectorInfo = [this](const QXXmlBuildVectorInfo& info) { recorded = info; };
    }

    // Runs the download until it ends one way or the other.
    void run() {
        download.downloadFirmwareFromServer();
        // Ends on success and on failure alike, and at once where no transfer was started, as with
        // a local file. It says nothing about the outcome; the tests read that from started, the
        // alerts and quits.
        orvik::testing::waitUntil([&] { return !download.isDownloading(); }, std::chrono::seconds(30));
        // Leaves a moment for late events, so a second alert or an unwanted start would be there
        // before the checks are made.
        orvik::testing::settle(std::chrono::milliseconds(50));
    }

    // Codes in the order the alerts were shown. Comparing with a list of one code thus also proves
    // that no further alert appeared.
    std::vector<std::int64_t> codes() const {
        std::vector<std::int64_t> list;
        for (const QXFwuAlert& alert : alerts.shown)
            list.push_back(alert.code);
        return list;
    }
    fs::path work() const { return QXFwuUIController::firmwareWorkFolder(); }

    // The order of these members matters. The sandbox folder comes first because the variables and
    // certificates below use it, and the variables are set before the server, controller and
    // download are built. Destruction runs the other way, so the download goes before the
    // controller, bar and label it refers to, and the environment is restored after them.
    orvik::testing::PreferenceSandbox preferences;
    orvik::testing::ScopedEnv data{"XDG_DATA_HOME", (preferences.dir().path() / "data").string()};
    orvik::testing::ScopedEnv systemSettings{"ORVIK_SYSCONF_DIR", preferences.dir().path().string()};
    orvik::testing::ScopedEnv noLogind{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/orvik-system-bus"};
    orvik::testing::TestTls tls{QString::fromStdString(preferences.dir().path().string())};
    FirmwareServer server{tls.trusted};
    ScriptedAlerts alerts;
    QXFwuUIController controller;
    QProgressBar bar;
    QLabel figure;
    QXFwuFirmwareDownload download{controller};
    std::vector<int> quits;
    int started = 0;
    std::optional<QXXmlBuildVectorInfo> recorded;
};

TEST_F(FirmwareDownloadTest, APresetFileIsUsedWithoutAnyRequest) {
    const fs::path preset = preferences.dir().path() / "chosen.dfu";
    std::ofstream(preset) << "firmware";
    // The server offers different content under the address the controller holds, so a request
    // made in spite of the preset file would show in the count below.
    server.route("/fw.dfu", FirmwareServer::file("other"));
    controller.serverFilePath = server.url("/fw.dfu");
    download.filePath = QString::fromStdString(preset.string());
    run();
    EXPECT_EQ(started, 1);
    EXPECT_EQ(controller.dfuFile, download.filePath);
    EXPECT_EQ(server.requests("/fw.dfu"), 0);
    EXPECT_TRUE(alerts.shown.empty());
}

TEST_F(FirmwareDownloadTest, EveryByteReachesTheWorkFolderAndProgressShowsInUnitsOf1024000) {
    // Firmware may hold any text after its start; nothing of it is taken for a web page.
    QByteArray firmware = firmwareBytes(10240);
    // The text goes in at offset 5000, far from the start, and brings the firmware to 10,268
    // bytes.
    firmware.insert(5000, "<!DOCTYPE html><html></html>");
    // No length: the body ends where the server ends its TLS session, though it leaves the connection open.
    server.route("/open.dfu", FirmwareServer::closeNotifyOnly(firmware));
    server.route("/fw.dfu", FirmwareServer::file(firmwareBytes(2048000)));

    controller.serverFilePath = server.url("/open.dfu");
    run();
    EXPECT_TRUE(alerts.shown.empty());
    EXPECT_EQ(started, 1);
    EXPECT_EQ(controller.dfuFile, QString::fromStdString((work() / "Device.dfu").string()));
    EXPECT_EQ(readFile(work() / "Device.dfu"), firmware);
    // 10,268 / 1,024,000 rounds to 0.01, and 30 MiB is 31,457,280 bytes, which over 1,024,000
    // gives 30.72.
    EXPECT_EQ(controller.progressInfo, "0.01 of 30.72 MB");  // no length: against 30 MiB
    EXPECT_EQ(figure.text(), controller.progressInfo);

    // A path that is set counts as a file already at hand, so it is emptied to make the second run
    // ask the server.
    download.filePath.clear();
    controller.serverFilePath = server.url("/fw.dfu");
    run();
    EXPECT_EQ(started, 2);
    // Here the length is known: 2,048,000 / 1,024,000 is exactly 2.00 on both sides, and the bar
    // stands at 100.
    EXPECT_EQ(controller.progressInfo, "2.00 of 2.00 MB");
    EXPECT_EQ(bar.value(), 100);
    // The second download takes the same file name and must replace the first one completely.
    EXPECT_EQ(readFile(work() / "Device.dfu"), firmwareBytes(2048000));
}

TEST_F(FirmwareDownloadTest, IdleSleepIsHeldOffFromTheDownloadUntilTheUpdateEndsOrTheTransferFails) {
    orvik::testing::LogindStandIn logind;
    ASSERT_TRUE(logind.ready());
    server.route("/fw.dfu", FirmwareServer::file(firmwareBytes(5000)));
    server.route("/cut.dfu", FirmwareServer::cutMidBody(firmwareBytes(300000)));

    controller.serverFilePath = server.url("/fw.dfu");
    run();
    ASSERT_EQ(started, 1);
    // front() and back() below are undefined on an empty list, so the test stops here if no block
    // was asked for.
    ASSERT_FALSE(logind.arguments().isEmpty());
    EXPECT_EQ(logind.arguments().front(), "sleep:idle");
    EXPECT_EQ(logind.arguments().back(), "block");
    EXPECT_TRUE(logind.blockStands());  // the update itself is still to come
    // After a successful download the block stays until it is released by this call. The cut
    // transfer further down gets no such call, so there the failure itself has to let it go.
    download.releaseSleepBlock();
    EXPECT_FALSE(logind.blockStands());

    download.filePath.clear();
    controller.serverFilePath = server.url("/cut.dfu");
    run();
    EXPECT_EQ(codes(), std::vector<std::int64_t>{10});
    EXPECT_FALSE(logind.blockStands());
}

// A file chosen here or handed over by the launch is written to the device as a download is: awake.
TEST_F(FirmwareDownloadTest, IdleSleepIsHeldOffForALocalFileToo) {
    orvik::testing::LogindStandIn logind;
    ASSERT_TRUE(logind.ready());
    const fs::path preset = preferences.dir().path() / "chosen.dfu";
    std::ofstream(preset) << "firmware";
    download.filePath = QString::fromStdString(preset.string());
    // No transfer takes place on this path, so the block seen afterwards was taken for the local
    // file itself.
    run();
    ASSERT_EQ(started, 1);
    EXPECT_TRUE(logind.blockStands());
    download.releaseSleepBlock();
    EXPECT_FALSE(logind.blockStands());
}

TEST_F(FirmwareDownloadTest, AServerWithoutTheFirmwareEndsIn702AndNothingIsWritten) {
    server.route("/html404", FirmwareServer::notFoundHtml());
    server.route("/plain404", FirmwareServer::notFoundPlain());
    // The page begins with two spaces, so it has to be recognised although its markup is not at
    // the very first byte.
    server.route("/page",
                 FirmwareServer::file("  <!DOCTYPE html>\n<html><body>Moved elsewhere, see our site</body></html>"));
    // Only 17 bytes long, so recognising a page must not depend on a larger amount having arrived.
    server.route("/short-page", FirmwareServer::file("<html>gone</html>"));
    FirmwareServer plain;
    plain.route("/fw.dfu", FirmwareServer::file(firmwareBytes(100)));

    for (const QString& address : {server.url("/html404"), server.url("/plain404"), server.url("/page"),
                                   server.url("/short-page"), plain.url("/fw.dfu")}) {
        SCOPED_TRACE(address.toStdString());
        // Alerts and quits pile up over the cases, so both are emptied; otherwise the exact lists
        // below would fail from the second address on.
        alerts.shown.clear();
        quits.clear();
        download.filePath.clear();
        controller.serverFilePath = address;
        run();
        EXPECT_EQ(codes(), std::vector<std::int64_t>{702});
        EXPECT_EQ(quits, std::vector<int>{1});
        EXPECT_EQ(started, 0);
        // A page that came with a successful status must not be left behind as if it were
        // firmware.
        EXPECT_FALSE(fs::exists(work() / "Device.dfu"));
    }
    EXPECT_EQ(plain.requests("/fw.dfu"), 0);  // http is never asked
}

TEST_F(FirmwareDownloadTest, ABrokenTransferIsError10AndGoesBackToTheDeviceSelection) {
    // Its certificate comes from the set that is not trusted here, so the transfer fails at the
    // TLS handshake and not for want of the file, which the server does hold.
    FirmwareServer stranger(tls.untrusted);
    stranger.route("/fw.dfu", FirmwareServer::file(firmwareBytes(1000)));
    server.route("/cut.dfu", FirmwareServer::cutMidBody(firmwareBytes(300000)));
    // The size is announced as 300 MiB but the content does not follow, so the test needs no large
    // transfer.
    server.route("/huge.dfu", FirmwareServer::announcedOnly(qint64(300) * 1024 * 1024));

    struct Case {
        QString address;
        bool fromSuite;
    };
    const Case cases[] = {
        {server.url("/cut.dfu"), false},
        {server.url("/huge.dfu"), false},
        {stranger.url("/fw.dfu"), false},
        {server.url("/cut.dfu"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address.toStdString() + (c.fromSuite ? " from the suite" : ""));
        alerts.shown.clear();
        quits.clear();
        // Each case starts with an empty chain; the count of two steps checked below holds only if
        // the three added here are the only ones.
        controller.reset();
        auto selection = std::make_shared<Stage>();
        ASSERT_EQ(controller.addAssistant(selection), 0);
        ASSERT_EQ(controller.addAssistant(std::make_shared<Stage>()), 0);
        ASSERT_EQ(controller.addAssistant(std::make_shared<Stage>()), 0);
        // The third step is the one showing when the transfer fails, so going back to index 0 is a
        // visible change.
        controller.currAssistantIndex(2);
        controller.isRunningFromSDK = c.fromSuite;
        download.filePath.clear();
        controller.serverFilePath = c.address;
        run();

        // Fatal, because the next line reads element 0.
        ASSERT_EQ(alerts.shown.size(), 1u);
        EXPECT_EQ(alerts.shown[0].code, 10);
        EXPECT_EQ(started, 0);
        EXPECT_FALSE(fs::exists(work() / "Device.dfu"));
        // Started from the suite, the assistant ends with status 1; on its own it stays open and
        // returns to the first step.
        if (c.fromSuite) {
            EXPECT_EQ(quits, std::vector<int>{1});
        } else {
            EXPECT_TRUE(quits.empty());
            EXPECT_EQ(controller.assistants().size(), 2u);  // the package step is gone
            EXPECT_EQ(controller.currAssistantIndex(), 0u);
            // Either start or restart will do: what counts is that the first step was shown again.
            EXPECT_FALSE(selection->calls.isEmpty());
            EXPECT_EQ(bar.value(), 0);
        }
    }
}

TEST_F(FirmwareDownloadTest, APackageIsUnpackedIntoTheWorkFolderAndItsDescriptionRecorded) {
    const QByteArray package =
        zip({{"info.xml", buildVector()}, {"hs_fw.bin", "headset"}, {"lp_eu.bin", "europe"}}, preferences.dir().path());
    server.route("/fw.zip", FirmwareServer::file(package));
    // With this false the download is saved as Device.zip and unpacked, where a firmware file
    // would be stored as Device.dfu.
    controller.isDfuFile = false;
    controller.serverFilePath = server.url("/fw.zip");
    run();

    EXPECT_TRUE(alerts.shown.empty());
    EXPECT_EQ(started, 1);
    EXPECT_EQ(readFile(work() / "Device.zip"), package);
    // For a package dfuFile names the folder it was unpacked into, next to the archive, which
    // stays in place.
    EXPECT_EQ(controller.dfuFile, QString::fromStdString((work() / "Device").string()));
    EXPECT_EQ(readFile(work() / "Device" / "hs_fw.bin"), "headset");
    // Fatal, since the lines after it read through the optional.
    ASSERT_TRUE(recorded.has_value());
    EXPECT_EQ(recorded->availableRegionInfo.size(), 1);
    EXPECT_EQ(controller.bootLoaderPID, 0x0A4F);
    EXPECT_TRUE(controller.isBootLoaderUpdateNeeded);  // 1.9.0 is below 1.10.0
    EXPECT_FALSE(controller.isRunningFromSDK);
}

TEST_F(FirmwareDownloadTest, TheSelectedLanguagesFileBecomesTheFirmwareUnlessLanguagesAndRegionsAreChosen) {
    const QByteArray languages = R"(<?xml version="1.0" encoding="UTF-8"?>
<buildVector version="2.1.0">
    <usbPid>0A40</usbPid>
    <files>
        <file name="hs_en.dfu" content="firmware" target="headset" language="English" id="0409" version="2.1.0"/>
        <file name="hs_fr.dfu" content="firmware" target="headset" language="French" id="040C" version="2.1.0"/>
    </files>
</buildVector>
)";
    const QByteArray package =
        zip({{"info.xml", languages}, {"hs_en.dfu", "not a DFU file"}, {"hs_fr.dfu", "x"}}, preferences.dir().path());
    server.route("/fw.zip", FirmwareServer::file(package));
    // The rule lists the product id of the fixture's device, which makes this a product whose
    // firmware is chosen by language.
    download.productRules.languagePackPids = {0x0A40};
    QStringList offered;
    // Takes the place of the user's choice: it notes the files on offer and picks the first,
    // hs_en.dfu. The list must not be empty, as front() is called on it.
    download.packageSteps.setSelectedLanguageInfoFrom = [&](const QList<QXXmlLanguageInfo>& list) {
        for (const auto& language : list)
            offered << language.firmwareFileName;
        return std::optional(list.front());
    };
    const QString folder = QString::fromStdString((work() / "Device").string());

    controller.isDfuFile = false;
    // 1 stands for a package with languages only and 4 for one with both languages and regions, as
    // the documents in the fetch tests leave it.
    controller.configType = 1;
    controller.serverFilePath = server.url("/fw.zip");
    run();
    EXPECT_EQ(offered, (QStringList{"hs_en.dfu", "hs_fr.dfu"}));
    EXPECT_EQ(controller.dfuFile, folder + "/hs_en.dfu");
    EXPECT_EQ(codes(), std::vector<std::int64_t>{104});  // the chosen file is no firmware for the device
    EXPECT_EQ(started, 0);

    alerts.shown.clear();
    download.filePath.clear();
    // Set again so that the second run starts out as a package whatever the first one left here.
    controller.isDfuFile = false;
    controller.configType = 4;
    run();
    EXPECT_TRUE(alerts.shown.empty());
    // With languages and regions both to be chosen, no single file is picked yet: dfuFile stays
    // the folder, and the unusable hs_en.dfu is not examined, so the step goes on.
    EXPECT_EQ(controller.dfuFile, folder);
    EXPECT_FALSE(controller.isDfuFile);
    EXPECT_EQ(started, 1);
}

TEST_F(FirmwareDownloadTest, HostilePackagesWriteNothingOutsideTheWorkFolderAndAreInvalid) {
    const fs::path scratch = preferences.dir().path();
    const QByteArray info = buildVector();
    struct Case {
        const char* what;
        QByteArray package;
    };
    // The archives are all built before the first one is tried. A third value in an entry makes it
    // a link to that target, which is how a package tries to write through "out" into the scratch
    // folder.
    const Case cases[] = {
        {"climbs out", zip({{"info.xml", info}, {"../../escaped.bin", "x"}}, scratch)},
        {"absolute", zip({{"info.xml", info}, {(scratch / "absolute.bin").string(), "x"}}, scratch)},
        {"link then a write through it",
         zip({{"info.xml", info}, {"out", "", scratch.string()}, {"out/through.bin", "x"}}, scratch)},
        {"oversize", zip({{"info.xml", info}, {"huge.bin", QByteArray(3 * 1024 * 1024, '\0')}}, scratch)},
        {"no description", zip({{"hs_fw.bin", "headset"}}, scratch)},
        {"description is a link", zip({{"info.xml", "", "/etc/hostname"}}, scratch)},
        {"names a file elsewhere", zip({{"info.xml", buildVector("../../../escaped.bin")}}, scratch)},
    };
    controller.isDfuFile = false;
    // 2 MiB, so the 3 MiB entry of the oversize case is over the limit while the small packages
    // are far below it and must fail for their own reasons.
    download.packageLimit = 2 * 1024 * 1024;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        alerts.shown.clear();
        quits.clear();
        const fs::path file = scratch / "local.zip";
        {
            // The inner block closes the file before the run, so the archive is complete on disk
            // when it is read.
            QFile out(QString::fromStdString(file.string()));
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(c.package);
        }
        // A preset path brings the package in without a server; it goes through the same unpacking
        // checks as a downloaded one.
        download.filePath = QString::fromStdString(file.string());
        run();
        EXPECT_EQ(codes(), std::vector<std::int64_t>{104});
        EXPECT_EQ(started, 0);
        // The whole sandbox is searched by name, because where a path with ".." would land depends
        // on how deep the unpacking folder lies.
        for (const auto& entry : fs::recursive_directory_iterator(preferences.dir().path()))
            EXPECT_NE(entry.path().filename(), "escaped.bin");
        EXPECT_FALSE(fs::exists(scratch / "absolute.bin"));
        // The link in the third case points at the scratch folder, so a write that followed it
        // would turn up here.
        EXPECT_FALSE(fs::exists(scratch / "through.bin"));
    }
}

TEST_F(FirmwareDownloadTest, APackageWithNoDeviceToReadItForEndsAsASwitchThatCannotStart) {
    const fs::path file = preferences.dir().path() / "local.zip";
    {
        QFile out(QString::fromStdString(file.string()));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(zip({{"info.xml", buildVector()}, {"hs_fw.bin", "headset"}}, preferences.dir().path()));
    }
    // The package itself is sound, so the missing device is the only reason left for the alert,
    // and 101 sets it apart from the 104 of an invalid package.
    controller.currentDevice.reset();
    controller.isDfuFile = false;
    download.filePath = QString::fromStdString(file.string());
    run();
    EXPECT_EQ(codes(), std::vector<std::int64_t>{101});
    EXPECT_EQ(started, 0);
}

TEST_F(FirmwareDownloadTest, WithoutAUsableDataFolderNothingIsFetchedOrUnpacked) {
    std::ofstream(preferences.dir().path() / "plain-file") << "not a folder";
    // The path runs through a plain file, so no folder can be created there. This variable hides
    // the fixture's value until the test ends and then puts it back.
    orvik::testing::ScopedEnv noData("XDG_DATA_HOME", (preferences.dir().path() / "plain-file" / "data").string());
    server.route("/fw.dfu", FirmwareServer::file(firmwareBytes(100)));
    controller.serverFilePath = server.url("/fw.dfu");
    run();
    EXPECT_EQ(codes(), std::vector<std::int64_t>{10});
    // The work folder has to be settled before the request goes out: with nowhere to write, the
    // server is not asked at all.
    EXPECT_EQ(server.requests("/fw.dfu"), 0);

    alerts.shown.clear();
    const fs::path file = preferences.dir().path() / "local.zip";
    {
        QFile out(QString::fromStdString(file.string()));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(zip({{"info.xml", buildVector()}}, preferences.dir().path()));
    }
    controller.isDfuFile = false;
    download.filePath = QString::fromStdString(file.string());
    run();
    // The same missing folder gives 106 for a local package, where the transfer gave 10, so the
    // user is not told of a download that did not happen.
    EXPECT_EQ(codes(), std::vector<std::int64_t>{106});
    EXPECT_EQ(started, 0);
}

}  // namespace

#include "firmware_download_test.moc"
