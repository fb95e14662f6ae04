#include "dect_updater/csr_spi_loader/include/chiputil/flashdll.h"
#include "dect_updater/csr_spi_loader/include/chiputil/flashimg.h"
#include "dect_updater/csr_spi_loader/include/chiputil/sluttable.h"
#include "dect_updater/csr_spi_loader/tests/support/chip_link.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace chiputil {
namespace {

// Program-memory byte address b is image word b / 2 (the image reader's view of flash).
void put(FlashImage& image, std::uint32_t byteAddress, std::vector<std::uint16_t> words) {
    for (std::size_t i = 0; i < words.size(); ++i)
        image.Write(byteAddress / 2 + static_cast<std::uint32_t>(i), words[i]);
}

void putText(FlashImage& image, std::uint32_t wordAddress, const std::string& text) {
    for (std::size_t i = 0; i <= text.size(); ++i) {
        image.Write(wordAddress + static_cast<std::uint32_t>(i),
                    i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
    }
}

// A BlueCore table at byte address pointer: header, then (key, value) pairs ended by key 0.
void putTable(FlashImage& image, std::uint32_t pointer, std::uint16_t tableWord, std::vector<std::uint16_t> pairs) {
    put(image, pointer, {SlutTable::kFingerprint, tableWord, 0});
    pairs.push_back(0);
    pairs.push_back(0);
    const std::uint32_t relocated = tableWord + (pointer >= 0x8000 ? 0x4000u : 0u);
    put(image, relocated * 2u, pairs);
}

struct Fixture : ::testing::Test {
    FlashImage image{64};
    CXapHelper csr8670{0, 0x0028};  // BC7 or later, can have a loader
    void SetUp() override { ASSERT_TRUE(csr8670.IsReadyForUse()); }
    FlashIDSolver solver(const CXapHelper* chip) {
        FlashIDSolver s(&image, chip);
        s.sleep = [](int) {};
        return s;
    }
};

TEST_F(Fixture, SolvesLoaderAndStackFromImage) {
    // Loader table at 0x100 (no key 9); stack table at 0x8100, relocated by 0x4000.
    putTable(image, 0x100, 0x0200, {7, 0x0300, 8, 0x0310});
    putText(image, 0x0300, "loader 1.0");
    put(image, 0x0310 * 2, {0x1111});
    putTable(image, 0x8100, 0x0400, {9, 0x1234, 13, 0x0500, 7, 0x0700, 8, 0x0600});
    putText(image, 0x4500, "stack 8.2");
    put(image, 0x4600 * 2, {0x2222});
    FirmwareId id;
    EXPECT_EQ(solver(&csr8670).Solve(id, 200), FlashIDSolver::kFound);
    EXPECT_EQ(id.loaderText, "loader 1.0");
    EXPECT_EQ(id.loaderId, 0x1111u);
    EXPECT_EQ(id.stackText, "stack 8.2");  // key 13 wins over key 7
    EXPECT_EQ(id.stackId, 0x2222u);
}

TEST_F(Fixture, StackTableWithoutBcCmdEntryIsPassedOver) {
    // Chip unknown: all three stack places are tried; the one at 0x100 lacks key 9 and is no stack.
    putTable(image, 0x100, 0x0200, {7, 0x0300, 8, 0x0310});
    SlutTable table(&image, nullptr);
    table.sleep = [](int) {};
    EXPECT_FALSE(table.read_slut(SlutTable::kStack));
    EXPECT_FALSE(table.is_read());
    putTable(image, 0x8100, 0x0400, {9, 0x0050, 7, 0x0300, 8, 0x0310});
    EXPECT_TRUE(table.read_slut(SlutTable::kStack));
    EXPECT_EQ(table.getValue(9), 0x0050);
    EXPECT_EQ(table.getValue(8), 0x4310);
    EXPECT_EQ(table.getValue(42), 0);
    // The same table read again as a loader table is refused: it holds the control block.
    putTable(image, 0x100, 0x0200, {9, 0x0050});
    EXPECT_FALSE(table.read_slut(SlutTable::kLoader));
}

TEST_F(Fixture, NothingFoundReadsUnrecognised) {
    FirmwareId id;
    EXPECT_EQ(solver(&csr8670).Solve(id, 200), FlashIDSolver::kNotFound);
    EXPECT_EQ(id.loaderText, "Unrecognised");
    EXPECT_EQ(id.stackText, "Unrecognised");
    CXapHelper unknown(0, 0x0077);
    EXPECT_EQ(solver(&unknown).Solve(id, 200), FlashIDSolver::kNotFound);
    SlutTable table(&image, &unknown);
    EXPECT_FALSE(table.read_slut(GenericPointer{GenericPointer::kProgram, 0x100}));
}

TEST_F(Fixture, LongTextIsCutAndTableEndsAfter255Words) {
    std::vector<std::uint16_t> pairs;
    for (std::uint16_t key = 20; key < 170; ++key)
        pairs.insert(pairs.end(), {key, key});
    pairs.insert(pairs.end(), {7, 0x0300, 8, 0x0310});  // past the 255 words read
    putTable(image, 0x100, 0x0200, pairs);
    SlutTable table(&image, &csr8670);
    ASSERT_TRUE(table.read_slut(SlutTable::kLoader));
    EXPECT_TRUE(table.entry_exists(20));
    EXPECT_FALSE(table.entry_exists(8));

    FlashImage other(64);
    putTable(other, 0x100, 0x0200, {7, 0x0300, 8, 0x0310});
    putText(other, 0x0300, std::string(300, 'x'));
    put(other, 0x0310 * 2, {7});
    FlashIDSolver s(&other, &csr8670);
    s.sleep = [](int) {};
    FirmwareId id;
    ASSERT_EQ(s.Solve(id, 1000), FlashIDSolver::kFound);
    EXPECT_EQ(id.loaderText.size(), 199u);
}

TEST(ChipFirmwareId, ReadsTablesThroughTheFlashWindowAndRestoresIt) {
    testing::BlueCoreConfig config;  // BC5-MM, a chip before BC7
    testing::VirtualBlueCore chip(config);
    testing::ChipLink link(&chip);
    testing::TransportScope scope(&link, 2);
    // The stack table at program byte 0x8200 (flash word 0x4100), relocated by 0x4000.
    FlashImage image(16);
    putTable(image, 0x8200, 0x0400, {9, 0x0050, 7, 0x0500, 8, 0x0600});
    putText(image, 0x4500, "BC stack 3");
    put(image, 0x4600 * 2, {0x0BC5});
    for (std::uint32_t w = 0; w < 16 * 4096; ++w)
        chip.flash[w] = image.SectorWords(w / 4096)[w % 4096];
    chip.word(0x0073) = 0x0042;
    flash f;
    FirmwareId id;
    ASSERT_TRUE(f.GetFirmwareId(id, 64));
    EXPECT_EQ(id.stackText, "BC stack 3");
    EXPECT_EQ(id.stackId, 0x0BC5u);
    EXPECT_EQ(chip.word(0x0073), 0x0042);
    EXPECT_FALSE(chip.stopped());  // it ran before, so it runs again
    chip.faults.noAnswer = true;
    EXPECT_FALSE(f.GetFirmwareId(id, 64));
}

}  // namespace
}  // namespace chiputil
