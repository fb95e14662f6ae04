// The BlueCore operations through the whole DECT engine: HID link, fragment protocol and the virtual
// base, which carries the BlueCore-access requests to a simulated chip.
#include "dect_updater/csr_spi_loader/include/chiputil/bccmdprot.h"
#include "dect_updater/csr_spi_loader/include/chiputil/flashdll.h"
#include "dect_updater/csr_spi_loader/include/chiputil/flashimgserial.h"
#include "dect_updater/csr_spi_loader/tests/support/chip_link.h"
#include "dect_updater/tests/support/engine_fixture.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

namespace dect::testing {
namespace {

constexpr std::uint32_t kSector = 4096;

class EngineBlueCore : public EngineFixture {
protected:
    void SetUp() override {
        chiputil::BcCmdSetPauseMs(0);
        chiputil::testing::writeBootPrograms(dir / "bluecore");
    }
    void TearDown() override {
        EngineFixture::TearDown();
        chip.reset();
    }
    void attachChip(chiputil::testing::BlueCoreConfig config) {
        chip = std::make_unique<chiputil::testing::VirtualBlueCore>(config);
        base->blueCore = [this](const std::vector<std::uint8_t>& m) { return chip->handle(m); };
    }
    // A base found by the engine, with its BlueCore chip behind it; false when the engine did not find it.
    bool baseWithChip(chiputil::testing::BlueCoreConfig config = {}) {
        makeBase();
        startEngine();
        if (!openAndDiscover())
            return false;
        attachChip(config);
        return true;
    }
    // Runs a blocking call on a helper thread while the test moves the clock.
    template <typename Call>
    bool whileClockRuns(Call call, std::chrono::milliseconds bound) {
        std::atomic<bool> done{false};
        std::thread worker([&] {
            call();
            done = true;
        });
        const bool finished = runUntil([&] { return done.load(); }, bound);
        worker.join();
        return finished;
    }
    // Runs until `done`, moving the clock one tick at a time and only while the workers are blocked on it: a
    // request waits for its reply while engine and base carry nothing, so that only time brings the reply or
    // its time-out. A worker that is busy, or slow to be scheduled on a loaded machine, lets no time pass:
    // moved at every step instead, the clock ran through the whole bound while a worker was still reading its
    // image, or counted a reply late that the machine had not yet carried.
    template <typename Predicate>
    bool runWhileRepliesAreAwaited(Predicate done, std::chrono::seconds realBound) {
        const auto deadline = std::chrono::steady_clock::now() + realBound;
        while (!done()) {
            if (stuck || std::chrono::steady_clock::now() > deadline)
                return false;
            if (settle() && engine->engine().waitingForReply()) {
                clock.advance(std::chrono::milliseconds(25));
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        }
        return true;
    }
    // A burn of one sector whose words count up, as bt.xpv with its bt.xdv beside it.
    void writeOneSectorBurn() {
        std::string program;
        char line[32];
        for (std::uint32_t i = 0; i < kSector; ++i) {
            std::snprintf(line, sizeof line, "@%06x %04x\n", i, i & 0xFFFF);
            program += line;
        }
        writeFile(dir / "bt.xpv", program);
        writeFile(dir / "bt.xdv", std::string("@000010 0042\n"));
    }
    std::unique_ptr<chiputil::testing::VirtualBlueCore> chip;
};

TEST_F(EngineBlueCore, PresenceAndDfuFlagThroughTheBase) {
    // Each request takes as many of the test's clock steps as the machine is slow to send it: the
    // bound is generous, on the virtual clock, and costs no real time when things go well.
    constexpr auto kBound = std::chrono::seconds(900);
    ASSERT_TRUE(baseWithChip());
    chip->psStore[{1, 0x0108}] = {'O' | 'r' << 8, 'v' | 'i' << 8, 'k'};
    chip->psStore[{1, 0x02A6}] = {'x'};
    char name[16] = {};
    char version[32] = {};
    bool present = false;
    ASSERT_TRUE(
        whileClockRuns([&] { present = IsBluetoothPresent(name, sizeof name, version, sizeof version, 2); }, kBound));
    EXPECT_TRUE(present);
    EXPECT_STREQ(name, "Orvik");
    EXPECT_STREQ(version, "?.?.?x");

    chip->psStore[{1, 0x02A8}] = {0x8001};
    ASSERT_TRUE(whileClockRuns([&] { FwuModeChange(2); }, kBound));
    EXPECT_EQ(chip->psStore[(std::pair<int, std::uint16_t>{0, 0x02A8})], std::vector<std::uint16_t>{0x0001});
    EXPECT_FALSE(statuses.has(QXFST_DEVICE_ERROR));

    // On its own worker: one outcome, 13 when cleared, 11 when not.
    chip->psStore[{1, 0x02A8}] = {0x8001};
    FwuModeChangeAsync(2);
    ASSERT_TRUE(runUntil([&] { return statuses.has(QXFST_REBOOTED); }, kBound));
    chip->psStore.clear();
    statuses.clear();
    FwuModeChangeAsync(2);
    ASSERT_TRUE(runUntil([&] { return statuses.has(QXFST_DEVICE_ERROR); }, kBound));
    run(std::chrono::milliseconds(200));
    EXPECT_EQ(statuses.codes(), std::vector<int>{QXFST_DEVICE_ERROR});
}

// A base whose main processor is the second: discovered and booted at address 2, and after its reboot
// its BlueCore's update flag is cleared, which alone reports the reboot.
TEST_F(EngineBlueCore, ABaseWhoseMainProcessorIsSecondHasItsFlagClearedAfterTheReboot) {
    constexpr std::uint16_t kSecondIsMain = 0x0B31;
    VirtualBaseConfig config;
    config.vendorId = vendorId;
    config.productId = kSecondIsMain;
    base = std::make_unique<VirtualDectBase>(backend, config);
    VirtualProcessor main = standardBase();
    main.address = 2;
    base->addProcessor(main);
    base->plug();
    startEngine();
    ASSERT_TRUE(openAndDiscover(kSecondIsMain));
    EXPECT_TRUE(log.contains("> FWU_DEVICE_INFO_REQ Dest=0x2"));
    EXPECT_FALSE(log.contains("> FWU_DEVICE_INFO_REQ Dest=0x1"));
    chiputil::testing::BlueCoreConfig chipConfig;
    chipConfig.slutLocation = 0x0080;   // this BlueCore's firmware keeps its table low
    chipConfig.baseRunControl = false;  // and it is run through its debug registers
    attachChip(chipConfig);
    chip->psStore[{1, 0x02A8}] = {0x8001};
    statuses.clear();
    FwuBootNormal();
    ASSERT_TRUE(runWhileRepliesAreAwaited(
        [&] { return statuses.has(QXFST_REBOOTED) || statuses.has(QXFST_DEVICE_ERROR); }, std::chrono::seconds(60)));
    EXPECT_TRUE(log.contains("> FWU_MODE_REQ Dest=0x2 Mode=0x3=Other"));
    EXPECT_EQ(chip->psStore[(std::pair<int, std::uint16_t>{0, 0x02A8})], std::vector<std::uint16_t>{0x0001});
    run(std::chrono::milliseconds(200));
    EXPECT_EQ(statuses.codes(), std::vector<int>{QXFST_REBOOTED});
}

// A headset whose main processor is its second: found at address 12, and its BlueCore takes blocks of the
// size the headset reports, where 32 stands for 64.
TEST_F(EngineBlueCore, AHeadsetWhoseMainProcessorIsSecondSetsTheBlockSize) {
    constexpr std::uint16_t kHeadsetSecondIsMain = 0x0B41;
    makeBase(kHeadsetSecondIsMain);
    VirtualProcessor headset = standardHeadset();
    headset.address = 12;
    headset.writeSize = 32;
    base->addProcessor(headset);
    startEngine();
    ASSERT_TRUE(openAndDiscover(kHeadsetSecondIsMain));
    EXPECT_TRUE(statuses.has(QXFST_DEVICE_CONNECTED, 1));
    EXPECT_TRUE(log.contains("> FWU_DEVICE_INFO_REQ Dest=0xC"));
    attachChip({});
    const std::vector<std::uint16_t> words(60, 0x1234);
    int written = -1;
    ASSERT_TRUE(whileClockRuns(
        [&] {
            chiputil::pttrans_set_qx_target(13);
            written = chiputil::pttrans_write_block(0x2000, 60, words.data());
        },
        std::chrono::seconds(900)));
    EXPECT_EQ(written, 0);
    EXPECT_EQ(chip->chunkSizes(), (std::vector<std::uint16_t>{54, 54, 12}));
}

// At the end of an update, a docked headset whose main processor is its second has its BlueCore's update flag
// cleared before the headset and then the base restart.
TEST_F(EngineBlueCore, AHeadsetWhoseMainProcessorIsSecondHasItsFlagClearedAtTheBoot) {
    constexpr std::uint16_t kHeadsetSecondIsMain = 0x0B41;
    makeBase(kHeadsetSecondIsMain);
    VirtualProcessor headset = standardHeadset();
    headset.address = 12;
    base->addProcessor(headset);
    startEngine();
    ASSERT_TRUE(openAndDiscover(kHeadsetSecondIsMain));
    ASSERT_TRUE(statuses.has(QXFST_DEVICE_CONNECTED, 1));
    chiputil::testing::BlueCoreConfig chipConfig;
    chipConfig.slutLocation = 0x0080;   // the headset's BlueCore keeps its table low
    chipConfig.baseRunControl = false;  // and is run through its debug registers
    attachChip(chipConfig);
    chip->psStore[{1, 0x02A8}] = {0x8001};
    statuses.clear();
    ASSERT_TRUE(whileClockRuns([] { FwuBootNormal(); }, std::chrono::seconds(900)));
    EXPECT_EQ(chip->psStore[(std::pair<int, std::uint16_t>{0, 0x02A8})], std::vector<std::uint16_t>{0x0001});
    ASSERT_TRUE(statusSeen(QXFST_REBOOTED));
    EXPECT_TRUE(log.contains("> FWU_MODE_REQ Dest=0xC Mode=0x3=Other"));
    EXPECT_FALSE(statuses.has(QXFST_DEVICE_ERROR));
}

TEST_F(EngineBlueCore, SpiUpdateReportsEveryTwoSecondsAndLeavesTheImageOnTheChip) {
    ASSERT_TRUE(baseWithChip({.sectors = 20}));
    std::string program;
    char line[32];
    for (std::uint32_t i = 0; i < 2 * kSector; ++i) {
        std::snprintf(line, sizeof line, "@%06x %04x\n", i, (i * 3) & 0xFFFF);
        program += line;
    }
    writeFile(dir / "bt.xpv", program);
    writeFile(dir / "bt.xdv", std::string("@000010 0042\n"));
    // When each progress report came, on the engine's clock, as the reporting thread saw it.
    struct Timed {
        StatusLog* log;
        std::mutex mutex;
        std::vector<orvik::time::TimePoint> writing;
        static void callback(void* context, int status, int value) {
            auto* self = static_cast<Timed*>(context);
            if (status == QXFST_WRITING) {
                std::lock_guard lock(self->mutex);
                self->writing.push_back(orvik::time::now());
            }
            StatusLog::callback(self->log, status, value);
        }
    } timed{&statuses, {}, {}};
    DectInit(&timed, &Timed::callback);
    // Each answer through the base takes 100 ms of the clock, and the clock moves only while a request waits
    // for one: the burn lasts as long on the clock however the machine schedules its threads.
    base->faults().replyDelayMs = 100;
    const auto started = orvik::time::now();
    ASSERT_EQ(FirmwareUpdate(2, (dir / "bt.xpv").string().c_str()), 1);
    ASSERT_TRUE(runWhileRepliesAreAwaited(
        [&] { return statuses.has(QXFST_VERIFYING, 100) || statuses.has(QXFST_DEVICE_ERROR); },
        std::chrono::seconds(240)));
    const auto ended = orvik::time::now();
    DectInit(&statuses, &StatusLog::callback);
    EXPECT_TRUE(statuses.has(QXFST_VERIFYING, 100));
    EXPECT_FALSE(statuses.has(QXFST_DEVICE_ERROR));
    // Reports come while the burn runs, never more often than every 2 s.
    std::lock_guard lock(timed.mutex);
    ASSERT_FALSE(timed.writing.empty()) << "no progress in " << (ended - started) / std::chrono::milliseconds(1)
                                        << " ms";
    EXPECT_GE(timed.writing.front() - started, std::chrono::seconds(2));
    for (std::size_t i = 1; i < timed.writing.size(); ++i)
        EXPECT_GE(timed.writing[i] - timed.writing[i - 1], std::chrono::seconds(2));
    EXPECT_LE(timed.writing.size(), static_cast<std::size_t>((ended - started) / std::chrono::seconds(2)));

    // What the chip holds, read back through the base, is the image's used sectors.
    chiputil::FlashImage expected(1025);
    ASSERT_TRUE(chiputil::FlashImageSerial::Serialise(&expected, (dir / "bt").string().c_str()));
    chiputil::FlashImage dumped(1025);
    chiputil::flash reader;
    reader.UseImage(&dumped);
    ASSERT_TRUE(reader.flash_dump_to_image());
    ASSERT_TRUE(runWhileRepliesAreAwaited([&] { return !reader.IsBusy(); }, std::chrono::seconds(240)));
    EXPECT_EQ(reader.GetErrorCode(), 0);
    for (std::uint32_t s = 0; s < 1025; ++s) {
        if (!expected.IsSectorUsed(s))
            continue;
        ASSERT_TRUE(dumped.IsSectorUsed(s)) << s;
        EXPECT_TRUE(std::equal(expected.SectorWords(s), expected.SectorWords(s) + kSector, dumped.SectorWords(s))) << s;
    }
}

TEST_F(EngineBlueCore, SpiUpdateUnpluggedMidBurnEndsInOneFailure) {
    ASSERT_TRUE(baseWithChip({.sectors = 20}));
    chip->faults.failAfterMessages = 70;  // the chip goes while its flash is being programmed
    writeOneSectorBurn();
    ASSERT_EQ(FirmwareUpdate(2, (dir / "bt.xpv").string().c_str()), 1);
    ASSERT_TRUE(runWhileRepliesAreAwaited([&] { return statuses.has(QXFST_DEVICE_ERROR); }, std::chrono::seconds(60)));
    run(std::chrono::seconds(5));
    int failures = 0;
    for (const auto& [status, value] : statuses.all())
        failures += status == QXFST_DEVICE_ERROR ? 1 : 0;
    EXPECT_EQ(failures, 1);
    EXPECT_FALSE(statuses.has(QXFST_VERIFYING));
}

// The suite closing in the middle of a burn: the engine stops the burn's workers while its own threads still
// carry their exchanges, and nothing reaches the chip once the engine is gone.
TEST_F(EngineBlueCore, AnEngineLetGoMidBurnStopsTheBurnBeforeItsOwnThreads) {
    ASSERT_TRUE(baseWithChip({.sectors = 20}));
    writeOneSectorBurn();
    const auto heard = [&] {
        std::lock_guard lock(base->mutex());
        return chip->messages();
    };
    ASSERT_EQ(FirmwareUpdate(2, (dir / "bt.xpv").string().c_str()), 1);
    ASSERT_TRUE(runWhileRepliesAreAwaited([&] { return heard() >= 70; }, std::chrono::seconds(60)));
    engine.reset();
    const int atEnd = heard();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // room for a worker left behind to speak
    EXPECT_EQ(heard(), atEnd);
    EXPECT_FALSE(statuses.has(QXFST_VERIFYING));
}

}  // namespace
}  // namespace dect::testing
