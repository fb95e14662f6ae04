// CSR DFU files: the suffix and its CRC, the CSR version-2 header, comment and description, and the
// file information the library's queries read.

#include "dfu_library/CFieX/DFUFile.h"
#include "dfu_library/tests/dfu_file_builders.h"
#include "dfu_library/tests/failing_allocations.h"
#include "platform/tests/support/full_disk.h"
#include "platform/tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

using namespace dfu_test;

class DfuFileTest : public ::testing::Test {
protected:
    std::wstring write(const Bytes& bytes, const char* name = "fw.dfu") {
        const auto path = dir_.path() / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path.wstring();
    }
    std::uint32_t readCode(const Bytes& bytes) {
        DFUFile file;
        return file.ReadFile(write(bytes).c_str()).GetCode();
    }
    // The file of `image` (its areas as given, its footer fixed) is read, but leaves no place to write a
    // description: the write is refused and the image keeps its length.
    void expectNoPlaceForADescription(Bytes image, const char* name) {
        fixFooter(image);
        DFUFile2 file;
        ASSERT_TRUE(file.ReadFile(write(withSuffix(image, 1, 2, 3), name).c_str()));
        EXPECT_FALSE(file.SetComment(L"x"));
        EXPECT_EQ(file->GetLength(), image.size());
    }
    orvik::testing::TempDir dir_;
};

TEST(CRC, MatchesTheStandardWithoutFinalInversion) {
    CRC crc(0xFFFFFFFF);
    EXPECT_EQ(crc("abc", 3), 0xCADBBE3Du);
    EXPECT_EQ(crc(nullptr, 0), 0xCADBBE3Du);
}

TEST_F(DfuFileTest, ReadFileResultsFollowTheSuffixChecks) {
    struct Case {
        const char* what;
        Bytes bytes;
        std::uint32_t code;
    };
    auto mutated = [](Bytes image, auto change, bool fixCrc = true) {
        Bytes file = withSuffix(image, 0x1234, 0x5678, 0x0001);
        change(file);
        if (fixCrc)
            setSuffixCrc(file);
        return file;
    };
    const Bytes image = {1, 2, 3, 4, 5};
    const Case cases[] = {
        {"16 bytes", Bytes(withSuffix({}, 1, 2, 3)), 11},
        {"bLength 15", mutated(image, [](Bytes& f) { f[f.size() - 5] = 15; }), 12},
        {"bLength past the file", mutated(image, [](Bytes& f) { f[f.size() - 5] = 22; }), 12},
        {"bcdDFU 0x0101", mutated(image, [](Bytes& f) { f[f.size() - 10] = 0x01; }), 12},
        {"signature DFU", mutated(image, [](Bytes& f) { f[f.size() - 8] = 'D', f[f.size() - 6] = 'U'; }), 12},
        {"wrong bit in the image",
         mutated(
             image, [](Bytes& f) { f[2] ^= 0x10; }, false),
         14},
        {"wrong dwCRC",
         mutated(
             image, [](Bytes& f) { f[f.size() - 1] ^= 1; }, false),
         14},
        {"bLength 20", mutated(image, [](Bytes& f) { f[f.size() - 5] = 20; }), 0},
        {"bLength the whole file", mutated({1, 2, 3, 4}, [](Bytes& f) { f[f.size() - 5] = 20; }), 0},
        {"one-byte image", withSuffix({0x42}, 1, 2, 3), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(readCode(c.bytes), c.code) << c.what;

    DFUFile missing;
    const auto result = missing.ReadFile((dir_.path() / "absent").wstring().c_str());
    EXPECT_EQ(result.GetCode(), 10u);
    EXPECT_EQ(result.GetDetail().str(), (dir_.path() / "absent").wstring());
    // A result given a new code keeps nothing of the old failure.
    auto reused = result;
    reused = 12;
    EXPECT_EQ(reused.GetCode(), 12u);
    EXPECT_TRUE(reused.GetDetail().IsEmpty());

    // A new file is the empty image under the standard suffix: no ids, 16 bytes, "UFD", DFU 1.0.
    const DFUFile fresh;
    DFUFile::Suffix suffix;
    fresh.GetSuffix(suffix);
    EXPECT_EQ(suffix.idVendor, 0xFFFF);
    EXPECT_EQ(suffix.idProduct, 0xFFFF);
    EXPECT_EQ(suffix.bcdDevice, 0xFFFF);
    EXPECT_EQ(suffix.bcdDFU, 0x0100);
    EXPECT_EQ(suffix.bLength, 16);
    EXPECT_EQ(std::memcmp(suffix.ucDfuSignature, "UFD", 3), 0);
    EXPECT_EQ(fresh->GetLength(), 0u);
}

TEST_F(DfuFileTest, ImageIsTheFileWithoutSixteenBytesWhateverBLength) {
    Bytes file = withSuffix({9, 8, 7, 6, 5, 4, 3, 2}, 0x1234, 0x5678, 0x0102);
    file[file.size() - 5] = 20;
    setSuffixCrc(file);
    DFUFile dfu;
    const auto path = write(file);
    ASSERT_TRUE(dfu.ReadFile(path.c_str()));
    EXPECT_EQ(dfu->GetFilePath().str(), path);
    EXPECT_EQ(dfu->GetLength(), 8u);
    EXPECT_EQ(dfu->GetPosition(), 0u);
    EXPECT_EQ(dfu.GetVendor(), 0x1234);
    EXPECT_EQ(dfu.GetProduct(), 0x5678);
    EXPECT_EQ(dfu.GetDevice(), 0x0102);
    std::uint8_t first[8];
    ASSERT_EQ(dfu->Read(first, 8), 8u);
    EXPECT_EQ(first[0], 9);
    EXPECT_EQ(first[7], 2);

    // Written back with a new vendor, the file reads the same but for it: the suffix CRC is made anew.
    dfu.SetVendor(0x4321);
    const auto copy = (dir_.path() / "copy.dfu").wstring();
    ASSERT_TRUE(dfu.WriteFile(copy.c_str()));
    EXPECT_EQ(dfu->GetFilePath().str(), copy);
    DFUFile again;
    EXPECT_TRUE(again.ReadFile(copy.c_str()));
    EXPECT_EQ(again->GetLength(), 8u);
    EXPECT_EQ(again.GetVendor(), 0x4321);

    // A record read again keeps nothing of its last image when the new read fails, whether the file cannot be
    // opened or is too short.
    EXPECT_FALSE(again.ReadFile((dir_.path() / "absent").wstring().c_str()));
    EXPECT_EQ(again->GetLength(), 0u);
    ASSERT_TRUE(again.ReadFile(copy.c_str()));
    const auto shortFile = write(Bytes(16, 0), "short.dfu");
    CFileX opened;
    ASSERT_TRUE(opened.Open(shortFile.c_str(), CFileX::modeRead));
    EXPECT_EQ(again.ReadFrom(opened, CStringX(shortFile)).GetCode(), 11u);
    EXPECT_EQ(again->GetLength(), 0u);
    EXPECT_TRUE(again.Reset());
}

// A file another program cuts short while it is read: at the first seek of `cutAt` (1: to the suffix, 2: back to
// the image) the file on disk is cut to `cutTo` bytes, and the read goes on over what is left.
class CutWhileRead : public CFileX {
public:
    CutWhileRead(std::filesystem::path path, int cutAt, std::uint64_t cutTo)
        : path_(std::move(path)), cutAt_(cutAt), cutTo_(cutTo) {}
    void Seek(std::int64_t offset, std::uint32_t origin) override {
        CFileX::Seek(offset, origin);
        if (++seeks_ == cutAt_)
            std::filesystem::resize_file(path_, cutTo_);
    }

private:
    std::filesystem::path path_;
    int cutAt_;
    std::uint64_t cutTo_;
    int seeks_ = 0;
};

// A read that comes short or fails, wherever it is, is refused as such (13, with the path) and keeps no image;
// a suffix read short is not taken. A folder named as the file is one of them.
TEST_F(DfuFileTest, AFileCutShortOrUnreadableIsRefusedWithNothingKept) {
    // An image of 64 KiB: the reader's buffer never holds the whole file, and the suffix starts on a block of
    // its own, so each read after the cut goes to the file.
    const Bytes file = withSuffix(Bytes(65536, 0x5A), 0x1234, 0x5678, 0x0102);
    const struct {
        const char* what;
        int cutAt;
        std::uint64_t cutTo;
        std::uint16_t vendor;  // the suffix is taken only once read whole
    } cases[] = {
        {"cut inside its suffix", 1, file.size() - 10, 0xFFFF},
        {"cut inside its image", 2, file.size() - 20, 0x1234},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto path = write(file);
        CutWhileRead opened(path, c.cutAt, c.cutTo);
        ASSERT_TRUE(opened.Open(path.c_str(), CFileX::modeRead));
        DFUFile dfu;
        const auto result = dfu.ReadFrom(opened, CStringX(path));
        EXPECT_EQ(result.GetCode(), 13u);
        EXPECT_EQ(result.GetDetail().str(), path);
        EXPECT_EQ(dfu->GetLength(), 0u);
        EXPECT_EQ(dfu.GetVendor(), c.vendor);
    }

    const auto folder = dir_.path() / "a folder";
    std::filesystem::create_directory(folder);
    for (const char* name : {"first file of the folder", "second file of the folder"})
        std::ofstream(folder / name) << "x";
    DFUFile dfu;
    const auto result = dfu.ReadFile(folder.wstring().c_str());
    EXPECT_EQ(result.GetCode(), 13u);
    EXPECT_EQ(result.GetDetail().str(), folder.wstring());
    EXPECT_EQ(dfu->GetLength(), 0u);
}

// The image and its suffix are held whole in 32 bits: a file of up to 4 GiB less one byte has its image's memory
// asked for, a larger one is refused before any is. A heap with no room for it leaves the read refused (13, with
// the path) and nothing kept.
TEST_F(DfuFileTest, AnImagesMemoryIsAskedForOnlyWithinFourGigabytes) {
    const Bytes suffix = withSuffix({}, 0x1234, 0x5678, 0x0102);
    const struct {
        const char* what;
        std::uint64_t fileLength;
        std::size_t askedFor;
    } cases[] = {
        {"the largest file", 0xFFFFFFFFull, 0xFFFFFFFFull - 16},
        {"one byte more", 0x100000000ull, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto path = dir_.path() / "huge.dfu";
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.seekp(std::streamoff(c.fileLength - suffix.size()));  // the rest is a hole, not disk
            out.write(reinterpret_cast<const char*>(suffix.data()), std::streamsize(suffix.size()));
        }
        ASSERT_EQ(std::filesystem::file_size(path), c.fileLength);
        DFUFile dfu;
        LargeAllocationsThrow noRoom(std::size_t(1) << 30);
        const auto result = dfu.ReadFile(path.wstring().c_str());
        EXPECT_EQ(noRoom.largestRefused(), c.askedFor);
        EXPECT_EQ(result.GetCode(), 13u);
        EXPECT_EQ(result.GetDetail().str(), path.wstring());
        EXPECT_EQ(dfu->GetLength(), 0u);
    }
}

// An edit is made whole or not at all: one that would leave the image past 4 GiB less one byte is refused before
// its memory is asked for, one that would end there asks for it, and an edit with no bytes to write is refused.
// Each refused edit leaves the image as it was; one that only takes bytes out is made.
TEST_F(DfuFileTest, AnEditIsMadeWholeOrNotAtAll) {
    const Bytes image = {1, 2, 3, 4, 5, 6, 7, 8};
    DFUFile2 file;
    ASSERT_TRUE(file.ReadFile(write(withSuffix(image, 1, 2, 3)).c_str()));
    const std::uint8_t one = 1;  // never read: each edit fails before its bytes are written
    const struct {
        const char* what;
        const std::uint8_t* data;
        std::uint32_t newLength;  // of the bytes inserted before the image's own
        bool asked;
    } cases[] = {
        {"ending at 4 GiB less one byte", &one, 0xFFFFFFFFu - 8, true},
        {"one byte longer", &one, 0xFFFFFFFFu - 7, false},
        {"no bytes to write", nullptr, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LargeAllocationsThrow noRoom(std::size_t(1) << 30);
        EXPECT_FALSE(file.BodyWrite(c.data, 0, 0, c.newLength));
        EXPECT_EQ(noRoom.largestRefused() >= 0xFFFFFFFFu, c.asked) << noRoom.largestRefused();
        EXPECT_EQ(Bytes(file->data(), file->data() + file->GetLength()), image);
    }
    // Taking bytes out needs none to write.
    ASSERT_TRUE(file.BodyWrite(nullptr, 2, 3, 0));
    EXPECT_EQ(Bytes(file->data(), file->data() + file->GetLength()), Bytes({1, 2, 6, 7, 8}));
}

// A comment whose header finds no memory, once its description is in, is a failed edit.
TEST_F(DfuFileTest, ACommentWithNoMemoryForItsHeaderFails) {
    const Bytes image = csrImage("CSR-dfu2", 2, 104, "", {'a', 0}, Bytes(65536, 0x33));
    DFUFile2 file;
    ASSERT_TRUE(file.ReadFile(write(withSuffix(image, 1, 2, 3)).c_str()));
    // The description, at the image's end, moves only the footer: its edit takes one large buffer, the grown image.
    // The header's then needs the image's tail.
    LargeAllocationsThrow noRoom(32768, 1);
    EXPECT_FALSE(file.SetComment(L"a longer comment"));
    EXPECT_NE(noRoom.largestRefused(), 0u);
}

// A shorter description shortens the image by as much: nothing of the old one stays past its end.
TEST_F(DfuFileTest, AShorterDescriptionShortensTheImage) {
    const Bytes described = csrImage("CSR-dfu2", 2, 968, "", {'a', 0, 'b', 0, 'c', 0, 'd', 0});
    DFUFile2 file;
    ASSERT_TRUE(file.ReadFile(write(withSuffix(described, 1, 2, 3)).c_str()));
    ASSERT_TRUE(file.SetComment(L"x"));
    EXPECT_EQ(file->GetLength(), described.size() - 6);
    DFUFile2::Header header;
    ASSERT_TRUE(file.GetHeader(header));
    EXPECT_EQ(header.totalLength(), file->GetLength());
    EXPECT_TRUE(file.IsVersion2());
    EXPECT_EQ(file.GetComment().str(), L"x");
}

// Reset leaves an empty image whose next write lands at its start, wherever the last one was read to.
TEST_F(DfuFileTest, ResetLeavesAnEmptyImageWrittenFromItsStart) {
    DFUFile dfu;
    ASSERT_TRUE(dfu.ReadFile(write(withSuffix(Bytes(40, 0x5A), 1, 2, 3)).c_str()));
    dfu->Seek(30, CFileX::begin);
    dfu.Reset();
    EXPECT_EQ(dfu->GetPosition(), 0u);
    const std::uint8_t bytes[] = {7, 8};
    dfu->Write(bytes, 2);
    ASSERT_EQ(dfu->GetLength(), 2u);
    EXPECT_EQ(Bytes(dfu->data(), dfu->data() + 2), Bytes({7, 8}));
}

// Editing the footer or the comment leaves the image's read position where it was.
TEST_F(DfuFileTest, EditsKeepTheImagesPosition) {
    for (const std::uint64_t position : {1u, 5u}) {
        SCOPED_TRACE(position);
        DFUFile2 file;
        ASSERT_TRUE(file.ReadFile(write(withSuffix(csrImage("CSR-dfu1", 1, 104, "old", {}), 1, 2, 3)).c_str()));
        file->Seek(std::int64_t(position), CFileX::begin);
        ASSERT_TRUE(file.SetComment(L"New"));
        EXPECT_EQ(file->GetPosition(), position);
        ASSERT_TRUE(file.SetFooter(DFUFile2::Footer{0xA1B2C3D4}));
        EXPECT_EQ(file->GetPosition(), position);
    }
}

// A write that cannot be made whole is a failed write (9, with the path): a folder that is not there, no memory
// for the file's bytes (the file there is left as it was), or a disk that fills up, never reports a file written
// short as written.
TEST_F(DfuFileTest, AWriteThatCannotBeMadeWholeFails) {
    DFUFile dfu;
    ASSERT_TRUE(dfu.ReadFile(write(withSuffix(Bytes(200, 0x5A), 0x1234, 0x5678, 0x0102)).c_str()));
    const auto nowhere = (dir_.path() / "absent" / "copy.dfu").wstring();
    const auto result = dfu.WriteFile(nowhere.c_str());
    EXPECT_EQ(result.GetCode(), 9u);
    EXPECT_EQ(result.GetDetail().str(), nowhere);

    const auto kept = write(Bytes{1, 2, 3}, "kept.dfu");
    DFUEngine::Result noMemory;
    {
        LargeAllocationsThrow noRoom(216);
        noMemory = dfu.WriteFile(kept.c_str());
    }
    EXPECT_EQ(noMemory.GetCode(), 9u);
    EXPECT_EQ(noMemory.GetDetail().str(), kept);
    EXPECT_EQ(std::filesystem::file_size(kept), 3u);

    const auto copy = dir_.path() / "copy.dfu";
    DFUEngine::Result full;
    {
        orvik::testing::FullDisk disk;
        full = dfu.WriteFile(copy.wstring().c_str());
    }
    EXPECT_EQ(full.GetCode(), 9u);
    EXPECT_LT(std::filesystem::file_size(copy), 216u);
}

// A CRC range is cut to the image, and an empty or reversed one is the CRC of nothing.
TEST_F(DfuFileTest, CrcRangesStayInsideTheImage) {
    DFUFile file;
    ASSERT_TRUE(file.ReadFile(write(withSuffix({1, 2, 3, 4, 5, 6, 7, 8}, 1, 2, 3)).c_str()));
    CRC whole(0xFFFFFFFF);
    const std::uint8_t image[] = {1, 2, 3, 4, 5, 6, 7, 8}, tail[] = {6, 7, 8};
    EXPECT_EQ(file.CalculateCRC(0, 100), whole(image, 8));
    CRC part(0xFFFFFFFF);
    EXPECT_EQ(file.CalculateCRC(5, 8), part(tail, 3));
    EXPECT_EQ(file.CalculateCRC(3, 3), 0xFFFFFFFFu);
    EXPECT_EQ(file.CalculateCRC(6, 2), 0xFFFFFFFFu);
}

// A CSR header is read from an image of 16 bytes or more; what the image does not hold reads as zeros, whatever
// the record held before.
TEST_F(DfuFileTest, HeaderNeedsSixteenBytesAndReadsZerosPastTheImage) {
    DFUFile2 shortImage, sixteen;
    ASSERT_TRUE(shortImage.ReadFile(write(withSuffix(Bytes(15, 0x11), 1, 2, 3), "s.dfu").c_str()));
    ASSERT_TRUE(sixteen.ReadFile(write(withSuffix(Bytes(16, 0x11), 1, 2, 3), "t.dfu").c_str()));
    DFUFile2::Header header;
    header.bytes.fill(0xAA);
    EXPECT_FALSE(shortImage.GetHeader(header));
    EXPECT_FALSE(shortImage.SetHeader(header));
    header.bytes.fill(0xAA);
    ASSERT_TRUE(sixteen.GetHeader(header));
    EXPECT_EQ(header.bytes[15], 0x11);
    EXPECT_EQ(header.bytes[16], 0);
    EXPECT_EQ(header.bytes.back(), 0);
}

// A header longer than the record is written only over an image header at least as long: the bytes past the
// record are not the caller's to give.
TEST_F(DfuFileTest, AHeaderPastTheRecordNeedsAsLongAHeaderInTheImage) {
    const Bytes image = csrImage("CSR-dfu1", 1, 104, "old", {}, Bytes(1000, 0x33));
    DFUFile2 file;
    ASSERT_TRUE(file.ReadFile(write(withSuffix(image, 1, 2, 3)).c_str()));
    DFUFile2::Header header;
    ASSERT_TRUE(file.GetHeader(header));
    header.setHeaderLength(1000);
    EXPECT_FALSE(file.SetHeader(header));
    EXPECT_EQ(Bytes(file->data(), file->data() + file->GetLength()), image);
}

TEST_F(DfuFileTest, CsrVersion2HeaderAndComment) {
    // "CSR-dfu1", version 1, header length 104, no description, right footer: version 2, comment trimmed.
    const Bytes image = csrImage("CSR-dfu1", 1, 104, "A headset image   ", {});
    const auto info = DFUFileInfoCache(write(withSuffix(image, 0x0A12, 0x0001, 0x0100)).c_str());
    EXPECT_TRUE(info.IsVersion2());
    EXPECT_EQ(info.GetComment().str(), L"A headset image");
    EXPECT_EQ(info.GetVendor(), 0x0A12);

    Bytes badFooter = image;
    badFooter.back() ^= 1;
    const auto broken = DFUFileInfoCache(write(withSuffix(badFooter, 1, 2, 3), "b.dfu").c_str());
    EXPECT_TRUE(broken.IsValid());
    EXPECT_FALSE(broken.IsVersion2());
    EXPECT_TRUE(broken.GetComment().IsEmpty());
    DFUFile2 brokenFile;
    ASSERT_TRUE(brokenFile.ReadFile((dir_.path() / "b.dfu").wstring().c_str()));
    EXPECT_TRUE(brokenFile.GetComment().IsEmpty());

    const auto other =
        DFUFileInfoCache(write(withSuffix(csrImage("CSR-dfu3", 1, 104, "x", {}), 1, 2, 3), "c.dfu").c_str());
    EXPECT_FALSE(other.IsVersion2());
    // The shortest header, 16 bytes, is one; a header of 80 bytes has its comment but no description length.
    EXPECT_TRUE(DFUFileInfoCache(write(withSuffix(csrImage("CSR-dfu1", 1, 16, "", {}), 1, 2, 3), "h16.dfu").c_str())
                    .IsVersion2());
    EXPECT_EQ(
        DFUFileInfoCache(write(withSuffix(csrImage("CSR-dfu1", 1, 80, "Short header", {}), 1, 2, 3), "h80.dfu").c_str())
            .GetComment()
            .str(),
        L"Short header");

    const auto absent = DFUFileInfoCache((dir_.path() / "none").wstring().c_str());
    EXPECT_FALSE(absent.IsValid());
    const auto utf8 = DFUFileInfoCache((dir_.path() / "fw.dfu").string().c_str());
    EXPECT_TRUE(utf8.IsValid());
}

TEST_F(DfuFileTest, DescriptionIsReadAsUtf16) {
    // "Füße 🎧" followed by a zero unit and garbage.
    const std::u16string text = u"F\u00fc\u00dfe \U0001F3A7";
    Bytes description;
    for (char16_t u : text)
        description.push_back(std::uint8_t(u)), description.push_back(std::uint8_t(u >> 8));
    description.insert(description.end(), {0, 0, 'x', 0});
    const Bytes image = csrImage("CSR-dfu2", 2, 104, "ignored", description);
    const auto info = DFUFileInfoCache(write(withSuffix(image, 1, 2, 3)).c_str());
    ASSERT_TRUE(info.IsVersion2());
    EXPECT_EQ(info.GetComment().str(), L"F\u00fc\u00dfe \U0001F3A7");
}

// Surrogates pair only a high one followed, inside the area, by a low one; any other unit stands alone, and an
// odd last byte is no unit.
TEST_F(DfuFileTest, DescriptionUnitsPairOnlyAsUtf16Pairs) {
    const auto units = [](std::initializer_list<std::uint16_t> list) {
        Bytes bytes;
        for (std::uint16_t u : list)
            bytes.push_back(std::uint8_t(u)), bytes.push_back(std::uint8_t(u >> 8));
        return bytes;
    };
    const struct {
        const char* what;
        Bytes description;
        std::wstring comment;
    } cases[] = {
        {"first pair", units({0xD800, 0xDC00}), std::wstring(1, wchar_t(0x10000))},
        {"last pair", units({0xDBFF, 0xDFFF}), std::wstring(1, wchar_t(0x10FFFF))},
        {"a pair ending the area", units({0xD83C, 0xDFA7}), std::wstring(1, wchar_t(0x1F3A7))},
        {"two low ones", units({0xDC00, 0xDC00}), {wchar_t(0xDC00), wchar_t(0xDC00)}},
        {"high before a private-use unit", units({0xD800, 0xE000}), {wchar_t(0xD800), wchar_t(0xE000)}},
        {"high before a letter", units({0xD800, 'A'}), {wchar_t(0xD800), L'A'}},
        {"odd last byte", {'a', 0, 'b', 0, 'c'}, L"ab"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const Bytes image = csrImage("CSR-dfu2", 2, 104, "ignored", c.description);
        const auto path = write(withSuffix(image, 1, 2, 3), ("u" + std::to_string(n++) + ".dfu").c_str());
        EXPECT_EQ(DFUFileInfoCache(path.c_str()).GetComment().str(), c.comment) << c.what;
    }
    // A high unit whose low one would begin in the area's odd last byte stays alone: nothing past the area is read.
    Bytes cut = csrImage("CSR-dfu2", 2, 104, "ignored", units({0xD800, 0xDC00}));
    putLe32(cut, 100, 3);
    fixFooter(cut);
    EXPECT_EQ(DFUFileInfoCache(write(withSuffix(cut, 1, 2, 3), "cut.dfu").c_str()).GetComment().str(),
              std::wstring(1, wchar_t(0xD800)));
}

// The CSR footer is the image's last four bytes, a CRC of all before them; an image of under four bytes has none.
TEST_F(DfuFileTest, FooterIsTheLastFourBytes) {
    CRC nothing(0xFFFFFFFF);
    const std::uint32_t empty = nothing(nullptr, 0);
    const struct {
        Bytes image;
        bool hasFooter;
        std::uint32_t bodyCrc;
    } cases[] = {
        {{1, 2, 3}, false, empty},
        {{1, 2, 3, 4}, true, empty},
        {{9, 1, 2, 3, 4}, true, CRC(0xFFFFFFFF)("\x09", 1)},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image.size());
        DFUFile2 file;
        const auto path = write(withSuffix(c.image, 1, 2, 3), ("f" + std::to_string(n++) + ".dfu").c_str());
        ASSERT_TRUE(file.ReadFile(path.c_str()));
        DFUFile2::Footer footer{};
        EXPECT_EQ(file.GetFooter(footer), c.hasFooter);
        if (c.hasFooter) {
            EXPECT_EQ(footer.crc, 0x04030201u);
        }
        EXPECT_EQ(file.CalculateCRCBody(), c.bodyCrc);
        EXPECT_EQ(file.SetFooter(DFUFile2::Footer{0xA1B2C3D4}), c.hasFooter);
        if (c.hasFooter) {
            ASSERT_TRUE(file.GetFooter(footer));
            EXPECT_EQ(footer.crc, 0xA1B2C3D4u);
            EXPECT_EQ(file->GetLength(), c.image.size());
            EXPECT_EQ(file->data()[c.image.size() - 4], 0xD4);
        }
        EXPECT_FALSE(file.IsVersion2());
    }
}

TEST_F(DfuFileTest, AreaLengthsFromTheFileNeverReachOutsideTheImage) {
    // Area and description lengths near 2^32: summed in 32 bits they would wrap into the image.
    for (std::uint32_t area : {0xFFFFFFFFu, 0xFFFFFF00u, 0x80000000u}) {
        Bytes image = csrImage("CSR-dfu1", 2, 104, "comment", {'a', 0, 'b', 0});
        putLe32(image, 80, area);
        putLe32(image, 84, 0x100u - (area & 0xFF));
        putLe32(image, 100, 0xFFFFFFF0u);
        fixFooter(image);
        const auto info = DFUFileInfoCache(write(withSuffix(image, 1, 2, 3)).c_str());
        EXPECT_TRUE(info.IsVersion2());
        EXPECT_TRUE(info.GetComment().IsEmpty()) << area;
        DFUFile2 file;
        ASSERT_TRUE(file.ReadFile(write(withSuffix(image, 1, 2, 3), "set.dfu").c_str()));
        EXPECT_FALSE(file.SetComment(L"x")) << area;
    }
    // Areas that sum past 4 GiB with a short description: the offset does not wrap into the image.
    {
        Bytes image = csrImage("CSR-dfu2", 2, 104, "comment", {'a', 0});
        putLe32(image, 80, 0xFFFFFFFFu);
        putLe32(image, 84, 1);
        expectNoPlaceForADescription(image, "wrap.dfu");
    }
    // A description may run to the image's very end (over its footer here), not a byte further.
    for (const std::uint32_t over : {4u, 5u}) {
        Bytes image = csrImage("CSR-dfu2", 2, 104, "comment", {'a', 0});
        putLe32(image, 100, 2 + over);
        fixFooter(image);
        const auto path = write(withSuffix(image, 1, 2, 3), over == 4 ? "end.dfu" : "past.dfu");
        const auto comment = DFUFileInfoCache(path.c_str()).GetComment().str();
        EXPECT_EQ(!comment.empty() && comment[0] == L'a', over == 4) << over;
    }
}

TEST_F(DfuFileTest, SetCommentWritesCommentDescriptionAndFooter) {
    DFUFile2 file;
    ASSERT_TRUE(file.ReadFile(write(withSuffix(csrImage("CSR-dfu1", 1, 104, "old", {}), 1, 2, 3)).c_str()));
    ASSERT_TRUE(file.SetComment(L"New text \u00e9"));
    EXPECT_TRUE(file.IsVersion2());
    EXPECT_EQ(file.GetComment().str(), L"New text \u00e9");
    // Characters outside the 16-bit range go as surrogate pairs; past Unicode's end as U+FFFD.
    const std::wstring edges = {L'x', wchar_t(0xFFFF), wchar_t(0x10000), wchar_t(0x10FFFF), wchar_t(0x110000)};
    DFUFile2 edgy;
    ASSERT_TRUE(edgy.ReadFile(write(withSuffix(csrImage("CSR-dfu1", 1, 104, "old", {}), 1, 2, 3), "e.dfu").c_str()));
    ASSERT_TRUE(edgy.SetComment(edges.c_str()));
    EXPECT_EQ(edgy.GetComment().str(),
              (std::wstring{L'x', wchar_t(0xFFFF), wchar_t(0x10000), wchar_t(0x10FFFF), wchar_t(0xFFFD)}));
    DFUFile2::Header header;
    ASSERT_TRUE(file.GetHeader(header));
    EXPECT_EQ(header.headerLength(), 968);
    EXPECT_EQ(header.version(), 2);
    EXPECT_EQ(header.descriptionLength(), 20u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(header.comment()), 11), "New text   ");

    // A header longer than the record keeps its length; only the record at its start is rewritten.
    Bytes longHeader = csrImage("CSR-dfu2", 2, 1000, "old", {});
    longHeader[990] = 0x5A;
    fixFooter(longHeader);
    DFUFile2 longer;
    ASSERT_TRUE(longer.ReadFile(write(withSuffix(longHeader, 1, 2, 3), "l.dfu").c_str()));
    ASSERT_TRUE(longer.SetComment(L"Longer"));
    EXPECT_EQ(longer.GetComment().str(), L"Longer");
    ASSERT_TRUE(longer.GetHeader(header));
    EXPECT_EQ(header.headerLength(), 1000);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(header.bytes.data()), 8), "CSR-dfu2");
    EXPECT_EQ(longer->data()[990], 0x5A);

    DFUFile plain;
    ASSERT_TRUE(plain.ReadFile(write(withSuffix({1, 2, 3}, 1, 2, 3), "p.dfu").c_str()));
    DFUFile2 notCsr;
    ASSERT_TRUE(notCsr.ReadFile(write(withSuffix(Bytes(20, 7), 1, 2, 3), "q.dfu").c_str()));
    EXPECT_FALSE(notCsr.SetComment(L"x"));
    EXPECT_EQ(notCsr->GetLength(), 20u);
    EXPECT_EQ(notCsr->data()[0], 7);

    // The old description is replaced, the image keeps its place, and only printable ASCII goes into the
    // header's comment.
    DFUFile2 described;
    ASSERT_TRUE(described.ReadFile(
        write(withSuffix(csrImage("CSR-dfu2", 2, 104, "", {'a', 0, 'b', 0}), 1, 2, 3), "d.dfu").c_str()));
    const auto before = described->GetLength();
    ASSERT_TRUE(described.SetComment(L"\x1F \x7E\x7F"));
    EXPECT_EQ(described->GetPosition(), 0u);
    EXPECT_EQ(described->GetLength(), before + (968 - 104) + 8 - 4);
    ASSERT_TRUE(described.GetHeader(header));
    EXPECT_EQ(header.totalLength(), described->GetLength());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(header.comment()), 4), "  ~ ");
    EXPECT_EQ(described.GetComment().str(), L"\x1F \x7E\x7F");

    // A header too short to name a description has none to replace.
    DFUFile2 shortest;
    ASSERT_TRUE(shortest.ReadFile(write(withSuffix(csrImage("CSR-dfu1", 1, 16, "", {}), 1, 2, 3), "s16.dfu").c_str()));
    const auto shortBefore = shortest->GetLength();
    ASSERT_TRUE(shortest.SetComment(L"ab"));
    EXPECT_EQ(shortest->GetLength(), shortBefore + (968 - 16) + 4);
    ASSERT_TRUE(shortest.GetHeader(header));
    EXPECT_EQ(header.totalLength(), shortest->GetLength());
    EXPECT_EQ(shortest.GetComment().str(), L"ab");

    // Areas that run past the image leave no place to write a description.
    Bytes past = csrImage("CSR-dfu1", 2, 104, "comment", {});
    putLe32(past, 80, 1000);
    expectNoPlaceForADescription(past, "past.dfu");
}

// The file cache is never filled: a record asked to read from it finds nothing and is left empty. The facts it
// would key on are the file's length and time, or none for a file not there. Its process-wide map is made once
// however often it is set up, and freed whole when taken down (the sanitizers see a leak or a double free).
TEST_F(DfuFileTest, TheFileCacheKeepsNothing) {
    DFUFileCache cache(3, SmartPtr<std::uint8_t, true>(new std::uint8_t[3]{1, 2, 3}));
    EXPECT_FALSE(cache.ReadCache(L"any.dfu"));
    EXPECT_EQ(cache.GetLength(), 0u);
    EXPECT_FALSE(cache.GetData());

    const auto path = write(Bytes(40, 1));
    struct stat st {};
    ASSERT_EQ(::stat(std::filesystem::path(path).c_str(), &st), 0);
    const auto info = DFUFileCache::ReadInfo(path.c_str());
    EXPECT_EQ(info.length, 40u);
    EXPECT_EQ(info.time.GetTime(), std::int64_t(st.st_mtime));
    const auto none = DFUFileCache::ReadInfo((dir_.path() / "absent.dfu").wstring().c_str());
    EXPECT_EQ(none.length, 0u);
    EXPECT_EQ(none.time.GetTime(), 0);

    DFUFileCache::init();
    DFUFileCache::init();
    DFUFileCache::deinit();
    DFUFileCache::deinit();
}

}  // namespace
