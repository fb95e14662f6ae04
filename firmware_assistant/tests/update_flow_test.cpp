// The update step from a chosen device and firmware file to its summary: what the device's memory holds
// afterwards, what the window shows, the usage record, and how an unplug mid-update or a command-line run
// ends.
#include "firmware_assistant/tests/update_flow.h"
#include "fwu_manager/tests/tandril_product.h"
#include "fwu_manager/tests/varnok_product.h"

namespace {

using namespace update_flow;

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

TEST_F(UpdateFlow, ACommandLineRunEndsWithStatus0WhenTheDeviceIsBack) {
    controller->isRunningFromCmd = true;
    plugSolenne("1.2.3");
    std::vector<std::uint8_t> image;
    choose(location(kPort), csrFile("fw.dfu", 0x19, 5000, image), "2.0.0");
    begin();
    EXPECT_EQ(controller->window(), nullptr);
    // The headset back in its normal mode after the update is the end of the run.
    ASSERT_TRUE(runSolenne([&] { return failed(); }));
    EXPECT_EQ(quits.front(), 0);
    EXPECT_EQ(update->currentUpdateState, 5);
    EXPECT_EQ(part->runningImage(), image);
    EXPECT_TRUE(alerts.shown.empty());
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
    auto chip = plugConexant();
    choose(location(kPort), conexantFile(), "3.0");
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
    expectConexantMemory(*chip);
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
    auto& base = plugBaseInUpdateMode(kPort);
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

TEST_F(UpdateFlow, DectBaseInItsBootLoaderGetsTheBootLoaderFromItsPackage) {
    usbIdentity(kPort, 0x0B32, true);
    auto& base = dectBase(kPort, 0x0B32, 0x0B32, true);
    settle();
    std::vector<std::uint8_t> image;
    const auto hex = baseImageFile("bl.hex", 3, &image);
    QFile hexFile(QString::fromStdString(hex));
    ASSERT_TRUE(hexFile.open(QIODevice::ReadOnly));
    const QByteArray info = R"(<?xml version="1.0" encoding="UTF-8"?>
<buildVector version="5.2.0">
    <usbPid>0B32</usbPid>
    <bootloaderLoaderPid>0B32</bootloaderLoaderPid>
    <files>
        <file name="bll.bin" content="bootloaderloader" target="base" version="1.0"/>
        <file name="bl.hex" content="bootloader" target="base" version="1.1"/>
    </files>
</buildVector>
)";
    const auto package = scratch / "recovery.zip";
    ASSERT_TRUE(
        package_testing::writeZip(package, {{"info.xml", info}, {"bll.bin", "loader"}, {"bl.hex", hexFile.readAll()}}));
    choose(location(kPort), {}, "5.2.0");
    beginWithPackage(package.string());
    ASSERT_EQ(controller->updateTargetList.size(), 2u);
    EXPECT_EQ(controller->updateTargetList[0]->targetID(), 38);
    EXPECT_EQ(controller->updateTargetList[1]->targetID(), 39);
    ASSERT_TRUE(pumpUntil([&] { return showsSummary() || failed(); }, 180s));
    pump(5s);
    {
        std::lock_guard lock(base.mutex());
        EXPECT_EQ(base.processor(1).read(0x100000, image.size()), image);
    }
    expectFinalSummary();
}

TEST_F(UpdateFlow, TandrilOfficeBaseGetsItsSitelBaseAndBlueCoreFromItsPackage) {
    TandrilProduct product(*this);
    // A base that tells its device type needs no docked headset for the update; its update mode comes
    // from the shipped configuration alone.
    product.deviceType = {0x00, 0x44};
    product.showBase();
    settle();
    std::vector<std::uint8_t> sitelImage, blueCoreImage;
    beginTandrilFromItsPackage(sitelImage, blueCoreImage);
    ASSERT_EQ(controller->updateTargetList.size(), 2u);
    EXPECT_EQ(controller->updateTargetList[0]->targetID(), 17);
    EXPECT_EQ(controller->updateTargetList[1]->targetID(), 37);
    ASSERT_TRUE(pumpUntil(
        [&] {
            product.step();
            return showsSummary() || failed();
        },
        300s));
    pump(5s);
    EXPECT_EQ(product.sitelImage, sitelImage);
    EXPECT_EQ(product.blueCoreImage, blueCoreImage);
    expectFinalSummary();
    product.unplug();
    settle();
}

// The TandrilOffice base's BlueCore part is written again only when it can be out of date: a base that
// tells its device type takes the whole package, while one that runs the package's version already keeps
// its BlueCore as it is. The base has its headset docked, which it tells through its docked headset's
// version.
class DockedTandril : public UpdateFlow {
protected:
    void plugHid(const std::shared_ptr<VirtualHeadset>& device) override {
        device->setParameter(0x02, 0x28, {'5', '.', '0', '.', '0', 0});
        UpdateFlow::plugHid(device);
    }
};

TEST_F(DockedTandril, ABaseAtThePackagesVersionKeepsItsBlueCoreUnlessItTellsItsType) {
    const struct {
        const char* what;
        std::vector<std::uint8_t> deviceType;
        std::vector<std::int32_t> targets;
    } cases[] = {
        {"tells its device type", {0x00, 0x44}, {17, 37}},
        {"tells no device type", {0x00, 0x43}, {17}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TandrilProduct product(*this);
        product.deviceType = c.deviceType;
        product.firmwareVersion = "6.0.0";
        product.showBase();
        settle();
        std::vector<std::uint8_t> sitelImage, blueCoreImage;
        beginTandrilFromItsPackage(sitelImage, blueCoreImage);
        EXPECT_EQ(targetIds(), c.targets);
        ASSERT_TRUE(runToSummary(product));
        pump(5s);
        EXPECT_EQ(product.sitelImage, sitelImage);
        EXPECT_EQ(product.blueCoreImage, c.targets.size() == 2 ? blueCoreImage : std::vector<std::uint8_t>{});
        expectFinalSummary();
        product.unplug();
        controller->reset();
        controller->currentDevice.reset();
        alerts.shown.clear();
        settle();
    }
}

// The base's own part goes before its BlueCore, so the BlueCore is written while the STM32 waits in its
// boot loader; the summary comes only once the base is back in normal mode with both parts written. An
// STM32 part that never shows in its update mode is passed over, and the summary says it was not written.
class VarnokPackage : public UpdateFlow, public ::testing::WithParamInterface<bool> {};

TEST_P(VarnokPackage, StmPartThenBlueCoreOrASummaryNamingTheMissingPart) {
    const bool stmShows = GetParam();
    VarnokProduct product(*this);
    product.writesHeadset = false;
    product.showsStm = stmShows;
    product.stmTargets = stmShows ? 1 : 0;
    product.showBase();
    settle();
    const auto stmImage = pattern(3000, 0x31);
    product.stmBytes = stmImage.size();
    const auto blueCoreImage = dfu_test::csrImage("CSR-dfu2", 2, 104, "bt", {}, std::vector<std::uint8_t>(3000, 0x30));
    const auto package = varnokPackage(stmImage, blueCoreImage);
    choose(location(kVarnokPort), {}, "6.0.0");
    beginWithPackage(package);
    ASSERT_EQ(controller->updateTargetList.size(), 2u);
    EXPECT_EQ(controller->updateTargetList[0]->targetID(), 31);
    EXPECT_EQ(controller->updateTargetList[1]->targetID(), 30);
    ASSERT_TRUE(pumpUntil(
        [&] {
            product.step();
            return update->fwuStateText->text() == fwuLocalized("Download Complete Text") ||
                   update->fwuStateText->text() == fwuLocalized("Update Incomplete Text") || failed();
        },
        300s));
    // The summary answers the base's return in normal mode, which takes the command that ends its update
    // and reboots.
    awaitReboot(product);
    EXPECT_EQ(product.blueCoreImage, blueCoreImage);
    EXPECT_TRUE(product.headsetImage.empty());
    EXPECT_EQ(product.reboots, 1);
    const auto records = usageRecords();
    ASSERT_EQ(records.size(), 1) << records.join("\n").toStdString();
    if (stmShows) {
        EXPECT_EQ(product.stmFlash, stmImage);
        expectFinalSummary();
        EXPECT_TRUE(records[0].contains(";SUCCESS;")) << records[0].toStdString();
        return;
    }
    EXPECT_TRUE(product.stmFlash.empty());
    EXPECT_TRUE(update->fwuStateText->isVisible());
    EXPECT_EQ(update->fwuStateText->text(), fwuLocalized("Update Incomplete Text"));
    EXPECT_TRUE(update->alertText->isVisible());
    EXPECT_TRUE(
        update->alertText->text().startsWith(fwuLocalized("Part Not Written Text").arg(fwuLocalized("Base Part"))))
        << update->alertText->text().toStdString();
    EXPECT_EQ(controller->nextButton()->text(), fwuLocalized("Finish"));
    EXPECT_TRUE(controller->nextButton()->isEnabled());
    EXPECT_TRUE(quits.empty());
    EXPECT_TRUE(alerts.shown.empty());
    EXPECT_TRUE(records[0].contains(";Part Not Written Text;")) << records[0].toStdString();
}

INSTANTIATE_TEST_SUITE_P(UpdateFlow, VarnokPackage, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "BothParts" : "StmPartMissing"; });

// The suite names the region and tunes the user chose by their ids alone: the package read by the step
// gives each choice its file and version, the base's tunes from the base's list and the headset's from the
// headset's, and the chosen region's language pack is written into the base's STM32 with its other parts.
TEST_F(UpdateFlow, APackageGivesTheChosenRegionAndTunesTheirFilesAndTheRegionsLanguagePackIsWritten) {
    VarnokProduct product(*this);
    product.writesHeadset = false;
    product.showBase();
    settle();
    constexpr std::uint32_t kLanguagePackOffset = 0x4000;  // the STM32's second flash page
    const auto stmImage = pattern(3000, 0x41);
    const auto languagePack = pattern(1000, 0x42);
    product.stmBytes = kLanguagePackOffset + languagePack.size();
    const auto blueCoreImage = dfu_test::csrImage("CSR-dfu2", 2, 104, "bt", {}, std::vector<std::uint8_t>(3000, 0x43));
    const QByteArray info = R"(<?xml version="1.0" encoding="UTF-8"?>
<buildVector version="6.0.0">
    <usbPid>0E20</usbPid>
    <files>
        <file name="base.dfu" content="firmware" target="base" subtarget="arm" version="6.0.0"/>
        <file name="bt.dfu" content="firmware" target="base" subtarget="bluecore" version="7.1"/>
        <file name="lp_eu.dfu" content="langpack" target="base" version="2.1" regionId="1"/>
        <file name="lp_am.dfu" content="langpack" target="base" version="2.2" regionId="3"/>
        <file name="tunes_base.bin" content="tunepack" target="base" version="0.9" regionId="5"/>
        <file name="tunes_headset.bin" content="tunepack" target="headset" version="0.8" regionId="5"/>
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
    const auto path = scratch / "varnok-regions.zip";
    ASSERT_TRUE(package_testing::writeZip(
        path, {{"info.xml", info},
               {"base.dfu", bytesOf(dfu_test::dfuseFile({{0x08000000, stmImage}}, fwu_testing::kVarnokStmDfu))},
               {"bt.dfu", bytesOf(dfu_test::withSuffix(blueCoreImage, orvik::hid::makerVendorId(),
                                                       fwu_testing::kVarnokBlueCoreDfu, 0x0100))},
               {"lp_eu.dfu", bytesOf(dfu_test::dfuseFile({{0x08000000 + kLanguagePackOffset, pattern(1000, 0x45)}},
                                                         fwu_testing::kVarnokStmDfu))},
               {"lp_am.dfu", bytesOf(dfu_test::dfuseFile({{0x08000000 + kLanguagePackOffset, languagePack}},
                                                         fwu_testing::kVarnokStmDfu))},
               {"tunes_base.bin", "base tunes"},
               {"tunes_headset.bin", "headset tunes"}}));
    choose(location(kVarnokPort), {}, "6.0.0");
    controller->selectedRegionInfo = QXXmlBuildVectorRegionInfo{{}, "3", {}, {}, {}};
    controller->selectedTunesInfo = QXXmlBuildVectorTunesInfo{{}, {}, {}, "5", {}, {}, {}};
    controller->selectedHSTuneInfo = QXXmlBuildVectorTunesInfo{{}, {}, {}, "5", {}, {}, {}};
    beginWithPackage(path.string());

    ASSERT_TRUE(controller->selectedRegionInfo && controller->selectedTunesInfo && controller->selectedHSTuneInfo);
    EXPECT_EQ(controller->selectedRegionInfo->regionName, "Americas");
    EXPECT_EQ(controller->selectedRegionInfo->regionfileName, "lp_am.dfu");
    EXPECT_EQ(controller->selectedRegionInfo->availableRegionVersion, "2.2");
    EXPECT_EQ(controller->selectedTunesInfo->regionName, "United States");
    EXPECT_EQ(controller->selectedTunesInfo->regionfileName, "tunes_base.bin");
    EXPECT_EQ(controller->selectedTunesInfo->availableTunesVersion, "0.9");
    EXPECT_EQ(controller->selectedHSTuneInfo->regionName, "United States");
    EXPECT_EQ(controller->selectedHSTuneInfo->regionfileName, "tunes_headset.bin");
    EXPECT_EQ(controller->selectedHSTuneInfo->availableTunesVersion, "0.8");
    EXPECT_EQ(targetIds(), (std::vector<std::int32_t>{34, 31, 30}));

    ASSERT_TRUE(runToSummary(product));
    awaitReboot(product);
    ASSERT_EQ(product.stmFlash.size(), product.stmBytes);
    EXPECT_EQ(std::vector<std::uint8_t>(product.stmFlash.begin(), product.stmFlash.begin() + stmImage.size()),
              stmImage);
    EXPECT_EQ(std::vector<std::uint8_t>(product.stmFlash.begin() + kLanguagePackOffset, product.stmFlash.end()),
              languagePack);
    EXPECT_EQ(product.blueCoreImage, blueCoreImage);
    expectFinalSummary();
}

// The docked headset's part of the Varnok base's package is written when the headset runs another version
// than the package's, as the base tells it when the device is chosen, or when the user chose a language for
// it; otherwise the headset keeps its firmware and the base's parts alone are written.
struct VarnokHeadsetCase {
    const char* name;
    const char* packagedVersion;  // of the headset's part; the docked headset runs 1.4.0
    const char* language;         // the language code the user chose, or none
    bool headsetWritten;
};

void PrintTo(const VarnokHeadsetCase& c, std::ostream* out) {
    *out << c.name;
}

class VarnokHeadset : public UpdateFlow, public ::testing::WithParamInterface<VarnokHeadsetCase> {};

TEST_P(VarnokHeadset, IsWrittenForAnotherVersionOrAChosenLanguage) {
    const VarnokHeadsetCase& c = GetParam();
    VarnokProduct product(*this);
    product.writesHeadset = c.headsetWritten;
    product.showBase();
    settle();
    const auto stmImage = pattern(3000, 0x51);
    product.stmBytes = stmImage.size();
    const auto blueCoreImage = dfu_test::csrImage("CSR-dfu2", 2, 104, "bt", {}, std::vector<std::uint8_t>(3000, 0x52));
    const auto headsetImage = dfu_test::csrImage("CSR-dfu2", 2, 104, "hs", {}, std::vector<std::uint8_t>(3000, 0x53));
    const QByteArray info = QString(R"(<?xml version="1.0" encoding="UTF-8"?>
<buildVector version="6.0.0">
    <usbPid>0E20</usbPid>
    <files>
        <file name="hs.dfu" content="firmware" target="headset" subtarget="bluecore" version="%1"/>
        <file name="base.dfu" content="firmware" target="base" subtarget="arm" version="6.0.0"/>
        <file name="bt.dfu" content="firmware" target="base" subtarget="bluecore" version="7.1"/>
    </files>
</buildVector>
)")
                                .arg(c.packagedVersion)
                                .toUtf8();
    const auto path = scratch / "varnok-headset.zip";
    ASSERT_TRUE(package_testing::writeZip(
        path, {{"info.xml", info},
               {"hs.dfu", bytesOf(dfu_test::withSuffix(headsetImage, orvik::hid::makerVendorId(),
                                                       fwu_testing::kVarnokHeadsetDfu, 0x0100))},
               {"base.dfu", bytesOf(dfu_test::dfuseFile({{0x08000000, stmImage}}, fwu_testing::kVarnokStmDfu))},
               {"bt.dfu", bytesOf(dfu_test::withSuffix(blueCoreImage, orvik::hid::makerVendorId(),
                                                       fwu_testing::kVarnokBlueCoreDfu, 0x0100))}}));
    choose(location(kVarnokPort), {}, "6.0.0");
    // The versions of its parts, as the device-selection step reads them from the chosen base.
    controller->currentDevice->setComponentVersion(
        controller->readComponentsVersionAt(location(kVarnokPort)).value_or(std::map<std::string, std::string>{}));
    if (c.language) {
        QXXmlLanguageInfo language;
        language.languageCode = c.language;
        controller->selectedLanguageInfo = language;
    }
    beginWithPackage(path.string());
    EXPECT_EQ(targetIds(),
              (c.headsetWritten ? std::vector<std::int32_t>{29, 31, 30} : std::vector<std::int32_t>{31, 30}));

    ASSERT_TRUE(runToSummary(product));
    awaitReboot(product);
    EXPECT_EQ(product.headsetImage, c.headsetWritten ? headsetImage : std::vector<std::uint8_t>{});
    EXPECT_EQ(product.stmFlash, stmImage);
    EXPECT_EQ(product.blueCoreImage, blueCoreImage);
    expectFinalSummary();
}

INSTANTIATE_TEST_SUITE_P(UpdateFlow, VarnokHeadset,
                         ::testing::Values(VarnokHeadsetCase{"NewerVersion", "2.0.0", nullptr, true},
                                           VarnokHeadsetCase{"SameVersionInAChosenLanguage", "1.4.0", "0409", true},
                                           VarnokHeadsetCase{"SameVersion", "1.4.0", nullptr, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateFlow, DectBaseUnpluggedMidUpdateEndsWithTheUpdateFailure) {
    auto& base = plugBaseInUpdateMode(kPort);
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

// A start the update manager refuses ends the step with the refusal's own alert, and nothing reaches the
// chip: a file that is no S-record, or the headset gone at the moment the update starts.
TEST_F(UpdateFlow, AStartRefusedForItsFileOrAGoneDeviceEndsWithItsAlert) {
    struct Case {
        const char* what;
        bool sRecordFile;
        bool unplugAtStart;
        std::int64_t alert;
        const char* record;
    };
    const Case cases[] = {
        {"not an S-record file", false, false, 104, ";Invalid Firmware Error;"},
        {"unplugged as the update starts", true, true, 101, ";Device FWU Mode Error;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto recordsBefore = usageRecords().size();
        auto chip = plugConexant();
        const auto before = chip->memory();
        std::string file = conexantFile();
        if (!c.sRecordFile) {
            file = (scratch / "chip.bin").string();
            dect::testing::writeFile(file, std::string(64, '\x5A'));
        }
        choose(location(kPort), file, "3.0");
        update = std::make_shared<QXFwuUIUpdateFirmware>();
        controller->addAssistant(update);
        controller->run();
        // The step has found the headset on the bus and waits for the loop to start the update: the headset
        // leaves the bus before its input side is reported gone.
        if (c.unplugAtStart)
            usb->unplug(1, {kPort});
        settle();
        pool.waitIdle();
        pump(1s);
        std::vector<std::int64_t> codes;
        for (const auto& alert : alerts.shown)
            codes.push_back(alert.code);
        EXPECT_EQ(codes, std::vector<std::int64_t>{c.alert});
        EXPECT_EQ(quits, std::vector<int>{1});
        EXPECT_FALSE(controller->isUpdateInProgress());
        EXPECT_EQ(chip->memory(), before);
        const auto records = usageRecords();
        ASSERT_EQ(records.size(), recordsBefore + 1);
        EXPECT_TRUE(records.back().contains(c.record)) << records.back().toStdString();
        controller->reset();
        controller->currentDevice.reset();
        alerts.shown.clear();
        quits.clear();
        unplug(chip->headset());
        usb->unplug(1, {kPort});
        settle();
    }
}

// A package whose description names a file it does not hold cannot be written as it stands: the run ends
// with the missing-file alert before the headset is asked into its update mode, where a missing part would
// only show halfway through. A command-line run ends the same way, with its failure status.
TEST_F(UpdateFlow, APackageWithoutTheFileItNamesEndsBeforeTheHeadsetSwitches) {
    const QByteArray info = R"(<?xml version="1.0" encoding="UTF-8"?>
<buildVector version="2.0.0">
    <usbPid>0A10</usbPid>
    <files>
        <file name="fw.dfu" content="firmware" target="headset" version="2.0.0"/>
    </files>
</buildVector>
)";
    const auto package = scratch / "solenne.zip";
    ASSERT_TRUE(package_testing::writeZip(package, {{"info.xml", info}}));
    for (const bool commandLine : {false, true}) {
        SCOPED_TRACE(commandLine ? "command line" : "window");
        controller->isRunningFromCmd = commandLine;
        const auto recordsBefore = usageRecords().size();
        plugSolenne("1.2.3");
        choose(location(kPort), {}, "2.0.0");
        beginWithPackage(package.string());
        pump(3s);
        std::vector<std::int64_t> codes;
        for (const auto& alert : alerts.shown)
            codes.push_back(alert.code);
        // A command-line run prints its failure rather than showing it.
        EXPECT_EQ(codes, commandLine ? std::vector<std::int64_t>{} : std::vector<std::int64_t>{106});
        EXPECT_EQ(quits, std::vector<int>{1});
        EXPECT_FALSE(controller->isUpdateInProgress());
        EXPECT_TRUE(UpdateBenchAccess::requestsOf(*hid, 0x07, 0x00).empty());
        EXPECT_FALSE(std::filesystem::exists(QXFwuUIController::firmwareWorkFolder()));
        if (!commandLine) {
            const auto records = usageRecords();
            ASSERT_EQ(records.size(), recordsBefore + 1);
            EXPECT_TRUE(records.back().contains(";Firmware File Missing Error;")) << records.back().toStdString();
        }
        controller->reset();
        controller->currentDevice.reset();
        alerts.shown.clear();
        quits.clear();
        unplug(hid);
        hid.reset();
        usb->unplug(1, {kPort});
        settle();
    }
}

// Launched by the suite for the device at a location: the step finds the device itself.
struct SuiteLaunch {
    std::uint64_t location;
    bool secondSolenne;
    std::int64_t alert;  // 0: the update runs
};

TEST_F(UpdateFlow, ASuiteLaunchFindsItsDeviceOrEndsWithItsAlert) {
    const SuiteLaunch cases[] = {
        {0, false, 0},
        {0, true, 100},   // another of the same kind is attached
        {1, false, 301},  // nothing at the location the suite named
    };
    std::vector<std::uint8_t> image;
    const auto file = csrFile("fw.dfu", 0x71, 5000, image);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alert);
        plugSolenne("1.2.3");
        std::shared_ptr<VirtualHeadset> other;
        if (c.secondSolenne) {
            other = plugTwinSolenne();
            settle();
        }
        controller->isRunningFromSDK = true;
        controller->isAutomaticEnabled = true;
        controller->isDfuFile = true;
        controller->currLocationID = location(kPort) + c.location;
        controller->supprtedPIDList = {0x0A10};
        controller->avlFwVersionFromZqs = "2.0.0";
        update = std::make_shared<QXFwuUIUpdateFirmware>();
        update->setFilePath(QString::fromStdString(file));
        controller->addAssistant(update);
        controller->run();
        settle();
        if (c.alert == 0) {
            ASSERT_TRUE(controller->currentDevice);
            EXPECT_EQ(controller->currentDevice->firmwareVersionAvailable(), "2.0.0");
            EXPECT_EQ(controller->currentDfuPID, std::vector<int>{0x0A11});
            // The update itself no longer takes the suite's paths.
            EXPECT_FALSE(controller->isRunningFromSDK);
            ASSERT_TRUE(runSolenne([&] { return showsSummary() || failed(); }));
            pump(5s);
            EXPECT_EQ(part->runningImage(), image);
            expectFinalSummary();
        } else {
            pump(1s);
            ASSERT_FALSE(alerts.shown.empty());
            for (const auto& alert : alerts.shown)
                EXPECT_EQ(alert.code, c.alert);
            ASSERT_FALSE(quits.empty());
            EXPECT_EQ(quits.front(), 1);
            EXPECT_TRUE(UpdateBenchAccess::requestsOf(*hid, 0x07, 0x00).empty());
        }
        controller->reset();
        controller->currentDevice.reset();
        alerts.shown.clear();
        quits.clear();
        if (hid)
            unplug(hid);
        hid.reset();
        if (other)
            unplug(other);
        usb->unplug(1, {kPort});
        usb->unplug(1, {std::uint8_t(kPort + 1)});
        part.reset();
        settle();
    }
}

// Launched by the suite for a headset it found in its update mode (a recovery): the step takes that device
// as it is, and refuses the update while another headset of its kind is attached, which could take its
// place at the switch.
TEST_F(UpdateFlow, ASuiteLaunchForAHeadsetInItsUpdateModeRefusesATwin) {
    std::vector<std::uint8_t> image;
    const auto file = csrFile("fw.dfu", 0x44, 5000, image);
    for (const bool twin : {false, true}) {
        SCOPED_TRACE(twin ? "another in its normal mode" : "alone");
        part = dfuPart(kPort, 0x0A11, 0x0A11);
        std::shared_ptr<VirtualHeadset> other;
        if (twin)
            other = plugTwinSolenne();
        settle();
        // As the suite's launch leaves the controller.
        controller->isRunningFromSDK = true;
        controller->isAutomaticEnabled = true;
        controller->isDfuFile = true;
        controller->currLocationID = location(kPort);
        controller->supprtedPIDList = {0x0A11};
        controller->avlFwVersionFromZqs = "2.0.0";
        controller->currentDevice = controller->getDFUDeviceAt();
        ASSERT_TRUE(controller->currentDevice);
        update = std::make_shared<QXFwuUIUpdateFirmware>();
        update->setFilePath(QString::fromStdString(file));
        controller->addAssistant(update);
        controller->run();
        settle();
        if (!twin) {
            ASSERT_TRUE(pumpUntil([&] { return showsSummary() || failed(); }, 180s));
            EXPECT_EQ(part->runningImage(), image);
            EXPECT_TRUE(alerts.shown.empty());
            EXPECT_TRUE(quits.empty());
        } else {
            pump(1s);
            ASSERT_EQ(alerts.shown.size(), 1u);
            EXPECT_EQ(alerts.shown[0].code, 100);
            EXPECT_EQ(quits, std::vector<int>{1});
            EXPECT_FALSE(controller->isUpdateInProgress());
            EXPECT_TRUE(part->runningImage().empty());
        }
        controller->reset();
        controller->currentDevice.reset();
        alerts.shown.clear();
        quits.clear();
        if (other)
            unplug(other);
        usb->unplug(1, {kPort});
        usb->unplug(1, {std::uint8_t(kPort + 1)});
        part.reset();
        settle();
    }
}

TEST_F(UpdateFlow, ADeviceHeldElsewhereIsRetriedOnRequestOrEverySecondFromTheCommandLine) {
    auto chip = plugConexant();
    const auto file = conexantFile();
    holdDevice(table, location(kPort), true);
    {
        SCOPED_TRACE("the user retries once, then cancels");
        choose(location(kPort), file, "3.0");
        alerts.answers = {QXFwuAlertPresenter::kFirstButton, QXFwuAlertPresenter::kSecondButton};
        begin();
        pump(1s);
        ASSERT_EQ(alerts.shown.size(), 2u);
        EXPECT_EQ(alerts.shown[0].code, 602);
        EXPECT_EQ(alerts.shown[1].code, 602);
        EXPECT_EQ(quits, std::vector<int>{0});
        EXPECT_FALSE(controller->isUpdateInProgress());
        controller->reset();
    }
    alerts.shown.clear();
    quits.clear();
    {
        SCOPED_TRACE("a command-line run waits for the device");
        controller->isRunningFromCmd = true;
        choose(location(kPort), file, "3.0");
        begin();
        pump(3500ms);
        EXPECT_FALSE(controller->isUpdateInProgress());
        EXPECT_TRUE(quits.empty());
        holdDevice(table, location(kPort), false);
        ASSERT_TRUE(pumpUntil(
            [&] {
                pool.waitIdle();
                return update->currentUpdateState == 5 || failed();
            },
            60s));
        expectConexantMemory(*chip);
        EXPECT_TRUE(alerts.shown.empty());
    }
}

}  // namespace
