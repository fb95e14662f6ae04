#include "dect_updater/csr_spi_loader/include/chiputil/flashoperation.h"
#include "dect_updater/csr_spi_loader/tests/support/flash_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace chiputil::testing {
namespace {

using Burn = FlashFixture;

TEST_F(Burn, ProgramsOnlyChangedSectorsAndThenHasNothingToDo) {
    open();
    fill(0, 1);
    fill(3, 100);
    fill(20, 7);
    chip->flash[3 * kSector] = 0x0000;  // sector 3 differs and is not blank: erased first
    std::fill_n(chip->flash.begin() + 20 * kSector, kSector, 0);
    for (std::uint32_t i = 0; i < kSector; ++i)
        chip->flash[20 * kSector + i] = static_cast<std::uint16_t>(7 + i);
    chip->flash[9 * kSector] = 0x1234;  // not in the image: left alone
    chip->faults.commandMs[3] = 100;    // the sums take a tenth of a second of the burn's time
    EXPECT_EQ(burn(), 0);
    EXPECT_TRUE(flashHoldsImage());
    EXPECT_EQ(chip->sectorsErased(), 1);
    EXPECT_EQ(chip->sectorsProgrammed(), 2);
    EXPECT_EQ(chip->flash[9 * kSector], 0x1234);
    EXPECT_TRUE(said("Finished OK, 1 sectors erased, 2 sectors flashed"));
    EXPECT_TRUE(said("Recognized AMD-compatible device on BC5-MM (elv), ManID=0xBF DevID=0x234B"));
    EXPECT_TRUE(said("AMD/Fujitsu Standard Command Set"));

    EXPECT_EQ(operationAfterBurn, FLASH_OP_DONE);
    EXPECT_GE(burnTimeMs, 100);

    messages.clear();
    EXPECT_EQ(burn(), 0);
    EXPECT_TRUE(said("Download Unnecessary."));
    EXPECT_EQ(chip->sectorsProgrammed(), 2);

    messages.clear();
    chip->flash[20 * kSector + 5] = 0;  // one sector again
    EXPECT_EQ(burn(), 0);
    EXPECT_TRUE(said("Finished OK, 1 sectors erased, 1 sectors flashed"));
}

TEST_F(Burn, ErasedImageOnBlankFlash) {
    open();
    image.SetDataErased(0, kSector - 1);
    EXPECT_EQ(burn(), 0);
    EXPECT_TRUE(said("Erase Unnecessary"));
}

// An image of erased sectors over a flash that holds data is only erased: nothing is written after.
TEST_F(Burn, AnErasedImageOverDataIsOnlyErased) {
    open();
    image.SetDataErased(0, kSector - 1);
    chip->flash[5] = 0x1234;
    EXPECT_EQ(burn(), 0);
    EXPECT_TRUE(said("Finished erasing chip, Successful"));
    EXPECT_FALSE(said("Downloading Sector"));
    EXPECT_EQ(chip->flash[5], 0xFFFF);
    EXPECT_EQ(chip->sectorsErased(), 1);
    EXPECT_EQ(chip->sectorsProgrammed(), 0);
}

TEST_F(Burn, PostBurnChecks) {
    struct Case {
        int corrupt;
        int error;
        int programs;
    };
    for (const Case c : {Case{3, 0, 4}, Case{4, 1, 5}}) {
        messages.clear();
        open();
        fill(2, 50);
        fill(5, 60);
        chip->faults.burnCorrupt[2] = c.corrupt;
        EXPECT_EQ(burn(), c.error) << c.corrupt;
        EXPECT_EQ(said("Burn failure on sector 2."), c.error != 0);
        EXPECT_EQ(said("Download Failed, Sector 2"), c.error != 0);
        EXPECT_TRUE(said("Post-burn CRC failure on sector 2; retrying."));
        // Sector 5 is programmed before sector 2's checks end, and stays so.
        EXPECT_EQ(chip->sectorsProgrammed(), c.programs + 1) << c.corrupt;
    }
}

TEST_F(Burn, EraseFailureAbandonsTheSector) {
    open();
    fill(1, 9);
    chip->flash[kSector + 4] = 0;
    chip->faults.eraseFails.insert(1);
    EXPECT_EQ(burn(), 9);
    EXPECT_TRUE(said("Failed to erase sector 1 after 4 attempts. Abandoned"));
    EXPECT_EQ(chip->sectorsProgrammed(), 0);
}

TEST_F(Burn, FlashIdentificationFailures) {
    struct Case {
        const char* name;
        std::uint32_t sectors;
        std::uint16_t manufacturer, device;
        int target;
        int error;
        const char* text;
    };
    const Case cases[] = {
        {"NoFlash", 0, 0, 0, 0, 16, "No flash found (JEDEC-ID: manufacturer = 0x0000, device = 0x0000)"},
        {"NoFlashParallel", 0, 0x1F, 0x0101, 0, 16, "No flash found"},
        {"NoSerialFlash", 0, 0xFF, 0xFFFF, 1, 16, "No flash found (JEDEC-ID: manufacturer = 0x00FF, device = 0xFFFF)"},
        {"UnknownSerialIds", 0, 0x1F, 0x0101, 1, 18,
         "Unsupported Flash (JEDEC-ID: manufacturer = 0x001F, device = 0x0101)"},
        {"TooLarge", 4096, 0xBF, 0x234B, 0, 18, "Unsupported Flash"},
    };
    for (const Case& c : cases) {
        messages.clear();
        config.sectors = c.sectors;
        config.manufacturer = c.manufacturer;
        config.device = c.device;
        flashTarget = c.target;
        open();
        fill(0, 1);
        EXPECT_EQ(burn(), c.error) << c.name;
        EXPECT_TRUE(said(c.text)) << c.name;
    }
}

TEST_F(Burn, ImageBeyondTheFlashIsRefused) {
    config.sectors = 16;
    open();
    fill(16, 3);
    EXPECT_EQ(burn(), 1);
    EXPECT_TRUE(said("Image size is greater than flash size."));
    EXPECT_EQ(chip->sectorsProgrammed(), 0);
}

TEST_F(Burn, SectorFifteenDroppedOnBc4AudioFlash) {
    config.ff9a = 0x0F00;
    config.ff7d = 0;
    open();
    fill(15, 3);
    fill(1, 3);
    EXPECT_EQ(burn(), 0);
    EXPECT_TRUE(said("Image contains data for sector 15 which doesn't exist on a BC4-Audio-Flash"));
    EXPECT_EQ(chip->flash[15 * kSector], 0xFFFF);
    EXPECT_EQ(chip->flash[kSector], 3);
}

TEST_F(Burn, ChipAndProgramFailuresEndWithACode) {
    struct Case {
        const char* name;
        std::function<void(Burn&)> arrange;
        int error;
    };
    const Case cases[] = {
        {"UnknownChip", [](Burn& t) { t.config.ff9a = 0x1F00; }, 6},
        {"NoBootProgramFile",
         [](Burn& t) { std::filesystem::remove(t.dir / "bluecore" / "boot_prog_flash_bluecore.bin"); }, 6},
        {"ChipSilent", [](Burn& t) { t.chip->faults.noAnswer = true; }, 6},
        {"CommandHalts", [](Burn& t) { t.chip->faults.commandHalts = true; }, 8},
        {"UnpluggedMidBurn", [](Burn& t) { t.chip->faults.failAfterMessages = 60; }, -1},
    };
    for (const Case& c : cases) {
        config = BlueCoreConfig{};
        writeBootPrograms(dir / "bluecore");
        if (std::string(c.name) == "UnknownChip")
            c.arrange(*this);
        open();
        if (std::string(c.name) != "UnknownChip")
            c.arrange(*this);
        fill(0, 1);
        fill(1, 2);
        const int error = burn();
        if (c.error < 0) {
            EXPECT_NE(error, 0) << c.name;
        } else {
            EXPECT_EQ(error, c.error) << c.name;
        }
    }
}

TEST_F(Burn, PercentagesOfASixtyFourSectorBurn) {
    open();
    for (std::uint32_t s = 0; s < 64; ++s) {
        fill(s, static_cast<std::uint16_t>(s));
        chip->flash[s * kSector] = 0;  // every sector needs an erase first
    }
    EXPECT_EQ(burn(), 0);
    EXPECT_EQ(percents.back(), 98);
    int peak = 0;
    bool fellBack = false;
    for (std::size_t i = 1; i < percents.size(); ++i) {
        if (percents[i] < percents[i - 1])
            fellBack = true;
        if (!fellBack)
            peak = std::max(peak, percents[i]);
    }
    EXPECT_TRUE(fellBack);  // the programming pass starts again from 0
    EXPECT_EQ(peak, 96);    // the erase pass reaches its last sector, short of the end
    EXPECT_TRUE(flashHoldsImage());
}

// The chip is given 70 ms a sector for its sums (4480 ms for 64 sectors): a chip done just at the allowance
// is waited for, its wait showing no progress of its own; one done a millisecond later is given up (4, CRC
// failed).
TEST_F(Burn, SectorSumsAreWaitedForSeventyMillisecondsASector) {
    const struct {
        const char* what;
        int sumsMs;
        int code;
    } rows[] = {{"at once", 0, 0}, {"at the allowance", 64 * 70, 0}, {"a millisecond late", 64 * 70 + 1, 4}};
    std::vector<int> quick;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        open();
        fill(0, 1);
        chip->faults.commandMs[3] = row.sumsMs;
        percents.clear();
        EXPECT_EQ(burn(), row.code);
        EXPECT_EQ(flashHoldsImage(), row.code == 0);
        if (row.sumsMs == 0) {
            quick = percents;
        } else if (row.code == 0) {
            EXPECT_EQ(percents, quick);
        }
    }
}

TEST_F(Burn, ABurnStoppedBeforeItWritesEndsAsAFailedDownload) {
    // Stopped while the flash is being identified, the burn writes nothing, and its caller, who knows the
    // outcome only by the code, must not read that as a finished burn.
    open();
    fill(0, 1);
    flash f;
    listen(f);
    f.SetCallbackFn([&f](int, int, const std::string& text) {
        if (text.find("Identifying Flash...") != std::string::npos)
            f.Terminate();
    });
    f.UseImage(&image);
    ASSERT_TRUE(f.flash_burn());
    EXPECT_EQ(finish(f), FLASH_ERROR_DOWNLOAD_FAILED);
    EXPECT_EQ(std::count(chip->flash.begin(), chip->flash.end(), 0xFFFF), static_cast<long>(chip->flash.size()));
}

TEST(FlashFront, StatusWithoutOperationsAndRefusals) {
    flash f;
    EXPECT_EQ(f.GetProgressMax(), 0x7FFFFu);
    EXPECT_EQ(f.GetFailedDevices(), 0xFFFFu);
    EXPECT_FALSE(f.flash_burn());
    EXPECT_EQ(f.GetErrorCode(), 14);
    EXPECT_EQ(f.GetErrorString(), "No image associated with flash object");
    EXPECT_FALSE(f.SetXapCrystalSpeedMhz(13));
}

TEST_F(Burn, SecondBurnWhileRunningIsRefused) {
    scopedClock.reset();  // the first burn must still wait on the chip, in real time, when the second comes
    open();
    fill(0, 1);
    chip->faults.commandNeverFinishes = true;  // the first burn waits on the chip
    flash f;
    f.UseImage(&image);
    std::atomic<bool> running{false};
    f.SetCallbackFn([&running](int, int, const std::string&) { running = true; });
    ASSERT_TRUE(f.flash_burn());
    // Refused at once while the first burn is under way, not held until it ends.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!running && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_FALSE(f.flash_burn());
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
    EXPECT_EQ(f.GetErrorCode(), 15);
    EXPECT_TRUE(f.IsBusy());
    f.Terminate();
    while (f.IsBusy() && std::chrono::steady_clock::now() < deadline + std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(f.IsBusy());
}

struct Idle : FlashOperation {
    using FlashOperation::FlashOperation;
    bool Function() override { return true; }
};

TEST(FlashWorker, StopBeforeStartEndsAtOnce) {
    FlashInternal front;
    Idle op(front);
    op.Stop();
    ASSERT_TRUE(op.Start());
    op.WaitForStop();
    EXPECT_EQ(op.ExitCode(), Threadable::kStoppedBeforeStart);
    EXPECT_FALSE(op.IsComplete());
}

}  // namespace
}  // namespace chiputil::testing
