#include "dfu_library/tests/dfu_file_builders.h"
#include "fwu_manager/QXFwuCodes.h"
#include "fwu_manager/QXFwuTandrilOfficeController.h"
#include "platform/workers/worker_pool.h"
#include "tandril_product.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>
#include <thread>

namespace {

using namespace fwu_testing;
using namespace std::chrono_literals;
using orvik::hid::VirtualHeadset;

std::shared_ptr<QXFwuTarget> target(std::int32_t id, std::int32_t protocol, const std::string& file) {
    auto t = std::make_shared<QXFwuTarget>(protocol);
    t->setTargetID(id);
    t->setTargetFile(file);
    return t;
}

class TandrilOffice : public UpdateBench {
protected:
    void SetUp() override {
        UpdateBench::SetUp();
        startList(configuration);
        dfu.listConnectedDFUDevices();
        settle();
    }
    void TearDown() override {
        if (tandril)
            tandril->stop();
        list->setControllerDelegate(&controller);  // the run's owner takes the reports back
        dfu.setControllerDelegate(&controller);
        tandril.reset();
        product.unplug();
        settle();
        UpdateBench::TearDown();
    }

    std::string dfuFile(const std::string& name, std::uint16_t product, std::uint8_t fill,
                        std::vector<std::uint8_t>* image) {
        const auto bytes = dfu_test::csrImage("CSR-dfu2", 2, 104, name, {}, std::vector<std::uint8_t>(3000, fill));
        if (image)
            *image = bytes;
        const auto path = scratch / name;
        dect::testing::writeFile(path, dfu_test::withSuffix(bytes, orvik::hid::makerVendorId(), product, 0x0100));
        return path.string();
    }
    bool ended() const {
        return std::any_of(delegate.calls.begin(), delegate.calls.end(), [](const Call& c) {
            return c.kind == 'C' && (c.result != 0 || c.phase == QXFwu::QXFwuManifest);
        });
    }
    bool runUntilEnd(std::chrono::milliseconds bound = 300s) {
        return runUntilEnd([] {}, bound);
    }
    // A table's next case: the reports of the last one forgotten, the base shown with `deviceType`.
    void showBaseForTheNextCase(const std::vector<std::uint8_t>& deviceType) {
        delegate.calls.clear();
        product.deviceType = deviceType;
        product.showBase();
    }
    // Starts a run of the base's Sitel part from `sitelFile` and its BlueCore chip from `chipFile`, and drives it
    // to its end within `bound`, then 40 s on (what comes after an end must not).
    void runSitelPartAndChip(const std::string& sitelFile, const std::string& chipFile,
                             std::chrono::milliseconds bound) {
        ASSERT_EQ(tandril->startDownloadtoDevice(
                      kBase, location(kTandrilPort),
                      {target(17, QXFwu::kProtocolSitelHid, sitelFile), target(37, QXFwu::kProtocolCsrDfu, chipFile)}),
                  0);
        ASSERT_TRUE(runUntilEnd(bound)) << ::testing::PrintToString(completions());
        runFor(40s);
    }
    // As above, with `each` run between the product's steps (a test's move at its moment).
    bool runUntilEnd(const std::function<void()>& each, std::chrono::milliseconds bound = 300s) {
        return pumpUntil(
            [&] {
                product.step();
                each();
                return ended();
            },
            bound);
    }
    void runFor(std::chrono::milliseconds duration) {
        for (auto passed = std::chrono::milliseconds(0); passed < duration && !stuck; passed += kStep) {
            product.step();
            pump(kStep);
        }
    }
    std::vector<Call> completions() const { return delegate.of('C'); }

    QXFwuDfuInterface dfu;
    std::shared_ptr<QXFwuTandrilOfficeController> tandril;
    TandrilProduct product{*this};
};

TEST_F(TandrilOffice, UpdatesHeadsetSitelBaseAndBlueCoreThenReboots) {
    product.showBase();
    std::vector<std::uint8_t> headsetImage, blueCoreImage, sitelImage;
    const auto targets =
        std::vector{target(36, QXFwu::kProtocolCsrDfu, dfuFile("headset.dfu", kHeadsetDfu, 0x11, &headsetImage)),
                    target(17, QXFwu::kProtocolSitelHid, baseImageFile("base.hex", 7, &sitelImage)),
                    target(37, QXFwu::kProtocolCsrDfu, dfuFile("bluecore.dfu", kBlueCoreDfu, 0x22, &blueCoreImage))};
    tandril = QXFwuTandrilOfficeController::create(&delegate, *list, dfu);
    ASSERT_EQ(tandril->startDownloadtoDevice(kBase, location(kTandrilPort), targets), 0);
    ASSERT_TRUE(runUntilEnd()) << ::testing::PrintToString(completions());
    runFor(20s);

    EXPECT_EQ(product.headsetImage, headsetImage);
    EXPECT_EQ(product.blueCoreImage, blueCoreImage);
    EXPECT_EQ(product.sitelImage, sitelImage);
    const auto done = completions();
    ASSERT_FALSE(done.empty());
    EXPECT_EQ(done.back(), (Call{'C', 5, 7, 0}));  // the reboot is the last report
    EXPECT_EQ(std::count_if(done.begin(), done.end(), [](const Call& c) { return c.phase == 5; }), 1);
    // The base's own restart is told as a restart just before that end, apart from the Sitel part's earlier one.
    const auto end = std::find(delegate.calls.begin(), delegate.calls.end(), Call{'C', 5, 7, 0});
    ASSERT_NE(end, delegate.calls.begin());
    EXPECT_EQ(*std::prev(end), (Call{'P', 5, 13, 0}));
    EXPECT_EQ(product.reboots, 1);
    const auto percents = delegate.downloadPercents();
    ASSERT_FALSE(percents.empty());
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_NEAR(percents.back(), 100.0, 1e-9);
    // The Sitel part's steps by name, in order, then its restart; the write with its own figures.
    std::vector<int> sitelSteps;
    bool restartAfterVerification = false;
    for (const auto& c : delegate.of('P')) {
        const bool named = c.phase == 4 && (c.operation == 5 || c.operation == 6 || c.operation == 11);
        if (named && (sitelSteps.empty() || sitelSteps.back() != c.operation))
            sitelSteps.push_back(c.operation);
        restartAfterVerification = restartAfterVerification || (c.phase == 5 && c.operation == 13 &&
                                                                !sitelSteps.empty() && sitelSteps.back() == 11);
    }
    EXPECT_EQ(sitelSteps, (std::vector<int>{5, 6, 11}));
    EXPECT_TRUE(restartAfterVerification);
    // The verification is named while the base verifies, not only once it is through.
    const auto progress = delegate.of('P');
    EXPECT_GT(std::count(progress.begin(), progress.end(), Call{'P', 4, 11, 0}), 1);
    const auto written = delegate.stepFigures(QXFwu::kOpWriting);
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.back(), 100.0);
}

}  // namespace

namespace {

TEST_F(TandrilOffice, StartTable) {
    struct Case {
        const char* name;
        std::int32_t productId;
        std::uint64_t locationId;
        std::vector<std::int32_t> parts;
        bool plugged;
        std::vector<std::uint8_t> deviceType;
        std::uint8_t refused;  // the permission the base refuses
        int result;
        std::vector<int> reads;  // permission reads, in order
    };
    const std::uint64_t here = location(kTandrilPort);
    const std::vector<std::int32_t> both{36, 17};
    const Case cases[] = {
        {"zero location", kBase, 0, both, true, {0x00, 0x43}, 0, 2, {}},
        {"zero product", 0, here, both, true, {0x00, 0x43}, 0, 2, {}},
        {"no targets", kBase, here, {}, true, {0x00, 0x43}, 0, 2, {}},
        {"gone", kBase, here, both, false, {0x00, 0x43}, 0, 29, {}},
        {"another product starts nothing", 0x0B20, here, both, true, {0x00, 0x43}, 0, 29, {}},
        {"headset needed and granted", kBase, here, both, true, {0x00, 0x43}, 0, 0, {0x40, 0x41}},
        {"headset needed and refused", kBase, here, both, true, {0x00, 0x43}, 0x41, 1, {0x40, 0x41}},
        {"recovery: refused headset is skipped", kBase, here, both, true, {0x00, 0x10}, 0x41, 0, {0x41, 0x42}},
        {"recovery: a refused headset, the only part, leaves nothing",
         kBase,
         here,
         {36},
         true,
         {0x00, 0x10},
         0x41,
         3,
         {0x41}},
        {"a device type too short to tell: the headset is not needed", kBase, here, both, true, {0x43}, 0, 0, {0x41}},
        {"the Sitel base's part refused", kBase, here, {17, 36}, true, {0x00, 0x43}, 0x42, 1, {0x40, 0x42}},
        {"the chip's part refused", kBase, here, {37, 36}, true, {0x00, 0x43}, 0x43, 1, {0x40, 0x43}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        product.refusedPermission = c.refused;
        product.deviceType = c.deviceType;
        if (c.plugged)
            product.showBase();
        QXFwuTandrilOfficeController::Targets targets;
        for (const auto id : c.parts)
            targets.push_back(target(id, id == 17 ? QXFwu::kProtocolSitelHid : QXFwu::kProtocolCsrDfu, "part"));
        tandril = QXFwuTandrilOfficeController::create(&delegate, *list, dfu);
        EXPECT_EQ(tandril->startDownloadtoDevice(c.productId, c.locationId, targets), c.result);
        std::vector<int> reads;
        if (product.hid_)
            for (const auto& request : product.hid_->requests())
                if (request[4] == 0x02 && request[5] >= 0x40 && request[5] <= 0x43)
                    reads.push_back(request[5]);
        EXPECT_EQ(reads, c.reads);
        tandril->stop();
        product.unplug();
        settle();
    }
}

// A part that never shows in its update mode is looked for three times, each its own interval apart (the
// Sitel base every 4 s, the BlueCore chip and the docked headset every 10 s): the run fails at the third
// look, neither before nor after.
TEST_F(TandrilOffice, APartThatNeverShowsFailsAtTheThirdLook) {
    const struct {
        const char* name;
        std::int32_t id;
        bool TandrilProduct::*pending;
        std::chrono::seconds interval;
    } cases[] = {
        {"the Sitel base (its last part id)", 20, &TandrilProduct::sitelPending, 4s},
        {"the BlueCore chip", 37, &TandrilProduct::blueCorePending, 10s},
        {"the docked headset", 36, &TandrilProduct::headsetPending, 10s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate.calls.clear();
        product.*c.pending = false;  // the base takes the permission read and stays as it is
        product.showBase();
        tandril = QXFwuTandrilOfficeController::create(&delegate, *list, dfu);
        const auto protocol = c.id == 20 ? QXFwu::kProtocolSitelHid : QXFwu::kProtocolCsrDfu;
        ASSERT_EQ(tandril->startDownloadtoDevice(kBase, location(kTandrilPort), {target(c.id, protocol, "part")}), 0);
        runFor(3 * c.interval - 1s);
        EXPECT_FALSE(ended()) << ::testing::PrintToString(completions());
        runFor(2s);
        ASSERT_TRUE(ended());
        EXPECT_EQ(completions().back(), (Call{'C', 4, QXFwu::kOpDownloadStarted, QXFwu::kResultTargetNotInDfuMode}));
        tandril->stop();
        product.unplug();
        product.*c.pending = true;
        settle();
    }
}

// Once every part is written and the base is back in normal mode, the command that ends the update (the base
// reboots) goes 10 s later: not at once, not later.
TEST_F(TandrilOffice, TheRebootCommandGoesTenSecondsAfterTheBaseIsBack) {
    product.showBase();
    tandril = QXFwuTandrilOfficeController::create(&delegate, *list, dfu);
    ASSERT_EQ(tandril->startDownloadtoDevice(
                  kBase, location(kTandrilPort),
                  {target(37, QXFwu::kProtocolCsrDfu, dfuFile("bluecore.dfu", kBlueCoreDfu, 0x22, nullptr))}),
              0);
    std::optional<orvik::time::Duration> back, rebooted;
    auto shown = product.shows;
    ASSERT_TRUE(runUntilEnd([&] {
        if (shown == TandrilProduct::Shows::blueCoreDfu && product.shows == TandrilProduct::Shows::base)
            back = clock.elapsed();
        if (product.reboots > 0 && !rebooted)
            rebooted = clock.elapsed();
        shown = product.shows;
    })) << ::testing::PrintToString(completions());
    runFor(5s);
    EXPECT_EQ(completions().back(), (Call{'C', 5, 7, 0}));
    ASSERT_TRUE(back && rebooted);
    // The base's return and the command are each seen at the product's next step.
    EXPECT_GE(*rebooted - *back, 10s);
    EXPECT_LE(*rebooted - *back, 10s + 3 * kStep);
}

TEST_F(TandrilOffice, UnplugDuringTheHeadsetPartFailsOnce) {
    product.showBase();
    const auto targets =
        std::vector{target(36, QXFwu::kProtocolCsrDfu, dfuFile("headset.dfu", kHeadsetDfu, 0x11, nullptr)),
                    target(37, QXFwu::kProtocolCsrDfu, dfuFile("bluecore.dfu", kBlueCoreDfu, 0x22, nullptr))};
    tandril = QXFwuTandrilOfficeController::create(&delegate, *list, dfu);
    ASSERT_EQ(tandril->startDownloadtoDevice(kBase, location(kTandrilPort), targets), 0);
    ASSERT_TRUE(pumpUntil(
        [&] {
            product.step();
            return product.shows == TandrilProduct::Shows::headsetDfu && !delegate.of('S').empty();
        },
        30s));
    product.unplug();
    ASSERT_TRUE(runUntilEnd(120s));
    runFor(60s);
    const auto done = completions();
    EXPECT_EQ(std::count_if(done.begin(), done.end(), [](const Call& c) { return c.result != 0; }), 1);
    EXPECT_NE(done.back().result, 0);
}

// What the DFU library still had on its way for a part when the run ended reaches no one: not its start, its
// figures, nor a completion that would read as the end of the run's parts.
TEST_F(TandrilOffice, ReportsOfAPartAfterTheRunEndedReachNoOne) {
    product.showBase();
    tandril = QXFwuTandrilOfficeController::create(&delegate, *list, dfu);
    ASSERT_EQ(tandril->startDownloadtoDevice(
                  kBase, location(kTandrilPort),
                  {target(36, QXFwu::kProtocolCsrDfu, dfuFile("headset.dfu", kHeadsetDfu, 0x11, nullptr))}),
              0);
    ASSERT_TRUE(pumpUntil(
        [&] {
            product.step();
            return product.shows == TandrilProduct::Shows::headsetDfu && !delegate.of('S').empty();
        },
        30s));
    product.unplug();
    ASSERT_TRUE(runUntilEnd(120s));
    runFor(5s);
    const auto endOfRun = delegate.calls.size();
    std::thread library([this] {
        tandril->QXFwuStarted(QXFwu::QXFwuDownload, QXFwu::kOpDownloadStarted, 0);
        tandril->QXFwuProgress(QXFwu::QXFwuDownload, QXFwu::kOpBlockTransfer, 0, 2000, 3000);
        tandril->QXFwuCompleted(QXFwu::QXFwuDownload, QXFwu::kOpBlockTransfer, 0);
    });
    library.join();
    runFor(30s);
    const std::vector<Call> after(delegate.calls.begin() + static_cast<std::ptrdiff_t>(endOfRun), delegate.calls.end());
    const auto runReport = [](const Call& c) { return std::string("SPCT").find(c.kind) != std::string::npos; };
    EXPECT_TRUE(std::none_of(after.begin(), after.end(), runReport)) << ::testing::PrintToString(after);
}

// The Sitel part ends once, as a failure with its cause, whatever its base does: it refuses the part's
// area (sent again, it would be refused again), it goes before the part's first status, the engine never
// finds it, or the engine cannot open it. The base's image is left as it was.
TEST_F(TandrilOffice, TheSitelPartEndsOnceWhateverItsBaseDoes) {
    enum class Fault { refusesTheArea, goneBeforeTheFirstStatus, neverAnswers, cannotBeOpened };
    struct Case {
        const char* name;
        Fault fault;
        Call final;
    };
    const Case cases[] = {
        {"refuses the part's area", Fault::refusesTheArea, {'C', 4, 15, 3}},
        {"gone before the part's first status", Fault::goneBeforeTheFirstStatus, {'C', 4, 0, 43}},
        {"never answers the engine", Fault::neverAnswers, {'C', 4, 8, 38}},
        {"cannot be opened by the engine", Fault::cannotBeOpened, {'C', 4, 0, 34}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate.calls.clear();
        auto sent = std::make_shared<std::atomic<bool>>(false);
        product.onSitelBase = [&c, sent](dect::testing::VirtualDectBase& base) {
            std::lock_guard lock(base.mutex());
            base.faults().silent = c.fault == Fault::neverAnswers;
            if (c.fault == Fault::cannotBeOpened)
                base.usbDevice()->setOpenFault(orvik::usb::OpenError::openFailed);
            if (c.fault == Fault::goneBeforeTheFirstStatus)
                base.faults().replyDelayMs = 2000;  // the part's first answer is still on its way at the unplug
            base.onRequest = targetAreaWatch([&base, &c, sent](std::uint8_t processor, std::uint8_t area) {
                if (c.fault == Fault::refusesTheArea)
                    base.processor(processor).areas[area].reset();
                *sent = true;
            });
        };
        product.showBase();
        tandril = QXFwuTandrilOfficeController::create(&delegate, *list, dfu);
        ASSERT_EQ(tandril->startDownloadtoDevice(kBase, location(kTandrilPort),
                                                 {target(17, QXFwu::kProtocolSitelHid, baseImageFile("base.hex", 3))}),
                  0);
        ASSERT_TRUE(runUntilEnd([&] {
            if (c.fault == Fault::goneBeforeTheFirstStatus && *sent && product.shows == TandrilProduct::Shows::sitel)
                product.unplug();
        })) << ::testing::PrintToString(completions());
        runFor(40s);
        const auto done = completions();
        expectOneFailureEndingIn(done, c.final);
        EXPECT_EQ(std::count_if(done.begin(), done.end(), [](const Call& call) { return call.phase == 5; }), 0);
        EXPECT_TRUE(product.sitelImage.empty() || std::all_of(product.sitelImage.begin(), product.sitelImage.end(),
                                                              [](auto b) { return b == 0xFF; }));
        tandril->stop();
        product.unplug();
        product.sitelPending = true;
        settle();
    }
}

// The engine giving up on the Sitel part ends the run once, with the engine's cause (operation 15 and the
// result its failure maps to), and nothing is reported after that end: no figure of the step the engine was
// in, no other ending. The part after it is left alone.
TEST_F(TandrilOffice, AnEngineFailureEndsTheRunOnceWithItsCause) {
    enum class Fault { missingFile, otherDevice, eraseRefused, writeRefused, verificationFails, silentWhileWriting };
    struct Case {
        const char* name;
        Fault fault;
        int result;
    };
    const Case cases[] = {
        {"the part's file cannot be read", Fault::missingFile, QXFwu::kResultInvalidFirmware},
        {"the file is for another device", Fault::otherDevice, QXFwu::kResultWrongFile},
        {"the base refuses an erase", Fault::eraseRefused, QXFwu::kResultWriteMemory},
        {"the base refuses a write", Fault::writeRefused, QXFwu::kResultWriteMemory},
        {"the written image does not verify", Fault::verificationFails, QXFwu::kResultCrcMismatch},
        {"the base falls silent while written", Fault::silentWhileWriting, QXFwu::kResultPageout},
    };
    const auto image = baseImageFile("base.hex", 6);
    const auto blueCore = dfuFile("bluecore.dfu", kBlueCoreDfu, 0x22, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate.calls.clear();
        std::shared_ptr<orvik::usb::SimulatedInterruptDevice> sitelUsb;
        product.onSitelBase = [&c, &sitelUsb](dect::testing::VirtualDectBase& base) {
            std::lock_guard lock(base.mutex());
            sitelUsb = base.usbDevice();
            auto& sitel = base.processor(2);
            if (c.fault == Fault::otherDevice)
                for (std::uint8_t processor : {1, 2})
                    base.processor(processor).deviceId = 0x00C70001;
            sitel.eraseStatus = c.fault == Fault::eraseRefused ? 2 : 0;
            sitel.writeStatus = c.fault == Fault::writeRefused ? 2 : 0;
            sitel.wrongCrc = c.fault == Fault::verificationFails;
            if (c.fault == Fault::silentWhileWriting)
                base.onRequest = [&base](const std::vector<std::uint8_t>& m) {
                    if (m.size() > 5 && m[4] == 0x0F && m[5] == 3)
                        base.faults().silent = true;
                };
        };
        product.showBase();
        tandril = QXFwuTandrilOfficeController::create(&delegate, *list, dfu);
        const auto file = c.fault == Fault::missingFile ? (scratch / "missing.hex").string() : image;
        ASSERT_NO_FATAL_FAILURE(runSitelPartAndChip(file, blueCore, 120s));
        const auto end = std::find_if(delegate.calls.begin(), delegate.calls.end(),
                                      [](const Call& call) { return call.kind == 'C' && call.result != 0; });
        ASSERT_NE(end, delegate.calls.end()) << ::testing::PrintToString(completions());
        EXPECT_EQ(*end, (Call{'C', 4, QXFwu::kOpEngineFailure, c.result}));
        EXPECT_TRUE(std::none_of(std::next(end), delegate.calls.end(), [](const Call& call) {
            return std::string("SPCT").find(call.kind) != std::string::npos;
        })) << ::testing::PrintToString(std::vector<Call>(std::next(end), delegate.calls.end()));
        EXPECT_TRUE(product.blueCoreImage.empty());
        ASSERT_TRUE(sitelUsb);
        EXPECT_FALSE(sitelUsb->claimed()) << "the ended run let go of the base";
        tandril->stop();
        product.unplug();
        product.sitelPending = true;
        settle();
    }
}

// Once the engine reported that the base restarts, a failure it reports after that (the link to a restarting
// base failing) is no failure of the part: the run goes on, and whether the base comes back in normal mode
// decides its end. Only the first engine report that ends the part counts.
TEST_F(TandrilOffice, AnEngineFailureAfterTheBasesRestartReportIsNotThePartsEnd) {
    product.showBase();
    tandril = QXFwuTandrilOfficeController::create(&delegate, *list, dfu);
    ASSERT_EQ(tandril->startDownloadtoDevice(kBase, location(kTandrilPort),
                                             {target(17, QXFwu::kProtocolSitelHid, baseImageFile("base.hex", 4))}),
              0);
    bool failed = false;
    ASSERT_TRUE(runUntilEnd([&] {
        // The base's restart report is the part's own end: told as the download's completion.
        const auto done = completions();
        if (!failed && std::find(done.begin(), done.end(), Call{'C', 4, 0, 0}) != done.end()) {
            engine->engine().runtime().PostMessage(dect::kMsgForwardStatus, dect::QXFST_DEVICE_ERROR, 0);
            failed = true;
        }
    })) << ::testing::PrintToString(completions());
    runFor(40s);
    ASSERT_TRUE(failed);
    EXPECT_EQ(completions(), (std::vector<Call>{{'C', 2, 0, 0}, {'C', 4, 0, 0}, {'C', 5, 7, 0}}));
    EXPECT_EQ(product.reboots, 1);
}

// After its Sitel parts the base is told to restart and must come back in normal mode. Back in normal mode
// the wait is over, however long the part after it takes; back in its update mode (its new image did not
// start), not back at all, or never answering the restart request, the run ends once, as a failure naming
// which, within the bound, and the part after it is left alone. One controller runs every case: each start
// is a run of its own.
TEST_F(TandrilOffice, AfterItsSitelPartsTheBaseMustComeBackInNormalMode) {
    using After = TandrilProduct::AfterRestart;
    struct Case {
        const char* name;
        After after;
        bool answersTheRequest;
        Call final;
        bool confirmsLate = false;
    };
    const Case cases[] = {
        {"back in its update mode", After::updateMode, true, {'C', 4, 5, 37}},
        {"not back", After::gone, true, {'C', 4, 5, 38}},
        {"the restart request unanswered", After::normalMode, false, {'C', 4, 5, 38}},
        {"back in normal mode, the next part slow to show", After::normalMode, true, {'C', 5, 7, 0}},
        {"slow to confirm the request, back in normal mode within the bound of its confirmation",
         After::normalMode,
         true,
         {'C', 5, 7, 0},
         true},
    };
    tandril = QXFwuTandrilOfficeController::create(&delegate, *list, dfu);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate.calls.clear();
        product.afterRestart = c.after;
        dect::testing::VirtualDectBase* sitelBase = nullptr;
        auto unanswered = std::make_shared<std::atomic<bool>>(false),
             confirming = std::make_shared<std::atomic<bool>>(false);
        product.onSitelBase = [&c, &sitelBase, unanswered, confirming](dect::testing::VirtualDectBase& base) {
            sitelBase = &base;
            // The base confirms the restart request 950 ms late (it restarts 1 s after it whatever it says),
            // and the test holds its showing in normal mode to 30.5 s after the request: past a bound from
            // the request, within one from the confirmation.
            if (c.confirmsLate)
                base.onRequest = [&base, confirming](const std::vector<std::uint8_t>& m) {
                    if (m.size() > 6 && m[4] == 0x0F && m[5] == 5 && m[6] == 3) {
                        base.faults().replyDelayMs = 950;
                        *confirming = true;
                    }
                };
            if (c.answersTheRequest)
                return;
            // The base takes the restart request (mode 3) on its link and never acts on it: it falls silent
            // for that one message, and the test lets it answer the link again at the next step.
            base.onRequest = [&base, unanswered](const std::vector<std::uint8_t>& m) {
                if (m.size() > 6 && m[4] == 0x0F && m[5] == 5 && m[6] == 3) {
                    base.faults().silent = true;
                    *unanswered = true;
                }
            };
        };
        product.sitelRestarted = false;
        product.showBase();
        ASSERT_EQ(tandril->startDownloadtoDevice(
                      kBase, location(kTandrilPort),
                      {target(17, QXFwu::kProtocolSitelHid, baseImageFile("base.hex", 5)),
                       target(37, QXFwu::kProtocolCsrDfu, dfuFile("bluecore.dfu", kBlueCoreDfu, 0x22, nullptr))}),
                  0);
        auto sinceRestart = 0ms;
        bool slowed = false;
        ASSERT_TRUE(runUntilEnd(
            [&] {
                if (unanswered->exchange(false)) {
                    std::lock_guard lock(sitelBase->mutex());
                    sitelBase->faults().silent = false;
                }
                if (confirming->exchange(false))
                    product.waitSteps = 30500ms / kStep;
                sinceRestart += product.sitelRestarted ? kStep : 0ms;
                if (product.sitelRestarted && product.shows == TandrilProduct::Shows::base && !slowed) {
                    product.waitSteps = 800;  // 20 s: the BlueCore chip shows within its own watch
                    slowed = true;
                }
            },
            180s))
            << ::testing::PrintToString(completions());
        runFor(60s);
        const bool failed = c.final.result != 0;
        EXPECT_EQ(product.sitelRestarted, c.answersTheRequest);
        if (failed && product.sitelRestarted) {
            EXPECT_LE(sinceRestart, 35s);
        }
        const auto done = completions();
        EXPECT_EQ(done.back(), c.final);
        EXPECT_EQ(std::count_if(done.begin(), done.end(), [](const Call& call) { return call.result != 0; }),
                  failed ? 1 : 0);
        EXPECT_EQ(std::count_if(done.begin(), done.end(), [](const Call& call) { return call.phase == 5; }),
                  failed ? 0 : 1);
        EXPECT_EQ(product.blueCoreImage.empty(), failed);
        tandril->stop();
        product.unplug();
        product.sitelPending = product.blueCorePending = true;
        product.blueCoreImage.clear();
        settle();
    }
}

// A controller let go of while its restart request waits for a worker is left alone when the request has
// gone: nothing reaches its former delegate and nothing touches the controller.
TEST_F(TandrilOffice, AControllerLetGoOfBeforeItsRestartRequestHasGoneIsLeftAlone) {
    orvik::WorkerPool pool(1);
    std::promise<void> release;
    pool.submit([held = release.get_future().share()] { held.wait(); });  // the worker is busy elsewhere
    product.showBase();
    tandril = QXFwuTandrilOfficeController::create(&delegate, *list, dfu, pool);
    ASSERT_EQ(tandril->startDownloadtoDevice(kBase, location(kTandrilPort),
                                             {target(17, QXFwu::kProtocolSitelHid, baseImageFile("base.hex", 8))}),
              0);
    const auto asked = [&] {
        const auto progress = delegate.of('P');
        return std::find(progress.begin(), progress.end(), Call{'P', 5, 13, 0}) != progress.end();
    };
    ASSERT_TRUE(pumpUntil(
        [&] {
            product.step();
            return asked();
        },
        60s))
        << ::testing::PrintToString(completions());
    tandril->stop();
    list->setControllerDelegate(&controller);
    dfu.setControllerDelegate(&controller);
    tandril.reset();
    const auto reported = delegate.calls.size();
    release.set_value();
    pool.waitIdle();
    runFor(40s);
    EXPECT_EQ(delegate.calls.size(), reported) << ::testing::PrintToString(delegate.calls);
}

// A Sitel part its base already holds is checked, not written: its share is done at once, the base is told
// to restart as after a write, and the run goes on with the next part.
TEST_F(TandrilOffice, ASitelPartTheBaseAlreadyHoldsIsNotWrittenAgain) {
    std::vector<std::uint8_t> image;
    const auto file = baseImageFile("base.hex", 9, &image);
    dect::testing::VirtualDectBase* sitelBase = nullptr;
    product.onSitelBase = [&](dect::testing::VirtualDectBase& base) {
        std::lock_guard lock(base.mutex());
        base.processor(2).load(0x100000, image);
        sitelBase = &base;
    };
    product.showBase();
    tandril = QXFwuTandrilOfficeController::create(&delegate, *list, dfu);
    ASSERT_EQ(tandril->startDownloadtoDevice(
                  kBase, location(kTandrilPort),
                  {target(17, QXFwu::kProtocolSitelHid, file),
                   target(37, QXFwu::kProtocolCsrDfu, dfuFile("bluecore.dfu", kBlueCoreDfu, 0x22, nullptr))}),
              0);
    std::size_t erases = 0, writes = 0;
    ASSERT_TRUE(runUntilEnd([&] {
        if (!sitelBase || product.shows != TandrilProduct::Shows::sitel)
            return;
        std::lock_guard lock(sitelBase->mutex());
        erases = sitelBase->processor(2).erases;
        writes = sitelBase->processor(2).writes;
    })) << ::testing::PrintToString(completions());
    runFor(20s);

    EXPECT_EQ(erases, 0u);
    EXPECT_EQ(writes, 0u);
    EXPECT_EQ(product.sitelImage, image);
    EXPECT_FALSE(product.blueCoreImage.empty());
    EXPECT_EQ(completions().back(), (Call{'C', 5, 7, 0}));
    const auto percents = delegate.downloadPercents();
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    // The part's whole share comes before the base is told to restart, and so before the next part's bytes,
    // as the check's end with the result 4 a part the base already holds is reported with.
    const auto restart = std::find(delegate.calls.begin(), delegate.calls.end(), Call{'P', 5, 13, 0});
    EXPECT_TRUE(std::any_of(delegate.calls.begin(), restart, [](const Call& c) {
        return c == Call{'P', 4, 4, 4} && std::abs(c.done - 50.0) < 1e-9;
    })) << "the Sitel part's whole share";
    EXPECT_GT(std::count_if(delegate.calls.begin(), restart,
                            [](const Call& c) { return c.kind == 'P' && c.phase == 4 && c.operation == 4; }),
              1)
        << "the check's own reports before that share";
}

// Sitel parts one after the other are each written in turn, and the base is told to restart only after the last.
// Both go to one area here, so the image the base ends with tells which part came last.
TEST_F(TandrilOffice, SitelPartsAreWrittenInTurnBeforeOneRestart) {
    std::vector<std::uint8_t> first, second;
    product.showBase();
    tandril = QXFwuTandrilOfficeController::create(&delegate, *list, dfu);
    ASSERT_EQ(
        tandril->startDownloadtoDevice(kBase, location(kTandrilPort),
                                       {target(17, QXFwu::kProtocolSitelHid, baseImageFile("a.hex", 3, &first)),
                                        target(17, QXFwu::kProtocolSitelHid, baseImageFile("b.hex", 4, &second))}),
        0);
    ASSERT_TRUE(runUntilEnd()) << ::testing::PrintToString(completions());
    runFor(20s);

    EXPECT_NE(first, second);
    EXPECT_EQ(product.sitelImage, second);
    // The engine finding the base in its update mode ends the switch: told once, before anything else ends.
    // The Sitel parts being the last, the engine's word that the base restarts ends the download, which
    // takes the caller on to the manifest phase before the reboot ends the run.
    EXPECT_EQ(completions(), (std::vector<Call>{{'C', 2, 0, 0}, {'C', 4, 0, 0}, {'C', 5, 7, 0}}));
    const auto progress = delegate.of('P');
    EXPECT_EQ(std::count(progress.begin(), progress.end(), Call{'P', 5, 13, 0}), 2) << "the base's and the product's";
    const auto percents = delegate.downloadPercents();
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    ASSERT_FALSE(percents.empty());
    EXPECT_NEAR(percents.back(), 100.0, 1e-9);
}

}  // namespace

namespace {

// A base whose docked headset does not go to its update mode shows again as itself: the headset is asked for
// once more, and the second time the run ends as a failure of the part. A base in recovery, whose headset is
// not needed, goes on with its next part instead. One controller runs every case: each start counts anew.
TEST_F(TandrilOffice, ABaseShowingInsteadOfItsHeadsetIsAskedOnceMore) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> deviceType;
        int refusals;
        Call final;
        bool headsetWritten;
        int asks;                          // the headset's permission reads
        std::chrono::seconds chipLate{0};  // the chip shows this long after the base showed instead of its headset
    };
    const Case cases[] = {
        {"shows twice", {0x00, 0x43}, 2, {'C', 4, QXFwu::kOpDownloadStarted, QXFwu::kResultTandrilPart}, false, 2},
        {"shows once", {0x00, 0x43}, 1, {'C', 5, 7, 0}, true, 2},
        {"shows once, in recovery", {0x00, 0x10}, 1, {'C', 5, 7, 0}, false, 1},
        // The chip's part is the one prepared: nothing else may end the run before it shows.
        {"shows once, in recovery, the chip slow to show", {0x00, 0x10}, 1, {'C', 5, 7, 0}, false, 1, 12s},
    };
    tandril = QXFwuTandrilOfficeController::create(&delegate, *list, dfu);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        product.headsetRefusals = c.refusals;
        showBaseForTheNextCase(c.deviceType);
        ASSERT_EQ(tandril->startDownloadtoDevice(
                      kBase, location(kTandrilPort),
                      {target(36, QXFwu::kProtocolCsrDfu, dfuFile("headset.dfu", kHeadsetDfu, 0x11, nullptr)),
                       target(37, QXFwu::kProtocolCsrDfu, dfuFile("bluecore.dfu", kBlueCoreDfu, 0x22, nullptr))}),
                  0);
        bool slowed = false;
        ASSERT_TRUE(runUntilEnd([&] {
            if (c.chipLate > 0s && product.headsetRefusals == 0 && !slowed) {
                product.waitSteps = static_cast<int>(c.chipLate / kStep);
                slowed = true;
            }
        })) << ::testing::PrintToString(completions());
        runFor(20s);
        const auto done = completions();
        EXPECT_EQ(done.back(), c.final) << ::testing::PrintToString(done);
        EXPECT_EQ(std::count_if(done.begin(), done.end(), [](const Call& call) { return call.result != 0; }),
                  c.final.result != 0 ? 1 : 0);
        EXPECT_EQ(!product.headsetImage.empty(), c.headsetWritten);
        EXPECT_EQ(product.blueCoreImage.empty(), c.final.result != 0);
        EXPECT_EQ(product.headsetAsks, c.asks) << "a run that ended asks nothing more";
        tandril->stop();
        product.unplug();
        product.headsetPending = product.blueCorePending = true;
        product.headsetAsks = 0;
        product.headsetImage.clear();
        product.blueCoreImage.clear();
        settle();
    }
}

// Once the written headset is told off the bus, the base must show again: it is looked for every 10 s, and a
// base that stays away ends the run at the third look, 30 s after the headset left, neither before nor after.
// The docked headset shows in its normal mode rather than its update mode: it is told to switch and written;
// one that cannot be told (it offers no way to switch) fails the run at once: nothing would bring it back in
// its update mode to be waited for.
class TandrilHeadsetInNormalMode : public TandrilOffice {
protected:
    void start(bool speaksQxp) {
        product.headsetNormalFirst = true;
        product.headsetSpeaksQxp = speaksQxp;
        product.showBase();
        const auto targets =
            std::vector{target(36, QXFwu::kProtocolCsrDfu, dfuFile("headset.dfu", kHeadsetDfu, 0x11, &headsetImage)),
                        target(37, QXFwu::kProtocolCsrDfu, dfuFile("bluecore.dfu", kBlueCoreDfu, 0x22, nullptr))};
        tandril = QXFwuTandrilOfficeController::create(&delegate, *list, dfu);
        ASSERT_EQ(tandril->startDownloadtoDevice(kBase, location(kTandrilPort), targets), 0);
    }
    std::vector<std::uint8_t> headsetImage;
};

TEST_F(TandrilHeadsetInNormalMode, IsToldToSwitchAndWritten) {
    start(true);
    ASSERT_TRUE(pumpUntil(
        [&] {
            product.step();
            return !product.headsetImage.empty() || ended();
        },
        120s))
        << ::testing::PrintToString(completions());
    EXPECT_EQ(product.headsetImage, headsetImage);
}

TEST_F(TandrilHeadsetInNormalMode, ThatCannotBeToldToSwitchFailsTheRunAtOnce) {
    start(false);
    // At the headset's showing, before the watch for its update mode would look (it would fail as "not in
    // update mode" at its third look).
    ASSERT_TRUE(runUntilEnd(1s)) << ::testing::PrintToString(completions());
    runFor(20s);
    const auto done = completions();
    ASSERT_EQ(done.size(), 1u) << ::testing::PrintToString(done);
    EXPECT_EQ(done.back().result, QXFwu::kResultTandrilPart);
    EXPECT_TRUE(product.headsetImage.empty());
}

TEST_F(TandrilOffice, ABaseThatStaysAwayAfterItsHeadsetEndsTheRunAtTheThirdLook) {
    product.baseComesBack = false;
    product.showBase();
    // The headset shows in its update mode only after the first 10 s look for it: the looks after the detach
    // count from zero again all the same.
    product.waitSteps = static_cast<int>(15s / kStep);
    tandril = QXFwuTandrilOfficeController::create(&delegate, *list, dfu);
    ASSERT_EQ(tandril->startDownloadtoDevice(
                  kBase, location(kTandrilPort),
                  {target(36, QXFwu::kProtocolCsrDfu, dfuFile("headset.dfu", kHeadsetDfu, 0x11, nullptr))}),
              0);
    ASSERT_TRUE(pumpUntil(
        [&] {
            const bool headset = product.shows == TandrilProduct::Shows::headset;
            product.step();
            return headset && product.shows == TandrilProduct::Shows::gone;  // the detach request came
        },
        60s))
        << ::testing::PrintToString(completions());
    runFor(30s - 2 * kStep);
    EXPECT_FALSE(ended()) << ::testing::PrintToString(completions());
    runFor(4 * kStep);
    ASSERT_TRUE(ended());
    EXPECT_EQ(completions().back(), (Call{'C', 4, QXFwu::kOpDownloadStarted, QXFwu::kResultTargetNotInDfuMode}));
    EXPECT_FALSE(product.headsetImage.empty());
}

// A start with the BlueCore chip already in its update mode takes the chip's part at once: the chip is
// written without waiting for it to show, a part the controller does not know is refused by the start
// itself, and a file the chip cannot be given ends the run as a failed start.
TEST_F(TandrilOffice, AStartWithTheChipInItsUpdateModeTakesItsPartAtOnce) {
    std::vector<std::uint8_t> image;
    const auto file = dfuFile("bluecore.dfu", kBlueCoreDfu, 0x22, &image);
    const struct {
        const char* name;
        std::uint16_t shown;  // the update-mode id at the base's place
        std::int32_t id;
        std::string file;
        int result;
        std::vector<Call> done;
    } cases[] = {
        {"the chip's file", kBlueCoreDfu, 37, file, 0, {}},
        {"a part it does not know", kBlueCoreDfu, 99, file, QXFwu::kResultTargetFailed, {}},
        {"a file that cannot be read",
         kBlueCoreDfu,
         37,
         (scratch / "none.dfu").string(),
         0,
         {{'C', 4, QXFwu::kOpDownloadStarted, QXFwu::kResultTandrilDfuStart}}},
        // Nothing would end a run started there: the start says so itself.
        {"the docked headset in its update mode", kHeadsetDfu, 36, file, QXFwu::kResultTargetFailed, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate.calls.clear();
        auto chip = dfuPart(kTandrilPort, c.shown, c.shown);
        settle();
        tandril = QXFwuTandrilOfficeController::create(&delegate, *list, dfu);
        EXPECT_EQ(tandril->startDownloadtoDevice(c.shown, location(kTandrilPort),
                                                 {target(c.id, QXFwu::kProtocolCsrDfu, c.file)}),
                  c.result);
        const bool writes = c.shown == kBlueCoreDfu && c.id == 37 && c.file == file;
        if (writes) {
            // The chip is written and resets on the library's own thread before the loop turns once: the run
            // must take that as its part's end, not as a part gone missing.
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (chip->inDfuMode() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(1ms);
            EXPECT_FALSE(chip->inDfuMode()) << "the chip was not written without the loop";
        }
        ManifestCheck manifest;
        if (writes) {
            EXPECT_TRUE(pumpUntil([&] { return manifest.passed(*chip); }, 30s));
        }
        pump(10s);
        std::vector<Call> failed;
        for (const auto& call : completions())
            if (call.result != 0)
                failed.push_back(call);
        EXPECT_EQ(failed, c.done);
        EXPECT_EQ(chip->runningImage() == image, writes);
        tandril->stop();
        unplugPort(kTandrilPort);
        settle();
    }
}

}  // namespace

namespace {

// While the base switches to its first part's update mode the switch's progress is told every 2 s, one step
// of 15 each time, neither early nor late, until the part shows; nothing more of it after that.
TEST_F(TandrilOffice, TheSwitchIsToldEveryTwoSecondsUntilThePartShows) {
    product.showBase();
    product.waitSteps = static_cast<int>(25s / kStep);  // the chip shows 25 s after its permission read
    tandril = QXFwuTandrilOfficeController::create(&delegate, *list, dfu);
    const auto started = clock.elapsed();
    ASSERT_EQ(tandril->startDownloadtoDevice(
                  kBase, location(kTandrilPort),
                  {target(37, QXFwu::kProtocolCsrDfu, dfuFile("bluecore.dfu", kBlueCoreDfu, 0x22, nullptr))}),
              0);
    struct Tick {
        double figure, total;
        orvik::time::Duration at;
    };
    std::vector<Tick> ticks;
    std::size_t seen = 0;
    ASSERT_TRUE(runUntilEnd([&] {
        for (; seen < delegate.calls.size(); ++seen) {
            const auto& c = delegate.calls[seen];
            if (c.kind == 'P' && c.phase == QXFwu::QXFwuReconfigure && c.operation == QXFwu::kOpModeSwitch)
                ticks.push_back({c.done, c.total, clock.elapsed() - started});
        }
    })) << ::testing::PrintToString(completions());
    EXPECT_EQ(completions().back(), (Call{'C', 5, 7, 0}));
    // Ticks at 2 s to 24 s; the chip showed at 25 s.
    ASSERT_EQ(ticks.size(), 12u);
    for (std::size_t k = 0; k < ticks.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(ticks[k].figure, static_cast<double>(k));
        EXPECT_EQ(ticks[k].total, 15.0);
        const auto due = 2s * static_cast<int>(k + 1);
        EXPECT_GE(ticks[k].at, due);
        EXPECT_LE(ticks[k].at, due + kStep);
    }
}

// Each start on one controller is a run of its own: what the run before left (the engine's failure, a part
// the engine was writing, its step, the switch already told, a Sitel part never sent) changes nothing in the
// next one, which reports as a first run would: the switch's end, its Sitel part's steps in order, and its
// own end with its own cause.
TEST_F(TandrilOffice, AStartAfterAnEndedRunIsARunOfItsOwn) {
    enum class Fault { none, writeRefused, verificationFails, cannotBeOpened };
    struct Run {
        Fault fault;
        std::vector<Call> done;
    };
    struct Case {
        const char* name;
        Run first, second;
    };
    const Case cases[] = {
        {"a refused write, then a verification that fails",
         {Fault::writeRefused, {{'C', 2, 0, 0}, {'C', 4, QXFwu::kOpEngineFailure, QXFwu::kResultWriteMemory}}},
         {Fault::verificationFails, {{'C', 2, 0, 0}, {'C', 4, QXFwu::kOpEngineFailure, QXFwu::kResultCrcMismatch}}}},
        {"a base the engine cannot open, then a run that writes",
         {Fault::cannotBeOpened, {{'C', 4, 0, 34}}},
         {Fault::none, {{'C', 2, 0, 0}, {'C', 4, 7, 0}, {'C', 5, 7, 0}}}},
    };
    const auto image = baseImageFile("base.hex", 6);
    const auto blueCore = dfuFile("bluecore.dfu", kBlueCoreDfu, 0x22, nullptr);
    tandril = QXFwuTandrilOfficeController::create(&delegate, *list, dfu);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Run* run : {&c.first, &c.second}) {
            SCOPED_TRACE(run == &c.first ? "first run" : "second run");
            delegate.calls.clear();
            product.onSitelBase = [run](dect::testing::VirtualDectBase& base) {
                std::lock_guard lock(base.mutex());
                base.processor(2).writeStatus = run->fault == Fault::writeRefused ? 2 : 0;
                base.processor(2).wrongCrc = run->fault == Fault::verificationFails;
                if (run->fault == Fault::cannotBeOpened)
                    base.usbDevice()->setOpenFault(orvik::usb::OpenError::openFailed);
            };
            product.showBase();
            ASSERT_NO_FATAL_FAILURE(runSitelPartAndChip(image, blueCore, 180s));
            EXPECT_EQ(completions(), run->done);
            std::vector<int> steps;
            for (const auto& p : delegate.of('P'))
                if (p.phase == 4 && (p.operation == 5 || p.operation == 6 || p.operation == 11) &&
                    (steps.empty() || steps.back() != p.operation))
                    steps.push_back(p.operation);
            if (run->fault == Fault::none || run->fault == Fault::verificationFails) {
                EXPECT_EQ(steps, (std::vector<int>{5, 6, 11})) << "the Sitel part's steps by name";
            }
            EXPECT_EQ(product.blueCoreImage.empty(), run->fault != Fault::none);
            product.unplug();
            product.sitelPending = product.blueCorePending = true;
            product.blueCoreImage.clear();
            settle();
        }
    }
}

}  // namespace

namespace {

// Each part's watch counts its own looks: a Sitel base that shows after two of its looks leaves the chip after
// it its own three, and a chip showing after one look is written.
TEST_F(TandrilOffice, EachPartsWatchCountsItsOwnLooks) {
    product.showBase();
    product.waitSteps = static_cast<int>(10s / kStep);  // looks at 4 s and 8 s, the Sitel base shows at 10 s
    tandril = QXFwuTandrilOfficeController::create(&delegate, *list, dfu);
    ASSERT_EQ(tandril->startDownloadtoDevice(
                  kBase, location(kTandrilPort),
                  {target(17, QXFwu::kProtocolSitelHid, baseImageFile("base.hex", 3)),
                   target(37, QXFwu::kProtocolCsrDfu, dfuFile("bluecore.dfu", kBlueCoreDfu, 0x22, nullptr))}),
              0);
    bool slowed = false;
    ASSERT_TRUE(runUntilEnd([&] {
        if (product.sitelRestarted && product.shows == TandrilProduct::Shows::base && !slowed) {
            product.waitSteps = static_cast<int>(15s / kStep);  // one look at 10 s, the chip shows at 15 s
            slowed = true;
        }
    })) << ::testing::PrintToString(completions());
    EXPECT_EQ(completions().back(), (Call{'C', 5, 7, 0}));
    EXPECT_FALSE(product.sitelImage.empty());
    EXPECT_FALSE(product.blueCoreImage.empty());
}

// A base pulled out once its part is verified, its restart request still unanswered, ends the run at once as
// a base removed during its update, not at the bound of its return.
TEST_F(TandrilOffice, ABasePulledOutBeforeItTakesItsRestartRequestFailsAtOnce) {
    auto asked = std::make_shared<std::atomic<bool>>(false);
    product.onSitelBase = [asked](dect::testing::VirtualDectBase& base) {
        base.onRequest = [&base, asked](const std::vector<std::uint8_t>& m) {
            if (m.size() > 6 && m[4] == 0x0F && m[5] == 5 && m[6] == 3) {
                base.faults().silent = true;
                *asked = true;
            }
        };
    };
    product.showBase();
    tandril = QXFwuTandrilOfficeController::create(&delegate, *list, dfu);
    ASSERT_EQ(tandril->startDownloadtoDevice(kBase, location(kTandrilPort),
                                             {target(17, QXFwu::kProtocolSitelHid, baseImageFile("base.hex", 5))}),
              0);
    std::optional<orvik::time::Duration> pulled;
    ASSERT_TRUE(runUntilEnd([&] {
        if (asked->exchange(false)) {
            product.unplug();
            pulled = clock.elapsed();
        }
    })) << ::testing::PrintToString(completions());
    ASSERT_TRUE(pulled);
    EXPECT_LE(clock.elapsed() - *pulled, 5s);
    runFor(40s);
    expectOneFailureEndingIn(completions(), {'C', 4, QXFwu::kOpNone, QXFwu::kResultRemovedDuringWrite});
}

// A base that shows one of its parts in place of the one asked for (its chip for its docked headset, or the
// other way round) gets nothing written: the run fails once as the wrong part.
TEST_F(TandrilOffice, APartShowingInPlaceOfTheOneAskedForIsNotWritten) {
    const auto headset = dfuFile("headset.dfu", kHeadsetDfu, 0x11, nullptr);
    const auto blueCore = dfuFile("bluecore.dfu", kBlueCoreDfu, 0x22, nullptr);
    for (const std::int32_t asked : {36, 37}) {
        SCOPED_TRACE(asked == 36 ? "asked for the headset, the chip shows" : "asked for the chip, the headset shows");
        delegate.calls.clear();
        product.swapsParts = true;
        product.showBase();
        tandril = QXFwuTandrilOfficeController::create(&delegate, *list, dfu);
        ASSERT_EQ(
            tandril->startDownloadtoDevice(kBase, location(kTandrilPort),
                                           {target(asked, QXFwu::kProtocolCsrDfu, asked == 36 ? headset : blueCore)}),
            0);
        ASSERT_TRUE(runUntilEnd(60s)) << ::testing::PrintToString(completions());
        runFor(40s);
        expectOneFailureEndingIn(completions(), {'C', 4, QXFwu::kOpDownloadStarted, QXFwu::kResultTargetPidMismatch});
        EXPECT_TRUE(product.headsetImage.empty());
        EXPECT_TRUE(product.blueCoreImage.empty());
        tandril->stop();
        product.unplug();
        product.headsetPending = product.blueCorePending = true;
        product.swapsParts = false;
        settle();
    }
}

// The base back after a written part decides what comes next: a part whose permission it then refuses ends
// the run at once, a base in recovery that refuses its headset as the last part goes on to the reboot, and a
// base gone before the reboot command, or refusing it with a transfer error, ends the run as a failed reboot.
TEST_F(TandrilOffice, TheBaseBackAfterAPartDecidesTheNext) {
    const auto headset = dfuFile("headset.dfu", kHeadsetDfu, 0x11, nullptr);
    const auto blueCore = dfuFile("bluecore.dfu", kBlueCoreDfu, 0x22, nullptr);
    enum class BeforeTheReboot { stays, leaves, refusesOutput };
    struct Case {
        const char* name;
        std::vector<std::uint8_t> deviceType;
        std::uint8_t refused;
        std::vector<std::int32_t> parts;
        BeforeTheReboot beforeTheReboot;
        Call final;
        bool chipWritten;
    };
    const Case cases[] = {
        {"the chip's permission refused after the headset",
         {0x00, 0x43},
         0x43,
         {36, 37},
         BeforeTheReboot::stays,
         {'C', 4, QXFwu::kOpDownloadStarted, QXFwu::kResultFailed},
         false},
        {"in recovery, the headset refused after the chip",
         {0x00, 0x10},
         0x41,
         {37, 36},
         BeforeTheReboot::stays,
         {'C', 5, 7, 0},
         true},
        {"the base gone before its reboot",
         {0x00, 0x43},
         0,
         {37},
         BeforeTheReboot::leaves,
         {'C', 5, 7, QXFwu::kResultFailed},
         true},
        {"the base refusing its reboot",
         {0x00, 0x43},
         0,
         {37},
         BeforeTheReboot::refusesOutput,
         {'C', 5, 7, QXFwu::kResultFailed},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        product.refusedPermission = c.refused;
        showBaseForTheNextCase(c.deviceType);
        QXFwuTandrilOfficeController::Targets targets;
        for (const auto id : c.parts)
            targets.push_back(target(id, QXFwu::kProtocolCsrDfu, id == 36 ? headset : blueCore));
        tandril = QXFwuTandrilOfficeController::create(&delegate, *list, dfu);
        ASSERT_EQ(tandril->startDownloadtoDevice(kBase, location(kTandrilPort), targets), 0);
        ASSERT_TRUE(runUntilEnd([&] {
            if (product.blueCoreImage.empty() || product.shows != TandrilProduct::Shows::base)
                return;
            if (c.beforeTheReboot == BeforeTheReboot::leaves)
                product.unplug();
            else if (c.beforeTheReboot == BeforeTheReboot::refusesOutput)
                product.hid_->failOutputReports(orvik::hid::Result::error);
        })) << ::testing::PrintToString(completions());
        runFor(40s);
        const auto done = completions();
        EXPECT_EQ(done.back(), c.final);
        EXPECT_EQ(std::count_if(done.begin(), done.end(), [](const Call& call) { return call.result != 0; }),
                  c.final.result != 0 ? 1 : 0)
            << ::testing::PrintToString(done);
        EXPECT_EQ(!product.blueCoreImage.empty(), c.chipWritten);
        tandril->stop();
        product.unplug();
        product.headsetPending = product.blueCorePending = true;
        product.headsetImage.clear();
        product.blueCoreImage.clear();
        product.refusedPermission = 0;
        product.deviceType = {0x00, 0x43};
        settle();
    }
}

// A written DFU part resets, and the base must then show again: looked for every 10 s, a base that stays away
// ends the run at the third look, 30 s after the part's download ended, neither before nor after, and one back
// at 25 s goes on to the reboot. The same in a run started on the chip in its update mode, whose chip comes
// back in that mode instead of the base.
TEST_F(TandrilOffice, ABaseThatStaysAwayAfterItsChipEndsTheRunAtTheThirdLook) {
    const auto file = dfuFile("bluecore.dfu", kBlueCoreDfu, 0x22, nullptr);
    const struct {
        const char* name;
        bool onTheBase, backAt25s;
    } cases[] = {
        {"started on the base, which stays away", true, false},
        {"started on the base, back at 25 s", true, true},
        {"started on the chip in its update mode, the base stays away", false, false},
        {"started on the chip in its update mode, the base back at 25 s", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate.calls.clear();
        std::shared_ptr<orvik::usb::VirtualDfuDevice> chip;
        tandril = QXFwuTandrilOfficeController::create(&delegate, *list, dfu);
        if (c.onTheBase) {
            product.baseComesBack = false;
            product.showBase();
        } else {
            chip = dfuPart(kTandrilPort, kBlueCoreDfu, kBlueCoreDfu);
            settle();
        }
        ASSERT_EQ(tandril->startDownloadtoDevice(c.onTheBase ? kBase : kBlueCoreDfu, location(kTandrilPort),
                                                 {target(37, QXFwu::kProtocolCsrDfu, file)}),
                  0);
        const Call written{'C', 4, QXFwu::kOpBlockTransfer, 0};
        ASSERT_TRUE(pumpUntil(
            [&] {
                product.step();
                const auto done = completions();
                return std::find(done.begin(), done.end(), written) != done.end();
            },
            60s))
            << ::testing::PrintToString(completions());
        if (c.backAt25s) {
            runFor(25s);
            chip.reset();
            product.showBase();
            ASSERT_TRUE(runUntilEnd(60s)) << ::testing::PrintToString(completions());
            EXPECT_EQ(completions().back(), (Call{'C', 5, 7, 0}));
            EXPECT_EQ(product.reboots, 1);
        } else {
            runFor(30s - 2 * kStep);
            EXPECT_FALSE(ended()) << ::testing::PrintToString(completions());
            runFor(4 * kStep);
            ASSERT_TRUE(ended());
            EXPECT_EQ(completions().back(),
                      (Call{'C', 4, QXFwu::kOpDownloadStarted, QXFwu::kResultTargetNotInDfuMode}));
        }
        tandril->stop();
        product.unplug();
        product.blueCorePending = product.baseComesBack = true;
        product.reboots = 0;
        chip.reset();
        unplugPort(kTandrilPort);
        settle();
    }
}

}  // namespace
