#include "fwu_manager/QXFwuConextantController/QXFwuSRecordParser.h"
#include "srecord_lines.h"

#include <gtest/gtest.h>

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
};

TEST(SRecordParser, LineTable) {
    const std::string good = s3Line(0x00021A3C, {1, 2, 3});
    const LineCase cases[] = {
        {"S3 record", good, 0, 1},
        {"lower-case hex", "S30800021a3c010203" + good.substr(good.size() - 2), 0, 1},
        {"S0 header skipped", "S00600004844521B", 0, 0},
        {"S7 end skipped", "S70500000000FA", 0, 0},
        {"S1 skipped", "S1050000000000", 0, 0},
        {"checksum off by one", s3Line(0x1000, {1, 2, 3}, 1), 16, 0},
        {"trailing blank", good + " ", 22, 0},
        {"one character short", good.substr(0, good.size() - 1), 22, 0},
        {"not an S-record", "X30800001000010203", 22, 0},
        {"too short", "S3050000", 22, 0},
        {"type not a digit", "SX0800001000010203FF", 22, 0},
        {"non-hex in data", "S3080000100001G203" + good.substr(good.size() - 2), 22, 0},
        {"non-hex in count", "S3G800001000010203FF", 22, 0},
        {"count below five", "S30400001000EB", 22, 0},
        {"no data", s3Line(0x1000, {}), 22, 0},
        {"ends exactly at 0xFFFF", s3Line(0xFFFC, {1, 2, 3, 4}), 0, 1},
        {"passes 0xFFFF", s3Line(0xFFFD, {1, 2, 3, 4}), 22, 0},
        {"longest record", s3Line(0x2000, pattern(250)), 0, 1},
    };
    for (const auto& c : cases) {
        QXFwuSRecordParser parser;
        EXPECT_EQ(parser.parseLine(c.line), c.result) << c.name;
        EXPECT_EQ(parser.parsedDataArr().size(), c.records) << c.name;
    }
}

TEST(SRecordParser, KeepsLowAddressBitsAndData) {
    QXFwuSRecordParser parser;
    ASSERT_EQ(parser.parseLine(s3Line(0x00021A3C, {0xAA, 0xBB})), 0);
    const auto& record = parser.parsedDataArr().at(0);
    EXPECT_EQ(record.flags, 0x60);
    EXPECT_EQ(record.addrMSB, 0x1A);
    EXPECT_EQ(record.addrLSB, 0x3C);
    EXPECT_EQ(record.length(), 2);
    EXPECT_EQ(record.data, (std::vector<std::uint8_t>{0xAA, 0xBB}));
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
    // Only S1 records: accepted, nothing to write.
    EXPECT_EQ(parser.parseFile(write("s1", "S1050000000000\n")), 0);
    EXPECT_TRUE(parser.parsedDataArr().empty());
    // A bad line ends the parse; the records before it stay.
    EXPECT_EQ(parser.parseFile(write("bad", s3Line(0, {1}) + "\n" + s3Line(1, {2}, 1) + "\n" + s3Line(2, {3}))), 22);
    EXPECT_EQ(parser.parsedDataArr().size(), 1u);
    // A new parse starts from an empty list.
    EXPECT_EQ(parser.parseFile(write("one", s3Line(0, {1}))), 0);
    EXPECT_EQ(parser.parsedDataArr().size(), 1u);
}

TEST_F(SRecordFiles, FileCheck) {
    EXPECT_FALSE(QXFwuSRecordParser::isSRecordFile((dir_ / "missing").string()));
    EXPECT_FALSE(QXFwuSRecordParser::isSRecordFile(write("blank", "\n\r\n")));
    EXPECT_FALSE(QXFwuSRecordParser::isSRecordFile(write("text", "S3 fine\nhello\n")));
    EXPECT_FALSE(QXFwuSRecordParser::isSRecordFile(write("binary", "S1\xc3\x28")));
    EXPECT_TRUE(QXFwuSRecordParser::isSRecordFile(write("any S lines", "S9 anything\n\nS5\n")));
}

}  // namespace
