/*
 * Checks the in-memory flash image, the text reader that fills it and the CRC over its sectors.
 * The file tests write small .xdv and .xpv files to a scratch folder, let Serialise load them into
 * a FlashImage and read words back: data lines land from word 0, program lines from word 0x10000.
 * Two tables cover how paths and single lines are judged. The later tests drive one image through
 * a chain of calls, where a step relies on the state left by those before it, so their order
 * matters.
 */
#include "dect_updater/csr_spi_loader/include/chiputil/flashcrc.h"
#include "dect_updater/csr_spi_loader/include/chiputil/flashimgserial.h"
#include "dect_updater/tests/support/test_images.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace chiputil {
namespace {

using dect::testing::ScratchDir;
using dect::testing::writeFile;

// With 4096 words a sector this gives 0x401000 words. The ProgramBeyondImage line relies on it:
// 0x400000 plus offset 0x10000 is 0x410000, past the end.
constexpr std::uint32_t kUpdateSectors = 1025;

struct PathCase {
    const char* name;
    const char* given;    // relative to the scratch folder
    const char* written;  // base name of the files present; empty: none
    bool opens;
};

class ImagePath : public ::testing::TestWithParam<PathCase> {};

// The two files differ in address and value, so 1 at word 1 and 2 at word 0x10002 show that each
// went to its own part and that they were not swapped.
TEST_P(ImagePath, NamesBothFiles) {
    const PathCase& c = GetParam();
    ScratchDir dir;
    if (*c.written) {
        // The base name may hold a folder, as in v1.2/fw; for a plain name the parent is the
        // scratch folder, which already exists and is no error here.
        std::filesystem::create_directories((dir / c.written).parent_path());
        writeFile(dir / (std::string(c.written) + ".xdv"), std::string("@000001 0001\n"));
        writeFile(dir / (std::string(c.written) + ".xpv"), std::string("@000002 0002\n"));
    }
    FlashImage image(kUpdateSectors);
    auto reader = FlashImageSerial::Serialise(&image, (dir / c.given).string().c_str());
    EXPECT_EQ(reader != nullptr, c.opens);
    if (c.opens) {
        EXPECT_EQ(image.Read(1), 1);
        EXPECT_EQ(image.Read(0x10002), 2);
        EXPECT_FALSE(image.GetError());
    }
}

// An .xpv or .XDV ending is cut in either case, while .bin stays part of the name: fw.bin needs
// fw.bin.xdv and fw.bin.xpv. The .XBV and .xuv paths must fail even though a valid fw pair lies
// beside them.
INSTANTIATE_TEST_SUITE_P(Table, ImagePath,
                         ::testing::Values(PathCase{"ProgramFile", "fw.xpv", "fw", true},
                                           PathCase{"DataFileUpperCase", "fw.XDV", "fw", true},
                                           PathCase{"NoExtension", "fw", "fw", true},
                                           PathCase{"OtherExtensionKept", "fw.bin", "fw.bin", true},
                                           PathCase{"OtherExtensionNotCut", "fw.bin", "fw", false},
                                           PathCase{"BinaryImage", "fw.XBV", "fw", false},
                                           PathCase{"DumpImage", "fw.xuv", "fw", false},
                                           PathCase{"MissingFiles", "fw.xpv", "", false},
                                           PathCase{"DotInFolderOnly", "v1.2/fw", "v1.2/fw", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ImagePathLimits, MissingOneFileOrOverlongPathGivesNoReader) {
    ScratchDir dir;
    writeFile(dir / "fw.xpv", std::string("@000000 0001\n"));
    FlashImage image(kUpdateSectors);
    // Only the .xpv half of the pair exists, and one half is not enough.
    EXPECT_EQ(FlashImageSerial::Serialise(&image, (dir / "fw").string().c_str()), nullptr);
    EXPECT_EQ(FlashImageSerial::Serialise(&image, nullptr), nullptr);
    EXPECT_EQ(FlashImageSerial::Serialise(&image, ""), nullptr);
    const std::string longName = (dir / std::string(300, 'a')).string();
    EXPECT_EQ(FlashImageSerial::Serialise(&image, longName.c_str()), nullptr);
}

struct LineCase {
    const char* name;
    std::string text;
    // Added to the address in the line: @0000ff with 0x10000 fills word 0x100FF.
    std::uint32_t offset;
    bool sound;
    std::vector<std::pair<std::uint32_t, std::uint16_t>> words;
};

class ImageLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(ImageLines, WritesOrFlagsError) {
    const LineCase& c = GetParam();
    FlashImage image(kUpdateSectors);
    EXPECT_EQ(ParseImageText(c.text, c.offset, image), c.sound);
    // Asked before the words are read, because Read can itself raise the error, for instance on an
    // unused sector.
    EXPECT_EQ(image.GetError(), !c.sound);
    for (const auto& [word, value] : c.words)
        EXPECT_EQ(image.Read(word), value) << std::hex << word;
}

// The overlong address 0x1000000010 would become the valid word 0x10 if cut to 32 bits, so it must
// be flagged instead. Address 0x10000 at offset 0 would spill from the data part into the first
// program word. A bad line sets the error but does not stop the parse: word 2 is still written
// after @x.
INSTANTIATE_TEST_SUITE_P(
    Table, ImageLines,
    ::testing::Values(LineCase{"DataLine", "@0000ff 1234\n", 0, true, {{0xFF, 0x1234}}},
                      LineCase{"ProgramLine", "@0000ff 1234\n", 0x10000, true, {{0x100FF, 0x1234}}},
                      LineCase{
                          "CrLfAndTabAndNoFinalNewline", "@10 ab\r\n@11\tcd", 0, true, {{0x10, 0xAB}, {0x11, 0xCD}}},
                      LineCase{"ValueTruncatedToWord", "@0 12345678\n", 0, true, {{0, 0x5678}}},
                      LineCase{"OtherLinesIgnored", "// header\n\n 1 2\n@1 2\n", 0, true, {{1, 2}}},
                      LineCase{"NoHexAddress", "@zz 12\n", 0, false, {}},
                      LineCase{"NoValue", "@000010\n", 0, false, {}},
                      LineCase{"OverlongAddress", "@1000000010 1\n", 0, false, {}},
                      LineCase{"DataBeyondItsPart", "@010000 1\n", 0, false, {}},
                      LineCase{"ProgramBeyondImage", "@400000 1\n", 0x10000, false, {}},
                      LineCase{"BadLineKeepsGoodOnes", "@1 7\n@x\n@2 8\n", 0, false, {{1, 7}, {2, 8}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FlashImageFiles, LongFileCarriesLinesAcrossPiecesAndFixesSectorZero) {
    ScratchDir dir;
    std::string program;
    // Each line is 14 bytes, 70000 in all. As 14 divides no power of two, a reader taking blocks
    // of such a size cuts lines in two. Multiplying by 7 gives each word its own value, so a lost
    // or shifted line shows.
    for (std::uint32_t word = 0; word < 5000; ++word) {
        char line[32];
        std::snprintf(line, sizeof line, "@%06x %04x\r\n", word, (word * 7) & 0xFFFF);
        program += line;
    }
    writeFile(dir / "fw.xpv", program);
    writeFile(dir / "fw.xdv", std::string("@000000 0000\n@000100 0042\n"));
    FlashImage image(kUpdateSectors);
    ASSERT_NE(FlashImageSerial::Serialise(&image, (dir / "fw").string().c_str()), nullptr);
    EXPECT_FALSE(image.GetError());
    EXPECT_EQ(image.Read(0), 0xFFFF);  // zero first word before a blank 255 words
    EXPECT_EQ(image.Read(0x100), 0x42);
    for (std::uint32_t word = 0; word < 5000; ++word)
        ASSERT_EQ(image.Read(0x10000 + word), (word * 7) & 0xFFFF);
    // The 5000 program words fill sector 16 and run into sector 17, so the size is 18 sectors; the
    // unused sectors below count too.
    EXPECT_EQ(image.GetTotalSize(), 18u * FlashImage::kSectorWords);

    // Word 5 breaks the blank run after word 0, so the zero must stay. The empty program file is
    // still accepted.
    writeFile(dir / "fw2.xdv", std::string("@000000 0000\n@000005 0001\n"));
    writeFile(dir / "fw2.xpv", std::string(""));
    FlashImage kept(kUpdateSectors);
    ASSERT_NE(FlashImageSerial::Serialise(&kept, (dir / "fw2").string().c_str()), nullptr);
    EXPECT_EQ(kept.Read(0), 0x0000);
}

TEST(FlashImageModel, SizesWrapAndErase) {
    FlashImage image(kUpdateSectors);
    EXPECT_EQ(image.GetTotalSize(), 0u);
    EXPECT_TRUE(image.IsEraseImg());
    image.Write(0, 1);
    image.Write(16 * 4096 + 5, 2);
    EXPECT_EQ(image.GetTotalSize(), 17u * 4096);
    EXPECT_FALSE(image.IsEraseImg());
    EXPECT_FALSE(image.IsWrapped());

    image.Write(0x30000, 3);
    image.Write(0x40000, 1);       // repeats word 0
    image.Write(0x40001, 0xFFFF);  // blank
    EXPECT_TRUE(image.IsWrapped());
    // Word 2 was never written, so 9 at 0x40002 has no match there and the image stops counting as
    // a repeat.
    image.Write(0x40002, 9);
    EXPECT_FALSE(image.IsWrapped());

    // The first word past the end, as valid words stop one below sectors times 4096.
    image.Read(kUpdateSectors * 4096);
    EXPECT_EQ(image.GetErrorCode(), 1);
    // Without this the next check would pass on the old error.
    image.ClearError();
    image.Read(5 * 4096);  // unused sector
    EXPECT_TRUE(image.GetError());
    // Copied while the error is set: the words go along, the error does not.
    FlashImage copy = image;
    EXPECT_FALSE(copy.GetError());
    EXPECT_EQ(copy.Read(0x40002), 9);

    // First and last word of sector 64, so the whole sector is erased and no longer counts as
    // used.
    image.SetAsErased(0x40000, 0x40FFF, true);
    EXPECT_FALSE(image.IsUsed(0x40000));
    image.SetCodeErased(0, 3);
    EXPECT_EQ(image.Read(0x10000), 0xFFFF);
    EXPECT_TRUE(image.IsUsed(0x10000));
}

TEST(FlashCrc, SectorCrcs) {
    std::vector<std::uint16_t> sector(4096, 0xFFFF);
    EXPECT_EQ(FlashCrc32(sector.data(), sector.size()), FlashImage::kErasedSectorCrc);
    // Words feed high byte first: "12345678" as four words gives the usual CRC-32 of that text
    // without its final inversion.
    const std::uint16_t check[] = {0x3132, 0x3334, 0x3536, 0x3738};
    EXPECT_EQ(FlashCrc32(check, 4), ~0x9AE0DAAFu);
    // With no words the result is the CRC's starting value.
    EXPECT_EQ(FlashCrc32(nullptr, 0), 0xFFFFFFFFu);
    FlashImage image(2);
    EXPECT_EQ(image.SectorCrc(1), FlashImage::kErasedSectorCrc);
}

}  // namespace
}  // namespace chiputil
