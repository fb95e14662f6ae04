#include "dect_updater/firmware_file.h"
#include "dect_updater/dect_product_table.h"
#include "dect_updater/tests/support/test_images.h"

#include "platform/logging/logging.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

namespace dect {
namespace {

using testing::ScratchDir;

struct HexCase {
    const char* name;
    const char* text;
    int result;
    std::vector<std::pair<std::uint64_t, std::size_t>> blocks;  // start, length after load
};

class HexFile : public ::testing::TestWithParam<HexCase> {};

TEST_P(HexFile, LoadsOrRefuses) {
    const HexCase& c = GetParam();
    ScratchDir dir;
    testing::writeFile(dir / "f.hex", std::string(c.text));
    FwuFileDataType file;
    EXPECT_EQ(ReadHexFile((dir / "f.hex").string(), file), c.result);
    ASSERT_EQ(file.blocks.size(), c.blocks.size());
    for (std::size_t k = 0; k < c.blocks.size(); ++k) {
        EXPECT_EQ(file.blocks[k].start, c.blocks[k].first);
        EXPECT_EQ(file.blocks[k].data.size(), c.blocks[k].second);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, HexFile,
    ::testing::Values(HexCase{"ExtendedLinearJoins",
                              ":020000040800F2\n:10000000000102030405060708090A0B0C0D0E0F78\n"
                              ":10001000101112131415161718191A1B1C1D1E1F68\n:00000001FF\n",
                              0,
                              {{0x08000000, 32}}},
                      HexCase{"SpaceInsideRecord", ":0400100000010aff e2\n", 13, {}},
                      HexCase{"LowerCaseAccepted", ":0400100000010affe2\n", 0, {{0x10, 4}}},
                      HexCase{"OneByteRecord", ":01002000AB34\n", 0, {{0x20, 1}}},
                      HexCase{"TwoBlocksWithAGap", ":0400100000010AFFE2\n:02003000AABB69\n", 0, {{0x10, 4}, {0x30, 2}}},
                      HexCase{"WrongChecksum", ":0400100000010AFFE3\n", 23, {}},
                      HexCase{"RecordType6", ":00000006FA\n", 13, {}},
                      HexCase{"RecordTypeFirstDigitNotZero", ":00000010F0\n", 13, {}},
                      HexCase{"CutShortRecord", ":0400100000010A", 13, {}},
                      HexCase{"CutShortByNewline", ":04001000\n00010AFFE2\n", 13, {}},
                      HexCase{"SegmentWithoutTwoBytes", ":0100000210ED\n:0400100000010AFFE2\n", 13, {}},
                      HexCase{"LinearWithoutTwoBytes", ":0100000408F3\n", 13, {}},
                      HexCase{"OverlappingRecords", ":0400100000010AFFE2\n:020012001122B9\n", 13, {}},
                      HexCase{"ForeignCharacter", "x:0400100000010AFFE2\n", 13, {}},
                      HexCase{"RecordMarkOtherThanAColon", ";0400100000010AFFE2\n", 13, {}},
                      HexCase{"NoEndRecordIsFine", ":0400100000010AFFE2", 0, {{0x10, 4}}},
                      HexCase{"NothingAfterEnd", ":0400100000010AFFE2\n:00000001FF\n:garbage", 0, {{0x10, 4}}},
                      HexCase{"NoDataIsEmpty", ":00000001FF\n", 24, {}},
                      HexCase{"DataRecordWithoutDataAddsNoBlock", ":0400100000010AFFE2\n:00002000E0\n", 0, {{0x10, 4}}},
                      HexCase{"SegmentAddress", ":020000021000EC\n:0400100000010AFFE2\n", 0, {{0x10010, 4}}},
                      // Start addresses, as linkers write them into ARM and x86 images, are no data: read over.
                      HexCase{"StartAddressesReadOver",
                              ":0400100000010AFFE2\n:0400000300003800C1\n:04000005000000CD2A\n:00000001FF\n",
                              0,
                              {{0x10, 4}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HexFileBlocks, OutOfOrderRecordsAreSortedAndJoined) {
    ScratchDir dir;
    // Two records given in reverse order that meet exactly: one block after sorting and repacking.
    testing::writeFile(dir / "f.hex", std::string(":020012001122B9\n:020010000001ED\n"));
    FwuFileDataType file;
    ASSERT_EQ(ReadHexFile((dir / "f.hex").string(), file), 0);
    ASSERT_EQ(file.blocks.size(), 1u);
    EXPECT_EQ(file.blocks[0].start, 0x10u);
    EXPECT_EQ(file.blocks[0].data, (std::vector<std::uint8_t>{0x00, 0x01, 0x11, 0x22}));
    EXPECT_EQ(file.totalSize, 4u);
}

// The file is read a piece at a time: whatever falls on the seam between two pieces (a record, its count,
// its checksum, an address record, the end) reads as the whole text converts, with the same result and
// the same blocks.
TEST(HexFileBlocks, RecordsAcrossPiecesReadAsTheWholeText) {
    constexpr std::size_t seam = kHexPieceBytes;
    // Line endings (read over between records) bring the text to `at`, where the case puts what it tests.
    const auto at = [](std::string text, std::size_t offset) { return text + std::string(offset - text.size(), '\n'); };
    const std::string good = ":0400100000010AFFE2\n";
    std::vector<FileBlock> many;
    for (std::uint64_t k = 0, start = 0; k < 40; ++k, start += 0x9000 + 61 * k)
        many.push_back({start, std::vector<std::uint8_t>(0x6000 + 37 * k, static_cast<std::uint8_t>(k))});
    std::string written;
    ASSERT_EQ(IhxCreate(written, many), 0);
    ASSERT_GT(written.size(), 3 * seam);
    const struct {
        const char* name;
        std::string text;
        int result;
    } cases[] = {
        {"records and segment records on many offsets of the seams", written, 0},
        {"a record across the seam", at("", seam - 10) + good, 0},
        {"its count across the seam", at("", seam - 2) + good, 0},
        {"its colon last before the seam", at("", seam - 1) + good, 0},
        {"bad checksum after the seam", at("", seam - 5) + ":0400100000010AFFE3\n", kHexChecksum},
        {"linear address across the seam", at("", seam - 7) + ":020000040800F2\n" + good, 0},
        {"end record, then a piece later garbage", good + ":00000001FF\n" + at("", seam + 3) + ":zz", 0},
        {"cut short at the end, past the seam", at(good, seam + 5) + ":0400100000010A", kInvalidData},
        {"foreign character first after the seam", at(good, seam) + "x" + good, kInvalidData},
        {"a record without its colon after the seam", at(good, seam) + good.substr(1), kInvalidData},
    };
    for (const auto& c : cases) {
        FwuFileDataType whole;
        int wholeResult = IhxConvert(whole, c.text);
        if (wholeResult == kFileOk)
            wholeResult = IhxSort(whole);
        if (wholeResult == kFileOk)
            wholeResult = IhxRepack(whole, IhxTotalSize(whole.blocks));
        EXPECT_EQ(wholeResult, c.result) << c.name;
        ScratchDir dir;
        testing::writeFile(dir / "f.hex", c.text);
        // A piece asked smaller than the longest record is read as one that holds it.
        for (const std::size_t piece : {kHexPieceBytes, std::size_t{1}}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            FwuFileDataType streamed;
            EXPECT_EQ(ReadHexFile((dir / "f.hex").string(), streamed, piece), c.result);
            if (c.result != kFileOk)
                continue;
            ASSERT_EQ(streamed.blocks.size(), whole.blocks.size());
            for (std::size_t k = 0; k < whole.blocks.size(); ++k) {
                EXPECT_EQ(streamed.blocks[k].start, whole.blocks[k].start) << "block " << k;
                EXPECT_EQ(streamed.blocks[k].data, whole.blocks[k].data) << "block " << k;
            }
        }
    }
}

// Only a regular file is read, and opening one never waits: a FIFO without a writer is refused at once. A
// file that opens but fails to read (the kernel's /proc/self/mem, whose first page is never mapped) is not
// found either.
TEST(HexFileBlocks, AMissingFileAFifoOrAFileThatFailsToReadIsNotFound) {
    ScratchDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo.hex").c_str(), 0600), 0);
    for (const std::string& path :
         {(dir / "missing.hex").string(), (dir / "fifo.hex").string(), std::string("/proc/self/mem")}) {
        FwuFileDataType file;
        EXPECT_EQ(ReadHexFile(path, file), -1) << path;
        EXPECT_TRUE(file.blocks.empty()) << path;
    }
}

// A record read into again holds the last file's blocks only, and a refused file leaves it empty.
TEST(HexFileBlocks, AFileReadAgainIntoTheSameRecordReplacesIt) {
    ScratchDir dir;
    testing::writeFile(dir / "good.hex", std::string(":0400100000010AFFE2\n"));
    testing::writeFile(dir / "bad.hex", std::string(":0400100000010AFFE3\n"));
    FwuFileDataType file;
    for (int read = 1; read <= 2; ++read) {
        ASSERT_EQ(ReadHexFile((dir / "good.hex").string(), file), 0) << read;
        ASSERT_EQ(file.blocks.size(), 1u) << read;
        EXPECT_EQ(file.blocks[0].data.size(), 4u) << read;
        EXPECT_EQ(file.totalSize, 4u) << read;
    }
    EXPECT_EQ(ReadHexFile((dir / "bad.hex").string(), file), kHexChecksum);
    EXPECT_TRUE(file.blocks.empty());
    EXPECT_EQ(file.totalSize, 0u);
}

TEST(HexFileBlocks, HexWrittenByTheEngineReadsBack) {
    std::vector<FileBlock> blocks = {{0x0000FFF0, std::vector<std::uint8_t>(600, 0x5A)}, {0x00200000, {1, 2, 3}}};
    std::string text = ":00000001FF\n";  // what the text held before is replaced
    ASSERT_EQ(IhxCreate(text, blocks), 0);
    FwuFileDataType file;
    ASSERT_EQ(IhxConvert(file, text), 0);
    ASSERT_EQ(IhxSort(file), 0);
    ASSERT_EQ(IhxRepack(file, IhxTotalSize(file.blocks)), 0);
    ASSERT_EQ(file.blocks.size(), 2u);
    EXPECT_EQ(file.blocks[0].start, 0xFFF0u);
    EXPECT_EQ(file.blocks[0].data, blocks[0].data);
    EXPECT_EQ(file.blocks[1].data, blocks[1].data);

    // Each record a line of its own; a block above 16 MiB takes both bytes of its upper address.
    ASSERT_EQ(IhxCreate(text, {{0x01020003, {0xAB}}}), 0);
    EXPECT_EQ(text, ":020000040102F7\n:01000300AB51\n:00000001FF\n");
}

// The reader is a library of the caller's program: its lines belong in the program's log, not in what the
// program prints for its own caller.
TEST(HexFileBlocks, ARefusalIsLoggedAndNothingReachesStandardOutput) {
    ScratchDir dir;
    testing::writeFile(dir / "f.hex", std::string(":0400100000010AFFE3\n"));
    orvik::logging::configure(dir / "trace.log");
    ::testing::internal::CaptureStdout();
    FwuFileDataType file;
    EXPECT_EQ(ReadHexFile((dir / "f.hex").string(), file), 23);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    orvik::logging::flush();
    std::ostringstream log;
    log << std::ifstream(dir / "trace.log").rdbuf();
    EXPECT_NE(log.str().find("Fwu: IhxConvert 0x17."), std::string::npos) << log.str();
}

// The flat image runs from address 0 to the highest block end, erased (0xFF) between the blocks. One that
// would pass 4 GiB is refused as out of memory, before anything is allocated.
TEST(HexFileBlocks, FlatImage) {
    using Image = std::vector<std::uint8_t>;
    const std::uint64_t fourGiB = std::uint64_t{1} << 32;
    const struct {
        const char* name;
        std::vector<FileBlock> blocks;
        int result;
        Image image;
    } cases[] = {
        {"no blocks", {}, kFileOk, {}},
        {"one block at 0", {{0, {1, 2}}}, kFileOk, {1, 2}},
        {"blocks with gaps, out of order", {{5, {7}}, {1, {3, 4}}}, kFileOk, {0xFF, 3, 4, 0xFF, 0xFF, 7}},
        {"a block ending a byte past 4 GiB", {{0, {1}}, {fourGiB, {2}}}, kOutOfMemory, {9}},
    };
    for (const auto& c : cases) {
        Image image = {9};
        EXPECT_EQ(IhxBinary(image, c.blocks), c.result) << c.name;
        EXPECT_EQ(image, c.image) << c.name;
    }
}

TEST(BinaryFile, PaddingDependsOnTheMinimumSize) {
    ScratchDir dir;
    testing::writeFile(dir / "f.bin", std::vector<std::uint8_t>(1000, 0x11));
    FwuFileDataType usb, headset;
    ASSERT_EQ(ReadBinFile((dir / "f.bin").string(), usb, 0x8005000, 0), 0);
    ASSERT_EQ(usb.blocks.size(), 1u);
    EXPECT_EQ(usb.blocks[0].start, 0x8005000u);
    ASSERT_EQ(usb.blocks[0].data.size(), 1024u);
    EXPECT_EQ(usb.blocks[0].data[999], 0x11);
    EXPECT_EQ(usb.blocks[0].data[1000], 0x00);
    EXPECT_EQ(usb.blocks[0].data[1023], 0x00);

    ASSERT_EQ(ReadBinFile((dir / "f.bin").string(), headset, 0x8002400, 7168), 0);
    ASSERT_EQ(headset.blocks[0].data.size(), 7168u);
    EXPECT_EQ(headset.blocks[0].data[1000], 0xFF);
    EXPECT_EQ(headset.blocks[0].data[7167], 0xFF);

    // Without a minimum the image is padded to whole 512-byte sectors, and no further.
    for (const auto& [size, padded] : std::vector<std::pair<std::size_t, std::size_t>>{{512, 512}, {1025, 1536}}) {
        testing::writeFile(dir / "g.bin", std::vector<std::uint8_t>(size, 0x22));
        FwuFileDataType sectors;
        ASSERT_EQ(ReadBinFile((dir / "g.bin").string(), sectors, 0x8005000, 0), 0);
        EXPECT_EQ(sectors.blocks[0].data.size(), padded) << size;
        EXPECT_EQ(sectors.totalSize, padded) << size;
    }

    // Any minimum pads with erased bytes, however small; a file read again replaces what was read before.
    ASSERT_EQ(ReadBinFile((dir / "f.bin").string(), usb, 0x8005000, 1), 0);
    ASSERT_EQ(usb.blocks.size(), 1u);
    ASSERT_EQ(usb.blocks[0].data.size(), 1024u);
    EXPECT_EQ(usb.blocks[0].data[1000], 0xFF);

    FwuFileDataType missing;
    EXPECT_EQ(ReadBinFile((dir / "absent.bin").string(), missing, 0, 0), 2);
    EXPECT_TRUE(missing.blocks.empty());
}

TEST(GapFilling, MergesSmallGapsWithErasedBytes) {
    struct Case {
        std::uint64_t gap;
        std::size_t blocks;
    };
    for (const Case c : {Case{200, 1}, Case{256, 1}, Case{257, 2}, Case{300, 2}, Case{0, 1}}) {
        std::vector<FileBlock> blocks = {{0x1000, std::vector<std::uint8_t>(16, 1)},
                                         {0x1010 + c.gap, std::vector<std::uint8_t>(16, 2)},
                                         {0x9000, {3}}};
        IhxConcatenate(blocks, 256);
        ASSERT_EQ(blocks.size(), c.blocks + 1) << "gap " << c.gap;
        if (c.blocks == 1) {
            ASSERT_EQ(blocks[0].data.size(), 32 + c.gap);
            EXPECT_EQ(blocks[0].data[16 + c.gap], 2);
            if (c.gap) {
                EXPECT_EQ(blocks[0].data[16], 0xFF);
            }
        }
    }
}

TEST(Identification, ImageInfoTable) {
    const std::uint32_t id = 0x00B20010;
    struct Case {
        const char* name;
        std::uint32_t fileId;
        std::uint32_t expectedId;
        std::uint64_t infoAddress;
        int result;
    };
    const auto twins = products::kTwinImageIds;
    for (const Case& c :
         {Case{"match", id, id, 0x100100, 0}, Case{"twin", twins[0], twins[1], 0x100100, 0},
          Case{"twinBack", twins[1], twins[0], 0x100100, 0}, Case{"otherDevice", id, id + 1, 0x100100, 1306},
          Case{"twinImageForAnotherDevice", twins[0], id, 0x100100, 1306},
          Case{"anotherImageForATwin", id, twins[0], 0x100100, 1306}, Case{"recordNotInFile", id, id, 0x200000, 87}}) {
        testing::ImageSpec spec;
        spec.address = 0x100000;
        spec.deviceId = c.fileId;
        FwuFileDataType file;
        file.blocks.push_back({spec.address, testing::makeImage(spec)});
        EXPECT_EQ(GetFileImageInfo(c.expectedId, c.infoAddress, file), c.result) << c.name;
        if (c.result == 0) {
            EXPECT_EQ(file.deviceId, c.fileId) << c.name;  // the image's own, a twin's included
            EXPECT_EQ(file.name, "Taldor") << c.name;
            EXPECT_EQ(file.version, "2.0.1") << c.name;
            const auto& t = file.timestamp;
            EXPECT_EQ(std::tuple(t.year, t.month, t.day, t.hour, t.minute, t.second),
                      std::tuple(2025, 3, 4, 10, 20, 30))
                << c.name;
        }
    }
}

// Bytes are taken from the blocks that hold them, across a block's end; any byte no block holds, or a file
// of no blocks even for no bytes, is not covered.
TEST(Identification, FileDataComesFromTheBlocksThatHoldIt) {
    FwuFileDataType file;
    std::uint8_t out[4] = {};
    std::size_t length = 0;
    EXPECT_EQ(GetFileData(file, 0, out, length), 87);
    file.blocks = {{0x10, {1, 2}}, {0x12, {3}}, {0x20, {4}}};
    const struct {
        std::uint64_t address;
        std::size_t length;
        int result;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {0x10, 3, 0, {1, 2, 3}}, {0x11, 2, 0, {2, 3}}, {0x12, 2, 87, {}}, {0x0F, 1, 87, {}}, {0x20, 1, 0, {4}}};
    for (const auto& c : cases) {
        std::vector<std::uint8_t> bytes(c.length);
        length = c.length;
        EXPECT_EQ(GetFileData(file, c.address, bytes.data(), length), c.result) << c.address;
        if (c.result == 0) {
            EXPECT_EQ(bytes, c.bytes) << c.address;
        }
    }
}

// The record's pointers are the file's to give: one that points past the file's bytes identifies nothing,
// and the record's texts and time are left as they were.
TEST(Identification, APointerOutOfTheFileIsNotCovered) {
    for (const std::size_t pointer : {4u, 8u, 12u}) {  // timestamp, name, version
        testing::ImageSpec spec;
        spec.address = 0x100000;
        spec.deviceId = 0x00B20010;
        auto bytes = testing::makeImage(spec);
        const std::uint32_t outside = 0x00900000;
        for (int k = 0; k < 4; ++k)
            bytes[spec.imageInfoOffset + pointer + k] = static_cast<std::uint8_t>(outside >> (8 * k));
        FwuFileDataType file;
        file.blocks.push_back({spec.address, bytes});
        EXPECT_EQ(GetFileImageInfo(spec.deviceId, spec.address + spec.imageInfoOffset, file), 87) << pointer;
        EXPECT_EQ(file.deviceId, 0u) << pointer;
        EXPECT_EQ(file.version, "") << pointer;
        EXPECT_EQ(file.timestamp.year, 0) << pointer;
    }
}

TEST(Identification, ResourceInfoTakesExactIdAndTenCharacterVersion) {
    testing::ImageSpec spec;
    spec.address = 0x300000;
    spec.size = 0x100;
    spec.deviceId = 0x00B20010;
    spec.version = "R1.22-long-version";
    FwuFileDataType file;
    file.blocks.push_back({spec.address, testing::makeResource(spec)});
    ASSERT_EQ(GetFileResourceInfo(spec.deviceId, spec.address, file), 0);
    EXPECT_EQ(file.deviceId, spec.deviceId);
    EXPECT_EQ(file.version, "R1.22-long");
    EXPECT_EQ(file.timestamp.month, 3);
    EXPECT_EQ(GetFileResourceInfo(products::kTwinImageIds[0], spec.address, file), 1306);
    EXPECT_EQ(GetFileResourceInfo(spec.deviceId, spec.address + 0xF0, file), 87);

    // The record is 34 bytes: one that ends the file is read whole.
    FwuFileDataType cut;
    const auto bytes = testing::makeResource(spec);
    cut.blocks.push_back({spec.address, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 34)});
    EXPECT_EQ(GetFileResourceInfo(spec.deviceId, spec.address, cut), 0);
}

// The image-information record (i, 16 bytes) points at the image's id (d, 4), time (s, 7), name (n) and
// version (v), each read as 256 bytes. Laid out from address 0 in the order given and cut to `size` bytes.
std::vector<std::uint8_t> laidOut(std::string_view order, std::uint32_t id, std::size_t size = SIZE_MAX) {
    const auto sizeOf = [](char part) -> std::size_t {
        return part == 'i' ? 16 : part == 'd' ? 4 : part == 's' ? 7 : 256;
    };
    std::map<char, std::uint32_t> at;
    std::vector<std::uint8_t> bytes;
    for (const char part : order) {
        at[part] = static_cast<std::uint32_t>(bytes.size());
        bytes.resize(bytes.size() + sizeOf(part), 0);
    }
    const auto put32 = [&](std::size_t offset, std::uint32_t value) {
        for (int k = 0; k < 4; ++k)
            bytes[offset + k] = static_cast<std::uint8_t>(value >> (8 * k));
    };
    put32(at['i'], at['d']);
    put32(at['i'] + 4, at['s']);
    put32(at['i'] + 8, at['n']);
    put32(at['i'] + 12, at['v']);
    put32(at['d'], id);
    bytes[at['s']] = 0xE9;  // 2025
    bytes[at['s'] + 1] = 0x07;
    bytes[at['n']] = 'N';
    bytes[at['v']] = 'V';
    bytes.resize(std::min(size, bytes.size()));
    return bytes;
}

// Each part is read to its last byte and no further; a record or id the file cuts short identifies nothing,
// even where the bytes it has would name another device.
TEST(Identification, EachPartIsReadToItsOwnEnd) {
    constexpr std::uint32_t id = 0x00B20010;
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::uint64_t record;
        int result;
    } cases[] = {
        {"the record last", laidOut("dsnvi", id), 4 + 7 + 256 + 256, 0},
        {"the id last", laidOut("isnvd", id), 0, 0},
        {"the time last", laidOut("idnvs", id), 0, 0},
        {"the name last", laidOut("idsvn", id), 0, 0},
        {"the version last", laidOut("idsnv", id), 0, 0},
        {"the record cut after its id's pointer, the id another's", laidOut("di", 0x12345678, 4 + 4), 4, 87},
        {"the id cut to its two low bytes, not the device's", laidOut("id", 0x9999, 16 + 2), 0, 87},
    };
    for (const auto& c : cases) {
        FwuFileDataType file;
        file.blocks.push_back({0, c.bytes});
        EXPECT_EQ(GetFileImageInfo(id, c.record, file), c.result) << c.name;
        if (c.result == 0) {
            EXPECT_EQ(std::tuple(file.deviceId, file.name, file.version, file.timestamp.year),
                      std::tuple(id, "N", "V", 2025))
                << c.name;
        }
    }
}

TEST(Identification, NameFromTheImageIsCutAt255) {
    testing::ImageSpec spec;
    spec.address = 0;
    spec.deviceId = 7;
    FwuFileDataType file;
    auto bytes = testing::makeImage(spec);
    std::fill(bytes.begin() + 0x100 + 27, bytes.begin() + 0x100 + 283, 'N');  // no NUL in 256 bytes
    file.blocks.push_back({0, bytes});
    ASSERT_EQ(GetFileImageInfo(7, 0x100, file), 0);
    EXPECT_EQ(file.name.size(), 255u);
}

TEST(XdvHeader, ReadsKeysAndBuildId) {
    FwuFileDataType xdv;
    ParseXdvText(
        "// QX FWU_ID 0x00B20010\r\n// QX BUILD_ID proj-7-24-05-06-07-08-09\n// QX VERSION 3.1.4\r\n"
        "// QX NAME Base BlueCore\n// other line\n// QY NAME Not a QX line\n// QX \n@0000 1234\n",
        xdv);
    EXPECT_EQ(xdv.deviceId, 0x00B20010u);
    EXPECT_EQ(xdv.timestamp.year, 2024);
    EXPECT_EQ(xdv.timestamp.month, 5);
    EXPECT_EQ(xdv.timestamp.day, 6);
    EXPECT_EQ(xdv.timestamp.hour, 7);
    EXPECT_EQ(xdv.timestamp.minute, 8);
    EXPECT_EQ(xdv.timestamp.second, 9);
    EXPECT_EQ(xdv.version, "3.1.4");
    EXPECT_EQ(xdv.name, "Base BlueCore");
    EXPECT_EQ(GetFileBtInfo(xdv, 0x00B20010), 0);
    EXPECT_EQ(GetFileBtInfo(xdv, 0x00B20011), 1306);

    FwuFileDataType octal, noYear;
    ParseXdvText("// QX FWU_ID 010\n// QX BUILD_ID 1-2-3\n", octal);
    EXPECT_EQ(octal.deviceId, 8u);
    EXPECT_EQ(octal.timestamp.year, 0);
    // Read from the right; the fields a short build id lacks are 0.
    EXPECT_EQ(std::make_tuple(octal.timestamp.second, octal.timestamp.minute, octal.timestamp.hour, octal.timestamp.day,
                              octal.timestamp.month),
              std::make_tuple(3, 2, 1, 0, 0));
    EXPECT_EQ(GetFileBtInfo(octal, 99), 0);  // no year: accepted whatever the id

    ParseXdvText("// QX FWU_ID " + std::to_string(products::kTwinImageIds[1]) + "\n// QX BUILD_ID 24-1-1-1-1-1\n",
                 noYear);
    EXPECT_EQ(GetFileBtInfo(noYear, products::kTwinImageIds[0]), 0);
    EXPECT_EQ(GetFileBtInfo(noYear, products::kTwinImageIds[1] + 5), 1306);

    FwuFileDataType noId;
    ParseXdvText("// QX BUILD_ID 24-1-1-1-1-1\n", noId);
    EXPECT_EQ(GetFileBtInfo(noId, 99), 0);  // no id: accepted for any device

    FwuFileDataType secondOnly;  // one field: the second, nothing more
    ParseXdvText("// QX BUILD_ID 7\n", secondOnly);
    EXPECT_EQ(std::make_tuple(secondOnly.timestamp.second, secondOnly.timestamp.minute, secondOnly.timestamp.year),
              std::make_tuple(7, 0, 0));

    FwuFileDataType notANumber;  // a field that is no number reads as 0
    ParseXdvText("// QX BUILD_ID 24-x-1-1-1-\n", notANumber);
    EXPECT_EQ(std::make_tuple(notANumber.timestamp.year, notANumber.timestamp.month, notANumber.timestamp.second),
              std::make_tuple(2024, 0, 0));
}

TEST(XdvHeader, IsReadFromItsFileAndAMissingFileIsNotFound) {
    ScratchDir dir;
    testing::writeFile(dir / "b.xdv", std::string("// QX NAME Base BlueCore\n@0000 1234\n"));
    FwuFileDataType xdv;
    ASSERT_EQ(ReadXdvFile((dir / "b.xdv").string(), xdv), kFileOk);
    EXPECT_EQ(xdv.name, "Base BlueCore");
    EXPECT_EQ(ReadXdvFile((dir / "missing.xdv").string(), xdv), kFileNotFound);
}

TEST(XdvHeader, LongLinesAndTextsAreBounded) {
    FwuFileDataType xdv;
    ParseXdvText("// QX VERSION " + std::string(2000, 'v') + "\n// QX NAME n\n", xdv);
    EXPECT_EQ(xdv.version.size(), 255u);
    EXPECT_EQ(xdv.name, "n");

    // A line is read to its 1023rd character: the id's last digit, the 1024th, is not read, and a key that
    // runs to the cut is a key like any other.
    ParseXdvText("// QX FWU_ID " + std::string(1010, '0') + "1\n// QX " + std::string(1030, 'A') + "\n", xdv);
    EXPECT_EQ(xdv.deviceId, 0u);
}

TEST(Crc16, CheckValuesOfBothVariants) {
    auto bytes = [](std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
    EXPECT_EQ(Crc16Bad(bytes("abc")), 0x3C5F);
    EXPECT_EQ(Crc16Bad(bytes("123456789")), 0x6EB4);
    EXPECT_EQ(Crc16Ok(bytes("abc")), 0x514A);
    EXPECT_EQ(Crc16Ok(bytes("123456789")), 0x29B1);
    EXPECT_EQ(Crc16Ok({}), 0xFFFF);
    EXPECT_EQ(Crc16Bad({}), 0xFFFF);

    Crc16Selector selector;
    selector.Crc16Init();
    EXPECT_EQ(selector.Crc16(bytes("abc")), 0x3C5F);
    EXPECT_EQ(selector.Crc16Redo(bytes("abc")), 0x514A);
    EXPECT_EQ(selector.Crc16(bytes("123456789")), 0x29B1);  // the second variant stays selected
    selector.Crc16Init();
    EXPECT_FALSE(selector.usesSecond());
}

}  // namespace
}  // namespace dect
