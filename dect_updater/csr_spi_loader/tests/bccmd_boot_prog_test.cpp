/*
 * Tests the BCCMD requests and the boot programs against a simulated BlueCore chip reached through
 * a ChipLink. The fixture's open() builds a new chip from config, so config is set before it,
 * while memory words and faults are set on the chip after it. Results are checked from both ends:
 * what the calls return, and what the chip's memory, its stores and the link's recorded requests
 * then hold.
 */
#include "dect_updater/csr_spi_loader/include/chiputil/bccmdprot.h"
#include "dect_updater/csr_spi_loader/include/chiputil/boot_prog.h"
#include "dect_updater/csr_spi_loader/tests/support/chip_link.h"
#include "dect_updater/tests/support/test_images.h"

#include <gtest/gtest.h>

#include <string>

namespace chiputil::testing {
namespace {

struct BcCmd : ::testing::Test {
    // Declaration order matters: members are destroyed in reverse, so the scope goes before the
    // link it was given, and the link before its chip.
    BlueCoreConfig config;
    std::unique_ptr<VirtualBlueCore> chip;
    std::unique_ptr<ChipLink> link;
    std::unique_ptr<TransportScope> scope;

    void SetUp() override { BcCmdSetPauseMs(0); }
    void open(std::uint8_t target) {
        scope.reset();  // the old scope would close the new link
        chip = std::make_unique<VirtualBlueCore>(config);
        link = std::make_unique<ChipLink>(chip.get());
        scope = std::make_unique<TransportScope>(link.get(), target);
    }
    int readsAt(std::uint16_t address) const {
        int n = 0;
        // Byte 5 is the command and bytes 6 and 7 are the address, low byte first: 0x80, 0x01 is
        // 0x0180.
        for (const auto& r : link->requests)
            n += (r[5] == 20 && (r[6] | r[7] << 8) == address) ? 1 : 0;
        return n;
    }
};

TEST_F(BcCmd, InitFindsTheControlBlock) {
    open(2);
    EXPECT_TRUE(BcCmdInit(2));
    EXPECT_EQ(pttrans_chip_ver(), 0x50E1);
    // Both entries in the second block of five.
    config.slutLocation = 0x0080;
    open(11);
    // Key and value pairs. Keys 9 and 11 are the sixth and seventh, so a search that stopped after
    // five pairs would miss them; the zero pair ends the table.
    const std::uint16_t table[] = {1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 9, 0x0300, 11, 0x0310, 0, 0};
    for (std::uint16_t i = 0; i < 16; ++i)
        chip->word(static_cast<std::uint16_t>(0x0200 + i)) = table[i];
    EXPECT_TRUE(BcCmdInit(11));
    chip->psStore[{1, 0x0191}] = {7};
    EXPECT_EQ(BcCmdGetPSKeySize(0x0191), 1);
}

TEST_F(BcCmd, InitRetriesOnlyAtTheLowLocation) {
    open(2);
    chip->faults.noAnswer = true;
    EXPECT_FALSE(BcCmdInit(2));
    EXPECT_EQ(readsAt(0x0100), 1);
    config.slutLocation = 0x0080;
    open(12);
    chip->faults.noAnswer = true;
    EXPECT_FALSE(BcCmdInit(12));
    // A silent chip costs one read at 0x0100 but 200 at 0x0080, so only the low location is given
    // time for a table to appear.
    EXPECT_EQ(readsAt(0x0080), 200);
    // A fingerprint that never shows: true, but requests fail on the unknown block.
    open(12);
    chip->word(0x0080) = 0x1234;
    EXPECT_TRUE(BcCmdInit(12));
    std::uint16_t message[9] = {};
    EXPECT_FALSE(BcCmdRequest(0, 9, 0x3006, message));
}

TEST_F(BcCmd, ReadsAndWritesPersistentStore) {
    open(2);
    ASSERT_TRUE(BcCmdInit(2));
    chip->psStore[{1, 0x02A8}] = {0x11, 0x22, 0x33, 0x44};
    std::uint16_t count = 3;
    std::uint16_t out[3] = {};
    // Clears the traffic of BcCmdInit, so that the search below sees only this read's requests.
    link->requests.clear();
    ASSERT_TRUE(BcCmdReadPSKey(0x02A8, 1, count, out));
    EXPECT_EQ(count, 3);
    EXPECT_EQ(out[2], 0x33);
    bool sawLength11 = false;
    // Looks for the length written to word 1 of the control block at 0x0300: three data words plus
    // the eight ahead of them make 11.
    for (const auto& r : link->requests)
        sawLength11 |= r[5] == 19 && (r[6] | r[7] << 8) == 0x0300 + 1 && r[10] == 11;
    EXPECT_TRUE(sawLength11);
    // A key shorter than asked: only its words count.
    chip->psStore[{1, 0x0001}] = {5};
    // count goes in as the number of words wanted and comes back as the number read, so it is set
    // again before the next call.
    count = 3;
    ASSERT_TRUE(BcCmdReadPSKey(0x0001, 1, count, out));
    EXPECT_EQ(count, 1);

    const std::uint16_t flag[] = {0x8001};
    EXPECT_TRUE(BcCmdWritePSKey(0x0200, 0, 1, flag));
    // The extra parentheses keep the commas in the braces from splitting the macro's arguments.
    EXPECT_EQ(chip->psStore[(std::pair<int, std::uint16_t>{0, 0x0200})], std::vector<std::uint16_t>{0x8001});
    count = 0;
    EXPECT_FALSE(BcCmdReadPSKey(0x0200, 0, count, out));
    EXPECT_FALSE(BcCmdWritePSKey(0x0200, 0, 0, flag));
}

TEST_F(BcCmd, FailuresAndLeftoverState) {
    open(2);
    ASSERT_TRUE(BcCmdInit(2));
    std::uint16_t count = 1;
    std::uint16_t out[1] = {};
    EXPECT_FALSE(BcCmdReadPSKey(0x0999, 1, count, out));  // missing key: error status
    chip->psStore[{1, 0x0191}] = {7};
    chip->faults.bcCmdErrorStatus = true;
    EXPECT_EQ(BcCmdGetPSKeySize(0x0191), 0);
    chip->faults.bcCmdErrorStatus = false;
    // An earlier request left the block in state 6: the next one first finishes it.
    chip->word(0x0300) = 6;
    EXPECT_EQ(BcCmdGetPSKeySize(0x0191), 1);
    // A command that never leaves state 5 fails within its bound.
    chip->faults.bcCmdStuck = true;
    EXPECT_EQ(BcCmdGetPSKeySize(0x0191), 0);
}

TEST(BootProg, ChoiceAndCrystals) {
    struct Case {
        int generation, chipType, flashTarget;
        const boot_prog_base* program;
    };
    const Case cases[] = {
        {0, 10, 0, &boot_prog_flash_bluecore},  {1, 20, 0, &boot_prog_flash_unifi},
        {2, 30, 1, &boot_prog_flash_rob},       {2, 27, 1, &boot_prog_flash_v20p_spif},
        {2, 27, 2, &boot_prog_flash_v20p_sqif}, {2, 27, 0, &boot_prog_flash_v20plus},
    };
    // Compares addresses, so the chooser must hand back the shared program object itself.
    for (const Case& c : cases)
        EXPECT_EQ(&BootProg_Choose(c.generation, c.chipType, c.flashTarget), c.program);
    for (int mhz : {0, 10, 16, 26, 32})
        EXPECT_TRUE(BootProg_ValidXtal(mhz));
    EXPECT_FALSE(BootProg_ValidXtal(13));
}

TEST(BootProg, LoadsAndStartsKindZeroAt26MHz) {
    dect::testing::ScratchDir dir;
    writeBootPrograms(dir / "bluecore");
    VirtualBlueCore chip({});
    ChipLink link(&chip);
    TransportScope scope(&link, 2);
    ASSERT_EQ(pttrans_xap_stop(), 0);
    ASSERT_TRUE(BootProg_Download(boot_prog_flash_bluecore, true));
    EXPECT_EQ(chip.word(0xC670), 0x1000);  // first code word
    EXPECT_EQ(chip.word(0xC400), 0x1ED6);  // first data word follows the code in the file
    ASSERT_TRUE(BootProg_Start(boot_prog_flash_bluecore, 26));
    // Starting writes into the loaded code: 0xC670 held 0x1000 after the download and holds 0x6F10
    // now, so the download has to be checked first.
    EXPECT_EQ(chip.word(0xC670), 0x6F10);
    EXPECT_EQ(chip.word(0xC672), 0x0E10);
    EXPECT_EQ(chip.word(0xFFE9), 0x0054);
    EXPECT_EQ(chip.word(0xFFEA), 0x2670);
    EXPECT_TRUE(chip.stopped());  // the stub is ready and waits for a command
    EXPECT_FALSE(BootProg_Start(boot_prog_flash_bluecore, 13));
}

TEST(BootProg, DownloadWindowsAndBadFiles) {
    dect::testing::ScratchDir dir;
    writeBootPrograms(dir / "bluecore");
    BlueCoreConfig config;
    // With these two values the simulated chip passes for a BC7, which the breakpoint check and
    // the refused start below depend on.
    config.ff9a = 0;
    config.fe81 = 0x0028;
    VirtualBlueCore chip(config);
    ChipLink link(&chip);
    TransportScope scope(&link, 2);
    struct Case {
        const boot_prog_base* program;
        // Zero skips the window check, as for boot_prog_flash_rob.
        std::uint16_t windowRegister;
        std::uint16_t window;
        std::uint16_t codeAt;
    };
    const Case cases[] = {
        {&boot_prog_flash_unifi, 0xFE9E, 0x0200, 0x2000},
        {&boot_prog_flash_v20plus, 0xF8FA, 0x3800, 0x2000},
        {&boot_prog_flash_rob, 0, 0, 0x2001},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(BootProg_Download(*c.program, true)) << c.program->name;
        if (c.windowRegister != 0) {
            EXPECT_EQ(chip.word(c.windowRegister), c.window) << c.program->name;
        }
        EXPECT_EQ(chip.word(c.codeAt), 0x1000) << c.program->name;
    }
    EXPECT_EQ(chip.word(0xFFED), 3);  // BC7: breakpoints cleared
    // A pre-BC7 stub on a BC7 chip does not start.
    EXPECT_FALSE(BootProg_Start(boot_prog_flash_bluecore, 26));
    // Missing and wrong-length files.
    std::filesystem::remove(dir / "bluecore" / "boot_prog_flash_rob.bin");
    EXPECT_FALSE(BootProg_Download(boot_prog_flash_rob, true));
    dect::testing::writeFile(dir / "bluecore" / "boot_prog_flash_unifi.bin", std::string("\x01\x02", 2));
    EXPECT_FALSE(BootProg_Download(boot_prog_flash_unifi, true));
}

}  // namespace
}  // namespace chiputil::testing
