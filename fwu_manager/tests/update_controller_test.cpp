#include "dect_updater/csr_spi_loader/include/chiputil/bccmdprot.h"
#include "dect_updater/csr_spi_loader/include/chiputil/flashimg.h"
#include "dect_updater/csr_spi_loader/include/chiputil/flashimgserial.h"
#include "dect_updater/csr_spi_loader/tests/support/chip_link.h"
#include "dfu_library/tests/dfu_file_builders.h"
#include "fwu_manager/QXFwuCodes.h"
#include "fwu_manager/QXFwuController.h"
#include "fwu_manager/QXFwuManager.h"
#include "platform/hid/simulated/virtual_conexant.h"
#include "platform/workers/worker_pool.h"
#include "srecord_lines.h"
#include "tandril_product.h"
#include "varnok_product.h"

#include <algorithm>
#include <cstdio>
#include <thread>

namespace {

using namespace fwu_testing;
using namespace std::chrono_literals;
using orvik::hid::VirtualHeadset;

constexpr std::uint8_t kPort = 5;

std::shared_ptr<QXFwuTarget> target(std::int32_t id, std::int32_t protocol, const std::string& file) {
    auto t = std::make_shared<QXFwuTarget>(protocol);
    t->setTargetID(id);
    t->setTargetFile(file);
    return t;
}

class UpdateController : public UpdateBench {
protected:
    void SetUp() override {
        UpdateBench::SetUp();
        startList(configuration);
        manager = std::make_unique<QXFwuManager>(&delegate, std::move(list), pool);
        manager->listConnectedDFUDevices();
        settle();
    }
    void TearDown() override {
        manager.reset();
        settle();
        pool.waitIdle();
        UpdateBench::TearDown();
    }
    QXFwuController& controller() { return manager->fwuController(); }

    // A Varnok 60 base in its normal mode whose docked headset's update permission (0x41) is `permission`,
    // the other permissions granted.
    std::shared_ptr<VirtualHeadset> plugVarnokBase(std::uint8_t permission) {
        auto config = headsetConfig(0x0E20, kPort);
        config.productTypeId = 0x0E20;
        auto base = VirtualHeadset::create(config);
        for (std::uint8_t sub = 0x40; sub <= 0x43; ++sub)
            base->setParameter(0x02, sub, {sub == 0x41 ? permission : std::uint8_t{0}});
        plug(base);
        usbIdentity(kPort, 0x0E20, false);
        settle();
        return base;
    }
    // The Solenne 20 in normal mode: HID and a composite USB device; 0x0A11 in its update mode.
    std::shared_ptr<VirtualHeadset> plugSolenne(const std::string& version = "1.2.3") {
        const Solenne solenne = plugSolenneAt(kPort, version);
        hid = solenne.hid;
        normalUsb = solenne.normalUsb;
        return hid;
    }
    // The headset takes the mode command: it leaves and comes back as a CSR part in its update mode.
    void toUpdateMode(const std::shared_ptr<VirtualHeadset>& hid) {
        unplug(hid);
        usb->unplug(normalUsb);
        part = dfuPart(kPort, 0x0A11, 0x0A11);
    }
    static bool modeCommandSent(const VirtualHeadset& hid) {
        return !UpdateBenchAccess::requestsOf(hid, 0x07, 0x00).empty();
    }
    std::string dfuFile(const std::string& name, std::uint8_t fill, std::vector<std::uint8_t>* image,
                        std::uint16_t productId = 0x0A11) {
        const auto bytes = dfu_test::csrImage("CSR-dfu2", 2, 104, name, {}, std::vector<std::uint8_t>(5000, fill));
        if (image)
            *image = bytes;
        const auto path = scratch / name;
        dect::testing::writeFile(path, dfu_test::withSuffix(bytes, orvik::hid::makerVendorId(), productId, 0x0100));
        return path.string();
    }
    std::string dfuseFile(const std::string& name, const std::vector<std::uint8_t>& element, std::uint16_t productId) {
        const auto path = scratch / name;
        dect::testing::writeFile(path, dfu_test::dfuseFile({{0x08000000, element}}, productId));
        return path.string();
    }
    void expectOneRisingSuccessfulRun() const {
        const auto done = completions();
        ASSERT_FALSE(done.empty());
        EXPECT_EQ(done.back(), (Call{'C', 5, 12, 0}));
        EXPECT_EQ(std::count_if(done.begin(), done.end(), [](const Call& c) { return c.phase == 5 || c.result; }), 1)
            << ::testing::PrintToString(done);
        const auto percents = delegate.downloadPercents();
        ASSERT_FALSE(percents.empty());
        EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
        EXPECT_NEAR(percents.back(), 100.0, 1e-9);
    }
    bool ended() const {
        return std::any_of(delegate.calls.begin(), delegate.calls.end(), [](const Call& c) {
            return c.kind == 'C' && (c.result != 0 || c.phase == QXFwu::QXFwuManifest);
        });
    }
    // Runs the scripted product alongside the run until the run ends, within `bound`.
    template <class Product>
    bool runWith(Product& product, std::chrono::milliseconds bound) {
        return pumpUntil(
            [&] {
                product.step();
                return ended();
            },
            bound);
    }
    std::vector<Call> completions() const { return delegate.of('C'); }
    // An S-record file of `records` records of 32 bytes from 0x1000 on, record k filled by pattern(32, k + 1).
    std::string conexantFile(std::uint32_t records) {
        std::string text = "S00600004844521B\n";
        for (std::uint32_t k = 0; k < records; ++k)
            text += s3Line(0x1000 + k * 32, pattern(32, static_cast<std::uint8_t>(k + 1))) + "\n";
        const auto path = scratch / "chip.s3";
        dect::testing::writeFile(path, text + "S70500000000FA\n");
        return path.string();
    }
    // Runs a CSR_DFU update of the Solenne from normal mode; the image it ends with.
    void csrUpdate(const std::string& file) {
        if (!hid)
            plugSolenne();
        backInNormalMode = false;
        ManifestCheck manifestCheck;
        ASSERT_EQ(manager->startDownloadtoDevice(location(kPort), {target(0, QXFwu::kProtocolCsrDfu, file)}), 0);
        ASSERT_TRUE(modeCommandSent(*hid));
        pump(3s);
        toUpdateMode(hid);
        hid.reset();
        ASSERT_TRUE(pumpUntil(
            [&] {
                // Back in normal mode after manifest and reset: once the DFU library saw the part come
                // back (its reset check), the headset shows in normal mode again.
                if (part && !backInNormalMode && manifestCheck.passed(*part)) {
                    backInNormalMode = true;
                    plugSolenne("2.0.0");
                }
                return ended();
            },
            120s));
        pump(20s);
    }

    orvik::WorkerPool pool{1};
    std::unique_ptr<QXFwuManager> manager;
    std::shared_ptr<VirtualHeadset> hid;
    std::shared_ptr<orvik::usb::VirtualDfuDevice> normalUsb, part;
    bool backInNormalMode = false;
};

TEST_F(UpdateController, ReportsKeepTheAttachedDeviceListAndAreRelayed) {
    struct Case {
        const char* name;
        bool raw;
        std::string productId;
        std::uint64_t location;
        int state;
        std::size_t listed;  // records after the report
        bool relayed;
    };
    const std::uint64_t at = 0x01500000, other = 0x01600000;
    const Case cases[] = {
        {"normal attach", false, "QX0A10", at, 0, 1, true},
        {"second normal attach at the same place", false, "QX0A10", at, 0, 2, true},
        {"update-mode attach", true, "2577", at, 0, 3, true},
        {"the same update-mode attach again", true, "2577", at, 0, 3, false},
        {"normal removal takes a normal record", false, "QX0A10", at, 1, 2, true},
        {"update-mode removal takes its own record", true, "2577", at, 1, 1, true},
        {"product id of zero digits", false, "QX0000", other, 0, 1, false},
        {"no name", false, "", other, 0, 1, false},
        {"location 0", true, "2577", 0, 0, 1, false},
        {"no name, normal mode", false, "QX0A10", other, 0, 1, false},
        {"location 0, normal mode", false, "QX0A10", 0, 0, 1, false},
        {"removal of nothing", true, "2577", other, 1, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate.calls.clear();
        const std::string name = std::string_view(c.name).starts_with("no name") ? "" : "Device";
        if (c.raw)
            controller().updateRawDeviceInfo(name, c.productId, c.location, c.state);
        else
            controller().updateDeviceInfo(name, c.productId, c.location, c.state);
        settle();
        EXPECT_EQ(controller().attachedDeviceList().size(), c.listed);
        EXPECT_EQ(!delegate.calls.empty(), c.relayed);
        if (!c.raw && c.state == 1 && !delegate.calls.empty()) {
            EXPECT_EQ(delegate.calls.back().done, 0) << "a removal names no headset type";
        }
    }
    ASSERT_EQ(controller().attachedDeviceList().size(), 1u);
    EXPECT_FALSE(controller().attachedDeviceList()[0]->isDfuDevice());
    EXPECT_EQ(controller().attachedDeviceList()[0]->productID(), 0x0A10);
}

TEST_F(UpdateController, AnUpdateModeRemovalEndsOnlyARunStillSwitching) {
    // The removal of the update-mode record at the updated place, as the run waits for the switch or writes.
    const std::uint64_t at = location(kPort);
    for (const bool switching : {true, false}) {
        SCOPED_TRACE(switching ? "switching" : "writing");
        delegate.calls.clear();
        if (switching) {
            plugSolenne();
            ASSERT_EQ(manager->startDownloadtoDevice(at, {target(0, QXFwu::kProtocolCsrDfu, "x.dfu")}), 0);
            controller().updateRawDeviceInfo("Device", "2577", at, 0);
        } else {
            // A device already in its update mode, with a target no writer takes: the run stays writing.
            controller().updateRawDeviceInfo("Device", "2577", at, 0);
            settle();
            ASSERT_EQ(manager->startDownloadtoDevice(at, {target(0, 5, "x")}), 0);
        }
        settle();
        const auto records = controller().attachedDeviceList().size();
        // A stale removal of an update-mode id never listed there ends nothing.
        controller().updateRawDeviceInfo("Device", "2578", at, 1);
        settle();
        EXPECT_EQ(controller().attachedDeviceList().size(), records);
        EXPECT_TRUE(completions().empty()) << testing::PrintToString(completions());
        controller().updateRawDeviceInfo("Device", "2577", at, 1);
        settle();
        EXPECT_EQ(controller().attachedDeviceList().size(), records - 1);
        const auto done = completions();
        EXPECT_EQ(std::count(done.begin(), done.end(), Call{'C', 2, 8, 41}), switching ? 1 : 0);
        if (switching) {
            unplug(hid);
            hid.reset();
            usb->unplug(normalUsb);
            settle();
        }
    }
}

TEST_F(UpdateController, StartsThatCannotGoOn) {
    const auto targets = std::vector{target(0, QXFwu::kProtocolCsrDfu, "x.dfu")};
    EXPECT_EQ(manager->startDownloadtoDevice(0, targets), 2);
    EXPECT_EQ(manager->startDownloadtoDevice(location(kPort), targets), 2);  // no record
    plugSolenne();
    EXPECT_EQ(manager->startDownloadtoDevice(location(kPort), {}), 2);
    // Listed, but gone from USB before the switch.
    usb->unplug(normalUsb);
    EXPECT_EQ(manager->startDownloadtoDevice(location(kPort), targets), 29);
    // A speakerphone has no way into its update mode: refused, and nothing runs afterwards.
    auto config = headsetConfig(0x0C30, kPort + 1);
    config.reportDescriptor = orvik::hid::headsetReportDescriptor(0x0B, false);
    plug(VirtualHeadset::create(config));
    usbIdentity(kPort + 1, 0x0C30, false);
    settle();
    EXPECT_EQ(manager->startDownloadtoDevice(location(kPort + 1), targets), 2);
    pump(60s);
    EXPECT_TRUE(completions().empty());
    EXPECT_TRUE(delegate.of('P').empty());
}

TEST_F(UpdateController, UndockedVarnokHeadsetReturns35WithoutACompletion) {
    auto base = plugVarnokBase(1);
    EXPECT_EQ(manager->startDownloadtoDevice(location(kPort), {target(29, QXFwu::kProtocolCsrStDfu, "h.dfu")}), 35);
    pump(60s);
    EXPECT_TRUE(completions().empty());
}

// A Varnok base that refuses to tell its update permissions cannot be switched: the start says so at once
// and no switch watch runs.
TEST_F(UpdateController, AVarnokBaseRefusingItsPermissionsIsNotStarted) {
    auto base = plugVarnokBase(4);
    base->setEveryFault(VirtualHeadset::Fault{.kind = VirtualHeadset::FaultKind::nack});
    EXPECT_EQ(manager->startDownloadtoDevice(location(kPort), {target(29, QXFwu::kProtocolCsrStDfu, "h.dfu")}),
              QXFwu::kResultInvalidArguments);
    pump(60s);
    EXPECT_TRUE(completions().empty());
    EXPECT_TRUE(delegate.of('P').empty());
}

TEST_F(UpdateController, NoUpdateModeWithinThreeLooksFailsAt45Seconds) {
    plugSolenne();
    for (const char* run : {"first run", "second run on the same facade"}) {
        SCOPED_TRACE(run);
        delegate.calls.clear();
        ASSERT_EQ(manager->startDownloadtoDevice(location(kPort), {target(0, QXFwu::kProtocolCsrDfu, "x.dfu")}), 0);
        const auto sent = UpdateBenchAccess::requestsOf(*hid, 0x07, 0x00).size();
        pump(44s);
        EXPECT_TRUE(completions().empty());
        // The command went again at 15 and 30 s while the normal-mode device stayed.
        EXPECT_EQ(UpdateBenchAccess::requestsOf(*hid, 0x07, 0x00).size(), sent + 2);
        pump(2s);
        EXPECT_EQ(completions(), (std::vector<Call>{{'C', 2, 3, 29}}));
        std::vector<double> ticks;
        for (const auto& c : delegate.of('P'))
            if (c.phase == 2)
                ticks.push_back(c.done);
        EXPECT_EQ(ticks, (std::vector<double>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
        const auto calls = delegate.calls.size();
        pump(60s);
        EXPECT_EQ(delegate.calls.size(), calls);
    }
}

// A headset whose update mode shows while its normal-mode HID side is still listed at the same place: the
// switch watch finds the update mode at its first look all the same, and the write starts.
TEST_F(UpdateController, TheUpdateModeIsFoundWhileTheNormalModeIsStillListed) {
    plugSolenne();
    std::vector<std::uint8_t> image;
    ASSERT_EQ(manager->startDownloadtoDevice(location(kPort),
                                             {target(0, QXFwu::kProtocolCsrDfu, dfuFile("a.dfu", 0x5A, &image))}),
              0);
    ASSERT_TRUE(modeCommandSent(*hid));
    pump(3s);
    usb->unplug(normalUsb);
    part = dfuPart(kPort, 0x0A11, 0x0A11);
    pump(11s);
    EXPECT_TRUE(completions().empty());
    pump(2s);
    ASSERT_FALSE(completions().empty());
    EXPECT_EQ(completions().front(), (Call{'C', 2, 4, 0}));  // the write may follow at once
    ASSERT_TRUE(pumpUntil([&] { return part->runningImage() == image; }, 120s));
}

// A headset switched to its update mode whose firmware file cannot be read (gone since the start): the run
// fails once when the watch finds the update mode, and the watch looks no more.
TEST_F(UpdateController, AFileThatCannotBeReadWhenTheUpdateModeIsFoundFailsTheRunOnce) {
    plugSolenne();
    ASSERT_EQ(manager->startDownloadtoDevice(location(kPort), {target(0, QXFwu::kProtocolCsrDfu, "gone.dfu")}), 0);
    ASSERT_TRUE(modeCommandSent(*hid));
    pump(3s);
    toUpdateMode(hid);
    hid.reset();
    ASSERT_TRUE(pumpUntil([&] { return ended(); }, 20s));
    pump(60s);
    const auto done = completions();
    expectOneFailureEndingIn(done, (Call{'C', 2, QXFwu::kOpReconfigureDone, QXFwu::kResultTargetFailed}));
}

TEST_F(UpdateController, CsrDfuFromNormalModeThroughTheFacadeAndASecondRun) {
    std::vector<std::uint8_t> image;
    csrUpdate(dfuFile("a.dfu", 0x5A, &image));
    ASSERT_TRUE(part);
    EXPECT_EQ(part->runningImage(), image);
    const auto done = completions();
    ASSERT_FALSE(done.empty());
    EXPECT_EQ(done.front(), (Call{'C', 2, 4, 0}));
    EXPECT_EQ(done.back(), (Call{'C', 5, 12, 0}));
    EXPECT_EQ(std::count_if(done.begin(), done.end(), [](const Call& c) { return c.phase == 5; }), 1);
    EXPECT_EQ(std::count_if(done.begin(), done.end(), [](const Call& c) { return c.result != 0; }), 0);
    const auto percents = delegate.downloadPercents();
    ASSERT_FALSE(percents.empty());
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_NEAR(percents.back(), 100.0, 1e-9);
    // The dummy progress of the switch: 2/15 on, every 2 s, until the switch completed.
    const auto first = std::find_if(delegate.calls.begin(), delegate.calls.end(),
                                    [](const Call& c) { return c.kind == 'P' && c.phase == 2; });
    ASSERT_NE(first, delegate.calls.end());
    EXPECT_EQ(first->done, 2);
    // The write and the verification are each announced as they start.
    const auto started = delegate.of('S');
    for (const Call& step : {Call{'S', 4, 5, 0}, Call{'S', 5, 11, 0}})
        EXPECT_NE(std::find(started.begin(), started.end(), step), started.end()) << step;

    // A second update on the same facade is a run of its own.
    delegate.calls.clear();
    std::vector<std::uint8_t> second;
    csrUpdate(dfuFile("b.dfu", 0x66, &second));
    EXPECT_EQ(part->runningImage(), second);
    EXPECT_EQ(completions().back(), (Call{'C', 5, 12, 0}));
    EXPECT_EQ(delegate.of('P').front().done, 2);  // the switch's progress starts over
}

// The Solenne 20 given a product variant (a byte written by QXP 0x04 0x20) in the configuration.
class UpdateControllerWithVariant : public UpdateController {
protected:
    void SetUp() override {
        const std::string general = "<parameter id=\"0x10\" name=\"LED_OFF_HOOK\">";
        const auto first = configuration.find(general);
        ASSERT_NE(first, std::string::npos);
        configuration.insert(first,
                             "<parameter id=\"0x76\" name=\"PRODUCT_VARIANT\"><datatype>int</datatype>"
                             "<access>ReadWrite</access></parameter>");
        const std::string after = "<defaultValue>CSR_DFU</defaultValue></parameter>";
        const auto at = configuration.find(after);
        ASSERT_NE(at, std::string::npos);
        configuration.insert(at + after.size(),
                             "<parameter name=\"PRODUCT_VARIANT\"><deviceDatatype>byte</deviceDatatype>"
                             "<deviceAccess>ReadWrite</deviceAccess><qxpCommand attribute=\"write\" mainCmd=\"0x04\" "
                             "subCmd=\"0x20\" type=\"byte\" dataStart=\"0x06\" dataLength=\"0x01\"/></parameter>");
        UpdateController::SetUp();
    }
};

// The window sets the variant of the device it updated: only the device at that place is told; a place with
// no device tells nobody.
TEST_F(UpdateControllerWithVariant, TheVariantIsWrittenToTheDeviceAtThePlaceOnly) {
    const auto here = plugSolenneAt(kPort, "1.2.3").hid;
    const auto there = plugSolenneAt(kPort + 1, "1.2.3").hid;
    for (const auto& device : {here, there})
        device->setParameter(0x04, 0x20, {0});
    const auto variantWrites = [](const VirtualHeadset& device) {
        return UpdateBenchAccess::requestsOf(device, 0x04, 0x20).size();
    };

    manager->setDeviceVariant(location(kPort));
    manager->setDeviceVariant(location(kPort + 3));
    settle();
    EXPECT_EQ(variantWrites(*here), 1u);
    EXPECT_EQ(here->parameter(0x04, 0x20), (std::vector<std::uint8_t>{50}));
    EXPECT_EQ(variantWrites(*there), 0u);
    EXPECT_EQ(there->parameter(0x04, 0x20), (std::vector<std::uint8_t>{0}));
}

TEST_F(UpdateController, FacadeWithoutDelegateAndQueriesWithoutDevice) {
    QXFwuManager silent;
    silent.fwuController().updateDeviceInfo("Device", "QX0A10", 0x01500000, 0);
    settle();
    EXPECT_EQ(silent.fwuController().attachedDeviceList().size(), 1u);  // listed, relayed to nobody
    EXPECT_EQ(silent.fwuController().getCurrentDevicePIDAt(0x01500000), 0x0A10u);

    const std::uint64_t nowhere = 0x0FF00000;
    EXPECT_EQ(manager->fwuController().getCurrentDevicePIDAt(nowhere), 0u);
    EXPECT_EQ(manager->getFirmwareVersion(nowhere), std::nullopt);
    EXPECT_EQ(manager->getNormalModeProductID(nowhere), 0);
    EXPECT_EQ(manager->getFirmwareModeProductID(nowhere), -1);
    EXPECT_FALSE(manager->isHeadsetDocked(nowhere));
    EXPECT_EQ(manager->getExtendedFirmwareVersion(nowhere), std::nullopt);
    EXPECT_EQ(manager->getDeviceType(nowhere), std::nullopt);
    EXPECT_EQ(manager->getCurrentRegionCode(nowhere), 0);
    EXPECT_EQ(manager->getCurrentTunesCode(nowhere), 0);
    EXPECT_EQ(manager->getCurrentLanguageCode(nowhere), 0);
    EXPECT_EQ(manager->getDockedHeadsetLanguageCode(nowhere), 0);
    EXPECT_FALSE(manager->hasOutputValueArrayReportId(nowhere, 4));
    EXPECT_FALSE(manager->isDevicePresent("2577", nowhere));
    EXPECT_EQ(manager->getDFUDeviceAt(nowhere), std::nullopt);
    EXPECT_EQ(manager->getChild2FirmwareVersion(nowhere), std::nullopt);

    manager->enableLogs(0, 1 << 20);
    EXPECT_FALSE(orvik::logging::get("FWUMGR")->should_log(spdlog::level::critical));
    manager->enableLogs(4, 1 << 20);
    EXPECT_TRUE(orvik::logging::get("FWUMGR")->should_log(spdlog::level::info));
    EXPECT_FALSE(orvik::logging::get("FWUMGR")->should_log(spdlog::level::debug));
}

}  // namespace

namespace {

// DECT bases updated through the facade, on the bench's Taldor 50 base in its update mode.
class DectThroughTheFacade : public UpdateController {};

TEST_F(DectThroughTheFacade, OneTargetInThePartsOrderOfReports) {
    auto& base = plugBaseInUpdateMode(kPort);
    ASSERT_EQ(controller().attachedDeviceList().size(), 1u);
    EXPECT_EQ(controller().attachedDeviceList()[0]->updateProtocol(), QXFwu::kProtocolSitelHid);
    std::vector<std::uint8_t> image;
    ASSERT_EQ(manager->startDownloadtoDevice(location(kPort),
                                             {target(3, QXFwu::kProtocolSitelHid, baseImageFile("a.hex", 9, &image))}),
              0);
    ASSERT_TRUE(pumpUntil([&] { return ended(); }, 120s));
    pump(10s);
    EXPECT_TRUE(flashHolds(base, image));
    EXPECT_EQ(completions(), (std::vector<Call>{{'C', 2, 0, 0}, {'C', 4, 11, 0}, {'C', 5, 11, 0}}));
    const auto percents = delegate.downloadPercents();
    ASSERT_FALSE(percents.empty());
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_NEAR(percents.back(), 100.0, 1e-9);
    // The write's own figures beside that share, of which the erase and the verification take their parts.
    const auto written = delegate.stepFigures(QXFwu::kOpWriting);
    ASSERT_FALSE(written.empty());
    EXPECT_TRUE(std::is_sorted(written.begin(), written.end()));
    EXPECT_EQ(written.back(), 100.0);
}

// Three targets on one base: the first written, the second one the base now holds (its check ends at once), the
// third written after it; each next target starts when the one before ends, and the run ends once.
TEST_F(DectThroughTheFacade, TargetsInTurnAndOneTheBaseAlreadyHolds) {
    auto& base = plugBaseInUpdateMode(kPort);
    std::vector<std::uint8_t> last;
    const auto first = baseImageFile("a.hex", 9);
    ASSERT_EQ(
        manager->startDownloadtoDevice(
            location(kPort), {target(3, QXFwu::kProtocolSitelHid, first), target(3, QXFwu::kProtocolSitelHid, first),
                              target(3, QXFwu::kProtocolSitelHid, baseImageFile("b.hex", 5, &last))}),
        0);
    ASSERT_TRUE(pumpUntil([&] { return ended(); }, 300s)) << testing::PrintToString(completions());
    pump(10s);
    EXPECT_TRUE(flashHolds(base, last));
    const auto done = completions();
    EXPECT_EQ(done.back(), (Call{'C', 5, 11, 0})) << testing::PrintToString(done);
    EXPECT_EQ(std::count_if(done.begin(), done.end(), [](const Call& c) { return c.phase == 5 || c.result != 0; }), 1)
        << testing::PrintToString(done);
}

// A last target the base already holds ends the run at its check as a written one does at its verification:
// the base is told to boot normally, the restart is reported, and the run ends once as a success.
TEST_F(DectThroughTheFacade, ALastTargetTheBaseAlreadyHoldsEndsTheRun) {
    auto& base = plugBaseInUpdateMode(kPort);
    std::vector<std::uint8_t> image;
    const auto file = baseImageFile("a.hex", 9, &image);
    ASSERT_EQ(manager->startDownloadtoDevice(location(kPort), {target(3, QXFwu::kProtocolSitelHid, file),
                                                               target(3, QXFwu::kProtocolSitelHid, file)}),
              0);
    ASSERT_TRUE(pumpUntil([&] { return ended(); }, 300s)) << testing::PrintToString(completions());
    pump(30s);
    EXPECT_TRUE(flashHolds(base, image));
    const auto done = completions();
    EXPECT_EQ(done.back(), (Call{'C', 5, 11, 0})) << testing::PrintToString(done);
    EXPECT_EQ(std::count_if(done.begin(), done.end(), [](const Call& c) { return c.phase == 5 || c.result != 0; }), 1)
        << testing::PrintToString(done);
    const auto progress = delegate.of('P');
    EXPECT_EQ(std::count(progress.begin(), progress.end(), Call{'P', 5, QXFwu::kOpManifestReset, 0}), 1)
        << testing::PrintToString(progress);
}

// A list that mixes protocols (the facade takes any list): once the base's target is written, the next one, a
// CSR part whose file cannot be read, cannot start; the run ends there with one failure instead of waiting.
TEST_F(DectThroughTheFacade, ANextTargetOfAnotherProtocolThatCannotStartEndsTheRunOnce) {
    auto& base = plugBaseInUpdateMode(kPort);
    std::vector<std::uint8_t> image;
    ASSERT_EQ(manager->startDownloadtoDevice(location(kPort),
                                             {target(3, QXFwu::kProtocolSitelHid, baseImageFile("a.hex", 9, &image)),
                                              target(0, QXFwu::kProtocolCsrDfu, "gone.dfu")}),
              0);
    ASSERT_TRUE(pumpUntil([&] { return ended(); }, 120s)) << testing::PrintToString(completions());
    pump(30s);
    EXPECT_TRUE(flashHolds(base, image));
    expectOneFailureEndingIn(completions(), (Call{'C', 4, QXFwu::kOpReconfigureDone, QXFwu::kResultTargetFailed}));
}

TEST_F(DectThroughTheFacade, EngineFailuresAndADisconnectEndTheRunOnce) {
    struct Case {
        const char* name;
        std::function<std::string(dect::testing::VirtualDectBase&)> prepare;
        int operation, result;
    };
    const Case cases[] = {
        {"bad file",
         [this](dect::testing::VirtualDectBase&) {
             const auto path = scratch / "bad.hex";
             dect::testing::writeFile(path, std::string("nothing\n"));
             return path.string();
         },
         15, 22},
        {"another device's image", [this](dect::testing::VirtualDectBase&) { return otherDevicesImageFile(); }, 15, 21},
        {"verify fails", [this](dect::testing::VirtualDectBase& base) { return imageFailingVerification(base, 4); }, 15,
         16},
        {"never answers the engine",
         [this](dect::testing::VirtualDectBase& base) {
             base.faults().silent = true;
             return baseImageFile("s.hex", 1);
         },
         8, 38},
        {"unplugged inside the target",
         [this](dect::testing::VirtualDectBase& base) {
             base.faults().replyDelayMs = 100;
             return baseImageFile("u.hex", 6);
         },
         0, 43},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate.calls.clear();
        auto& base = plugBaseInUpdateMode(kPort);
        ASSERT_EQ(
            manager->startDownloadtoDevice(location(kPort), {target(3, QXFwu::kProtocolSitelHid, c.prepare(base))}), 0);
        if (c.result == 43) {
            ASSERT_TRUE(pumpUntil(
                [&] {
                    const auto p = delegate.downloadPercents();
                    return !p.empty() && p.back() > 40;
                },
                60s));
            base.unplug();
        }
        ASSERT_TRUE(pumpUntil([&] { return ended(); }, 120s));
        pump(30s);
        const auto done = completions();
        expectOneFailureEndingIn(done, (Call{'C', 4, c.operation, c.result}));
        base.unplug();
        usb->unplug(1, {kPort});
        settle();
    }
}

// A base the engine never reaches: the watch looks every 2 s and gives up at its fifteenth look, 30 s after the
// start, neither before nor after.
TEST_F(DectThroughTheFacade, AnEngineThatNeverConnectsFailsAfterFifteenLooks) {
    auto& base = plugBaseInUpdateMode(kPort);
    base.faults().silent = true;
    ASSERT_EQ(manager->startDownloadtoDevice(location(kPort),
                                             {target(3, QXFwu::kProtocolSitelHid, baseImageFile("s.hex", 1))}),
              0);
    pump(29s);
    EXPECT_FALSE(ended());
    pump(2s);
    ASSERT_TRUE(ended());
    EXPECT_EQ(completions().back(), (Call{'C', 4, 8, 38}));
    pump(30s);
    const auto done = completions();
    EXPECT_EQ(std::count_if(done.begin(), done.end(), [](const Call& call) { return call.result != 0; }), 1);
}

// The BlueCore behind a base (engine target 2) through the facade: with a chip answering, the chip's
// flash ends up holding the file, written through the base; without one the target is skipped with the
// plain end of a run.
class BlueCoreBehindTheBase : public DectThroughTheFacade {
protected:
    void SetUp() override {
        DectThroughTheFacade::SetUp();
        chiputil::BcCmdSetPauseMs(0);
        chiputil::testing::writeBootPrograms(scratch / "bluecore");
    }
    void TearDown() override {
        DectThroughTheFacade::TearDown();  // the engine and the bases go before the chip they reach
        chip.reset();
        chiputil::BcCmdSetPauseMs(200);
    }
    // A burn image of `words` words (".xpv", word address and value per line) with its ".xdv" beside it.
    std::string blueCoreFile(std::uint32_t words) {
        std::string program;
        char line[32];
        for (std::uint32_t i = 0; i < words; ++i) {
            const auto value = static_cast<std::uint16_t>((i * 5 + 3) & 0xFFFF);
            std::snprintf(line, sizeof line, "@%06x %04x\n", i, value);
            program += line;
        }
        dect::testing::writeFile(scratch / "bt.xpv", program);
        dect::testing::writeFile(scratch / "bt.xdv", std::string("@000010 0042\n"));
        return (scratch / "bt.xpv").string();
    }
    std::unique_ptr<chiputil::testing::VirtualBlueCore> chip;
};

TEST_F(BlueCoreBehindTheBase, AChipIsWrittenThroughTheBase) {
    auto& base = plugBaseInUpdateMode(kPort);
    chiputil::testing::BlueCoreConfig config;
    config.sectors = 20;
    chip = std::make_unique<chiputil::testing::VirtualBlueCore>(config);
    {
        std::lock_guard lock(base.mutex());
        base.blueCore = [this](const std::vector<std::uint8_t>& m) { return chip->handle(m); };
    }
    const auto file = blueCoreFile(2 * 4096);
    ASSERT_EQ(manager->startDownloadtoDevice(location(kPort), {target(2, QXFwu::kProtocolSitelHid, file)}), 0);
    ASSERT_TRUE(pumpUntil([&] { return ended(); }, 900s));
    pump(10s);
    EXPECT_EQ(completions(), (std::vector<Call>{{'C', 2, 0, 0}, {'C', 4, 11, 0}, {'C', 5, 11, 0}}));
    // The chip holds the burn image the file makes (its program and data), sector for sector.
    chiputil::FlashImage image(1025);
    ASSERT_TRUE(chiputil::FlashImageSerial::Serialise(&image, file.c_str()));
    std::size_t used = 0;
    for (std::uint32_t s = 0; s < 1025; ++s) {
        if (!image.IsSectorUsed(s))
            continue;
        ++used;
        ASSERT_LE((s + 1) * chiputil::FlashImage::kSectorWords, chip->flash.size()) << s;
        EXPECT_TRUE(std::equal(image.SectorWords(s), image.SectorWords(s) + chiputil::FlashImage::kSectorWords,
                               chip->flash.begin() + s * chiputil::FlashImage::kSectorWords))
            << s;
    }
    EXPECT_GE(used, 2u);
}

TEST_F(BlueCoreBehindTheBase, WithoutAChipTheTargetIsSkipped) {
    plugBaseInUpdateMode(kPort);
    const auto file = blueCoreFile(16);
    ASSERT_EQ(manager->startDownloadtoDevice(location(kPort), {target(2, QXFwu::kProtocolSitelHid, file)}), 0);
    ASSERT_TRUE(pumpUntil([&] { return ended(); }, 900s));
    pump(10s);
    EXPECT_EQ(completions(), (std::vector<Call>{{'C', 2, 0, 0}, {'C', 4, 11, 0}, {'C', 5, 11, 0}}));
}

// A base that refuses the running target's area, and one unplugged after it was found but before its
// target's first status: each run ends once, as a failure with its cause, and nothing follows. A refused
// area of the docked headset's processors means no headset is docked; any other refused area is the
// target's own failure.
TEST_F(DectThroughTheFacade, RefusedAreaAndEarlyUnplugEndTheRunOnce) {
    struct Case {
        const char* name;
        std::vector<int> targetIds;
        bool unplugEarly;
        Call final;
    };
    const Case cases[] = {
        {"voice prompts with no headset docked", {28}, false, {'C', 4, 15, 35}},
        {"the headset's BlueCore part with no headset docked", {13}, false, {'C', 4, 15, 35}},
        {"the headset's USB processor part with no headset docked", {16}, false, {'C', 4, 15, 35}},
        // Only a first target is passed over when the base has no headset: after the base's own part the
        // headset's image is sent, and refused.
        {"the headset image after the base's part with no headset docked", {3, 1}, false, {'C', 4, 15, 35}},
        {"the headset image and its parts after the base's part with no headset docked",
         {3, 14, 13, 16},
         false,
         {'C', 4, 15, 35}},
        {"the interface processor's part on a base without one", {22}, false, {'C', 4, 15, 3}},
        {"unplugged before the target's first status", {3}, true, {'C', 4, 0, 43}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate.calls.clear();
        auto& base = plugBaseInUpdateMode(kPort);
        if (c.unplugEarly)
            base.faults().replyDelayMs = 2000;  // the target's first answer is still on its way at the unplug
        const auto file = baseImageFile("r.hex", 2);
        QXFwuController::Targets targets;
        for (const int id : c.targetIds)
            targets.push_back(target(id, QXFwu::kProtocolSitelHid, file));
        ASSERT_EQ(manager->startDownloadtoDevice(location(kPort), targets), 0);
        bool unplugged = false;
        ASSERT_TRUE(pumpUntil(
            [&] {
                if (c.unplugEarly && !unplugged && !completions().empty()) {
                    base.unplug();
                    unplugged = true;
                }
                return ended();
            },
            120s));
        pump(30s);
        const auto done = completions();
        expectOneFailureEndingIn(done, c.final);
        EXPECT_EQ(std::count_if(done.begin(), done.end(), [](const Call& call) { return call.phase == 5; }), 0);
        base.unplug();
        usb->unplug(1, {kPort});
        settle();
    }
}

// A base in its update mode with no headset docked skips the headset's own targets and writes the rest:
// the headset image alone (target 1), the headset's image with the two parts after it (from target 14), or on
// the base that carries its headset's tunes, the headset image and its tunes pack. The base's part is written
// and the run ends as a plain success.
TEST_F(DectThroughTheFacade, ABaseInUpdateModeWithoutItsHeadsetSkipsTheHeadsetsTargets) {
    const struct {
        const char* name;
        std::uint16_t productId;
        std::vector<int> headsetTargets;
    } cases[] = {
        {"the headset image", 0x0B21, {1}},
        {"the headset image and the two parts after it", 0x0B21, {14, 13, 16}},
        {"the headset image and its tunes pack", 0x0B27, {1, 28}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate.calls.clear();
        auto& base = plugBaseInUpdateMode(kPort, c.productId);
        std::vector<std::uint8_t> image;
        const auto file = baseImageFile("b.hex", 5, &image);
        QXFwuController::Targets targets;
        for (const int id : c.headsetTargets)
            targets.push_back(target(id, QXFwu::kProtocolSitelHid, file));
        targets.push_back(target(3, QXFwu::kProtocolSitelHid, file));
        ASSERT_EQ(manager->startDownloadtoDevice(location(kPort), targets), 0);
        ASSERT_TRUE(pumpUntil([&] { return ended(); }, 120s));
        pump(30s);
        EXPECT_TRUE(flashHolds(base, image));
        const auto done = completions();
        EXPECT_EQ(done.back(), (Call{'C', 5, 11, 0})) << testing::PrintToString(done);
        EXPECT_EQ(std::count_if(done.begin(), done.end(), [](const Call& call) { return call.result != 0; }), 0);
        EXPECT_EQ(std::count_if(done.begin(), done.end(), [](const Call& call) { return call.phase == 5; }), 1);
        base.unplug();
        usb->unplug(1, {kPort});
        settle();
    }
}

// A Taldor 50 switched to its update mode by the run, with no headset docked: the headset's target cannot be
// passed over as on a base found in its update mode, so the
// run fails once with "headset not docked" and writes nothing.
TEST_F(DectThroughTheFacade, ABaseSwitchedByTheRunWithoutItsHeadsetFailsAtTheHeadsetsTarget) {
    auto config = headsetConfig(0x0B20, kPort);
    config.productTypeId = 0x0B20;
    config.firmwareProductId = 0x0B21;
    config.address = 0;  // the base answers at the address it is asked on
    auto normal = VirtualHeadset::create(config);
    plug(normal);
    auto normalIdentity = usbIdentity(kPort, 0x0B20, false);
    settle();
    std::vector<std::uint8_t> image;
    const auto file = baseImageFile("b.hex", 5, &image);
    ASSERT_EQ(manager->startDownloadtoDevice(location(kPort), {target(1, QXFwu::kProtocolSitelHid, file),
                                                               target(3, QXFwu::kProtocolSitelHid, file)}),
              0);
    ASSERT_TRUE(modeCommandSent(*normal));
    pump(3s);
    unplug(normal);
    usb->unplug(normalIdentity);
    auto& base = plugBaseInUpdateMode(kPort);
    ASSERT_TRUE(pumpUntil([&] { return ended(); }, 120s));
    pump(30s);
    expectOneFailureEndingIn(completions(), (Call{'C', 4, QXFwu::kOpEngineFailure, QXFwu::kResultHeadsetNotDocked}));
    EXPECT_FALSE(flashHolds(base, image));
}

// A base in its update mode given only the headset's targets has nothing it can write: the run fails once, the base
// untouched, instead of ending as a success.
TEST_F(DectThroughTheFacade, ABaseInUpdateModeGivenOnlyHeadsetTargetsWithoutItsHeadsetFails) {
    const struct {
        const char* name;
        std::vector<int> headsetTargets;
    } cases[] = {
        {"the headset image", {1}},
        {"the headset image and the two parts after it", {14, 13, 16}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate.calls.clear();
        auto& base = plugBaseInUpdateMode(kPort);
        const auto file = baseImageFile("h.hex", 7);
        QXFwuController::Targets targets;
        for (const int id : c.headsetTargets)
            targets.push_back(target(id, QXFwu::kProtocolSitelHid, file));
        ASSERT_EQ(manager->startDownloadtoDevice(location(kPort), targets), 0);
        ASSERT_TRUE(pumpUntil([&] { return ended(); }, 120s));
        pump(30s);
        const auto done = completions();
        expectOneFailureEndingIn(done, (Call{'C', 4, QXFwu::kOpReconfigureDone, QXFwu::kResultTargetFailed}));
        EXPECT_EQ(std::count_if(done.begin(), done.end(), [](const Call& call) { return call.phase == 5; }), 0);
        {
            std::lock_guard lock(base.mutex());
            EXPECT_EQ(base.processor(1).erases + base.processor(1).writes, 0u);
        }
        base.unplug();
        usb->unplug(1, {kPort});
        settle();
    }
}

TEST_F(UpdateController, ProgressIsOneShareOfOneHundredPerTarget) {
    // Four targets of a device in update mode: the third target's half is 62.5.
    controller().updateRawDeviceInfo("Device", "2577", location(kPort), 0);
    usbIdentity(kPort, 0x0A11, true);
    settle();
    const auto file = dfuFile("p.dfu", 1, nullptr);
    ASSERT_EQ(manager->startDownloadtoDevice(
                  location(kPort), {target(0, 1, file), target(0, 1, file), target(0, 1, file), target(0, 1, file)}),
              0);
    settle();
    delegate.calls.clear();
    struct Case {
        int phase;
        double done, total;
        std::optional<double> percent;  // none: dropped
    };
    const Case cases[] = {{4, 50, 100, std::nullopt}, {2, 50, 100, std::nullopt}, {4, 10, 0, std::nullopt}};
    // The run's index stands after the first target; take it to the third.
    controller().InitiateUpdate(location(kPort));
    controller().InitiateUpdate(location(kPort));
    settle();
    delegate.calls.clear();
    controller().QXFwuProgress(4, 7, 0, 50, 100);
    for (const auto& c : cases)
        if (c.phase != 4 || c.total == 0)
            controller().QXFwuProgress(c.phase, 7, 0, c.done, c.total);
    settle();
    const auto progress = delegate.of('P');
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_DOUBLE_EQ(progress[0].done, 62.5);
    EXPECT_EQ(progress[0].total, 100);
}

}  // namespace

namespace {

TEST_F(UpdateController, ConexantThroughTheFacade) {
    auto chip = plugSerelAt(kPort);
    const auto path = conexantFile(8);
    ASSERT_EQ(manager->startDownloadtoDevice(location(kPort), {target(0, QXFwu::kProtocolConexant, path)}), 0);
    ASSERT_TRUE(pumpUntil(
        [&] {
            pool.waitIdle();
            return ended();
        },
        60s));
    pump(5s);
    const auto memory = chip->memory();
    for (std::uint32_t k = 0; k < 8; ++k)
        EXPECT_EQ(std::vector<std::uint8_t>(memory.begin() + 0x1000 + k * 32, memory.begin() + 0x1000 + k * 32 + 32),
                  pattern(32, static_cast<std::uint8_t>(k + 1)));
    EXPECT_EQ(completions(), (std::vector<Call>{{'C', 2, 12, 0}, {'C', 4, 6, 0}, {'C', 5, 6, 0}}));
    const auto percents = delegate.downloadPercents();
    ASSERT_EQ(percents.size(), 8u);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_NEAR(percents.back(), 100.0, 1e-9);
}

// The suite closing in the middle of a Conexant download: the controller going stops the download's
// worker, which then touches neither the device list nor the delegate, whenever the exchange it is in ends.
TEST_F(UpdateController, AControllerGoingInTheMiddleOfAConexantDownloadStopsIt) {
    auto chip = plugSerelAt(kPort);
    const auto path = conexantFile(32);
    chip->setFaults({.holdAt = 3});
    ASSERT_EQ(manager->startDownloadtoDevice(location(kPort), {target(0, QXFwu::kProtocolConexant, path)}), 0);
    // The clock stays put until the worker reaches the hold: a moving clock would time out the chip's answers
    // to a worker that a loaded machine holds back.
    for (const auto deadline = std::chrono::steady_clock::now() + 30s;
         !chip->holding() && std::chrono::steady_clock::now() < deadline;)
        settle();
    ASSERT_TRUE(chip->holding());
    const auto reports = delegate.calls.size();
    // The release may come before or while the controller goes: either way nothing may follow its going.
    std::thread releaser([&] {
        std::this_thread::sleep_for(100ms);
        chip->release();
    });
    manager.reset();
    const auto writesWhenGone = chip->writeCount();
    releaser.join();
    pool.waitIdle();
    pump(1s);
    EXPECT_EQ(chip->writeCount(), writesWhenGone);
    EXPECT_LT(writesWhenGone, 32u);
    EXPECT_TRUE(std::none_of(delegate.calls.begin() + static_cast<std::ptrdiff_t>(reports), delegate.calls.end(),
                             [](const Call& c) { return c.kind == 'P' || c.kind == 'C'; }))
        << ::testing::PrintToString(delegate.calls);
}

TEST_F(UpdateController, BootLoaderBaseThroughTheFacade) {
    usbIdentity(kPort, 0x0B32, true);
    auto& base = dectBase(kPort, 0x0B32, 0x0B32, true);
    settle();
    ASSERT_EQ(controller().attachedDeviceList().size(), 1u);
    manager->setBootLoaderPID(0x0B32);
    std::vector<std::uint8_t> image;
    ASSERT_EQ(manager->startDownloadtoDevice(location(kPort),
                                             {target(38, QXFwu::kProtocolSitelHid, "x"),
                                              target(39, QXFwu::kProtocolSitelHid, baseImageFile("b.hex", 3, &image))}),
              0);
    ASSERT_TRUE(pumpUntil([&] { return ended(); }, 120s));
    pump(10s);
    {
        std::lock_guard lock(base.mutex());
        EXPECT_EQ(base.processor(1).read(0x100000, image.size()), image);
    }
    const auto done = completions();
    EXPECT_EQ(done.back(), (Call{'C', 5, 6, 0}));
    EXPECT_EQ(std::count_if(done.begin(), done.end(), [](const Call& c) { return c.phase == 5 || c.result; }), 1);
    const auto percents = delegate.downloadPercents();
    EXPECT_FALSE(percents.empty());  // the boot-loader controller's progress reaches the facade's delegate
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    manager->setBootLoaderPID(std::nullopt);
}

// A base switched into its boot loader by the run: while the boot-loader controller runs, the base's leaving
// its normal mode still reaches the window, and the facade's list no longer holds its normal-mode record.
TEST_F(UpdateController, ABootLoaderRunFromNormalModeStillTellsOfTheBaseLeaving) {
    auto config = headsetConfig(0x0B20, kPort);
    config.productTypeId = 0x0B20;
    config.address = 0;  // the base answers at the address it is asked on
    auto normal = VirtualHeadset::create(config);
    plug(normal);
    auto normalIdentity = usbIdentity(kPort, 0x0B20, false);
    settle();
    manager->setBootLoaderPID(0x0B30);  // the boot loader of the base's update-mode id 0x0B21
    std::vector<std::uint8_t> image;
    ASSERT_EQ(manager->startDownloadtoDevice(location(kPort),
                                             {target(38, QXFwu::kProtocolSitelHid, baseImageFile("b.hex", 3, &image))}),
              0);
    ASSERT_TRUE(modeCommandSent(*normal));
    pump(3s);
    unplug(normal);
    usb->unplug(normalIdentity);
    usbIdentity(kPort, 0x0B30, true);
    auto& base = dectBase(kPort, 0x0B30, 0x0B30, true);
    ASSERT_TRUE(pumpUntil([&] { return ended(); }, 120s));
    pump(10s);
    EXPECT_TRUE(flashHolds(base, image));
    EXPECT_EQ(completions().back(), (Call{'C', 5, 6, 0}));
    EXPECT_TRUE(std::any_of(delegate.calls.begin(), delegate.calls.end(), [](const Call& c) {
        return c.kind == 'N' && c.productId == "QX0B20" && c.result == QXFwu::kDeviceRemoved;
    })) << ::testing::PrintToString(delegate.calls);
    for (const auto& record : controller().attachedDeviceList())
        EXPECT_TRUE(record->locationID() != location(kPort) || record->isDfuDevice());
    manager->setBootLoaderPID(std::nullopt);
}

TEST_F(UpdateController, TandrilOfficeThroughTheFacade) {
    TandrilProduct product(*this);
    product.showBase();
    settle();
    ASSERT_FALSE(controller().attachedDeviceList().empty());
    EXPECT_EQ(controller().attachedDeviceList()[0]->updateProtocol(), QXFwu::kProtocolCsrDfuStmHid);
    std::vector<std::uint8_t> headsetImage;
    const auto bytes = dfu_test::csrImage("CSR-dfu2", 2, 104, "h", {}, std::vector<std::uint8_t>(3000, 0x44));
    const auto path = scratch / "h.dfu";
    dect::testing::writeFile(path, dfu_test::withSuffix(bytes, orvik::hid::makerVendorId(), kHeadsetDfu, 0x0100));
    ASSERT_EQ(
        manager->startDownloadtoDevice(location(kTandrilPort), {target(36, QXFwu::kProtocolCsrDfu, path.string())}), 0);
    ASSERT_TRUE(runWith(product, 300s));
    pump(20s);
    EXPECT_EQ(product.headsetImage, bytes);
    const auto done = completions();
    EXPECT_EQ(done.back(), (Call{'C', 5, 7, 0}));
    EXPECT_EQ(std::count_if(done.begin(), done.end(), [](const Call& c) { return c.phase == 5 || c.result; }), 1);
    product.unplug();
}

}  // namespace

namespace {

TEST_F(UpdateController, UnplugDuringACsrDownloadFailsOnceWithoutHanging) {
    plugSolenne();
    const auto bytes = dfu_test::csrImage("CSR-dfu2", 2, 104, "u", {}, std::vector<std::uint8_t>(60000, 0x21));
    const auto path = scratch / "u.dfu";
    dect::testing::writeFile(path, dfu_test::withSuffix(bytes, orvik::hid::makerVendorId(), 0x0A11, 0x0100));
    ASSERT_EQ(manager->startDownloadtoDevice(location(kPort), {target(0, QXFwu::kProtocolCsrDfu, path.string())}), 0);
    pump(3s);
    toUpdateMode(hid);
    hid.reset();
    ASSERT_TRUE(pumpUntil(
        [&] {
            const auto p = delegate.downloadPercents();
            return !p.empty() && p.back() > 20;
        },
        60s));
    usb->unplug(part);
    ASSERT_TRUE(pumpUntil([&] { return ended(); }, 120s));
    pump(60s);
    const auto done = completions();
    EXPECT_EQ(std::count_if(done.begin(), done.end(), [](const Call& c) { return c.result != 0; }), 1);
    EXPECT_NE(done.back().result, 0);

    // What the library's writing thread still had on its way when the part went reaches no one: the
    // window's bar, step figure and step name stay where the failure left them.
    const auto endOfRun = delegate.calls.size();
    std::thread writer([this] {
        controller().QXFwuStarted(QXFwu::QXFwuManifest, 11, 0);
        controller().QXFwuProgress(QXFwu::QXFwuDownload, 7, 0, 40000, 60000);
        controller().QXFwuStepProgress(6, 70);
    });
    writer.join();
    pump(1s);
    const std::vector<Call> after(delegate.calls.begin() + static_cast<std::ptrdiff_t>(endOfRun), delegate.calls.end());
    const auto runReport = [](const Call& c) { return c.kind == 'S' || c.kind == 'P' || c.kind == 'T'; };
    EXPECT_TRUE(std::none_of(after.begin(), after.end(), runReport)) << ::testing::PrintToString(after);
}

// A successful update ends its run as a failure does: what the library still reports of that device after the
// last completion, a late completion included, reaches no one, and nothing of the run ticks on.
TEST_F(UpdateController, ASuccessfulUpdateEndsItsRun) {
    csrUpdate(dfuFile("a.dfu", 0x5A, nullptr));
    ASSERT_EQ(completions().back(), (Call{'C', 5, 12, 0}));
    const auto endOfRun = delegate.calls.size();
    std::thread library([this] {
        controller().QXFwuStarted(QXFwu::QXFwuManifest, 11, 0);
        controller().QXFwuProgress(QXFwu::QXFwuDownload, 7, 0, 4000, 5000);
        controller().QXFwuStepProgress(6, 70);
        controller().QXFwuCompleted(QXFwu::QXFwuDownload, 7, QXFwu::kResultFailed);
    });
    library.join();
    pump(60s);
    const std::vector<Call> after(delegate.calls.begin() + static_cast<std::ptrdiff_t>(endOfRun), delegate.calls.end());
    const auto runReport = [](const Call& c) { return std::string("SPCT").find(c.kind) != std::string::npos; };
    EXPECT_TRUE(std::none_of(after.begin(), after.end(), runReport)) << ::testing::PrintToString(after);
}

}  // namespace

namespace {

TEST_F(UpdateController, StDfuDeviceInUpdateModeThroughTheFacadeTwice) {
    // The Ardel 70 in its update mode; the first run makes the DfuSe writer, the second finds it made.
    constexpr std::uint16_t kArdelDfu = 0x0E31;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        delegate.calls.clear();
        orvik::usb::VirtualDfuSeDevice::Config c;
        c.vendorId = orvik::hid::makerVendorId();
        c.productId = kArdelDfu;
        c.runtimeProductId = 0x0E30;
        auto device = dfuSePartAt(kPort, c);
        settle();
        const auto record = controller().findDeviceAt(location(kPort));
        ASSERT_TRUE(record);
        EXPECT_TRUE(record->isDfuDevice());
        EXPECT_EQ(record->updateProtocol(), QXFwu::kProtocolStDfu);
        const auto element = pattern(5000 + 1000 * run, static_cast<std::uint8_t>(run + 3));
        const auto file = dfuseFile("st" + std::to_string(run) + ".dfu", element, kArdelDfu);
        ASSERT_EQ(manager->startDownloadtoDevice(location(kPort), {target(0, QXFwu::kProtocolStDfu, file)}), 0);
        ASSERT_TRUE(pumpUntil([&] { return ended(); }, 120s));
        pump(5s);
        EXPECT_EQ(device->read(0x08000000, element.size()), element);
        EXPECT_FALSE(device->inDfuMode());
        EXPECT_EQ(completions(), (std::vector<Call>{{'C', 2, 4, 0}, {'C', 5, 12, 0}}));
        expectOneRisingSuccessfulRun();
        usb->unplug(1, {kPort});
        settle();
    }
}

// The base shows in normal mode again once its parts are written, and that return alone gets the one command
// that ends its update. Another headset showing at the base's place first is an ordinary device: it is listed,
// gets no command, and does not end the run.
TEST_F(UpdateController, VarnokPartsInTurnThenOneRebootCommand) {
    for (const bool strangerFirst : {false, true}) {
        SCOPED_TRACE(strangerFirst ? "another headset at the base's place first" : "the base back at once");
        delegate.calls.clear();
        VarnokProduct product(*this);
        product.holdsReturn = strangerFirst;
        product.showBase();
        settle();
        const auto record = controller().findDeviceAt(location(kVarnokPort));
        ASSERT_TRUE(record);
        EXPECT_EQ(record->updateProtocol(), QXFwu::kProtocolCsrStDfu);
        std::vector<std::uint8_t> headset, blueCore;
        const auto stm = pattern(3000, 7);
        product.stmBytes = stm.size();
        const QXFwuController::Targets targets = {
            target(29, QXFwu::kProtocolCsrStDfu, dfuFile("h.dfu", 0x29, &headset, kVarnokHeadsetDfu)),
            target(30, QXFwu::kProtocolCsrStDfu, dfuFile("b.dfu", 0x30, &blueCore, kVarnokBlueCoreDfu)),
            target(31, QXFwu::kProtocolCsrStDfu, dfuseFile("s.dfu", stm, kVarnokStmDfu))};
        ASSERT_EQ(manager->startDownloadtoDevice(location(kVarnokPort), targets), 0);
        if (strangerFirst) {
            ASSERT_TRUE(pumpUntil(
                [&] {
                    product.step();
                    return product.shows == VarnokProduct::Shows::restarting || ended();
                },
                300s));
            const Solenne stranger = plugSolenneAt(kVarnokPort, "1.0.0");
            pump(20s);
            EXPECT_FALSE(ended()) << ::testing::PrintToString(completions());
            EXPECT_TRUE(UpdateBenchAccess::requestsOf(*stranger.hid, 0x02, 0x44).empty());
            EXPECT_TRUE(std::any_of(delegate.calls.begin(), delegate.calls.end(), [](const Call& c) {
                return c.kind == 'N' && c.productId == "QX0A10" && c.result == 0;
            })) << ::testing::PrintToString(delegate.calls);
            unplug(stranger.hid);
            usb->unplug(stranger.normalUsb);
            settle();
            product.holdsReturn = false;
        }
        ASSERT_TRUE(runWith(product, 300s));
        // The completion command reboots the base, which shows in normal mode once more.
        ASSERT_TRUE(pumpUntil(
            [&] {
                product.step();
                return product.reboots == 1;
            },
            10s));
        pump(5s);

        EXPECT_EQ(product.headsetImage, headset);
        EXPECT_EQ(product.blueCoreImage, blueCore);
        EXPECT_EQ(product.stmFlash, stm);
        // Download completions of all but the last part are withheld, every manifest completion too; the
        // closing one answers the base's return in normal mode.
        EXPECT_EQ(completions(), (std::vector<Call>{{'C', 2, 4, 0}, {'C', 2, 4, 0}, {'C', 2, 4, 0}, {'C', 5, 12, 0}}));
        expectOneRisingSuccessfulRun();
        // The base's return that gets the command is the run's: the report after the reboot is an ordinary
        // device again, listed and relayed once, with no second command.
        EXPECT_EQ(product.reboots, 1);
        EXPECT_EQ(UpdateBenchAccess::requestsOf(*product.hid(), 0x02, 0x44).size(), 0u);
        const auto closing = std::find(delegate.calls.rbegin(), delegate.calls.rend(), Call{'C', 5, 12, 0});
        const std::vector<Call> after(closing.base(), delegate.calls.end());
        EXPECT_EQ(
            std::count_if(after.begin(), after.end(),
                          [](const Call& c) { return c.kind == 'N' && c.productId == "QX0E20" && c.result == 0; }),
            1)
            << ::testing::PrintToString(after);
        const auto listed = controller().findDeviceAt(location(kVarnokPort));
        ASSERT_TRUE(listed);
        EXPECT_FALSE(listed->isDfuDevice());
        EXPECT_EQ(listed->productID(), kVarnokBase);
        for (auto port : {kVarnokPort, kVarnokHeadsetPort, kVarnokStmPort})
            unplugPort(port);
        unplug(product.hid());
        settle();
    }
}

// A part missing at its turn is passed over as before, and the run's record names it: its success did not
// write everything it was given.
TEST_F(UpdateController, AVarnokPartMissingAtItsTurnIsSkippedAndNamed) {
    for (const bool missingLast : {false, true}) {
        SCOPED_TRACE(missingLast ? "the missing part last" : "the missing part between the others");
        delegate.calls.clear();
        VarnokProduct product(*this);
        product.showsStm = false;
        product.stmTargets = 0;
        product.showBase();
        settle();
        std::vector<std::uint8_t> headset, blueCore;
        QXFwuController::Targets targets = {
            target(29, QXFwu::kProtocolCsrStDfu, dfuFile("h.dfu", 0x29, &headset, kVarnokHeadsetDfu)),
            target(31, QXFwu::kProtocolCsrStDfu, dfuseFile("s.dfu", pattern(2000, 9), kVarnokStmDfu)),
            target(30, QXFwu::kProtocolCsrStDfu, dfuFile("b.dfu", 0x30, &blueCore, kVarnokBlueCoreDfu))};
        if (missingLast)
            std::swap(targets[1], targets[2]);
        ASSERT_EQ(manager->startDownloadtoDevice(location(kVarnokPort), targets), 0);
        ASSERT_TRUE(runWith(product, 300s));
        EXPECT_EQ(product.headsetImage, headset);
        EXPECT_EQ(product.blueCoreImage, blueCore);
        const auto done = completions();
        // Each written part's switch, the end of the writes, and the closing answer to the base's return.
        EXPECT_EQ(done, (std::vector<Call>{{'C', 2, 4, 0}, {'C', 2, 4, 0}, {'C', 4, 7, 0}, {'C', 5, 12, 0}}))
            << ::testing::PrintToString(done);
        EXPECT_EQ(manager->skippedTargets(), std::vector<int>{31});
        for (auto port : {kVarnokPort, kVarnokHeadsetPort, kVarnokStmPort})
            unplugPort(port);
        if (product.hid())
            unplug(product.hid());
        settle();
    }
}

// The base back in normal mode ends the run even while the watch for its last part's return has not looked
// yet: that download ends with the run, so it neither holds the DFU library nor reports into the next run,
// which starts at once and ends well.
TEST_F(UpdateController, AVarnokRunEndedByItsBaseEndsTheDownloadStillWatchingForItsLastPart) {
    for (const bool blueCoreReturns : {false, true}) {
        SCOPED_TRACE(blueCoreReturns ? "the next run" : "the BlueCore part not back before the base");
        delegate.calls.clear();
        VarnokProduct product(*this);
        product.showsStm = false;
        product.stmTargets = 0;
        product.blueCoreReturns = blueCoreReturns;
        product.showBase();
        settle();
        std::vector<std::uint8_t> headset, blueCore;
        const QXFwuController::Targets targets = {
            target(29, QXFwu::kProtocolCsrStDfu, dfuFile("h.dfu", 0x29, &headset, kVarnokHeadsetDfu)),
            target(30, QXFwu::kProtocolCsrStDfu, dfuFile("b.dfu", 0x30, &blueCore, kVarnokBlueCoreDfu))};
        ASSERT_EQ(manager->startDownloadtoDevice(location(kVarnokPort), targets), 0);
        ASSERT_TRUE(runWith(product, 300s));
        EXPECT_FALSE(controller().dfuInterface().dfuController->isRunning());
        EXPECT_EQ(product.headsetImage, headset);
        EXPECT_EQ(product.blueCoreImage, blueCore);
        EXPECT_EQ(completions(), (std::vector<Call>{{'C', 2, 4, 0}, {'C', 2, 4, 0}, {'C', 4, 7, 0}, {'C', 5, 12, 0}}));
        // The next run is started from the base in normal mode, as a user would start it again.
        for (auto port : {kVarnokPort, kVarnokHeadsetPort, kVarnokStmPort})
            unplugPort(port);
        if (product.hid())
            unplug(product.hid());
        settle();
    }
}

// The docked headset taken from the base while it restarts in its update mode: a run that switched the base
// itself fails once with "headset not docked" at the headset's turn and writes nothing after it; a run started
// on a base already in its update mode cannot know the headset was ever there, so it passes over the headset's
// part, writes the others and names the headset's target in its record.
TEST_F(UpdateController, AVarnokHeadsetPartMissingFailsARunThatSwitchedTheBaseAndIsSkippedOtherwise) {
    for (const bool switchedHere : {true, false}) {
        SCOPED_TRACE(switchedHere ? "switched by the run" : "already in its update mode");
        delegate.calls.clear();
        VarnokProduct product(*this);
        product.showsHeadset = false;
        product.writesHeadset = false;
        product.showsStm = false;
        product.stmTargets = 0;
        product.showBase();
        if (!switchedHere)
            product.showPartsNow();
        settle();
        std::vector<std::uint8_t> blueCore;
        const QXFwuController::Targets targets = {
            target(29, QXFwu::kProtocolCsrStDfu, dfuFile("h.dfu", 0x29, nullptr, kVarnokHeadsetDfu)),
            target(30, QXFwu::kProtocolCsrStDfu, dfuFile("b.dfu", 0x30, &blueCore, kVarnokBlueCoreDfu))};
        ASSERT_EQ(manager->startDownloadtoDevice(location(kVarnokPort), targets), 0);
        ASSERT_TRUE(runWith(product, 300s));
        for (int step = 0; step < 2400; ++step) {  // a minute on: nothing more is written
            product.step();
            pump(25ms);
        }
        const auto done = completions();
        if (switchedHere) {
            EXPECT_EQ(done.back().result, QXFwu::kResultHeadsetNotDocked) << ::testing::PrintToString(done);
            EXPECT_EQ(std::count_if(done.begin(), done.end(), [](const Call& c) { return c.result != 0; }), 1)
                << ::testing::PrintToString(done);
            EXPECT_TRUE(product.blueCoreImage.empty());
        } else {
            EXPECT_EQ(done.back(), (Call{'C', 5, 12, 0})) << ::testing::PrintToString(done);
            EXPECT_EQ(product.blueCoreImage, blueCore);
            EXPECT_EQ(manager->skippedTargets(), std::vector<int>{29});
        }
        for (auto port : {kVarnokPort, kVarnokHeadsetPort, kVarnokStmPort})
            unplugPort(port);
        if (product.hid())
            unplug(product.hid());
        settle();
    }
}

// A base already in its update mode whose headset's part is missing and whose next part cannot start (its file
// cannot be read): the run never started, and the start's result alone says so; a completion as well would
// give the window a second alert for one failure.
TEST_F(UpdateController, AVarnokRunThatStartsNoPartAnswersByItsStartAlone) {
    VarnokProduct product(*this);
    product.showsHeadset = false;
    product.writesHeadset = false;
    product.writesBlueCore = false;
    product.showsStm = false;
    product.stmTargets = 0;
    product.showBase();
    product.showPartsNow();
    settle();
    const QXFwuController::Targets targets = {
        target(29, QXFwu::kProtocolCsrStDfu, dfuFile("h.dfu", 0x29, nullptr, kVarnokHeadsetDfu)),
        target(30, QXFwu::kProtocolCsrStDfu, (scratch / "missing.dfu").string())};
    EXPECT_EQ(manager->startDownloadtoDevice(location(kVarnokPort), targets), QXFwu::kResultTargetFailed);
    for (int step = 0; step < 800; ++step) {  // twenty seconds on: nothing more is heard
        product.step();
        pump(25ms);
    }
    EXPECT_TRUE(completions().empty()) << ::testing::PrintToString(completions());
    EXPECT_TRUE(product.blueCoreImage.empty());
}

}  // namespace

namespace {

// A Varnok part whose download cannot start (its file cannot be read) fails the run: it is not passed over as
// a missing part is, and the run never ends as a success that wrote less than it was given.
TEST_F(UpdateController, AVarnokPartWhoseDownloadCannotStartFailsTheRun) {
    VarnokProduct product(*this);
    product.writesBlueCore = false;
    product.showBase();
    settle();
    const QXFwuController::Targets targets = {
        target(29, QXFwu::kProtocolCsrStDfu, dfuFile("h.dfu", 0x29, nullptr, kVarnokHeadsetDfu)),
        target(30, QXFwu::kProtocolCsrStDfu, (scratch / "missing.dfu").string()),
        target(31, QXFwu::kProtocolCsrStDfu, dfuseFile("s.dfu", pattern(2000, 9), kVarnokStmDfu))};
    ASSERT_EQ(manager->startDownloadtoDevice(location(kVarnokPort), targets), 0);
    ASSERT_TRUE(pumpUntil(
        [&] {
            product.step();
            return ended();
        },
        300s));
    pump(20s);
    const auto done = completions();
    EXPECT_EQ(std::count_if(done.begin(), done.end(), [](const Call& c) { return c.result != 0; }), 1)
        << ::testing::PrintToString(done);
    EXPECT_EQ(std::count_if(done.begin(), done.end(), [](const Call& c) { return c.phase == 5; }), 0);
    EXPECT_EQ(done.back().result, QXFwu::kResultTargetFailed) << ::testing::PrintToString(done);
}

// A base back in normal mode after its parts that does not take the command ending its update never restarts
// into its new firmware: the run ends once, as a failure of that last step, although every part was written.
TEST_F(UpdateController, AVarnokBaseThatRefusesTheClosingCommandFailsTheRunOnce) {
    VarnokProduct product(*this);
    product.writesHeadset = false;
    product.showsStm = false;
    product.stmTargets = 0;
    product.refusesCompletion = true;
    product.showBase();
    settle();
    std::vector<std::uint8_t> blueCore;
    ASSERT_EQ(manager->startDownloadtoDevice(
                  location(kVarnokPort),
                  {target(30, QXFwu::kProtocolCsrStDfu, dfuFile("b.dfu", 0x30, &blueCore, kVarnokBlueCoreDfu))}),
              0);
    ASSERT_TRUE(runWith(product, 300s));
    for (int step = 0; step < 800; ++step) {  // twenty seconds on: nothing more is heard
        product.step();
        pump(25ms);
    }
    EXPECT_EQ(product.blueCoreImage, blueCore);
    EXPECT_EQ(product.reboots, 0);
    expectOneFailureEndingIn(completions(), (Call{'C', QXFwu::QXFwuManifest, QXFwu::kOpDone, QXFwu::kResultFailed}));
}

}  // namespace
