// A firmware file chosen by hand on the device-selection page: a bare DFU file, packages read through
// their "info.xml", the file panel cancelled, and the command line's file.
#include "firmware_assistant/tests/selection_fixture.h"
#include "platform/hid/vendor_id.h"
#include "platform/tests/support/local_servers.h"
#include "platform/tests/support/temp_dir.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QProcess>
#include <QTest>
#include <QTimer>

namespace {

// A package's document: the products it is for, one firmware file and, when given, its regions.
QByteArray buildVector(const QString& version, int productId, const QString& regions = {}) {
    // Four upper-case hex digits, zero-padded: 0x0A19 becomes "0A19".
    const QString pid = QStringLiteral("%1").arg(productId, 4, 16, QLatin1Char('0')).toUpper();
    const QString vendor = QStringLiteral("%1").arg(orvik::hid::makerVendorId(), 4, 16, QLatin1Char('0')).toUpper();
    // The several-argument form of arg() replaces all markers in one pass, so a "%" inside the
    // version or the regions is not taken for a marker. %1 and %3 each appear twice and get the
    // same text.
    return QStringLiteral(
               "<?xml version=\"1.0\"?><buildVector version=\"%1\"><usbDevice vendorId=\"%2\" "
               "productId=\"%3\"/><usbPid>%3</usbPid><files><file name=\"solenne.dfu\" "
               "content=\"firmware\" target=\"base\" subtarget=\"arm\" version=\"%1\"/></files>%4"
               "</buildVector>")
        .arg(version, vendor, pid, regions)
        .toUtf8();
}

// Languages appear here only inside the regions, so a package with this text counts as a choice of
// regions (configType 2), not of languages and regions.
const QString kPackageRegions = QStringLiteral(
    "<regions type=\"langpack\" target=\"base\"><region name=\"Europe\" id=\"1\"><languages><language>English"
    "</language></languages></region><region name=\"Americas\" id=\"3\"><languages><language>English</language>"
    "</languages></region></regions>");

class ManualFirmware : public SelectionFixture {
protected:
    // Each test of this fixture starts with the controller running and a Solenne attached, so a
    // choice by hand has a current device to be read for.
    void SetUp() override {
        run();
        attach(solenne());
    }

    // The file is closed when `out` goes out of scope, so its bytes are on disk before a caller
    // hands the path on.
    QString file(const QString& name, const QByteArray& bytes) {
        const QString path = QString::fromStdString((scratch / name.toStdString()).string());
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return path;
    }
    // A zip of the given entries (none: a package without a document).
    QString package(const QString& name, const std::optional<QByteArray>& document) {
        // The entries are gathered in "<name>.d" beside the archive, not around it, so that zip
        // does not pack the archive into itself.
        const QString folder = QString::fromStdString((scratch / (name + ".d").toStdString()).string());
        QDir().mkpath(folder);
        // Put in each package, so that one without a document still holds a file, and a test can
        // look for it after unpacking.
        QFile readme(folder + "/readme.txt");
        EXPECT_TRUE(readme.open(QIODevice::WriteOnly));
        readme.write("firmware");
        readme.close();
        // `info` closes at the end of this block, before zip reads the folder; `readme` outlives
        // that point and is closed by hand above.
        if (document) {
            QFile info(folder + "/info.xml");
            EXPECT_TRUE(info.open(QIODevice::WriteOnly));
            info.write(*document);
        }
        const QString archive = QString::fromStdString((scratch / name.toStdString()).string());
        QProcess zip;
        // Run inside the folder and given ".", zip stores paths relative to it, which puts
        // "info.xml" at the top of the archive.
        zip.setWorkingDirectory(folder);
        zip.start(QStringLiteral("zip"), {"-q", "-r", archive, "."});
        // Needs the zip program on the search path; a failed start also shows up here. EXPECT
        // rather than ASSERT, because ASSERT returns without a value and this method returns a
        // string.
        EXPECT_TRUE(zip.waitForFinished(30000));
        EXPECT_EQ(zip.exitCode(), 0);
        return archive;
    }

    // Presses the manual button and answers the file panel: the path chosen, or cancel (none).
    void choose(const std::optional<QString>& path) {
        bool answered = false;
        QTimer poll;
        // The click below does not return while the panel is open, so the answer has to come from
        // a timer served by the panel's own event loop. It polls because the panel is not there
        // yet when the timer starts.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* panel = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!panel || answered)
                return;
            // Set before the panel is answered, since it may still be the active modal window when
            // the next tick comes; a second answer is thus ruled out.
            answered = true;
            EXPECT_EQ(panel->windowTitle(), fwuLocalized("Select firmware file text"));
            if (path) {
                answerFileDialog(panel, *path);
            } else {
                panel->reject();
            }
        });
        poll.start(10);
        // If the panel is not recognised, this closes whatever modal window is open, the click
        // returns and the check of `answered` fails instead of the test hanging.
        QTimer::singleShot(10000, [&] {  // never left hanging
            if (auto* modal = QApplication::activeModalWidget())
                modal->close();
        });
        controller.window()->findChild<QPushButton*>("manualButton")->click();
        EXPECT_TRUE(answered);
    }

    orvik::testing::TempDir scratch;
};

TEST_F(ManualFirmware, BareDfuFileIsTakenByItsName) {
    // Left over from an earlier firmware; taking a bare file must clear it, as checked below.
    controller.subVersionInfo = {{"HEADSET", "4.2.0"}};
    const QString path = file("fw.dfu", "not read until Continue");
    choose(path);
    EXPECT_EQ(page->firmwareStatus(), QXFwuSelectionStatus::manualFile);
    EXPECT_EQ(page->statusText(), QStringLiteral("Firmware file: fw.dfu"));
    EXPECT_TRUE(controller.isDfuFile);
    EXPECT_EQ(controller.dfuFile, path);
    EXPECT_TRUE(controller.subVersionInfo.isEmpty());
    EXPECT_FALSE(controller.isAutomaticEnabled);
}

TEST_F(ManualFirmware, CancelledPanelChangesNothing) {
    // Gives the page a server firmware to lose: its status, path and notes must all survive the
    // cancelled panel.
    deliver(firmwareInfo("1.3.0", "https://f.example/solenne.dfu"));
    choose(std::nullopt);
    EXPECT_EQ(page->firmwareStatus(), QXFwuSelectionStatus::newFirmware);
    EXPECT_TRUE(controller.isAutomaticEnabled);
    EXPECT_EQ(controller.serverFilePath, QStringLiteral("https://f.example/solenne.dfu"));
    EXPECT_NE(pageChild<QLabel>("urlNotes"), nullptr);
}

TEST_F(ManualFirmware, PackageIsUnpackedAndReadForItsDevice) {
    choose(package("regions.zip", buildVector("1.3.0", kSolenneUpdateMode, kPackageRegions)));
    // The archive's own path is not kept: after unpacking, manualFilePath and dfuFile both name
    // this work folder.
    const QString work = QString::fromStdString(QXFwuUIController::firmwareWorkFolder().string());
    EXPECT_EQ(page->statusText(), QStringLiteral("Firmware file: regions.zip"));
    EXPECT_TRUE(alerts.shown.empty());
    EXPECT_FALSE(controller.isDfuFile);
    EXPECT_EQ(controller.manualFilePath, work);
    EXPECT_EQ(controller.dfuFile, work);
    EXPECT_TRUE(QFile::exists(work + "/readme.txt"));
    EXPECT_EQ(controller.configType, 2);
    EXPECT_EQ(controller.regionInfoList.size(), 2);
    // Comes from the document's product id, not from the attached device's normal-mode id.
    EXPECT_EQ(page->firmwareUsbPid, kSolenneUpdateMode);
    EXPECT_EQ(controller.currentDevice->firmwareVersionAvailable(), "1.3.0");
    EXPECT_TRUE(controller.nextButton()->isEnabled());
}

TEST_F(ManualFirmware, ExemptProductKeepsNoBuildVector) {
    auto adapter = normalDevice("Brandor", 0x0D50, 0x0D51, 1, "1.0.0", 0x01300000);
    controller.attachedDeviceList = {adapter};
    controller.currentDevice = adapter;
    // The same regions give configType 2 for the Solenne above. Here the document is still read,
    // as firmwareUsbPid shows, but the controller keeps no path, no build vector and configType 0.
    choose(package("brandor.zip", buildVector("1.3.0", 0x0D51, kPackageRegions)));
    EXPECT_EQ(page->firmwareUsbPid, 0x0D51);
    EXPECT_EQ(controller.dfuFile, QString());
    EXPECT_FALSE(controller.buildVectorInfo);
    EXPECT_EQ(controller.configType, 0);
}

TEST_F(ManualFirmware, PackageLanguagesAndRegionsSetTheChoice) {
    struct Case {
        const char* what;
        QString lists;
        int configType;
    };
    const Case cases[] = {
        {"languages", kHeadsetLanguages, 1},
        {"languages and regions", kHeadsetLanguages + kRegions, 4},
        {"regions", kRegions, 2},
    };
    // Catches the parsed document from the real reader, so the page gets a map of the shape it
    // meets in use. The data is a variant; anything but a vector's information is ignored.
    struct Keep : QXFwuXmlControllerDelegate {
        QVariantMap dict;
        void QXXmlDataCompleted(int, int, const QXFwuXmlData& data) override {
            if (const auto* vector = std::get_if<QXXmlDataVectorInfo>(&data))
                dict = vector->xmlParsedData->firmwareInfoDict;
        }
    };
    // Stands for the folder a package was unpacked to; nothing is read from it, the page only
    // copies it to dfuFile.
    controller.manualFilePath = QStringLiteral("/unpacked");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // New for each row, so a document that failed to parse leaves an empty map instead of the
        // previous row's. Declared before the reader, which holds a pointer to it.
        Keep keep;
        QXFwuXmlController reader;
        reader.setParserDelegate(&keep);
        reader.parseDelivered({firmwareInfo("1.3.0", "https://f.example/p.zip", c.lists)}, kSolenne);
        page->setManualFirmwareFileInfo(keep.dict);
        EXPECT_EQ(controller.configType, c.configType);
        // With languages alone the path stays empty; as soon as regions are offered the unpacked
        // folder is taken.
        EXPECT_EQ(controller.dfuFile, c.configType == 1 ? QString() : QStringLiteral("/unpacked"));
        // Without this the last row could pass on the path set by the row before it.
        controller.dfuFile.clear();
    }
}

TEST_F(ManualFirmware, UnreadablePackageIsInvalidAndVouchesForNothing) {
    choose(package("good.zip", buildVector("1.3.0", kSolenneUpdateMode)));
    ASSERT_EQ(page->firmwareUsbPid, kSolenneUpdateMode);

    // What the earlier package said must not let this one through.
    choose(package("broken.zip", QByteArray("<buildVector version=\"1.3.0\"><usbDevice")));
    EXPECT_EQ(alertCodes(), std::vector<std::int64_t>{104});
    EXPECT_FALSE(page->firmwareUsbPid);
    // This archive opens but has no "info.xml"; it raises the same alert as a document cut short,
    // once per choice.
    choose(package("empty.zip", std::nullopt));
    EXPECT_EQ(alertCodes(), (std::vector<std::int64_t>{104, 104}));

    // Emptied so that the alert seen next is the one raised by Continue itself, which refuses and
    // stays on the first page.
    alerts.shown.clear();
    QTest::mouseClick(controller.nextButton(), Qt::LeftButton);
    EXPECT_EQ(alertCodes(), std::vector<std::int64_t>{104});
    EXPECT_EQ(controller.currAssistantIndex(), 0u);
}

TEST(ManualFirmwareCommandLine, GivenPackageIsTakenWithoutPanelAndContinued) {
    orvik::testing::TempDir scratch;
    ScriptedAlerts alerts;
    QXFwuUIController controller;
    // The launch's settings are in place before run(), and the device is attached only afterwards,
    // so the page already knows the command line's product when the device appears.
    controller.isRunningFromCmd = true;
    controller.isAutomaticEnabled = false;
    auto page = std::make_shared<QXFwuUIDeviceSelection>();
    page->dfuPidFromCmd = 0x0A19;
    ASSERT_EQ(controller.addAssistant(page), 0);
    // The second page, index 1, gives Continue somewhere to go; reaching it is the proof that the
    // press passed.
    auto next = std::make_shared<NextStep>();
    ASSERT_EQ(controller.addAssistant(next), 0);
    controller.run();

    const QString folder = QString::fromStdString((scratch / "p").string());
    QDir().mkpath(folder);
    QFile info(folder + "/info.xml");
    ASSERT_TRUE(info.open(QIODevice::WriteOnly));
    info.write(buildVector("1.3.0", 0x0A19));
    // Still in scope when zip starts, so it must be closed here or the document could be packed
    // without its buffered text.
    info.close();
    const QString archive = QString::fromStdString((scratch / "cmd.zip").string());
    QProcess zip;
    zip.setWorkingDirectory(folder);
    zip.start(QStringLiteral("zip"), {"-q", "-r", archive, "."});
    ASSERT_TRUE(zip.waitForFinished(30000));
    controller.manualFilePath = archive;

    auto device = std::make_shared<QXFwuUINormalDevice>();
    device->setDeviceName("Solenne 20");
    device->setProductID(0x0A10);
    // The update-mode id has to agree with the package's product and with dfuPidFromCmd, all
    // 0x0A19; the normal-mode id, 0x0A10, differs.
    device->setFirmwareModePID(0x0A19);
    device->setUpdateProtocol(1);
    device->setCurrentFwVersion("1.2.3");
    device->setLocationID(0x01100000);
    controller.attachedDeviceList.push_back(device);
    // No click and no timer here: this one call takes the archive, unpacks and reads it and moves
    // on. A file panel would wait with nobody to answer it.
    page->updateAssistant(controller.attachedDeviceList);

    EXPECT_TRUE(alerts.shown.empty());
    EXPECT_EQ(controller.currAssistantIndex(), 1u);  // Continue was pressed and passed
    EXPECT_FALSE(controller.isDfuFile);
    EXPECT_EQ(device->firmwareVersionAvailable(), "1.3.0");
}

}  // namespace
