// The update step's display without a device: the progress figure of each stage, the stage texts, the
// summary (and the reconnect a Conexant device asks for first), the package's facts merged into the
// user's selections.
#include "Common/QXUtilities.h"
#include "Common/tests/preference_sandbox.h"
#include "firmware_assistant/QXFwuUIController/QXFwuFonts.h"
#include "firmware_assistant/QXFwuUIController/QXFwuImages.h"
#include "firmware_assistant/QXFwuUIController/QXFwuStrings.h"
#include "firmware_assistant/QXFwuUIController/QXFwuUIController.h"
#include "firmware_assistant/UIAssistants/QXFwuFirmwareDownload.h"
#include "firmware_assistant/UIAssistants/QXFwuUIUpdateFirmware.h"
#include "firmware_assistant/tests/scripted_alerts.h"
#include "firmware_assistant/tests/usage_records.h"
#include "platform/tests/support/logind_stand_in.h"
#include "platform/tests/support/scoped_env.h"
#include "platform/time/virtual_clock.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace {

struct UpdateDisplayTest : ::testing::Test {
    UpdateDisplayTest() {
        preferences.writeUser({});
        QXUtilities::saveUserDefaultsValueWithKey("OrvikDataCheck", "TRUE");
        controller.quitApplication = [this](int status) { quits.push_back(status); };
        update = std::make_shared<QXFwuUIUpdateFirmware>();
        controller.addAssistant(update);
    }
    ~UpdateDisplayTest() override { controller.reset(); }

    // Lets queued display work run.
    static void settle() {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 50)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // The update step reached with a local file for a device that cannot be found: the check fails, so
    // nothing starts, and the display is left to the reports the test makes.
    void beginWithoutDevice() {
        controller.run();
        settle();
    }
    // A device of the headset kind that restarts through its update mode, as a command-line run sees it.
    static std::shared_ptr<QXFwuUIDfuDevice> headset(bool inUpdateMode) {
        auto device = std::make_shared<QXFwuUIDfuDevice>();
        device->setIsDfuDevice(inUpdateMode);
        device->setUpdateProtocol(2);
        device->setProductID(inUpdateMode ? 0x0E31 : 0x0E30);
        device->setLocationID(0x01500000);
        return device;
    }
    // A command-line run begun on that headset in its update mode.
    std::shared_ptr<QXFwuUIDfuDevice> beginCommandLineRun() {
        controller.isRunningFromCmd = true;
        auto device = headset(true);
        controller.currentDevice = device;
        controller.currLocationID = 0x01500000;
        controller.currentDfuPID = {0x0E31};
        beginWithoutDevice();
        quits.clear();
        return device;
    }
    // The headset leaves and shows again in its update mode (its restart), as the device list reports it.
    void restartsInItsUpdateMode(const std::shared_ptr<QXFwuUIDfuDevice>& device) {
        controller.currentDevice.reset();
        update->updateAssistant({});
        update->updateAssistant({device});
        settle();
    }
    // The headset shows in its normal mode, as the device list reports it.
    void isBackInItsNormalMode() {
        const auto back = headset(false);
        controller.currentDevice = back;
        update->updateAssistant({back});
        settle();
    }
    // The update's end told: the run ends once, with success, the device's while after it, neither sooner
    // nor again.
    void expectTheEndAfterTheWhile(orvik::time::VirtualClock& clock) {
        update->onFwuOperationCompleted(5);
        settle();
        clock.advance(QXFwuUIUpdateFirmware::kCommandLineNormalModeWait - std::chrono::milliseconds(1));
        settle();
        EXPECT_TRUE(quits.empty()) << "the while is not cut short";
        clock.advance(std::chrono::milliseconds(1));
        settle();
        EXPECT_EQ(quits, std::vector<int>{0});
        clock.advance(3 * QXFwuUIUpdateFirmware::kCommandLineNormalModeWait);
        settle();
        EXPECT_EQ(quits, std::vector<int>{0}) << "the run ends once";
    }
    // The usage records of successful updates.
    QStringList successes() const {
        QStringList lines;
        for (const QString& line : usageRecordLines())
            if (line.contains("\tfeature\t") && line.contains(";SUCCESS;"))
                lines << line;
        return lines;
    }
    QString shown(QLabel* label) const { return label && label->isVisible() ? label->text() : QString(); }

    orvik::testing::PreferenceSandbox preferences;
    orvik::testing::ScopedEnv data{"XDG_DATA_HOME", (preferences.dir().path() / "data").string()};
    ScriptedAlerts alerts;
    QXFwuUIController controller;
    std::shared_ptr<QXFwuUIUpdateFirmware> update;
    std::vector<int> quits;
};

TEST_F(UpdateDisplayTest, AnAbsentDeviceStopsBeforeTheStartRequest) {
    beginWithoutDevice();
    // The switch failure alone: no second failure from a start request made without a device.
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].code, 101);
    EXPECT_EQ(quits, std::vector<int>{1});
    EXPECT_EQ(update->fwuStateText->text(), fwuLocalized("Prepare FWU Text"));
    EXPECT_EQ(update->progressInfo->text(), "Overall Progress: 0%");
    // The step's lines are plain text in the step's size, which a click neither selects nor follows.
    for (QLabel* label : {update->fwuStateText.data(), update->progressInfo.data()}) {
        EXPECT_EQ(label->font(), qxFwuFont(12)) << label->text().toStdString();
        EXPECT_EQ(label->textInteractionFlags(), Qt::NoTextInteraction) << label->text().toStdString();
    }
}

TEST_F(UpdateDisplayTest, EachStageHasItsShareOfTheBar) {
    beginWithoutDevice();
    struct Case {
        int state;
        double done, total;
        const char* figure;
        double bar;  // per cent; negative: the bar keeps its value
    };
    const Case cases[] = {
        {2, 0, 2, "0", 0},                            // the preparation's own report
        {2, 1, 2, "1", 1},                            //
        {4, 0.5, 1, "50", 50.5},                      // half of the download, in whole per cents
        {4, 50, 100, "50", 50.5}, {4, 7, 0, "2", 2},  // nothing announced: nothing done yet
        {5, 0, 0, "2", -1},                           // a step named between two parts: nothing moves
        {5, 0.5, 1, "99", 99.5},                      // not 100 before the manifest is through
        {5, 1, 1, "100", 100},                        // the end of the manifest
        {3, 1, 2, "0", -1},                           // not a stage
        {0, 100, 100, "0", -1},
    };
    double bar = 0;
    for (const auto& c : cases) {
        update->fwuOperationProgress(c.state, c.done, c.total);
        settle();
        if (c.bar >= 0)
            bar = c.bar;
        EXPECT_EQ(update->progressInfo->text(), QString("Overall Progress: %1%").arg(c.figure))
            << c.state << " " << c.done;
        EXPECT_EQ(update->progressBar->value(), int(bar * QXFwuUIUpdateFirmware::kBarSteps + 0.5)) << c.state;
        // The bar's whole is the update's hundred per cent: its end fills it.
        EXPECT_EQ(update->progressBar->maximum(), 100 * QXFwuUIUpdateFirmware::kBarSteps) << c.state;
    }
}

TEST_F(UpdateDisplayTest, CompletionsMoveTheStageTextThenTheSummary) {
    orvik::testing::LogindStandIn logind;
    ASSERT_TRUE(logind.ready());
    auto device = std::make_shared<QXFwuUINormalDevice>();
    device->setUpdateProtocol(1);
    device->setDeviceName("Solenne 20");
    controller.currentDevice = device;
    beginWithoutDevice();
    update->onFwuOperationCompleted(2);
    settle();
    EXPECT_EQ(update->fwuStateText->text(), fwuLocalized("Download Firmware Text"));
    update->onFwuOperationCompleted(4);
    settle();
    EXPECT_EQ(update->fwuStateText->text(), fwuLocalized("Manifest Firmware Text"));
    EXPECT_EQ(update->currentUpdateState, 4);
    EXPECT_TRUE(successes().isEmpty());
    update->onFwuOperationCompleted(9);  // not a stage: nothing changes
    settle();
    EXPECT_EQ(update->currentUpdateState, 4);

    ASSERT_TRUE(update->updateImageView);
    const QImage before = update->updateImageView->pixmap().toImage();
    update->firmwareDownload().holdSleepBlock();  // as the update's start holds it
    ASSERT_TRUE(logind.blockStands());
    update->onFwuOperationCompleted(5);
    settle();
    EXPECT_FALSE(logind.blockStands());  // the summary lets the machine sleep again
    EXPECT_EQ(update->currentUpdateState, 5);
    EXPECT_EQ(shown(update->fwuStateText), fwuLocalized("Download Complete Text"));
    EXPECT_EQ(shown(update->alertText), fwuLocalized("Safe Unplug Text"));
    EXPECT_FALSE(update->progressBar->isVisible());
    EXPECT_FALSE(update->prepFwuMessageText->isVisible());
    EXPECT_EQ(update->progressInfo, nullptr);
    // The picture turns to the completed one.
    const QImage completed = QXFwuImages::named("Completed");
    ASSERT_FALSE(completed.isNull());
    const QImage now = update->updateImageView->pixmap().toImage();
    EXPECT_NE(now, before);
    EXPECT_EQ(now.size(), completed.size());
    EXPECT_EQ(controller.nextButton()->text(), fwuLocalized("Finish"));
    EXPECT_TRUE(controller.nextButton()->isEnabled());
    const auto lines = successes();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains("Device.Solenne 20;")) << lines[0].toStdString();

    quits.clear();
    controller.nextButton()->click();
    EXPECT_EQ(quits, std::vector<int>{0});
}

TEST_F(UpdateDisplayTest, AConexantDeviceIsReconnectedBeforeTheSummary) {
    auto device = std::make_shared<QXFwuUINormalDevice>();
    device->setUpdateProtocol(QXFwuUIUpdateFirmware::kConexantProtocol);
    device->setProductID(0x0A30);
    device->setLocationID(0x01500000);
    controller.currentDevice = device;
    controller.currLocationID = 0x01500000;
    controller.supprtedPIDList = {0x0A30};
    beginWithoutDevice();
    update->onFwuOperationCompleted(5);
    settle();
    // Not called complete while the update waits for the device to come back.
    EXPECT_EQ(shown(update->fwuStateText), "The new firmware is written to the device.");
    EXPECT_EQ(shown(update->alertText), fwuLocalized("Device Reconnect Text"));
    EXPECT_TRUE(update->needsDeviceRemoval);
    EXPECT_FALSE(controller.nextButton()->isEnabled());
    EXPECT_TRUE(successes().isEmpty());

    // Unplugged, then back in normal mode: the device report finishes the update.
    controller.currentDevice.reset();
    update->updateAssistant({});
    update->updateAssistant({device});
    settle();
    EXPECT_EQ(shown(update->fwuStateText), "The firmware update is complete.");
    EXPECT_EQ(shown(update->alertText), fwuLocalized("Safe Unplug Text"));
    EXPECT_FALSE(update->needsDeviceRemoval);
    EXPECT_TRUE(controller.nextButton()->isEnabled());
    EXPECT_EQ(successes().size(), 1);
}

TEST_F(UpdateDisplayTest, ACommandLineConexantRunFinishesAtTheReconnectRequest) {
    controller.isRunningFromCmd = true;
    auto device = std::make_shared<QXFwuUINormalDevice>();
    device->setUpdateProtocol(QXFwuUIUpdateFirmware::kConexantProtocol);
    controller.currentDevice = device;
    beginWithoutDevice();
    update->onFwuOperationCompleted(5);
    settle();
    EXPECT_FALSE(update->needsDeviceRemoval);
    EXPECT_EQ(successes().size(), 1);
}

// A device quick to restart shows in its update mode again before the update's end is told: the end still
// gives it its while to come back in its normal mode, and then ends the run, as the device's report came too
// early to.
TEST_F(UpdateDisplayTest, ACommandLineRunWhoseDeviceIsBackBeforeTheEndIsToldEndsAfterItsWhile) {
    orvik::time::VirtualClock clock;
    orvik::time::ScopedClock scopedClock{clock};
    restartsInItsUpdateMode(beginCommandLineRun());
    expectTheEndAfterTheWhile(clock);
}

// A device that restarts quickly is back in its normal mode, its report handled, before the update's end is
// told: nothing is left to come, and the run still ends, once, after its while (it waited for ever before).
TEST_F(UpdateDisplayTest, ACommandLineRunWhoseDeviceIsBackInItsNormalModeBeforeTheEndIsToldEnds) {
    orvik::time::VirtualClock clock;
    orvik::time::ScopedClock scopedClock{clock};
    beginCommandLineRun();
    isBackInItsNormalMode();
    expectTheEndAfterTheWhile(clock);
}

// The usual order: the end is told with the device still in its update mode, which then shows again in it
// (its restart) and at last in its normal mode: the run ends at that report, at once and once.
TEST_F(UpdateDisplayTest, ACommandLineRunEndsAsItsDeviceIsBackInItsNormalMode) {
    orvik::time::VirtualClock clock;
    orvik::time::ScopedClock scopedClock{clock};
    const auto device = beginCommandLineRun();
    update->onFwuOperationCompleted(5);
    settle();
    restartsInItsUpdateMode(device);
    EXPECT_TRUE(quits.empty()) << "a device back in its update mode has its while";
    isBackInItsNormalMode();
    EXPECT_EQ(quits, std::vector<int>{0});
    clock.advance(3 * QXFwuUIUpdateFirmware::kCommandLineNormalModeWait);
    isBackInItsNormalMode();
    EXPECT_EQ(quits, std::vector<int>{0}) << "the run ends once";
}

TEST_F(UpdateDisplayTest, SelectionsTakeThePackagesFileNamesAndVersions) {
    controller.selectedLanguageInfo = QXXmlLanguageInfo{{}, "0C", {}, {}};
    controller.selectedRegionInfo = QXXmlBuildVectorRegionInfo{{}, "3", {}, {}, {}};
    controller.selectedTunesInfo = QXXmlBuildVectorTunesInfo{{}, {}, {}, "2", {}, {}, {}};
    controller.selectedHSTuneInfo = QXXmlBuildVectorTunesInfo{{}, {}, {}, "5", {}, {}, {}};
    const QList<QXXmlLanguageInfo> languages{{"en.dfu", "09", "English", "1.0"}, {"fr.dfu", "0C", "French", "1.2"}};
    const QList<QXXmlBuildVectorRegionInfo> regions{{"Europe", "3", "eu.bin", "2.1", {}}};
    const QList<QXXmlBuildVectorTunesInfo> baseTunes{{{}, {}, "Calm", "2", "calm.bin", "3.0", {}}};
    const QList<QXXmlBuildVectorTunesInfo> headsetTunes{{{}, {}, "Loud", "4", "loud.bin", "3.1", {}},
                                                        {{}, {}, "Soft", "5", "soft.bin", "3.2", {}}};

    update->setSelectedLanguageInfoFrom(&languages);
    update->setSelectedRegionInfoFrom(&regions);
    update->setSelectedTunesInfoFrom(&baseTunes, &headsetTunes);
    EXPECT_EQ(controller.selectedLanguageInfo->firmwareFileName, "fr.dfu");
    EXPECT_EQ(controller.selectedLanguageInfo->languageVersion, "1.2");
    EXPECT_EQ(controller.selectedRegionInfo->regionfileName, "eu.bin");
    EXPECT_EQ(controller.selectedRegionInfo->availableRegionVersion, "2.1");
    EXPECT_EQ(controller.selectedRegionInfo->regionName, "Europe");
    EXPECT_EQ(controller.selectedTunesInfo->regionfileName, "calm.bin");
    EXPECT_EQ(controller.selectedHSTuneInfo->regionfileName, "soft.bin");
    EXPECT_EQ(controller.selectedHSTuneInfo->availableTunesVersion, "3.2");

    // No match, or a missing list, leaves the selection as it was.
    const QList<QXXmlBuildVectorRegionInfo> otherRegions{{"Asia", "7", "asia.bin", "9.9", {}}};
    update->setSelectedRegionInfoFrom(&otherRegions);
    update->setSelectedRegionInfoFrom(nullptr);
    EXPECT_EQ(controller.selectedRegionInfo->regionfileName, "eu.bin");
    controller.selectedHSTuneInfo.reset();
    const QList<QXXmlBuildVectorTunesInfo> newBase{{{}, {}, "New", "2", "new.bin", "4.0", {}}};
    update->setSelectedTunesInfoFrom(&newBase, &headsetTunes);
    EXPECT_EQ(controller.selectedTunesInfo->regionfileName, "calm.bin");
}

}  // namespace
