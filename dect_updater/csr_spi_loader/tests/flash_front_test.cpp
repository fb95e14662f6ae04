// The flash front's other operations on the simulated chip: dumps, chip erase, verify, chip sets
// behind a multiplexer, the RAM test, the flash mode and named streams.
#include "dect_updater/csr_spi_loader/include/chiputil/flashimgserial.h"
#include "dect_updater/csr_spi_loader/tests/support/flash_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace chiputil::testing {
namespace {

using Front = FlashFixture;

// Binary mode keeps the CRLF pairs that the dump tests count byte by byte. A file that cannot be
// opened gives an empty string, not an error.
std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The comparison runs one way: only sectors used in a are looked at, so b may hold more. That lets
// a dump of the whole flash, blank sectors included, match the sparse image it was burned from.
// Swapping the arguments would make the extra blank sectors count as differences.
bool sameUsedSectors(const FlashImage& a, const FlashImage& b) {
    for (std::uint32_t s = 0; s < a.GetSectors(); ++s) {
        if (!a.IsSectorUsed(s))
            continue;
        if (!b.IsSectorUsed(s) || !std::equal(a.SectorWords(s), a.SectorWords(s) + kFlashSector, b.SectorWords(s)))
            return false;
    }
    return true;
}

// Burns three scattered sectors and reads them back by three routes: a file pair, a whole image
// and a word range. fill gives word i of a sector the start value plus i, so each word can be
// predicted.
TEST_F(Front, DumpsGiveBackWhatWasBurned) {
    config.sectors = 20;
    open();
    fill(0, 11);
    fill(3, 300);
    fill(17, 1700);  // program part: word 0x11000
    ASSERT_EQ(burn(), 0);

    flash f;
    listen(f);
    // Kind 0 splits the flash over two files that share a stem, .xdv and then .xpv. Waiting for
    // the .xpv message therefore shows that the second half was written too, and the reader below
    // is given only the stem.
    ASSERT_TRUE(f.flash_dump((dir / "copy").string(), 0));
    ASSERT_EQ(finish(f), 0);
    EXPECT_TRUE(said("Dumping to " + (dir / "copy.xpv").string() + " complete."));
    EXPECT_EQ(f.GetCurrentOperation(), FLASH_OP_DONE);
    FlashImage reread(1025);
    ASSERT_TRUE(FlashImageSerial::Serialise(&reread, (dir / "copy").string().c_str()));
    EXPECT_FALSE(reread.GetError());
    EXPECT_TRUE(sameUsedSectors(image, reread));
    EXPECT_EQ(reread.Read(20 * kFlashSector - 1), 0xFFFF);  // the whole flash came back, blank sectors too

    // The same front is used again with another image as its destination. The size checked below
    // is that of the flash, 20 x 0x1000 = 0x14000 words, not just of the three sectors that were
    // burned.
    FlashImage copy(1025);
    f.UseImage(&copy);
    ASSERT_TRUE(f.flash_dump_to_image());
    ASSERT_EQ(finish(f), 0);
    EXPECT_TRUE(sameUsedSectors(image, copy));
    EXPECT_EQ(copy.GetTotalSize(), 20 * kFlashSector);

    FlashImage part(1025);
    f.UseImage(&part);
    // The range is in words, not sectors, and its end is exclusive: 0x300A up to 0x3014. Word 10
    // of sector 3 was filled as 300 + 10 = 310, which is the value expected at the first address.
    ASSERT_TRUE(f.flash_dump_to_image_partial(3 * kFlashSector + 10, 3 * kFlashSector + 20));
    ASSERT_EQ(finish(f), 0);
    EXPECT_EQ(part.Read(3 * kFlashSector + 10), 310);
    EXPECT_FALSE(part.GetError());
    EXPECT_FALSE(part.IsSectorUsed(0));
    EXPECT_EQ(f.GetCurrentOperation(), FLASH_OP_DONE);

    FlashImage none(1025);  // an empty range reads nothing
    f.UseImage(&none);
    ASSERT_TRUE(f.flash_dump_to_image_partial(3 * kFlashSector + 10, 3 * kFlashSector + 10));
    // The outcome code is not asserted here. What the test fixes is that neither the sector named
    // by the empty range nor sector 0 becomes used.
    finish(f);
    EXPECT_FALSE(none.IsSectorUsed(3));
    EXPECT_FALSE(none.IsSectorUsed(0));
}

// Each kind is judged by the exact bytes it leaves on disk. Kind 1 writes text and kind 3 raw
// words with the high byte first; kind 2 is refused with the same code as a folder that does not
// exist. A name that already has an extension keeps it.
TEST_F(Front, DumpFileKinds) {
    config.sectors = 2;
    open();
    // Word 0 stays blank and word 1 has two different bytes, so a wrong address or a swapped byte
    // order shows within the first lines.
    chip->flash[1] = 0xA1B2;
    struct Case {
        const char* path;
        int kind;
        int error;
        const char* file;  // what appears; "" for nothing
        std::string start;
    };
    const Case cases[] = {
        {"whole", 1, 0, "whole.xuv", "@000000 ffff\r\n@000001 a1b2\r\n"},
        {"named.txt", 1, 0, "named.txt", "@000000 ffff\r\n"},
        {"raw", 3, 0, "raw.bin", std::string("\xFF\xFF\xA1\xB2", 4)},
        {"unsupported", 2, 13, "", ""},
        {"missing/folder/x", 1, 13, "", ""},
    };
    for (const Case& c : cases) {
        messages.clear();
        flash f;
        listen(f);
        // The call only starts the dump, so it answers true even for an unsupported kind or a
        // missing folder. The refusal arrives as the code that finish returns.
        ASSERT_TRUE(f.flash_dump((dir / c.path).string(), c.kind)) << c.path;
        EXPECT_EQ(finish(f), c.error) << c.path;
        if (c.error == 0) {
            const std::string text = readText(dir / c.file);
            EXPECT_EQ(text.substr(0, c.start.size()), c.start) << c.path;
            // A text line such as "@000001 a1b2" with its CRLF takes 1 + 6 + 1 + 4 + 2 = 14 bytes,
            // so two sectors give 8192 x 14 = 114688 bytes. Raw words take 2 bytes each, 16384 in
            // all.
            EXPECT_EQ(text.size(), c.kind == 1 ? 2 * kFlashSector * 14 : 2 * kFlashSector * 2) << c.path;
        } else {
            EXPECT_TRUE(said("could not be opened for write")) << c.path;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "unsupported.xbv"));
}

// Finds the edge of the retry limit. With five bad reads the sixth attempt succeeds; with six bad
// reads that last attempt fails as well and the dump ends with 19. Both cases must therefore
// report attempt 6, and only the second names the block, 2 x 0x1000 = 0x2000.
TEST_F(Front, DumpRetriesASectorThatReadsBadly) {
    struct Case {
        int badReads;
        int error;
    };
    for (const Case c : {Case{5, 0}, Case{6, 19}}) {
        messages.clear();
        config.sectors = 4;
        open();
        chip->flash[2 * kFlashSector + 3] = 0x1234;
        chip->faults.readCorrupt[2] = c.badReads;
        flash f;
        listen(f);
        ASSERT_TRUE(f.flash_dump((dir / "d").string(), 1));
        EXPECT_EQ(finish(f), c.error) << c.badReads;
        EXPECT_TRUE(said("Attempt 6 to read sector 2")) << c.badReads;
        EXPECT_EQ(said("Failed to read block starting 0x2000"), c.error != 0) << c.badReads;
        // A failed dump leaves no file behind, not even a partial one.
        EXPECT_EQ(std::filesystem::exists(dir / "d.xuv"), c.error == 0) << c.badReads;
        // The folder of boot programs is the one entry that is always there, and a finished dump
        // adds a second. Counting entries also catches a leftover under some other name, which the
        // check for d.xuv would miss.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "."), {}), c.error == 0 ? 2 : 1);
        std::filesystem::remove(dir / "d.xuv");
    }
}

// Covers the three ends of a chip erase: done, done with a word left over, and never answered. The
// two failures share code 9, so only the text tells them apart.
TEST_F(Front, ChipErase) {
    struct Case {
        const char* name;
        int stuckWord;
        bool neverFinishes;
        int error;
        const char* text;
    };
    const Case cases[] = {
        {"Erased", -1, false, 0, "Finished erasing chip, Successful"},
        {"WordStays", 0x1005, false, 9, "Failed to erase chip, first non-ffff location=0x1005"},
        {"NoAnswer", -1, true, 9, "Device 0: Failed to erase chip"},
    };
    for (const Case& c : cases) {
        messages.clear();
        config.sectors = 4;
        open();
        // No word starts out blank, so the count of 4 x 4096 = 16384 blank words after a good
        // erase can only come from the erase itself.
        std::fill(chip->flash.begin(), chip->flash.end(), 0x0F0F);
        chip->faults.chipEraseStuckWord = c.stuckWord;
        chip->faults.hangOnCommand = c.neverFinishes ? 9 : 0;
        flash f;
        listen(f);
        // Taken after open(), so the difference measured below belongs to the erase and not to the
        // setting up of the chip.
        const auto before = clock.elapsed();
        ASSERT_TRUE(f.flash_erase());
        EXPECT_EQ(finish(f), c.error) << c.name;
        EXPECT_TRUE(said(c.text)) << c.name;
        EXPECT_NE(std::find(operations.begin(), operations.end(), FLASH_OP_ERASING), operations.end()) << c.name;
        // DONE means only that the operation is over. It is expected after the failed erases too,
        // as is the time taken; success has to be read from the code.
        EXPECT_EQ(f.GetCurrentOperation(), FLASH_OP_DONE) << c.name;
        EXPECT_TRUE(said("Time taken")) << c.name;
        if (c.error == 0) {
            EXPECT_EQ(std::count(chip->flash.begin(), chip->flash.end(), 0xFFFF), 4 * kFlashSector);
        }
        if (c.neverFinishes) {
            // The chip had sectors x 200 ms of the suite's clock.
            EXPECT_GE(clock.elapsed() - before, std::chrono::milliseconds(4 * 200)) << c.name;
            EXPECT_TRUE(said("Timed out waiting for response.")) << c.name;
        }
    }
}

TEST_F(Front, VerifyComparesEverySectorOfTheImage) {
    config.sectors = 8;
    open();
    fill(1, 10);
    fill(6, 60);
    ASSERT_EQ(burn(), 0);
    flash f;
    listen(f);
    f.UseImage(&image);
    ASSERT_TRUE(f.flash_verify());
    EXPECT_EQ(finish(f), 0);
    EXPECT_TRUE(said("Verify Passed"));
    EXPECT_NE(std::find(operations.begin(), operations.end(), FLASH_OP_VERIFYING), operations.end());
    EXPECT_EQ(f.GetCurrentOperation(), FLASH_OP_DONE);
    // Changed directly in the simulated flash after a verify that passed. The word held 60 + 100 =
    // 160, so the second verify on the same front must read the chip again and must not repeat its
    // earlier answer.
    chip->flash[6 * kFlashSector + 100] = 0;
    ASSERT_TRUE(f.flash_verify());
    EXPECT_EQ(finish(f), 2);
    EXPECT_TRUE(said("Verify Failed, Sector 6"));
}

// The mask has one bit per chip, and 0 means that all sixteen channels are probed. Detected
// devices are filled in only by probing: mask 0 gives 0xFFFF here, while mask 1 leaves 0 although
// its chip is burned.
TEST_F(Front, BroadcastBurnOfAChipSet) {
    config.sectors = 8;
    struct Case {
        std::uint32_t mask;
        bool eraseFirst;
        bool restart;
        std::uint32_t detected;
    };
    for (const Case c : {Case{1, false, true, 0}, Case{0, true, true, 0xFFFF}, Case{1, false, false, 0}}) {
        messages.clear();
        open();
        fill(2, 20);
        chip->flash[5 * kFlashSector] = 0x1111;  // not in the image: the erase-first case clears it
        flash f;
        listen(f);
        f.UseImage(&image);
        ASSERT_TRUE(f.flash_broadcast_burn(c.mask, c.eraseFirst, c.restart, true));
        EXPECT_EQ(finish(f), 0) << c.mask;
        EXPECT_TRUE(flashHoldsImage()) << c.mask;
        // Sector 5 tells the two ways of erasing apart. A burn alone touches only what the image
        // covers and leaves 0x1111, while erasing first clears the whole chip to 0xFFFF.
        EXPECT_EQ(chip->flash[5 * kFlashSector], c.eraseFirst ? 0xFFFF : 0x1111) << c.mask;
        EXPECT_TRUE(said("Device 0: Flashed successfully")) << c.mask;
        EXPECT_TRUE(said("Time taken")) << c.mask;
        EXPECT_EQ(f.GetDetectedDevices(), c.detected) << c.mask;
        EXPECT_EQ(f.GetFailedDevices(), 0u) << c.mask;
        // Behind the base every channel of the multiplexer reaches the one chip.
        EXPECT_EQ(countSaid("stop OK. Used."), c.mask == 0 ? 16 : 1) << c.mask;
        EXPECT_EQ(said("Device 0: Restarted"), c.restart) << c.mask;
        EXPECT_EQ(said("Device 0: Not restarted"), !c.restart) << c.mask;
        if (c.restart) {
            EXPECT_FALSE(chip->stopped()) << c.mask;  // restarted: its firmware runs
        }
    }
}

// A chip set that already holds the image is neither erased nor programmed, and that is a success.
TEST_F(Front, BroadcastBurnOfAnImageAlreadyThereProgramsNothing) {
    config.sectors = 8;
    open();
    fill(2, 20);
    // The sector is planted straight into the flash instead of being burned first, so the counts
    // of erased and programmed sectors start at zero and must still be zero at the end.
    std::copy_n(image.SectorWords(2), kFlashSector, chip->flash.begin() + 2 * kFlashSector);
    flash f;
    listen(f);
    f.UseImage(&image);
    ASSERT_TRUE(f.flash_broadcast_burn(1, false, true, true));
    EXPECT_EQ(finish(f), 0);
    EXPECT_TRUE(said("Download Unnecessary."));
    EXPECT_TRUE(said("Device 0: Flashed successfully"));
    EXPECT_EQ(chip->sectorsErased(), 0);
    EXPECT_EQ(chip->sectorsProgrammed(), 0);
}

TEST_F(Front, BroadcastBurnFailsOnASectorThatNeverTakes) {
    config.sectors = 8;
    open();
    fill(3, 30);
    // Nine spoiled writes outlast the four attempts named in the message, so the sector cannot
    // come right by retrying. The failed set is then 1, the bit of device 0.
    chip->faults.burnCorrupt[3] = 9;
    flash f;
    listen(f);
    f.UseImage(&image);
    ASSERT_TRUE(f.flash_broadcast_burn(1, false, true, true));
    EXPECT_EQ(finish(f), 1);
    EXPECT_TRUE(said("Failed to burn sector 3 after 4 attempts.  Abandoned"));
    EXPECT_TRUE(said("Device 0: Failed to program flash"));
    EXPECT_EQ(f.GetFailedDevices(), 1u);
}

TEST_F(Front, BroadcastBurnOfChipsThatWillNotStop) {
    struct Case {
        std::uint32_t mask;
        std::uint32_t failed;
        std::uint32_t detected;
        int messages;  // "Failed to stop / is not connected", once per chip asked
    };
    // Probing all sixteen, a chip that will not stop counts as absent; a chip asked for by the mask fails.
    for (const Case c : {Case{0, 0, 0, 16}, Case{1, 1, 0, 2}}) {
        messages.clear();
        config.sectors = 8;
        open();
        fill(2, 20);
        chip->faults.wontStop = true;
        flash f;
        listen(f);
        f.UseImage(&image);
        ASSERT_TRUE(f.flash_broadcast_burn(c.mask, false, true, true));
        EXPECT_EQ(finish(f), 6) << c.mask;
        EXPECT_TRUE(said("Could not communicate with any chips")) << c.mask;
        EXPECT_FALSE(said("Downloading Flash Stub...")) << c.mask;
        // The expected count does not simply follow the number of chips: probing sixteen channels
        // gives 16 messages, but the single chip asked for by mask 1 gives 2.
        EXPECT_EQ(countSaid("Failed to stop / is not connected"), c.messages) << c.mask;
        EXPECT_EQ(f.GetFailedDevices(), c.failed) << c.mask;
        EXPECT_EQ(f.GetDetectedDevices(), c.detected) << c.mask;
        EXPECT_EQ(chip->sectorsProgrammed(), 0) << c.mask;
    }
}

// Every request takes the base a second of the clock, and the chip is still busy at the first look
// after each command: a chip is only given up on a look taken after its time is over.
class SlowLink : public QxpLink {
public:
    // The chip is reached through a link of its own, but the clock is only referenced, so it must
    // outlive this object.
    SlowLink(VirtualBlueCore& chip, orvik::time::VirtualClock& clock) : link_(&chip), clock_(clock) {}
    int SendQxpMessage(std::size_t n, const std::uint8_t* request, std::size_t capacity, std::uint8_t* reply,
                       std::size_t& length) override {
        // The time passes before the request is handed on, so every reply is already a second old
        // on the suite's clock when the loader sees it. The two queries below cost no time.
        clock_.advance(std::chrono::seconds(1));
        return link_.SendQxpMessage(n, request, capacity, reply, length);
    }
    std::uint8_t TargetAddress(std::uint8_t target) const override { return link_.TargetAddress(target); }
    std::uint32_t FwuGetWriteSize(std::uint8_t target) const override { return link_.FwuGetWriteSize(target); }

private:
    ChipLink link_;
    orvik::time::VirtualClock& clock_;
};

TEST_F(Front, ASlowLinkDoesNotTimeOutAFinishedChip) {
    config.sectors = 4;
    open();
    SlowLink slow(*chip, clock);
    // The old scope must be gone before the new one is built. Assigning alone would construct the
    // new scope first and run the old one's destructor after it.
    scope.reset();
    scope = std::make_unique<TransportScope>(&slow, 2);
    // Four sectors are allowed 4 x 70 = 280 ms for their sums, and a single request takes 1000 ms.
    // The look that finds the chip busy thus begins inside the allowance and returns after it, and
    // the burn succeeds only if the loader looks once more.
    chip->faults.busyPolls = 1;
    fill(1, 10);
    EXPECT_EQ(burn(), 0);
    EXPECT_FALSE(said("Timed out waiting for response."));
    EXPECT_TRUE(flashHoldsImage());
}

// Drives the engine directly, without a worker, so the answer, the code and the text can be read
// from the front as soon as the call returns. InitSingle has to come first, since the result words
// are planted in a chip that is already up.
TEST_F(Front, RamTestOfAnOlderChip) {
    open();
    FlashInternal front;
    FlashEngineBootProg engine(front);
    ASSERT_TRUE(engine.InitSingle());
    chip->word(0xC00A) = 0x1234;  // the stub's result words
    chip->word(0xC00B) = 0x1234;
    EXPECT_FALSE(engine.MemoryTest());
    EXPECT_EQ(front.errorCode, FLASH_ERROR_XAP_ERROR);
    EXPECT_EQ(front.messageText(),
              "** RAM test failed. First bad location = 1234.  Could be faulty RAM, faulty XAP core or bad crystal "
              "speed (use -XTAL)");
    // Clearing this word alone turns the answer round, with 0xC00A still at 0x1234. The passing
    // run must also take the earlier error code back to 0.
    chip->word(0xC00B) = 0;
    EXPECT_TRUE(engine.MemoryTest());
    EXPECT_EQ(front.errorCode, 0);
}

// Identifies twice on one front and counts how often the flash mode was settled. For the older
// chip the first answer is kept, giving 1; for the newer one the fallback is chosen afresh each
// time, giving 2.
TEST_F(Front, FlashModeIsSettledOnlyForOlderChips) {
    struct Case {
        const char* name;
        std::uint16_t ff9a, fe81;
        int determinations;
        const char* text;
    };
    const Case cases[] = {
        {"Bc5", 0x1000, 0, 1, "[DEBUG] Determined flash mode - Boot Prog"},
        {"Csr8670", 0, 0x28, 2, "[DEBUG] Unable to determine flash mode, assuming Boot Prog"},
    };
    for (const Case& c : cases) {
        // The debug lines gather across cases, so without this the counts would include those of
        // the case before.
        debug.clear();
        config.ff9a = c.ff9a;
        config.fe81 = c.fe81;
        open();
        flash f;
        listen(f);
        ASSERT_TRUE(f.flash_identify());
        ASSERT_EQ(finish(f), 0) << c.name;
        ASSERT_TRUE(f.flash_identify());
        ASSERT_EQ(finish(f), 0) << c.name;
        EXPECT_EQ(f.GetCurrentOperation(), FLASH_OP_DONE) << c.name;
        int seen = 0;
        for (const auto& line : debug)
            seen += line == c.text ? 1 : 0;
        EXPECT_EQ(seen, c.determinations) << c.name;
        flash_info_t info;
        ASSERT_TRUE(f.GetFlashInfo(info)) << c.name;
        EXPECT_EQ(info.sectors, config.sectors) << c.name;
        EXPECT_EQ(info.manufacturerId, 0xBF) << c.name;
    }
}

// The front stays the same while open() puts a different chip behind it. If the mode found by the
// first erase were kept, the second message would never appear; if it were settled more than once
// per erase, a count would exceed 1.
TEST_F(Front, AnOperationAfterAChipEraseLooksAtTheChipAnew) {
    // The chip behind the link may have been restarted or swapped once an erase has ended: the next
    // operation settles its flash mode again rather than trusting the one the erase found.
    config.ff9a = 0x1000;  // an older chip first
    open();
    flash f;
    listen(f);
    ASSERT_TRUE(f.flash_erase());
    ASSERT_EQ(finish(f), 0);
    config.ff9a = 0;  // then a newer one on the same link
    config.fe81 = 0x28;
    open();
    ASSERT_TRUE(f.flash_erase());
    ASSERT_EQ(finish(f), 0);
    EXPECT_EQ(std::count(debug.begin(), debug.end(), "[DEBUG] Determined flash mode - Boot Prog"), 1);
    EXPECT_EQ(std::count(debug.begin(), debug.end(), "[DEBUG] Unable to determine flash mode, assuming Boot Prog"), 1);
}

TEST_F(Front, TheTestModeAskedForReachesTheBootProgram) {
    open();
    flash f;
    listen(f);
    // Set before the operation starts; the value is then looked for in the chip's own memory,
    // which shows that it travelled all the way and was not merely stored in the front.
    f.SetTestMode(3);
    ASSERT_TRUE(f.flash_identify());
    ASSERT_EQ(finish(f), 0);
    EXPECT_EQ(chip->word(0xC003), 3);  // the kind-0 program's test-mode word
}

// A burn over stream 7 works like one over the default stream. It also shows that the chip
// answers, so the refusals further down are due to the marker and not to the chip.
TEST_F(Front, NamedStreams) {
    config.sectors = 4;
    open();
    fill(1, 5);
    flash named(7);
    listen(named);
    named.UseImage(&image);
    ASSERT_TRUE(named.flash_burn());
    EXPECT_EQ(finish(named), 0);
    EXPECT_TRUE(flashHoldsImage());
    EXPECT_FALSE(named.SetStream(PTTRANS_STREAM_INVALID));

    flash marker(PTTRANS_STREAM_INVALID);  // naming the default-stream marker is refused
    marker.UseImage(&image);
    // The burn is accepted at first, and the refused stream shows only in the final code, 6. The
    // download function is asked directly as well, since it must refuse the marker without the
    // front's help.
    ASSERT_TRUE(marker.flash_burn());
    EXPECT_EQ(finish(marker), 6);
    EXPECT_FALSE(BootProg_stream_Download(PTTRANS_STREAM_INVALID, boot_prog_flash_bluecore, true));
}

}  // namespace
}  // namespace chiputil::testing
