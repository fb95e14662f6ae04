// DfuSe files (the suffix check and the body walk) and the memory-layout strings of STM devices.

#include "dfu_library/QXDfuSeFile.h"
#include "dfu_library/QXDfuSeMemLayout.h"
#include "dfu_library/QXFwuLog.h"
#include "dfu_library/tests/dfu_file_builders.h"
#include "dfu_library/tests/failing_allocations.h"
#include "platform/tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using namespace dfu_test;
using namespace std::chrono_literals;

class LogCapture {
public:
    LogCapture() {
        QXFwuLog::setSink(
            [this](const std::string&, QXFwuLog::Level, const std::string& text) { lines.push_back(text); });
    }
    ~LogCapture() { QXFwuLog::setSink({}); }
    bool has(const std::string& text) const { return std::find(lines.begin(), lines.end(), text) != lines.end(); }
    std::vector<std::string> lines;
};

class DfuSeFileTest : public ::testing::Test {
protected:
    DfuSeFile open(const Bytes& bytes) {
        const auto path = dir_.path() / ("f" + std::to_string(count_++));
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        DfuSeFile f;
        f.fd = QXDfuSeFile::openDfuSeFile(path.c_str());
        fds_.push_back(f.fd);
        return f;
    }
    ~DfuSeFileTest() override {
        for (int fd : fds_)
            ::close(fd);
    }
    // The whole walk: true when every element reads; the elements read.
    bool walk(DfuSeFile f, std::vector<QXDfuSeBodyReader::Element>& out) {
        QXDfuSeBodyReader reader(f);
        if (!reader.readPrefix())
            return false;
        for (int i = 1; i <= reader.images(); ++i) {
            QXDfuSeBodyReader::Target t;
            if (!reader.readTarget(i, t))
                return false;
            for (std::uint32_t e = 0; e < t.elements; ++e) {
                QXDfuSeBodyReader::Element element;
                if (!reader.readElement(t.elements, element))
                    return false;
                out.push_back(element);
            }
        }
        return true;
    }
    LogCapture log_;
    orvik::testing::TempDir dir_;
    std::vector<int> fds_;
    int count_ = 0;
};

TEST_F(DfuSeFileTest, SuffixChecks) {
    auto suffixOnly = withSuffix({}, 0x0483, 0xDF11, 0x0200);
    struct Case {
        const char* what;
        Bytes bytes;
        int result;
        const char* line;
    };
    Bytes reordered = suffixOnly;
    std::swap(reordered[8], reordered[10]);
    setSuffixCrc(reordered);
    // One letter of "UFD" wrong: each letter is checked on its own.
    const auto oneLetterOff = [&](std::size_t at) {
        Bytes bytes = suffixOnly;
        bytes[at] = 'X';
        setSuffixCrc(bytes);
        return bytes;
    };
    Bytes shortLength = suffixOnly;
    shortLength[11] = 15;
    setSuffixCrc(shortLength);
    Bytes crcOff = suffixOnly;
    crcOff[12] += 1;
    const Case cases[] = {
        {"15 bytes", Bytes(15, 0), -1, "File too short for DFU suffix\n"},
        {"16 bytes", suffixOnly, 16, "Dfu suffix version 100.\n"},
        {"D F U", reordered, -1, "No valid DFU suffix signature.\n"},
        {"X F D", oneLetterOff(8), -1, "No valid DFU suffix signature.\n"},
        {"U X D", oneLetterOff(9), -1, "No valid DFU suffix signature.\n"},
        {"U F X", oneLetterOff(10), -1, "No valid DFU suffix signature.\n"},
        {"bLength 15", shortLength, -1, "Unsupported DFU suffix length 15.\n"},
        {"CRC one off", crcOff, -1, "DFU CRC does not match.\n"},
    };
    for (const auto& c : cases) {
        log_.lines.clear();
        DfuSeFile f = open(c.bytes);
        EXPECT_EQ(QXDfuSeFile::parseDfuSeSuffix(&f), c.result) << c.what;
        EXPECT_TRUE(log_.has(c.line)) << c.what;
    }
    DfuSeFile none;
    EXPECT_EQ(QXDfuSeFile::parseDfuSeSuffix(&none), -1);
    DfuSeFile notOpen;
    notOpen.fd = 1000;
    ASSERT_EQ(::fcntl(notOpen.fd, F_GETFD), -1);
    EXPECT_EQ(QXDfuSeFile::parseDfuSeSuffix(&notOpen), -EBADF);

    // bcdDFU 0x011A reads like any other value; the ids land in the record and the file is rewound.
    DfuSeFile f = open(dfuseFile({{0x08000000, {1, 2, 3}}}, 0xDF11));
    ASSERT_EQ(QXDfuSeFile::parseDfuSeSuffix(&f), 16);
    EXPECT_EQ(f.dfuRelease, 0x011A);
    EXPECT_EQ(f.vendorId, 0x0483);
    EXPECT_EQ(f.productId, 0xDF11);
    EXPECT_EQ(f.deviceRelease, 0x0200);
    EXPECT_EQ(::lseek(f.fd, 0, SEEK_CUR), 0);

    // The same record parsed for a broken file keeps nothing of the file before.
    f.fd = open(Bytes(15, 0)).fd;
    EXPECT_EQ(QXDfuSeFile::parseDfuSeSuffix(&f), -1);
    EXPECT_EQ(f.dfuRelease, 0);
    EXPECT_EQ(f.vendorId, 0xFFFF);
    EXPECT_EQ(f.deviceRelease, 0xFFFF);

    // The CRC a byte at a time is the suffix's CRC.
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::uint8_t c : {'a', 'b', 'c'})
        crc = QXDfuSeFile::getCRC32Byte(crc, c);
    EXPECT_EQ(crc, 0xCADBBE3Du);
}

// The descriptor calls answer as the system calls do, so a caller can tell a failure from a short file.
// The suffix check reads the file in pieces through one buffer; without memory for it the check fails and
// says why, rather than reading the file into nothing.
TEST_F(DfuSeFileTest, ASuffixCheckWithoutMemoryForItsBufferFails) {
    DfuSeFile f = open(withSuffix({}, 0x0483, 0xDF11, 0x0200));
    {
        NothrowAllocationsFail fail;
        EXPECT_EQ(QXDfuSeFile::parseDfuSeSuffix(&f), -1);
    }
    EXPECT_TRUE(log_.has("Unable to allocate file buffer for firmware.\n"));
}

TEST_F(DfuSeFileTest, DescriptorCallsReportTheSystemsAnswer) {
    const auto path = dir_.path() / "closed";
    std::ofstream(path) << "x";
    const int fd = QXDfuSeFile::openDfuSeFile(path.c_str());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(QXDfuSeFile::closeDfuseFile(fd), 0);
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);  // closed
    EXPECT_EQ(log_.lines.back(), "\n\n Successfully closed the file \n\n\n");
    EXPECT_EQ(QXDfuSeFile::openDfuSeFile(nullptr), -EINVAL);
    EXPECT_EQ(QXDfuSeFile::openDfuSeFile((dir_.path() / "absent").c_str()), -ENOENT);
    EXPECT_EQ(QXDfuSeFile::closeDfuseFile(-1), -EBADF);  // whatever the last call left in errno
    EXPECT_EQ(log_.lines.back(), "\n\n Failed to close the file \n\n\n");
    const int folder = QXDfuSeFile::openDfuSeFile(dir_.path().c_str());
    ASSERT_GE(folder, 0);
    std::uint8_t buffer[4];
    EXPECT_EQ(QXDfuSeFile::readDfuSeFile(folder, buffer, sizeof buffer), -EISDIR);
    EXPECT_EQ(QXDfuSeFile::closeDfuseFile(folder), 0);

    // A program started without its standard input gets descriptor 0 for the file: a descriptor like any other.
    // A missing buffer is refused before anything is read.
    const Bytes suffixOnly = withSuffix({}, 0x0483, 0xDF11, 0x0200);
    const auto dfuse = dir_.path() / "zero.dfu";
    std::ofstream(dfuse, std::ios::binary)
        .write(reinterpret_cast<const char*>(suffixOnly.data()), std::streamsize(suffixOnly.size()));
    const int input = ::dup(0);
    ASSERT_GE(input, 0);
    ::close(0);
    const int first = QXDfuSeFile::openDfuSeFile(dfuse.c_str());
    EXPECT_EQ(first, 0);
    EXPECT_EQ(QXDfuSeFile::readDfuSeFile(first, nullptr, 1), -EBADF);
    DfuSeFile file;
    file.fd = first;
    EXPECT_EQ(QXDfuSeFile::parseDfuSeSuffix(&file), 16);
    EXPECT_EQ(QXDfuSeFile::readDfuSeFile(first, buffer, sizeof buffer), 4);
    EXPECT_EQ(Bytes(buffer, buffer + 4), Bytes(suffixOnly.begin(), suffixOnly.begin() + 4));
    EXPECT_EQ(QXDfuSeFile::closeDfuseFile(first), 0);
    EXPECT_EQ(::fcntl(0, F_GETFD), -1);
    EXPECT_EQ(QXDfuSeFile::closeDfuseFile(0), -EBADF);  // the system's answer, not a bare -1
    ASSERT_EQ(::dup2(input, 0), 0);
    ::close(input);
}

// A read from a pipe comes in pieces and may be interrupted by a signal: the read goes on until the size asked
// or the end, and answers what it got.
TEST_F(DfuSeFileTest, ReadsGoOnAfterShortAndInterruptedReadsUpToTheEnd) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    struct sigaction interrupting {
    }, before{};
    interrupting.sa_handler = [](int) {};  // no SA_RESTART: a blocked read answers EINTR
    ASSERT_EQ(::sigaction(SIGUSR1, &interrupting, &before), 0);
    const pthread_t reader = ::pthread_self();
    std::thread writer([&] {
        for (const char* piece : {"ab", "cd"}) {
            std::this_thread::sleep_for(20ms);
            ::pthread_kill(reader, SIGUSR1);
            std::this_thread::sleep_for(20ms);
            EXPECT_EQ(::write(ends[1], piece, 2), 2);
        }
        ::close(ends[1]);
    });
    std::uint8_t buffer[6] = {};
    EXPECT_EQ(QXDfuSeFile::readDfuSeFile(ends[0], buffer, sizeof buffer), 4);
    writer.join();
    ::sigaction(SIGUSR1, &before, nullptr);
    ::close(ends[0]);
    EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{'a', 'b', 'c', 'd'}));
}

TEST_F(DfuSeFileTest, BodyWalkReadsEveryElement) {
    const Bytes a(2500, 0xA5), b = {1, 2, 3};
    DfuSeFile f = open(dfuseFile({{0x08000000, a}, {0x08004000, b}}, 0xDF11));
    ASSERT_EQ(QXDfuSeFile::parseDfuSeSuffix(&f), 16);
    std::vector<QXDfuSeBodyReader::Element> elements;
    ASSERT_TRUE(walk(f, elements));
    ASSERT_EQ(elements.size(), 2u);
    EXPECT_EQ(elements[0].address, 0x08000000u);
    EXPECT_EQ(elements[0].data, a);
    EXPECT_EQ(elements[1].address, 0x08004000u);
    EXPECT_EQ(elements[1].data, b);
}

// An element whose data finds no memory is refused with its line, and the walk keeps nothing of it.
TEST_F(DfuSeFileTest, AnElementWithoutMemoryForItsDataIsRefused) {
    DfuSeFile f = open(dfuseFile({{0x08000000, Bytes(4096, 1)}}, 0xDF11));
    ASSERT_EQ(QXDfuSeFile::parseDfuSeSuffix(&f), 16);
    std::vector<QXDfuSeBodyReader::Element> elements;
    {
        LargeAllocationsThrow fail(4096);
        EXPECT_FALSE(walk(f, elements));
    }
    ASSERT_FALSE(log_.lines.empty());
    EXPECT_EQ(log_.lines.back(), "Could not allocate data buffer\n");
    EXPECT_TRUE(elements.empty());
}

TEST_F(DfuSeFileTest, BodyChecksFailWithTheirLine) {
    auto broken = [](auto change) {
        Bytes file = dfuseFile({{0x08000000, Bytes(16, 1)}}, 0xDF11);
        change(file);
        setSuffixCrc(file);
        return file;
    };
    const struct {
        const char* what;
        Bytes bytes;
        const char* line;
    } cases[] = {
        {"too small", withSuffix(Bytes(200, 0), 1, 2, 3), "File too small for a DfuSe file\n"},
        {"signature", broken([](Bytes& f) { f[0] = 'X'; }), "No valid DfuSe signature\n"},
        {"format version", broken([](Bytes& f) { f[5] = 2; }), "DFU format revision not supported\n"},
        {"no image", broken([](Bytes& f) { f[10] = 0; }), "No DFU image in the DfuSe file\n"},
        {"over 127 images", broken([](Bytes& f) { f[10] = 200; }), "No DFU image in the DfuSe file\n"},
        {"target signature", broken([](Bytes& f) { f[11] = 't'; }), "No valid target signature\n"},
        {"element size near 2^32", broken([](Bytes& f) { putLe32(f, 11 + 274 + 4, 0xFFFFFFF0u); }),
         "File too small for element size\n"},
        {"element past the suffix", broken([](Bytes& f) { putLe32(f, 11 + 274 + 4, 17); }),
         "File too small for element size\n"},
        {"more elements than the file holds", broken([](Bytes& f) { putLe32(f, 11 + 270, 40); }),
         "File too small for element size\n"},
        {"no room for an element header",
         [] {
             Bytes file = dfuseFile({}, 0xDF11);  // a prefix, a target of no element, 8 bytes more
             file.insert(file.end() - 16, 8, 0);
             setSuffixCrc(file);
             return file;
         }(),
         "File too small for a DfuSe file\n"},
        {"a second image promised, none there", dfuseFile({{0x08000000, Bytes(16, 1)}}, 0xDF11, 2),
         "Could not read DFU header \n"},
    };
    for (const auto& c : cases) {
        log_.lines.clear();
        DfuSeFile f = open(c.bytes);
        ASSERT_EQ(QXDfuSeFile::parseDfuSeSuffix(&f), 16) << c.what;
        std::vector<QXDfuSeBodyReader::Element> elements;
        EXPECT_FALSE(walk(f, elements)) << c.what;
        ASSERT_FALSE(log_.lines.empty()) << c.what;
        EXPECT_EQ(log_.lines.back(), c.line) << c.what;  // the walk stops at its first failure
    }
}

// A file cut short after its suffix was checked (another program rewriting it) is read no further than it
// goes: the walk stops at the record it cannot read whole, with that record's line, and keeps no element.
TEST_F(DfuSeFileTest, AFileCutShortAfterItsSuffixCheckStopsTheWalk) {
    const struct {
        const char* what;
        std::uint64_t cutTo;
        const char* line;
    } cases[] = {
        {"inside the prefix", 5, "Could not read DfuSe header\n"},
        {"inside the element header", 11 + 274 + 4, "Could not read element header\n"},
        {"inside the element's data", 11 + 274 + 8 + 3, "Could not read data\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log_.lines.clear();
        DfuSeFile f = open(dfuseFile({{0x08000000, Bytes(16, 1)}}, 0xDF11));
        ASSERT_EQ(QXDfuSeFile::parseDfuSeSuffix(&f), 16);
        std::filesystem::resize_file(dir_.path() / ("f" + std::to_string(count_ - 1)), c.cutTo);
        std::vector<QXDfuSeBodyReader::CheckedTarget> targets;
        EXPECT_FALSE(QXDfuSeBodyReader(f).readWhole(targets));
        ASSERT_FALSE(log_.lines.empty());
        EXPECT_EQ(log_.lines.back(), c.line);
        EXPECT_TRUE(targets.empty());
    }
}

// The suffix check reads the whole file for its CRC: a read that fails answers the system's error, one that
// comes short (a descriptor already read from, as a file cut short while it is read) -EIO, and neither takes
// anything of a suffix.
TEST_F(DfuSeFileTest, ASuffixCheckWhoseReadFailsOrComesShortAnswersWhy) {
    const auto folder = dir_.path() / "a folder";
    std::filesystem::create_directory(folder);
    for (const char* name : {"first file of the folder", "second file of the folder"})
        std::ofstream(folder / name) << "x";
    DfuSeFile f;
    f.fd = QXDfuSeFile::openDfuSeFile(folder.c_str());
    ASSERT_GE(f.fd, 0);
    fds_.push_back(f.fd);
    EXPECT_EQ(QXDfuSeFile::parseDfuSeSuffix(&f), -EISDIR);
    EXPECT_TRUE(log_.has("Could not read file.\n"));
    EXPECT_EQ(f.vendorId, 0xFFFF);

    // Read from before: some of the file, or all of it (the CRC read then gets nothing at all).
    for (std::size_t readBefore : {4, 56}) {
        SCOPED_TRACE(readBefore);
        DfuSeFile g = open(withSuffix(Bytes(40, 7), 0x0483, 0xDF11, 0x0200));
        std::uint8_t bytes[56];
        ASSERT_EQ(QXDfuSeFile::readDfuSeFile(g.fd, bytes, readBefore), std::int64_t(readBefore));
        log_.lines.clear();
        EXPECT_EQ(QXDfuSeFile::parseDfuSeSuffix(&g), -EIO);
        EXPECT_TRUE(log_.has("Could not read file.\n"));
        EXPECT_EQ(g.vendorId, 0xFFFF);
        EXPECT_EQ(g.productId, 0xFFFF);
    }
}

// The whole walk bounds each target by the file, and each element by its target's size and by the 32-bit address
// space, to the byte.
TEST_F(DfuSeFileTest, WholeBodyBoundsElementsToTheByte) {
    const auto oneByteTargetOf = [](std::uint32_t targetSize) {
        Bytes file = dfuseFile({{0x08000000, {0x42}}}, 0xDF11);
        putLe32(file, 11 + 266, targetSize);
        setSuffixCrc(file);
        return file;
    };
    const struct {
        const char* what;
        Bytes bytes;
        const char* failure;  // none: the walk reads every element
    } cases[] = {
        {"a one-byte element in its target", oneByteTargetOf(9), nullptr},
        {"a one-byte element one byte past its target", oneByteTargetOf(8), "Element runs past its target size\n"},
        // Checked before the header is read: the size it holds (past the file) is never taken.
        {"an element header one byte past its target",
         [&] {
             Bytes file = oneByteTargetOf(7);
             putLe32(file, 11 + 274 + 4, 2);
             setSuffixCrc(file);
             return file;
         }(),
         "Element runs past its target size\n"},
        {"a target one byte past the end of the file", oneByteTargetOf(10),
         "Target size runs past the end of the file\n"},
        {"an empty element last", dfuseFile({{0x08000000, {1, 2}}, {0x08000010, {}}}, 0xDF11), nullptr},
        {"an element up to the last address", dfuseFile({{0xFFFFFFF0, Bytes(16, 1)}}, 0xDF11), nullptr},
        {"an element one byte past the last address", dfuseFile({{0xFFFFFFF1, Bytes(16, 1)}}, 0xDF11),
         "Element runs past the 32-bit address space\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log_.lines.clear();
        DfuSeFile f = open(c.bytes);
        ASSERT_EQ(QXDfuSeFile::parseDfuSeSuffix(&f), 16);
        std::vector<QXDfuSeBodyReader::CheckedTarget> targets;
        EXPECT_EQ(QXDfuSeBodyReader(f).readWhole(targets), c.failure == nullptr);
        if (c.failure) {
            ASSERT_FALSE(log_.lines.empty());
            EXPECT_EQ(log_.lines.back(), c.failure);
        } else {
            ASSERT_EQ(targets.size(), 1u);
            EXPECT_EQ(targets[0].elements.size(), targets[0].prefix.elements);
        }
    }
    // Each target names its alternate setting.
    DfuSeFile two = open(dfuseTargets({{{0x08000000, {1}}}, {{0x1FFF7800, {2}}}}, 0xDF11));
    ASSERT_EQ(QXDfuSeFile::parseDfuSeSuffix(&two), 16);
    std::vector<QXDfuSeBodyReader::CheckedTarget> targets(1);  // what a walk before left: replaced
    ASSERT_TRUE(QXDfuSeBodyReader(two).readWhole(targets));
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0].prefix.alternateSetting, 0);
    EXPECT_EQ(targets[1].prefix.alternateSetting, 1);
}

struct Segment {
    std::uint32_t start, end;
    std::int32_t pageSize, type;
    bool operator==(const Segment&) const = default;
};

std::vector<Segment> layout(const char* text) {
    QXDfuSeMemSegment* list = QXDfuSeMemLayout::parseMemoryLayout(text);
    std::vector<Segment> out;
    for (auto* s = list; s; s = s->next)
        out.push_back({s->start, s->end, s->pageSize, s->memType});
    QXDfuSeMemLayout::freeMemSegmentList(list);
    return out;
}

TEST(DfuSeMemLayout, ParsesTheDeviceStrings) {
    using V = std::vector<Segment>;
    const V flash = {
        {0x08000000, 0x0800FFFF, 16384, 7}, {0x08010000, 0x0801FFFF, 65536, 7}, {0x08020000, 0x080FFFFF, 131072, 7}};
    EXPECT_EQ(layout("@Flash/0x08000000/04*016Kg,01*064Kg,07*128Kg"), flash);
    EXPECT_EQ(layout("\"@Flash/0x08000000/04*016Kg,01*064Kg,07*128Kg\""), flash);
    EXPECT_EQ(layout("@Internal Flash  /0x08000000/04*016Kg,01*064Kg,07*128Kg"), flash);
    EXPECT_EQ(layout("@Option/0x1FFFC000/01*016 e"), (V{{0x1FFFC000, 0x1FFFC00F, 16, 5}}));
    EXPECT_EQ(layout("@Flash/0x08000000/2*1Mg"), (V{{0x08000000, 0x081FFFFF, 1048576, 7}}));
    EXPECT_EQ(layout("@Flash/0x08000000/2*1Kg/0x20000000/4*1Ka"),
              (V{{0x08000000, 0x080007FF, 1024, 7}, {0x20000000, 0x20000FFF, 1024, 1}}));
    // A multiplier letter stands for the type when no type follows.
    EXPECT_EQ(layout("@F/0x100/2*16g"), (V{{0x100, 0x11F, 16, 7}}));
    // Numbers are read as the C library's %d reads them: blanks before them and a plus sign taken.
    EXPECT_EQ(layout("@F/0x100/ 2* 16g"), (V{{0x100, 0x11F, 16, 7}}));
    EXPECT_EQ(layout("@F/0x100/+2*+16g"), (V{{0x100, 0x11F, 16, 7}}));
    EXPECT_EQ(layout("@F/0x 100/2*16g"), (V{{0x100, 0x11F, 16, 7}}));  // ... and %x too
    EXPECT_TRUE(layout("@Flash").empty());
    EXPECT_TRUE(layout("@Flash/").empty());
    EXPECT_TRUE(layout("Flash/0x0/1*1Kg").empty());
    EXPECT_TRUE(layout("/0x08000000/1*1Kg").empty());  // no name
    EXPECT_TRUE(layout(nullptr).empty());
    EXPECT_TRUE(layout("").empty());
}

TEST(DfuSeMemLayout, RefusesSegmentsThatWrapOrHaveNoSize) {
    using V = std::vector<Segment>;
    EXPECT_TRUE(layout("@F/0xFFFFF000/2*4Kg").empty());
    EXPECT_TRUE(layout("@F/0x08000000/0*4Kg").empty());
    EXPECT_TRUE(layout("@F/0x08000000/-1*4Kg").empty());
    EXPECT_TRUE(layout("@F/0x08000000/1*0Kg").empty());
    EXPECT_TRUE(layout("@F/0x08000000/1*99999999999999999999Mg").empty());
    EXPECT_TRUE(layout("@F/0x1FFFFFFFF/1*1Kg").empty());
    EXPECT_TRUE(layout("@F/0x100000000/1*1Kg").empty());  // a bank past 32 bits, not cut to them
    EXPECT_EQ(layout("@F/0xFFFFFFFF/1*1Bg"), (V{{0xFFFFFFFF, 0xFFFFFFFF, 1, 7}}));
    EXPECT_EQ(layout("@F/0xFFFFF000/1*4Kg"), (V{{0xFFFFF000, 0xFFFFFFFF, 4096, 7}}));
    EXPECT_TRUE(layout("@F/0xFFFFF001/1*4Kg").empty());  // one byte past the top
    // The largest page count and the largest page size are taken.
    EXPECT_EQ(layout("@F/0x0/4294967295*1Bg"), (V{{0x0, 0xFFFFFFFE, 1, 7}}));
    EXPECT_EQ(layout("@F/0x0/1*2147483647Bg"), (V{{0x0, 0x7FFFFFFE, 2147483647, 7}}));
    // The segment after one that filled the address space would wrap: the whole layout goes.
    EXPECT_TRUE(layout("@F/0xFFFFF000/1*4Kg,1*1Kg").empty());
}

// One bad group anywhere refuses the whole layout, never the segments read before it.
TEST(DfuSeMemLayout, OneBadGroupRefusesTheWholeLayout) {
    const char* refused[] = {
        "@F/0x08000000/1*1Kg,1*1Kgg,1*1Kg",       // two-letter type midway
        "@F/0x08000000/1*1Kgg/0x20000000/1*1Ka",  // ... before a new bank
        "@F/0x08000000/1*1Kg,1*1Kz",              // type letter outside a-g
        "@F/0x08000000/1*1KG",                    // upper-case type
        "@F/0x08000000/1*1Kg,1*1Xg",              // multiplier X
        "@F/0x08000000/1*1kg",                    // lower-case multiplier that is no type
        "@F/0x08000000/1*1ge",                    // a type letter as multiplier and a type
        "@F/0x08000000/1*1K",                     // no type
        "@F/0x08000000/1*1Kg,",                   // a ',' with no group after it
        "@F/0x08000000/1*1Kg,junk",               // a group that is not one
        "@F/0x08000000/1*1Kg,0*1Kg",              // no pages midway
        "@F/0x08000000/1*1Kg trailing",           // text after the last group
        "@F/0x08000000/1*1Kg/",                   // a '/' after the last group
        "@F/0x08000000/1*1Kg/0x20000000/",        // a bank without groups
        "@F/0x/1*1Kg",                            // a bank without its address
        "@F/0x08000000 1*1Kg",                    // ... or without the '/' after it
        "@F/0x08000000/*1Kg",                     // a group without its page count
        "@F/0x08000000/4 1Kg",                    // ... or without its '*'
        "@F/0x08000000/4*Kg",                     // ... or without its page size
        "@F/0x08000000/4*16",                     // ... or ending after its page size
    };
    for (const char* text : refused)
        EXPECT_TRUE(layout(text).empty()) << text;
}

// The layout comes from the device: its refusal says which segment could not be read and why.
TEST(DfuSeMemLayout, ARefusedLayoutSaysWhichSegmentAndWhy) {
    const struct {
        const char* text;
        const char* line;
    } cases[] = {
        {"Flash/0x08000000/4*16Kg", "parseMemoryLayout : Error: Could not read name, sscanf returned\n"},
        {"@F/0x08000000/4*16", "parseMemoryLayout : Could not read segment 1\n"},
        {"@F/0x08000000/*1Kg", "parseMemoryLayout : Could not read segment 1\n"},
        {"@F/0x08000000/4*Kg", "parseMemoryLayout : Could not read segment 1\n"},
        {"@F/0x08000000/1*1Kg,1*1Kz", "parseMemoryLayout : Parsing type identifier z, failed for segment 2\n"},
        {"@F/0x08000000/1*1Kg,1*1Xg", "parseMemoryLayout : Non-valid multiplier 'X' for segment 2\n"},
        {"@F/0x08000000/1*1K", "parseMemoryLayout : No valid type for segment 1\n"},
        {"@F/0x08000000/1*1Kg,0*1Kg", "parseMemoryLayout : Non-valid size for segment 2\n"},
        {"@F/0x08000000/1*1Kg/", "parseMemoryLayout : Error: the layout does not end after its last segment\n"},
        {"@F", "parseMemoryLayout : Error: the layout does not end after its last segment\n"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        EXPECT_TRUE(layout(c.text).empty()) << c.text;
        ASSERT_FALSE(log.lines.empty()) << c.text;
        EXPECT_EQ(log.lines.back(), c.line) << c.text;
    }
}

TEST(DfuSeMemLayout, FindsTheSegmentOfAnAddress) {
    QXDfuSeMemSegment* list = QXDfuSeMemLayout::parseMemoryLayout("@F/0x08000000/2*1Kg/0x20000000/4*1Ka");
    EXPECT_EQ(QXDfuSeMemLayout::findMemSegment(list, 0x080007FF)->start, 0x08000000u);
    EXPECT_EQ(QXDfuSeMemLayout::findMemSegment(list, 0x20000000)->memType, 1);
    EXPECT_EQ(QXDfuSeMemLayout::findMemSegment(list, 0x08000800), nullptr);
    QXDfuSeMemLayout::freeMemSegmentList(list);
}

// Without memory for a segment, adding it answers -ENOMEM and leaves the list as it was, and a layout
// refuses itself whole: the segments read before go with it (the leak check sees them).
TEST(DfuSeMemLayout, WithoutMemoryForASegmentNothingIsAddedAndTheLayoutIsRefused) {
    QXDfuSeMemSegment* list = nullptr;
    {
        NothrowAllocationsFail fail;
        EXPECT_EQ(QXDfuSeMemLayout::addMemSegment(&list, QXDfuSeMemSegment{}), -ENOMEM);
    }
    EXPECT_EQ(list, nullptr);
    for (const int passingBefore : {0, 1}) {
        LogCapture log;
        NothrowAllocationsFail fail(passingBefore);
        EXPECT_EQ(QXDfuSeMemLayout::parseMemoryLayout("@F/0x08000000/2*1Kg/0x20000000/4*1Ka"), nullptr)
            << passingBefore;
        ASSERT_FALSE(log.lines.empty());
        EXPECT_EQ(log.lines.back(), "parseMemoryLayout : Error: Cannot allocate memory\n") << passingBefore;
    }
}

// A segment copied out of one list into another ends the list it joins: the link it carried from its first
// list is not kept, so each list holds only its own segments and frees only them.
TEST(DfuSeMemLayout, AnAddedSegmentEndsItsNewList) {
    QXDfuSeMemSegment* parsed = QXDfuSeMemLayout::parseMemoryLayout("@F/0x08000000/2*1Kg/0x20000000/4*1Ka");
    ASSERT_NE(parsed, nullptr);
    ASSERT_NE(parsed->next, nullptr);
    QXDfuSeMemSegment* copied = nullptr;
    ASSERT_EQ(QXDfuSeMemLayout::addMemSegment(&copied, *parsed), 0);
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->next, nullptr);
    ASSERT_EQ(QXDfuSeMemLayout::addMemSegment(&copied, *parsed->next), 0);
    ASSERT_NE(copied->next, nullptr);
    EXPECT_EQ(copied->next->start, 0x20000000u);
    EXPECT_EQ(copied->next->next, nullptr);
    EXPECT_EQ(parsed->next->next, nullptr);  // the first list is left as it was
    QXDfuSeMemLayout::freeMemSegmentList(parsed);
    QXDfuSeMemLayout::freeMemSegmentList(copied);
}

}  // namespace
