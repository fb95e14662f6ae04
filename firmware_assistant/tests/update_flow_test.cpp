// The update step from a chosen device and firmware file to its summary, on the real controller and update
// manager over the virtual products of the update bench: what the device's memory holds afterwards, what
// the window shows, the usage record, and how an unplug mid-update or a command-line run ends.
#include "Common/QXUtilities.h"
#include "Common/tests/preference_sandbox.h"
#include "dfu_library/tests/dfu_file_builders.h"
#include "firmware_assistant/QXFwuUIController/QXFwuStrings.h"
#include "firmware_assistant/QXFwuUIController/QXFwuUIController.h"
#include "firmware_assistant/UIAssistants/QXFwuUIUpdateFirmware.h"
#include "firmware_assistant/tests/package_writer.h"
#include "firmware_assistant/tests/scripted_alerts.h"
#include "fwu_manager/QXFwuManager.h"
#include "fwu_manager/tests/srecord_lines.h"
#include "fwu_manager/tests/update_bench.h"
#include "platform/hid/simulated/virtual_conexant.h"
#include "platform/tests/support/scoped_env.h"
#include "platform/workers/worker_pool.h"

#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace {

using namespace fwu_testing;
using namespace std::chrono_literals;
using orvik::hid::VirtualHeadset;

constexpr std::uint8_t kPort = 5;

class UpdateFlow : public UpdateBench {
protected:
    void SetUp() override {
        UpdateBench::SetUp();
        preferences.writeUser({});
        QXUtilities::saveUserDefaultsValueWithKey("OrvikDataCheck", "TRUE");
        startList(configuration);
        controller = std::make_unique<QXFwuUIController>([this](QXFwuControllerDelegate* delegate) {
            return std::make_unique<QXFwuManager>(delegate, std::move(list), pool);
        });
        controller->quitApplication = [this](int status) { quits.push_back(status); };
        settle();
    }
    void TearDown() override {
        controller.reset();
        settle();
        pool.waitIdle();
        UpdateBench::TearDown();
    }

    // What the device-selection step leaves behind: the device, its update-mode product ids, the file.
    void choose(std::uint64_t at, const std::string& file, const std::string& offered) {
        for (const auto& device : controller->attachedDeviceList)
            if (device->locationID() == at)
                controller->currentDevice = device;
        ASSERT_TRUE(controller->currentDevice);
        controller->currLocationID = at;
        controller->setdfuPIDForSelectedDevice();
        controller->currentDevice->setFirmwareVersionAvailable(offered);
        controller->dfuFile = QString::fromStdString(file);
        controller->isDfuFile = true;
        controller->isAutomaticEnabled = false;
    }
    void begin() {
        update = std::make_shared<QXFwuUIUpdateFirmware>();
        controller->addAssistant(update);
        controller->run();
        settle();
    }
    bool showsSummary() const {
        return update->fwuStateText->isVisible() &&
               update->fwuStateText->text() == fwuLocalized("Download Complete Text");
    }
    bool failed() const { return !quits.empty(); }
    QStringList usageRecords() const {
        QStringList lines;
        const auto folder = QXFwuUIController::firmwareWorkFolder().parent_path() / "analytics";
        if (!std::filesystem::exists(folder))
            return lines;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            QFile file(QString::fromStdString(entry.path().string()));
            file.open(QIODevice::ReadOnly);
            for (const auto& line : QString::fromUtf8(file.readAll()).split('\n'))
                if (line.contains("Device."))
                    lines << line.section("Device.", 1);
        }
        return lines;
    }
    void expectFinalSummary() {
        EXPECT_TRUE(showsSummary());
        EXPECT_TRUE(update->alertText->isVisible());
        EXPECT_EQ(update->alertText->text(), fwuLocalized("Safe Unplug Text"));
        EXPECT_EQ(controller->nextButton()->text(), fwuLocalized("Finish"));
        EXPECT_TRUE(controller->nextButton()->isEnabled());
        EXPECT_TRUE(quits.empty());
        EXPECT_TRUE(alerts.shown.empty());
    }

    // The Solenne 20: a CSR headset, 0x0A10 in normal mode and 0x0A11 in its update mode.
    void plugSolenne(const std::string& version) {
        auto config = headsetConfig(0x0A10, kPort);
        config.productTypeId = 0x0A10;
        config.firmwareVersion = version;
        config.firmwareProductId = 0x0A11;
        hid = VirtualHeadset::create(config);
        plug(hid);
        normalUsb = usbIdentity(kPort, 0x0A10, false);
        settle();
    }
    std::string csrFile(const std::string& name, std::uint8_t fill, std::size_t size,
                        std::vector<std::uint8_t>& image) {
        image = dfu_test::csrImage("CSR-dfu2", 2, 104, name, {}, std::vector<std::uint8_t>(size, fill));
        const auto path = scratch / name;
        dect::testing::writeFile(path, dfu_test::withSuffix(image, orvik::hid::makerVendorId(), 0x0A11, 0x0100));
        return path.string();
    }
    // Drives the headset through its switch: on the mode command it leaves and comes back in its update
    // mode; after the manifest and reset it shows in normal mode again with the new version.
    bool runSolenne(const std::function<bool()>& done) {
        bool inUpdateMode = false, backInNormalMode = false;
        int stepsSinceReset = 0;
        return pumpUntil(
            [&] {
                if (!inUpdateMode && hid && !UpdateBenchAccess::requestsOf(*hid, 0x07, 0x00).empty()) {
                    inUpdateMode = true;
                    unplug(hid);
                    hid.reset();
                    usb->unplug(normalUsb);
                    part = dfuPart(kPort, 0x0A11, 0x0A11);
                } else if (part && !part->inDfuMode() && !backInNormalMode && ++stepsSinceReset > 160) {
                    backInNormalMode = true;
                    plugSolenne("2.0.0");
                }
                return done();
            },
            180s);
    }

    // A Taldor 50 base already in its update mode (0x0B21): a DECT base with its USB processor.
    dect::testing::VirtualDectBase& plugBaseInUpdateMode() {
        usbIdentity(kPort, 0x0B21, true);
        auto& base = dectBase(kPort, 0x0B21, 0x0B20);
        dect::testing::VirtualProcessor usbProcessor;
        usbProcessor.address = 2;
        usbProcessor.deviceId = 0x00B50001;
        usbProcessor.sectorSize = usbProcessor.eraseSize = 0x800;
        usbProcessor.writeSize = 0x100;
        usbProcessor.areas[0] = dect::testing::VirtualArea{0x8005000, 0x8000, {}, "Usb", "U1"};
        base.addProcessor(usbProcessor);
        settle();
        return base;
    }
    static bool flashHolds(dect::testing::VirtualDectBase& base, const std::vector<std::uint8_t>& image) {
        std::lock_guard lock(base.mutex());
        return base.processor(1).read(0x100000, image.size()) == image;
    }
    // The base's package: its description and the base image it names, as the launcher hands it over.
    std::string basePackage(std::vector<std::uint8_t>& image) {
        const auto hex = baseImageFile("base.hex", 9, &image);
        QFile hexFile(QString::fromStdString(hex));
        hexFile.open(QIODevice::ReadOnly);
        const QByteArray info = R"(<?xml version="1.0" encoding="UTF-8"?>
<buildVector version="5.1.0">
    <usbPid>0B21</usbPid>
    <files>
        <file name="base.hex" content="firmware" target="headset" subtarget="dect" version="5.1.0"/>
    </files>
</buildVector>
)";
        const auto path = scratch / "taldor.zip";
        EXPECT_TRUE(package_testing::writeZip(path, {{"info.xml", info}, {"base.hex", hexFile.readAll()}}));
        return path.string();
    }
    void beginWithPackage(const std::string& package) {
        controller->isDfuFile = false;
        controller->dfuFile.clear();
        controller->isAutomaticEnabled = true;
        update = std::make_shared<QXFwuUIUpdateFirmware>();
        update->setFilePath(QString::fromStdString(package));
        controller->addAssistant(update);
        controller->run();
        settle();
    }

    orvik::testing::PreferenceSandbox preferences;
    orvik::testing::ScopedEnv data{"XDG_DATA_HOME", (preferences.dir().path() / "data").string()};
    ScriptedAlerts alerts;
    orvik::WorkerPool pool{1};
    std::unique_ptr<QXFwuUIController> controller;
    std::shared_ptr<QXFwuUIUpdateFirmware> update;
    std::vector<int> quits;
    std::shared_ptr<VirtualHeadset> hid;
    std::shared_ptr<orvik::usb::VirtualDfuDevice> normalUsb, part;
};

TEST_F(UpdateFlow, CsrHeadsetFromNormalModeToTheSummary) {
    plugSolenne("1.2.3");
    std::vector<std::uint8_t> image;
    choose(location(kPort), csrFile("fw.dfu", 0x5A, 5000, image), "2.0.0");
    begin();
    EXPECT_EQ(update->fwuStateText->text(), fwuLocalized("Prepare FWU Text"));
    EXPECT_FALSE(controller->nextButton()->isEnabled());
    ASSERT_TRUE(runSolenne([&] { return showsSummary() || failed(); }));
    pump(5s);
    ASSERT_TRUE(part);
    EXPECT_EQ(part->runningImage(), image);
    expectFinalSummary();
    EXPECT_EQ(update->currentUpdateState, 5);
    const auto records = usageRecords();
    ASSERT_EQ(records.size(), 1) << records.join("\n").toStdString();
    EXPECT_TRUE(records[0].contains(";1.2.3;2.0.0;SUCCESS;")) << records[0].toStdString();
}

TEST_F(UpdateFlow, UnplugMidUpdateEndsWithTheUpdateFailureAndNoWorkFolder) {
    plugSolenne("1.2.3");
    std::filesystem::create_directories(QXFwuUIController::firmwareWorkFolder());
    std::vector<std::uint8_t> image;
    choose(location(kPort), csrFile("big.dfu", 0x21, 60000, image), "2.0.0");
    begin();
    bool pulled = false;
    ASSERT_TRUE(runSolenne([&] {
        if (!pulled && part && update->progressBar->value() > 20 * QXFwuUIUpdateFirmware::kBarSteps) {
            pulled = true;
            usb->unplug(part);
        }
        return failed();
    }));
    pump(30s);
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].code, 103);
    EXPECT_NE(controller->failedResultCode, 0);
    EXPECT_EQ(quits, std::vector<int>{1});
    EXPECT_FALSE(std::filesystem::exists(QXFwuUIController::firmwareWorkFolder()));
    EXPECT_FALSE(showsSummary());
    const auto records = usageRecords();
    ASSERT_EQ(records.size(), 1);
    EXPECT_FALSE(records[0].contains("SUCCESS"));
}

TEST_F(UpdateFlow, ConexantHeadsetIsReconnectedBeforeTheSummary) {
    auto config = headsetConfig(0x0A30, kPort);
    config.productTypeId = 0x0A30;
    auto chip = orvik::hid::VirtualConexant::create(config, 0x8000, 0x20);
    plug(chip->headset());
    usbIdentity(kPort, 0x0A30, false);
    settle();
    std::string text = "S00600004844521B\n";
    for (std::uint32_t k = 0; k < 8; ++k)
        text += s3Line(0x1000 + k * 32, pattern(32, static_cast<std::uint8_t>(k + 1))) + "\n";
    const auto path = scratch / "chip.s3";
    dect::testing::writeFile(path, text + "S70500000000FA\n");
    choose(location(kPort), path.string(), "3.0");
    begin();
    // The Conexant chip has no preparing stage of its own.
    EXPECT_EQ(update->fwuStateText->text(), fwuLocalized("Download Firmware Text"));
    ASSERT_TRUE(pumpUntil(
        [&] {
            pool.waitIdle();
            return update->needsDeviceRemoval || failed();
        },
        60s));
    pump(2s);
    const auto memory = chip->memory();
    for (std::uint32_t k = 0; k < 8; ++k)
        EXPECT_EQ(std::vector<std::uint8_t>(memory.begin() + 0x1000 + k * 32, memory.begin() + 0x1000 + k * 32 + 32),
                  pattern(32, static_cast<std::uint8_t>(k + 1)));
    EXPECT_EQ(update->alertText->text(), fwuLocalized("Device Reconnect Text"));
    EXPECT_FALSE(controller->nextButton()->isEnabled());
    EXPECT_TRUE(usageRecords().isEmpty());

    // The user unplugs the headset and plugs it in again.
    unplug(chip->headset());
    usb->unplug(1, {kPort});
    settle();
    plug(chip->headset());
    usbIdentity(kPort, 0x0A30, false);
    ASSERT_TRUE(pumpUntil([&] { return !update->needsDeviceRemoval; }, 10s));
    expectFinalSummary();
    EXPECT_EQ(usageRecords().size(), 1);
}

TEST_F(UpdateFlow, DectBaseInUpdateModeFromALocalPackageToTheSummary) {
    auto& base = plugBaseInUpdateMode();
    std::vector<std::uint8_t> image;
    const auto package = basePackage(image);
    choose(location(kPort), {}, "5.1.0");
    beginWithPackage(package);
    // Already in its update mode: no preparing stage.
    EXPECT_EQ(update->fwuStateText->text(), fwuLocalized("Download Firmware Text"));
    ASSERT_EQ(controller->updateTargetList.size(), 1u);
    EXPECT_EQ(controller->updateTargetList[0]->targetID(), 3);
    ASSERT_TRUE(pumpUntil([&] { return showsSummary() || failed(); }, 180s));
    pump(5s);
    EXPECT_TRUE(flashHolds(base, image));
    expectFinalSummary();
    EXPECT_EQ(usageRecords().size(), 1);
}

TEST_F(UpdateFlow, DectBaseUnpluggedMidUpdateEndsWithTheUpdateFailure) {
    auto& base = plugBaseInUpdateMode();
    std::vector<std::uint8_t> image;
    const auto package = basePackage(image);
    base.faults().replyDelayMs = 100;
    choose(location(kPort), {}, "5.1.0");
    beginWithPackage(package);
    ASSERT_TRUE(std::filesystem::exists(QXFwuUIController::firmwareWorkFolder()));
    ASSERT_TRUE(pumpUntil([&] { return update->progressBar->value() > 40 * QXFwuUIUpdateFirmware::kBarSteps; }, 60s));
    base.unplug();
    ASSERT_TRUE(pumpUntil([&] { return failed(); }, 120s));
    pump(30s);
    usb->unplug(1, {kPort});
    settle();
    ASSERT_FALSE(alerts.shown.empty());
    EXPECT_EQ(alerts.shown[0].code, 103);
    // The base went away inside its target; the usage record names that cause.
    EXPECT_EQ(controller->failedResultCode, 43);
    const auto records = usageRecords();
    ASSERT_EQ(records.size(), 1);
    EXPECT_TRUE(records[0].contains(";" + controller->getEqatecErrorMessageforFailedCode() + ";"))
        << records[0].toStdString();
    EXPECT_EQ(quits.front(), 1);
    EXPECT_FALSE(std::filesystem::exists(QXFwuUIController::firmwareWorkFolder()));
    EXPECT_FALSE(showsSummary());
}

TEST_F(UpdateFlow, AnUndockedHeadsetIsAskedForUntilDockedOrCancelled) {
    plugSolenne("1.2.3");
    std::vector<std::uint8_t> image;
    choose(location(kPort), csrFile("fw.dfu", 0x5A, 5000, image), "2.0.0");
    // The package updates the headset, which must be in its base for that.
    controller->subVersionInfo = {{"HEADSET", "2.0"}};
    alerts.answers = {QXFwuAlertPresenter::kFirstButton, QXFwuAlertPresenter::kSecondButton};
    begin();
    pump(2s);
    ASSERT_EQ(alerts.shown.size(), 2u);
    EXPECT_EQ(alerts.shown[0].code, 601);
    EXPECT_EQ(alerts.shown[1].code, 601);
    EXPECT_EQ(quits, std::vector<int>{0});
    EXPECT_TRUE(UpdateBenchAccess::requestsOf(*hid, 0x07, 0x00).empty());
    EXPECT_FALSE(controller->isUpdateInProgress());
}

TEST_F(UpdateFlow, ACommandLineRunEndsWithStatus1WithoutItsDeviceOrWithItUndocked) {
    controller->isRunningFromCmd = true;
    {
        SCOPED_TRACE("no device with the product id given");
        begin();
        EXPECT_EQ(quits, std::vector<int>{1});
        EXPECT_TRUE(alerts.shown.empty());
        controller->reset();
    }
    quits.clear();
    {
        SCOPED_TRACE("the headset stays out of its base");
        plugSolenne("1.2.3");
        std::vector<std::uint8_t> image;
        choose(location(kPort), csrFile("fw.dfu", 0x5A, 5000, image), "2.0.0");
        controller->subVersionInfo = {{"HEADSET", "2.0"}};
        const auto before = orvik::time::now();
        begin();
        pump(2s);
        EXPECT_EQ(quits, std::vector<int>{1});
        EXPECT_GE(orvik::time::now() - before, std::chrono::seconds(2));  // three looks, a second apart
        EXPECT_TRUE(UpdateBenchAccess::requestsOf(*hid, 0x07, 0x00).empty());
    }
}

}  // namespace
