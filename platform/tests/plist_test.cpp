#include "platform/plist/plist.h"
#include "platform/files/atomic_file.h"
#include "platform/tests/support/temp_dir.h"

#include <gtest/gtest.h>

using namespace orvik;
using orvik::testing::TempDir;

namespace {

plist::Value sample() {
    plist::Dictionary inner{{"flag", true}, {"ratio", 0.25}, {"empty", plist::Array{}}};
    return plist::Dictionary{
        {"name", "Orvik Lumadesk"},
        {"count", std::int64_t{42}},
        {"negative", std::int64_t{-7}},
        {"when", plist::Date(std::chrono::seconds(1700000000))},
        {"bytes", plist::Data{0x00, 0xff, 0x10}},
        {"list", plist::Array{"a", std::int64_t{1}, false}},
        {"inner", inner},
    };
}

}  // namespace

TEST(Plist, WrittenFileReadsBackEqual) {
    TempDir dir;
    auto path = dir / "prefs" / "com.orvik.test.plist";
    std::string error;
    ASSERT_TRUE(plist::writeFile(path, sample(), &error)) << error;
    auto read = plist::readFile(path);
    ASSERT_TRUE(read) << read.error;
    EXPECT_EQ(*read.value, sample());
    EXPECT_EQ(read.value->string("name"), "Orvik Lumadesk");
    EXPECT_EQ(read.value->integer("negative"), -7);
    EXPECT_EQ(read.value->string("count"), std::nullopt);  // wrong type is none, not a conversion
}

TEST(Plist, ReadsBinaryPlists) {
    // bplist00 of the dictionary {"a": 1}, written by hand: header, objects, offsets, trailer.
    const unsigned char bytes[] = {
        'b',  'p',  'l',  'i', 's', 't', '0', '0', 0xD1, 0x01, 0x02,  // dict of one pair: key object 1, value object 2
        0x51, 'a',                                                    // ascii string "a"
        0x10, 0x01,                                                   // integer 1
        0x08, 0x0B, 0x0D,                                             // offset table
        0,    0,    0,    0,   0,   0,                                // trailer: unused
        0x01, 0x01,                                                   // offset size, object reference size
        0,    0,    0,    0,   0,   0,   0,   3,                      // number of objects
        0,    0,    0,    0,   0,   0,   0,   0,                      // top object
        0,    0,    0,    0,   0,   0,   0,   0x0F                    // offset table offset
    };
    auto read = plist::parse(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
    ASSERT_TRUE(read) << read.error;
    EXPECT_EQ(read.value->integer("a"), 1);
}

TEST(Plist, BadInputGivesAnErrorValue) {
    TempDir dir;
    auto path = dir / "truncated.plist";
    std::string xml = plist::toXml(sample());
    for (std::size_t cut : {std::size_t{0}, xml.size() / 3, xml.size() / 2, xml.size() - 12}) {
        ASSERT_TRUE(files::writeAtomically(path, xml.substr(0, cut)));
        auto read = plist::readFile(path);
        EXPECT_FALSE(read) << "cut at " << cut;
        EXPECT_FALSE(read.error.empty());
    }
    EXPECT_FALSE(plist::readFile(dir / "missing.plist"));
    EXPECT_FALSE(plist::parse("bplist00 garbage that is not a binary plist"));
    EXPECT_FALSE(plist::parse("<plist><dict><key>a</key></plist>"));
}

TEST(Plist, StringOrKeyHoldingANulIsAnErrorNotAnAbort) {
    // bplist00 of a one-pair dictionary whose key or value is the UTF-16 string "a\0".
    const auto binary = [](bool nulInKey) {
        const unsigned char ascii[] = {0x51, 'k'};
        const unsigned char utf16[] = {0x62, 0x00, 'a', 0x00, 0x00};
        std::string bytes = "bplist00";
        bytes += std::string("\xD1\x01\x02", 3);
        const auto append = [&](const unsigned char* object, std::size_t size) {
            bytes.append(reinterpret_cast<const char*>(object), size);
        };
        if (nulInKey) {
            append(utf16, sizeof utf16);
            append(ascii, sizeof ascii);
        } else {
            append(ascii, sizeof ascii);
            append(utf16, sizeof utf16);
        }
        const char second = static_cast<char>(nulInKey ? 0x10 : 0x0D);
        bytes += std::string{'\x08', '\x0B', second};
        bytes += std::string(6, '\0') + "\x01\x01";
        bytes += std::string(7, '\0') + '\x03' + std::string(8, '\0') + std::string(7, '\0') + '\x12';
        return bytes;
    };
    // And an XML list whose string holds a raw NUL byte.
    const std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>k</key><string>" +
                            std::string("a\0b", 3) + "</string></dict></plist>";
    for (const auto& [what, bytes] : {std::pair{"binary value", binary(false)}, std::pair{"binary key", binary(true)},
                                      std::pair{"XML value", xml}}) {
        auto read = plist::parse(bytes);
        EXPECT_FALSE(read) << what;
        EXPECT_FALSE(read.error.empty()) << what;
    }
}

TEST(AtomicFile, ReplacesWholeAndLeavesNoTemporaryFile) {
    TempDir dir;
    auto path = dir / "file.txt";
    ASSERT_TRUE(files::writeAtomically(path, "old"));
    ASSERT_TRUE(files::writeAtomically(path, "new contents"));
    EXPECT_EQ(files::readAll(path), "new contents");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    std::string error;
    EXPECT_FALSE(files::writeAtomically("/proc/orvik-no-such/file", "x", &error));
    EXPECT_FALSE(error.empty());
}
