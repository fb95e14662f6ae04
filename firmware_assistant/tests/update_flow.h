#pragma once
// The update step on the real controller and update manager over the virtual products of the update
// bench: a fixture that chooses a device and firmware as the earlier steps would, runs the step, plays the
// products' part, and reads what the window shows and the usage records. Main thread; one controller and
// one bench per test.
//
//     plugSolenne("1.2.3"); choose(location(kPort), csrFile("fw.dfu", 0x5A, 5000, image), "2.0.0"); begin();
//     ASSERT_TRUE(runSolenne([&] { return showsSummary() || failed(); }));

#include "Common/QXUtilities.h"
#include "Common/tests/preference_sandbox.h"
#include "dfu_library/tests/dfu_file_builders.h"
#include "firmware_assistant/QXFwuUIController/QXFwuStrings.h"
#include "firmware_assistant/QXFwuUIController/QXFwuUIController.h"
#include "firmware_assistant/UIAssistants/QXFwuUIUpdateFirmware.h"
#include "firmware_assistant/tests/controller_bench.h"
#include "firmware_assistant/tests/package_writer.h"
#include "firmware_assistant/tests/scripted_alerts.h"
#include "firmware_assistant/tests/usage_records.h"
#include "fwu_manager/QXFwuManager.h"
#include "fwu_manager/tests/srecord_lines.h"
#include "fwu_manager/tests/tandril_product.h"
#include "fwu_manager/tests/update_bench.h"
#include "fwu_manager/tests/varnok_product.h"
#include "platform/hid/simulated/virtual_conexant.h"
#include "platform/tests/support/scoped_env.h"
#include "platform/workers/worker_pool.h"

#include <sys/shm.h>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace update_flow {

using namespace fwu_testing;
using namespace std::chrono_literals;
using orvik::hid::VirtualHeadset;

constexpr std::uint8_t kPort = 5;

// Another program (a softphone's connector in a call, say) holds the device, as the shared device table
// records it.
inline void holdDevice(orvik::testing::SharedTableEnvironment& table, std::uint64_t at, bool held) {
    auto* shared = table.attachTable();
    ASSERT_NE(shared, nullptr);
    bool found = false;
    for (auto& entry : shared->entries)
        if (entry.locationId == at) {
            found = true;
            entry.deviceLocked = held ? 1 : 0;
            entry.deviceLockPid = held ? 1 : 0;  // a process that lives as long as the machine
        }
    ::shmdt(shared);
    EXPECT_TRUE(found);
}

class UpdateFlow : public ControllerBench {
protected:
    void SetUp() override {
        UpdateBench::SetUp();
        preferences.writeUser({});
        QXUtilities::saveUserDefaultsValueWithKey("OrvikDataCheck", "TRUE");
        startController();
        settle();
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
    // Chooses the shown TandrilOffice base and begins its update from a package of a Sitel base part and a
    // BlueCore part, whose images are given back; an alert about its headset is answered so the run never
    // loops on a base that reports its headset out.
    void beginTandrilFromItsPackage(std::vector<std::uint8_t>& sitelImage, std::vector<std::uint8_t>& blueCoreImage) {
        const auto package = tandrilPackage(sitelImage, blueCoreImage);
        alerts.whileShowing = [this](const QXFwuAlert&) { alerts.answers = {QXFwuAlertPresenter::kSecondButton}; };
        choose(location(kTandrilPort), {}, "6.0.0");
        beginWithPackage(package);
    }
    // The ids of the update's targets, in the order they are written.
    std::vector<std::int32_t> targetIds() const {
        std::vector<std::int32_t> ids;
        for (const auto& target : controller->updateTargetList)
            ids.push_back(target->targetID());
        return ids;
    }
    // Plays the product's side until the window shows its summary or the run failed (false when neither came).
    template <class Product>
    bool runToSummary(Product& product) {
        return pumpUntil(
            [&] {
                product.step();
                return showsSummary() || failed();
            },
            300s);
    }
    // Plays the product's side until its base has rebooted once, as the summary has it do, and lets it settle.
    template <class Product>
    void awaitReboot(Product& product) {
        pumpUntil(
            [&] {
                product.step();
                return product.reboots == 1;
            },
            10s);
        pump(5s);
    }
    QStringList usageRecords() const {
        QStringList lines;
        for (const QString& line : usageRecordLines())
            if (line.contains("Device."))
                lines << line.section("Device.", 1);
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
        const Solenne solenne = plugSolenneAt(kPort, version);
        hid = solenne.hid;
        normalUsb = solenne.normalUsb;
    }
    // A second Solenne in normal mode at the next port: a twin of the one the update is for.
    std::shared_ptr<VirtualHeadset> plugTwinSolenne() {
        auto config = headsetConfig(0x0A10, kPort + 1);
        config.productTypeId = 0x0A10;
        config.firmwareProductId = 0x0A11;
        auto twin = VirtualHeadset::create(config);
        plug(twin);
        usbIdentity(kPort + 1, 0x0A10, false);
        return twin;
    }
    std::string csrFile(const std::string& name, std::uint8_t fill, std::size_t size,
                        std::vector<std::uint8_t>& image) {
        image = dfu_test::csrImage("CSR-dfu2", 2, 104, name, {}, std::vector<std::uint8_t>(size, fill));
        const auto path = scratch / name;
        dect::testing::writeFile(path, dfu_test::withSuffix(image, orvik::hid::makerVendorId(), 0x0A11, 0x0100));
        return path.string();
    }
    // The headset's part in its switch, played after each step of the clock: on the mode command it leaves
    // and comes back in its update mode; after the manifest and reset it shows in normal mode again with
    // the new version (solenneVersionAfterUpdate).
    std::function<void()> solenneSwitch() {
        return [this, inUpdateMode = false, backInNormalMode = false, stepsSinceReset = 0]() mutable {
            if (!inUpdateMode && hid && !UpdateBenchAccess::requestsOf(*hid, 0x07, 0x00).empty()) {
                inUpdateMode = true;
                unplug(hid);
                hid.reset();
                usb->unplug(normalUsb);
                part = dfuPart(kPort, 0x0A11, 0x0A11);
            } else if (part && !part->inDfuMode() && !backInNormalMode && ++stepsSinceReset > 160) {
                backInNormalMode = true;
                plugSolenne(solenneVersionAfterUpdate);
            }
        };
    }
    bool runSolenne(const std::function<bool()>& done) {
        auto play = solenneSwitch();
        return pumpUntil(
            [&] {
                play();
                return done();
            },
            180s);
    }

    // The base's package: its description and the base image it names, as the launcher hands it over.
    std::string basePackage(std::vector<std::uint8_t>& image) {
        const auto hex = baseImageFile("base.hex", 9, &image);
        QFile hexFile(QString::fromStdString(hex));
        hexFile.open(QIODevice::ReadOnly);
        const QByteArray info = package_testing::taldorBasePackageInfo();
        const auto path = scratch / "taldor.zip";
        EXPECT_TRUE(package_testing::writeZip(path, {{"info.xml", info}, {"base.hex", hexFile.readAll()}}));
        return path.string();
    }
    // A base's two-part package, version 6.0.0, for the product id usbPid names (a file chosen by hand must
    // name the update mode's): its own part (baseName, of subtarget baseSubtarget) and its BlueCore part
    // ("bt.dfu"), as the zip zipName in the scratch folder.
    std::string twoPartPackage(const std::string& zipName, const QString& usbPid, const std::string& baseName,
                               const QString& baseSubtarget, const QByteArray& baseFile,
                               const QByteArray& blueCoreFile) {
        const QByteArray info = QString(R"(<?xml version="1.0" encoding="UTF-8"?>
<buildVector version="6.0.0">
    <usbPid>%1</usbPid>
    <files>
        <file name="%2" content="firmware" target="base" subtarget="%3" version="6.0.0"/>
        <file name="bt.dfu" content="firmware" target="base" subtarget="bluecore" version="7.1"/>
    </files>
</buildVector>
)")
                                    .arg(usbPid, QString::fromStdString(baseName), baseSubtarget)
                                    .toUtf8();
        const auto path = scratch / zipName;
        EXPECT_TRUE(
            package_testing::writeZip(path, {{"info.xml", info}, {baseName, baseFile}, {"bt.dfu", blueCoreFile}}));
        return path.string();
    }
    static QByteArray bytesOf(const std::vector<std::uint8_t>& bytes) {
        return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    }
    // The Varnok base's package: its STM32 part ("base.dfu", a DfuSe file) and its BlueCore part.
    std::string varnokPackage(const std::vector<std::uint8_t>& stmImage, const std::vector<std::uint8_t>& blueCoreImage,
                              const QString& usbPid = "0E20") {
        return twoPartPackage("varnok.zip", usbPid, "base.dfu", "arm",
                              bytesOf(dfu_test::dfuseFile({{0x08000000, stmImage}}, fwu_testing::kVarnokStmDfu)),
                              bytesOf(dfu_test::withSuffix(blueCoreImage, orvik::hid::makerVendorId(),
                                                           fwu_testing::kVarnokBlueCoreDfu, 0x0100)));
    }
    // The TandrilOffice base's package: its Sitel base part ("base.hex") and its BlueCore part, whose images
    // it makes.
    std::string tandrilPackage(std::vector<std::uint8_t>& sitelImage, std::vector<std::uint8_t>& blueCoreImage,
                               const QString& usbPid = "0B56") {
        const auto hex = baseImageFile("base.hex", 7, &sitelImage);
        QFile hexFile(QString::fromStdString(hex));
        EXPECT_TRUE(hexFile.open(QIODevice::ReadOnly));
        blueCoreImage = dfu_test::csrImage("CSR-dfu2", 2, 104, "bt", {}, std::vector<std::uint8_t>(3000, 0x22));
        return twoPartPackage(
            "tandril.zip", usbPid, "base.hex", "dect", hexFile.readAll(),
            bytesOf(dfu_test::withSuffix(blueCoreImage, orvik::hid::makerVendorId(), kBlueCoreDfu, 0x0100)));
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

    // A Conexant headset (0x0A30): updated in its normal mode from an S-record file.
    std::shared_ptr<orvik::hid::VirtualConexant> plugConexant() { return plugSerelAt(kPort); }
    std::string conexantFile() {
        std::string text = "S00600004844521B\n";
        for (std::uint32_t k = 0; k < 8; ++k)
            text += s3Line(0x1000 + k * 32, pattern(32, static_cast<std::uint8_t>(k + 1))) + "\n";
        const auto path = scratch / "chip.s3";
        dect::testing::writeFile(path, text + "S70500000000FA\n");
        return path.string();
    }
    static void expectConexantMemory(orvik::hid::VirtualConexant& chip) {
        const auto memory = chip.memory();
        for (std::uint32_t k = 0; k < 8; ++k)
            EXPECT_EQ(
                std::vector<std::uint8_t>(memory.begin() + 0x1000 + k * 32, memory.begin() + 0x1000 + k * 32 + 32),
                pattern(32, static_cast<std::uint8_t>(k + 1)));
    }

    orvik::testing::PreferenceSandbox preferences;
    orvik::testing::ScopedEnv data{"XDG_DATA_HOME", (preferences.dir().path() / "data").string()};
    std::shared_ptr<QXFwuUIUpdateFirmware> update;
    std::shared_ptr<VirtualHeadset> hid;
    std::shared_ptr<orvik::usb::VirtualDfuDevice> normalUsb, part;
    std::string solenneVersionAfterUpdate = "2.0.0";
};

}  // namespace update_flow
