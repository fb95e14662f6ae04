#include "fwu_manager/QXFwuConextantController/QXFwuSRecordParser.h"
#include "srecord_lines.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

using fwu_testing::pattern;
using fwu_testing::s3Line;

namespace {

struct LineCase {
    const char* name;
    std::string line;
    int result;
    std::size_t records;
    // What the log says of a refused line: the trace is how a support engineer learns why a file was refused.
    const char* reason = nullptr;
};

TEST(SRecordParser, LineTable) {
    const std::string good = s3Line(0x00001A3C, {1, 2, 3});
    const LineCase cases[] = {
        {"S3 record", good, 0, 1},
        {"lower-case hex", "S30800001a3c010203" + good.substr(good.size() - 2), 0, 1},
        {"S0 header skipped", "S00600004844521B", 0, 0},
        {"S7 end skipped", "S70500000000FA", 0, 0},
        {"S1 skipped", "S1050000000000", 0, 0},
        {"checksum off by one", s3Line(0x1000, {1, 2, 3}, 1), 16, 0, "invalid checksum"},
        {"trailing blank", good + " ", 22, 0, "invalid hex digit"},
        {"one character short", good.substr(0, good.size() - 1), 22, 0, "invalid record length"},
        {"not an S-record", "X30800001000010203", 22, 0, "Not correct S Record"},
        {"too short", "S3050000", 22, 0, "Not correct S Record"},
        {"type not a digit", "SX0800001000010203FF", 22, 0, "isdigit inline[1] failed"},
        {"non-hex in data", "S3080000100001G203" + good.substr(good.size() - 2), 22, 0, "invalid hex digit"},
        {"non-hex in count", "S3G800001000010203FF", 22, 0, "invalid hex digit"},
        {"count below five", "S30400001000EB", 22, 0, "invalid record length"},
        {"count of zero", "S30000001000EB", 22, 0, "invalid record length"},
        {"no data", s3Line(0x1000, {}), 22, 0, "S3 record without data"},
        {"ends exactly at 0xFFFF", s3Line(0xFFFC, {1, 2, 3, 4}), 0, 1},
        {"passes 0xFFFF", s3Line(0xFFFD, {1, 2, 3, 4}), 22, 0, "passes the end of the chip's memory"},
        {"at 0x10000, not cut to 0", s3Line(0x00010000, {1}), 22, 0, "passes the end of the chip's memory"},
        {"upper address byte set", s3Line(0x01000010, {1}), 22, 0, "passes the end of the chip's memory"},
        {"longest record", s3Line(0x2000, pattern(250)), 0, 1},
    };
    for (const auto& c : cases) {
        QXFwuSRecordParser parser;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(parser.parseLine(c.line), c.result) << c.name;
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(parser.parsedDataArr().size(), c.records) << c.name;
        if (c.reason) {
            EXPECT_NE(log.find(c.reason), std::string::npos) << c.name << " logged: " << log;
        }
    }
}

TEST(SRecordParser, KeepsAddressAndData) {
    QXFwuSRecordParser parser;
    ASSERT_EQ(parser.parseLine(s3Line(0x00001A3C, {0xAA, 0xBB})), 0);
    const auto& record = parser.parsedDataArr().at(0);
    EXPECT_EQ(record.flags, 0x60);
    EXPECT_EQ(record.addrMSB, 0x1A);
    EXPECT_EQ(record.addrLSB, 0x3C);
    EXPECT_EQ(record.length(), 2);
    EXPECT_EQ(record.data, (std::vector<std::uint8_t>{0xAA, 0xBB}));
}

// Records share the bytes of one parse: each keeps its own, past the parser and past a new parse.
TEST(SRecordParser, RecordsKeepTheirBytesWhenCopiedOutOrParsedAgain) {
    std::vector<QXFwuConexantModelData> kept;
    {
        QXFwuSRecordParser parser;
        ASSERT_EQ(parser.parseText(s3Line(0x0000, pattern(32, 1)) + "\n" + s3Line(0x0020, pattern(250, 2)) + "\n"), 0);
        // A line after a whole text, then more than one store holds, one line at a time.
        for (std::uint32_t address = 0x1000; address < 0xF000; address += 250)
            ASSERT_EQ(parser.parseLine(s3Line(address, pattern(250, static_cast<std::uint8_t>(address)))), 0);
        kept = parser.parsedDataArr();
        ASSERT_EQ(parser.parseText(s3Line(0x0000, pattern(16, 9))), 0);
        EXPECT_EQ(parser.parsedDataArr().at(0).data, pattern(16, 9));
    }
    ASSERT_EQ(kept.size(), 2u + (0xF000 - 0x1000 + 249) / 250);
    EXPECT_EQ(kept[0].data, pattern(32, 1));
    EXPECT_EQ(kept[1].data, pattern(250, 2));
    for (std::size_t k = 2; k < kept.size(); ++k)
        EXPECT_EQ(kept[k].data, pattern(250, static_cast<std::uint8_t>(kept[k].address()))) << k;
}

TEST(SRecordParser, HexHelpers) {
    EXPECT_TRUE(QXFwuSRecordParser::isHexDigit('f'));
    EXPECT_FALSE(QXFwuSRecordParser::isHexDigit('g'));
    EXPECT_EQ(QXFwuSRecordParser::hexDigitToInt('B'), 11);
    EXPECT_EQ(QXFwuSRecordParser::hexDigitToInt('z'), 0);
    EXPECT_EQ(QXFwuSRecordParser::readHexByte("S3A5", 2), 0xA5);
    EXPECT_EQ(QXFwuSRecordParser::readHexByte("S3AZ", 2), -1);
    EXPECT_EQ(QXFwuSRecordParser::readHexByte("S3A", 2), -1);
}

class SRecordFiles : public ::testing::Test {
protected:
    std::string write(const std::string& name, const std::string& text) {
        const auto path = dir_ / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("srecord-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

TEST_F(SRecordFiles, ParsesOnlyS3LinesWhateverTheLineEndings) {
    const std::string text =
        "S00600004844521B\r\n" + s3Line(0x100, {1, 2}) + "\r\n\r\n" + s3Line(0x102, {3}) + "\rS70500000000FA\n";
    const auto path = write("mixed.s3", text);
    EXPECT_TRUE(QXFwuSRecordParser::isSRecordFile(path));
    QXFwuSRecordParser parser;
    EXPECT_EQ(parser.parseFile(path), 0);
    ASSERT_EQ(parser.parsedDataArr().size(), 2u);
    EXPECT_EQ(parser.parsedDataArr()[1].address(), 0x102u);
}

TEST_F(SRecordFiles, FileResults) {
    QXFwuSRecordParser parser;
    EXPECT_EQ(parser.parseFile((dir_ / "missing").string()), 2);
    EXPECT_EQ(parser.parseFile(write("empty", "")), 15);
    EXPECT_EQ(parser.parseFile(write("latin1", "S3\xff\xfe\n")), 15);
    // Well formed, but nothing for the chip (its data is in S3 records only): refused, not an empty write,
    // and the log says why.
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(parser.parseFile(write("s1", "S1050000000000\n")), 24);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("no data records for this chip"), std::string::npos) << log;
    EXPECT_EQ(parser.parseFile(write("s1-s2", "S00600004844521B\nS1050000000000\nS206000000000000F9\nS9030000FC\n")),
              24);
    EXPECT_TRUE(parser.parsedDataArr().empty());
    // A bad line ends the parse; the records before it stay.
    EXPECT_EQ(parser.parseFile(write("bad", s3Line(0, {1}) + "\n" + s3Line(1, {2}, 1) + "\n" + s3Line(2, {3}))), 22);
    EXPECT_EQ(parser.parsedDataArr().size(), 1u);
    // A new parse starts from an empty list.
    EXPECT_EQ(parser.parseFile(write("one", s3Line(0, {1}))), 0);
    EXPECT_EQ(parser.parsedDataArr().size(), 1u);
}

// The count record against the data records before it; a file past the chip's 64 KiB is refused whole
// rather than wrapped onto its start.
TEST_F(SRecordFiles, CountRecordsAndAddressesTable) {
    const std::string two = s3Line(0x100, {1}) + "\n" + s3Line(0x101, {2}) + "\n";
    std::string many;  // more records than one byte of the count holds
    for (std::uint32_t k = 0; k < 300; ++k)
        many += s3Line(0x100 + k, {std::uint8_t(k)}) + "\n";
    const struct {
        const char* name;
        std::string text;
        int result;
    } cases[] = {
        {"S5 of 2", two + "S5030002FA\n" + "S70500000000FA\n", 0},
        {"S5 of 2 counts S1 lines too", "S1050000000000\n" + s3Line(0x100, {1}) + "\nS5030002FA\n", 0},
        {"S6 of 2", two + "S604000002F9\n", 0},
        {"no count record", two, 0},
        {"S5 of 3 for 2 records", two + "S5030003F9\n", 22},
        {"S5 of 1 for 2 records", two + "S5030001FB\n", 22},
        {"S5 bad checksum", two + "S5030002FB\n", 22},
        {"S5 too long", two + "S504000002F9\n", 22},
        {"S5 with a byte more than its count, checksummed", two + "S503000200FA\n", 22},
        {"S5 not hexadecimal", two + "S50300G2FA\n", 22},
        {"S6 of 3 for 2 records", two + "S604000003F8\n", 22},
        {"second half past 64 KiB", s3Line(0xFFF0, {1}) + "\n" + s3Line(0x10000, {2}) + "\n", 22},
        {"S5 of 300", many + "S503012CCF\n", 0},
        {"S5 of 301 for 300 records", many + "S503012DCE\n", 22},
    };
    for (const auto& c : cases) {
        QXFwuSRecordParser parser;
        EXPECT_EQ(parser.parseFile(write("case", c.text)), c.result) << c.name;
    }
}

// What is not a regular file within the cap is refused unread, by the check and the parse alike, and the
// log says why: a FIFO with no writer or an endless device must not hold up the update, and a runaway file
// must not fill memory. A file whose read fails is refused as unreadable, not taken for an empty one.
TEST_F(SRecordFiles, RefusedFilesAreNotReadAndTheReasonIsLogged) {
    const auto fifo = dir_ / "fifo.s3";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto huge = write("huge.s3", s3Line(0, {1}) + "\n");
    std::filesystem::resize_file(huge, QXFwuSRecordParser::kMaxFileBytes + 1);  // sparse: nothing is written
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {
        {(dir_ / "missing").string(), "cannot open"},
        {fifo.string(), "it is a FIFO"},
        {"/dev/zero", "it is a character device"},
        {huge, "more than the 268435456 allowed"},
        // A regular file whose read fails (here at an address no process maps), as a failing disk's does.
        {"/proc/self/mem", "cannot read: Input/output error"},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(QXFwuSRecordParser::isSRecordFile(c.path)) << c.path;
        QXFwuSRecordParser parser;
        EXPECT_EQ(parser.parseFile(c.path), QXFwuSRecordParser::kNotReadable) << c.path;
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(c.path + ": "), std::string::npos) << log;
        EXPECT_NE(log.find(c.reason), std::string::npos) << c.path << " logged: " << log;
    }
}

// A file is read a piece at a time: whatever falls on the seam between two pieces (a line, a line ending,
// a bad digit, a character of several bytes, a line longer than a piece) parses as the same text does
// whole, with the same result and the same records.
TEST_F(SRecordFiles, LinesAcrossPiecesParseAsTheWholeText) {
    constexpr std::size_t seam = QXFwuSRecordParser::kPieceBytes;
    // Header lines (skipped by the parse) bring the text to `at`, where the case puts what it tests.
    const auto upTo = [](std::size_t at) {
        std::string text;
        while (at - text.size() > 600)
            text += "S0" + std::string(497, '0') + "\n";
        text += "S0" + std::string(at - text.size() - 3, '1') + "\n";
        return text;
    };
    const std::string good = s3Line(0x0100, pattern(32, 1));
    // Every offset of a record's line against the seam, in one file: lines of 17 to 67 characters.
    std::string everyOffset = "S00600004844521B\r\n";
    for (std::uint32_t n = 0; everyOffset.size() < 3 * seam; ++n)
        everyOffset +=
            s3Line((n * 53) % 0xFF00, pattern(1 + n % 26, static_cast<std::uint8_t>(n))) + (n % 3 == 0   ? "\r\n"
                                                                                            : n % 3 == 1 ? "\n"
                                                                                                         : "\r");
    const struct {
        const char* name;
        std::string text;
        int result;
    } cases[] = {
        {"records on every offset of the seam", everyOffset + "S70500000000FA", 0},
        {"line ending split as CR | LF", upTo(seam - 1) + "\r\n" + good + "\n", 0},
        {"a record ends on the seam", upTo(seam - good.size() - 1) + good + "\n" + good, 0},
        {"bad digit in the line after the seam",
         upTo(seam - good.size() - 1) + good + "\n" + good.substr(0, 20) + "G" + good.substr(21) + "\n" + good, 22},
        {"checksum split by the seam", upTo(seam - good.size() + 1) + s3Line(0x0100, pattern(32, 1), 1) + "\n", 22},
        {"two-byte character across the seam", upTo(seam + 10).substr(0, seam - 1) + "\xc3\xa9\n" + good, 0},
        {"cut character across the seam", upTo(seam + 10).substr(0, seam - 1) + "\xc3" + "A\n" + good, 15},
        {"bad line, then bytes that are not UTF-8 a piece later", "S3xx\n" + upTo(2 * seam) + "S0\xff\n" + good, 15},
        {"a header line longer than a piece", "S0" + std::string(seam + 10, '0') + "\n" + good, 0},
        // A line that runs through a whole piece, with a character across the seam before it.
        {"a character across the seam, in a line longer than the next piece",
         good + "\n" + "S0" + std::string(seam - good.size() - 4, '0') + "\xc3\xa9" + std::string(seam + 10, '0') +
             "\n" + good,
         0},
        {"record count after the seam", upTo(seam - 2) + good + "\n" + good + "\nS5030002FA\n", 0},
        {"last line without a line ending, past the seam", upTo(seam + 10) + good, 0},
    };
    for (const auto& c : cases) {
        QXFwuSRecordParser whole;
        const int wholeResult = whole.parseText(c.text);
        QXFwuSRecordParser streamed;
        EXPECT_EQ(streamed.parseFile(write("case.s3", c.text)), c.result) << c.name;
        EXPECT_EQ(wholeResult, c.result) << c.name;
        ASSERT_EQ(streamed.parsedDataArr().size(), whole.parsedDataArr().size()) << c.name;
        for (std::size_t k = 0; k < whole.parsedDataArr().size(); ++k) {
            const auto& a = streamed.parsedDataArr()[k];
            const auto& b = whole.parsedDataArr()[k];
            ASSERT_EQ(a.address(), b.address()) << c.name << " record " << k;
            ASSERT_TRUE(std::equal(a.data.begin(), a.data.end(), b.data.begin(), b.data.end())) << c.name << " " << k;
        }
        EXPECT_EQ(QXFwuSRecordParser::isSRecordFile(write("case.s3", c.text)), c.result != 15) << c.name;
    }
}

TEST_F(SRecordFiles, FileCheck) {
    EXPECT_FALSE(QXFwuSRecordParser::isSRecordFile((dir_ / "missing").string()));
    EXPECT_FALSE(QXFwuSRecordParser::isSRecordFile(write("blank", "\n\r\n")));
    EXPECT_FALSE(QXFwuSRecordParser::isSRecordFile(write("text", "S3 fine\nhello\n")));
    EXPECT_FALSE(QXFwuSRecordParser::isSRecordFile(write("text, CR LF", "S3 fine\r\nhello\r\n")));
    EXPECT_FALSE(QXFwuSRecordParser::isSRecordFile(write("binary", "S1\xc3\x28")));
    EXPECT_TRUE(QXFwuSRecordParser::isSRecordFile(write("any S lines", "S9 anything\n\nS5\n")));
}

}  // namespace
