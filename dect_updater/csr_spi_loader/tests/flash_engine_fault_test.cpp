// The loader against chips that go wrong where a real one can: a chip or boot program that never
// comes up, a flash it cannot use, an erase that lies, a write the base refuses, a CRC program that
// never ends, a dump that cannot be written or is stopped. Each failure must end with its reason and
// with nothing reported as done that was not.
#include "dect_updater/csr_spi_loader/include/chiputil/flashdump.h"
#include "dect_updater/csr_spi_loader/include/chiputil/flashengine.h"
#include "dect_updater/csr_spi_loader/tests/support/flash_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

namespace chiputil::testing {
namespace {

using Faults = FlashFixture;

TEST_F(Faults, IdentifyGivesFlashFactsOnlyOfAFlashItCanUse) {
    struct Case {
        const char* name;
        std::function<void(Faults&)> arrange;  // before the chip is made
        std::function<void(VirtualBlueCore&)> fault;
        int target;
        int error;
        const char* text;
    };
    const auto none = [](VirtualBlueCore&) {};
    const Case cases[] = {
        {"ChipSilent", [](Faults&) {}, [](VirtualBlueCore& c) { c.faults.noAnswer = true; }, 0, 6,
         "Could not download boot program"},
        {"ProgramWontStart", [](Faults&) {}, [](VirtualBlueCore& c) { c.faults.programWontStart = true; }, 0, 3,
         "Device 0: Timed out waiting for response."},
        {"NoFlash", [](Faults& t) { t.config.sectors = 0; }, none, 0, 16, "No flash found"},
        {"UnknownSerialFlash",
         [](Faults& t) {
             t.config.sectors = 0;
             t.config.manufacturer = 0x1F;
             t.config.device = 0x0101;
         },
         none, 1, 18, "Unsupported Flash (JEDEC-ID: manufacturer = 0x001F, device = 0x0101)"},
        {"SpiFlash", [](Faults& t) { t.config.flashType = 65; }, none, 1, 0,
         "Recognised SPI-Flash on BC5-MM (elv) (JEDEC-ID: ManID=0x00BF, DevID=0x234B)"},
        {"SqiFlash", [](Faults& t) { t.config.flashType = 65; }, none, 2, 0,
         "Recognised SQI-Flash on BC5-MM (elv) (JEDEC-ID: ManID=0x00BF, DevID=0x234B)"},
        {"InternalFlash", [](Faults& t) { t.config.flashType = 65; }, none, 0, 0,
         "Recognised Internal Flash on BC5-MM (elv)"},
    };
    for (const Case& c : cases) {
        messages.clear();
        config = BlueCoreConfig{};
        c.arrange(*this);
        flashTarget = c.target;
        open();
        c.fault(*chip);
        flash f;
        listen(f);
        ASSERT_TRUE(f.flash_identify()) << c.name;
        EXPECT_EQ(finish(f), c.error) << c.name;
        EXPECT_TRUE(said(c.text)) << c.name;
        flash_info_t info{};
        EXPECT_EQ(f.GetFlashInfo(info), c.error == 0) << c.name;
        if (c.error == 0) {
            EXPECT_EQ(info.sectors, config.sectors) << c.name;
        }
    }
}

// The engine's own answers, which the front turns into its outcome.
TEST_F(Faults, EveryFailedOperationAnswersFalseWithItsReason) {
    struct Case {
        const char* name;
        std::function<void(Faults&)> arrange;  // after the engine is up
        std::function<bool(FlashEngineBootProg&, Faults&)> act;
        int error;
        const char* text;
    };
    const auto burn = [](FlashEngineBootProg& e, Faults& t) { return e.Burn(&t.image, true); };
    const auto verify = [](FlashEngineBootProg& e, Faults& t) { return e.Verify(&t.image); };
    const Case cases[] = {
        // Nothing of an image that does not fit is burned, not even the part that would.
        {"ImageBeyondTheFlash", [](Faults& t) { t.fill(16, 3); }, burn, 1, "Image size is greater than flash size."},
        {"CrcProgramNeverEndsInABurn", [](Faults& t) { t.chip->faults.hangOnCommand = 3; }, burn, 4,
         "CRC operation did not complete"},
        {"CrcProgramNeverEndsInAVerify", [](Faults& t) { t.chip->faults.hangOnCommand = 3; }, verify, 4,
         "CRC operation did not complete"},
        {"VerifyOfADifferentFlash", [](Faults&) {}, verify, 2, "Verify Failed, Sector 0 1"},
        {"DumpToAMissingFolder", [](Faults&) {},
         [](FlashEngineBootProg& e, Faults& t) { return e.Dump((t.dir / "missing" / "x").string(), 1); }, 13,
         "could not be opened for write"},
        {"DumpPairToAMissingFolder", [](Faults&) {},
         [](FlashEngineBootProg& e, Faults& t) { return e.Dump((t.dir / "missing" / "x").string(), 0); }, 13,
         "x.xdv could not be opened for write"},
    };
    for (const Case& c : cases) {
        messages.clear();
        config.sectors = 16;
        open();
        image = FlashImage(1025);
        fill(0, 1);
        fill(1, 2);
        FlashInternal front;
        listen(front);
        FlashEngineBootProg engine(front);
        ASSERT_TRUE(engine.InitSingle()) << c.name;
        c.arrange(*this);
        EXPECT_FALSE(c.act(engine, *this)) << c.name;
        EXPECT_EQ(front.errorCode, c.error) << c.name;
        EXPECT_TRUE(said(c.text)) << c.name;
        EXPECT_FALSE(said("Verify Passed")) << c.name;
        EXPECT_EQ(chip->sectorsProgrammed(), 0) << c.name;
        EXPECT_FALSE(said(".xpv could not be opened")) << c.name;  // a failed first half ends the pair
        EXPECT_FALSE(said("could not be written")) << c.name;      // nor is the flash read for a file not there
    }
}

// A dump whose receiver cannot keep the words it is given, or cannot finish, ends there with its reason.
TEST_F(Faults, ADumpItsReceiverCannotTakeEndsWithAReason) {
    struct Receiver : FlashDumpReceiver {
        explicit Receiver(bool writes) : writes(writes) {}
        bool Prepare(std::uint32_t, std::uint32_t, std::uint32_t) override { return true; }
        bool Write(std::uint32_t, std::uint32_t, const std::uint16_t*) override {
            ++written;
            return writes;
        }
        bool Complete() override { return false; }
        std::string GetName() const override { return "sink"; }
        bool writes;
        int written = 0;
    };
    for (const bool writes : {false, true}) {
        SCOPED_TRACE(writes ? "cannot finish" : "cannot keep the words");
        messages.clear();
        config.sectors = 4;
        open();
        FlashInternal front;
        listen(front);
        FlashEngineBootProg engine(front);
        ASSERT_TRUE(engine.InitSingle());
        Receiver sink(writes);
        EXPECT_FALSE(engine.Dump(0, 2 * kFlashSector, sink));
        EXPECT_EQ(front.errorCode, FLASH_ERROR_OPEN_FILE);
        EXPECT_TRUE(said("sink could not be written"));
        EXPECT_EQ(sink.written, writes ? 2 : 1);
        EXPECT_FALSE(said("complete."));
    }
}

// The flash address of a sector read is one word pair too: a half that did not arrive is sent again before
// the sector is read, so the dump holds that sector and not another.
TEST_F(Faults, ADumpWhoseReadAddressWasRefusedReadsItsOwnSector) {
    config.sectors = 4;
    open();
    for (std::uint32_t i = 0; i < kFlashSector; ++i) {
        chip->flash[i] = static_cast<std::uint16_t>(i);
        chip->flash[kFlashSector + i] = static_cast<std::uint16_t>(0x8000 + i);
    }
    FlashInternal front;
    listen(front);
    FlashEngineBootProg engine(front);
    ASSERT_TRUE(engine.InitSingle());
    chip->faults.refusedWrites[0xC009] = 1;  // the low half of the first flash address
    FlashImage copy(1025);
    FlashDumpToImage sink(copy);
    ASSERT_TRUE(engine.Dump(kFlashSector, 2 * kFlashSector, sink));
    EXPECT_TRUE(said("Attempt 2 to read sector 1"));
    ASSERT_TRUE(copy.IsSectorUsed(1));
    EXPECT_TRUE(
        std::equal(copy.SectorWords(1), copy.SectorWords(1) + kFlashSector, chip->flash.begin() + kFlashSector));
}

TEST_F(Faults, AnEraseThatLeavesTheSectorIsCaughtBeforeAnyWrite) {
    open();
    fill(0, 9);
    fill(1, 9);
    chip->flash[4] = 0;
    chip->flash[kFlashSector + 4] = 0;
    chip->faults.eraseLeavesData.insert(0);
    EXPECT_EQ(burn(), 9);
    EXPECT_TRUE(said("Erase Failed, Sector 0"));
    EXPECT_FALSE(said("Erase Failed, Sector 0 1"));
    EXPECT_EQ(chip->sectorsProgrammed(), 0);
}

// The boot program's flash address is one word pair: a half that did not arrive would aim the erase at
// another sector.
TEST_F(Faults, AnEraseWhoseAddressWasRefusedIsTriedAgainAtItsOwnSector) {
    open();
    fill(1, 9);
    chip->flash[kFlashSector + 4] = 0;
    chip->flash[0] = 0x1234;                 // sector 0 is not in the image and must stay
    chip->faults.refusedWrites[0xC009] = 1;  // the low half of the first flash address
    EXPECT_EQ(burn(), 0);
    EXPECT_TRUE(flashHoldsImage());
    EXPECT_EQ(chip->flash[0], 0x1234);
    EXPECT_EQ(chip->sectorsErased(), 1);
}

TEST_F(Faults, ABroadcastBurnWhoseEveryChipIsLostFails) {
    config.sectors = 8;
    open();
    fill(2, 20);
    fill(3, 30);
    chip->flash[2 * kFlashSector] = 0;
    chip->faults.failAfterMessages = 60;  // gone during the burn
    flash f;
    listen(f);
    f.UseImage(&image);
    ASSERT_TRUE(f.flash_broadcast_burn(1, false, true, true));
    EXPECT_NE(finish(f), 0);
    EXPECT_EQ(f.GetFailedDevices(), 1u);
    EXPECT_FALSE(said("Flashed successfully"));
    EXPECT_FALSE(said("Time taken"));
}

// A dump stopped before its end leaves no file and says it did not finish: the caller knows the
// outcome only by its code.
TEST_F(Faults, AStoppedDumpEndsWithAReason) {
    for (const bool toImage : {false, true}) {
        messages.clear();
        config.sectors = 4;
        open();
        flash f;
        listen(f);
        FlashImage copy(1025);
        f.UseImage(&copy);
        f.SetProgressFn([&f](std::uint32_t done, std::uint32_t) {
            if (done == 2)
                f.Terminate();
        });
        ASSERT_TRUE(toImage ? f.flash_dump_to_image() : f.flash_dump((dir / "d").string(), 1));
        EXPECT_NE(finish(f), 0) << toImage;
        EXPECT_FALSE(std::filesystem::exists(dir / "d.xuv"));
        EXPECT_FALSE(said("complete.")) << toImage;
    }
}

// A burn stopped midway fails with a reason too, and says nothing of a success.
TEST_F(Faults, AStoppedBurnEndsWithAReason) {
    config.sectors = 4;
    open();
    for (std::uint32_t s = 0; s < 4; ++s)
        fill(s, static_cast<std::uint16_t>(s + 1));
    flash f;
    listen(f);
    f.UseImage(&image);
    f.SetProgressFn([&f](std::uint32_t done, std::uint32_t) {
        if (done == 2)
            f.Terminate();
    });
    ASSERT_TRUE(f.flash_burn());
    EXPECT_NE(finish(f), 0);
    EXPECT_FALSE(said("Finished OK"));
    EXPECT_EQ(f.GetProgress(), f.GetProgressMax());  // the operation is over: the bar stands full
}

}  // namespace
}  // namespace chiputil::testing
