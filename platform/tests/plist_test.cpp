/*
 * Checks that property lists come back equal after writing and reading, that the reader takes the
 * binary form as well as XML, and that input it cannot represent gives an error text and no value.
 * The helpers make the input: binaryList lays out a whole binary file from encoded objects, ref
 * and binaryDate encode parts of such objects, xmlList wraps an XML body, and sample gives the
 * value that several tests compare with. The AtomicFile tests cover the layer below, which
 * replaces files whole, reads them under a cap, and looks after modes and leftover temporaries.
 */
#include "platform/plist/plist.h"
#include "platform/files/atomic_file.h"
#include "platform/tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstring>

using namespace orvik;
using orvik::testing::TempDir;

namespace {

// Covers strings, integers, a real, booleans, a date, data, arrays and a nested dictionary, with
// an empty array, a negative integer and a zero byte among them. Each call builds a new, equal
// value.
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

// A bplist00 file of the given encoded objects (object 0 on top), with `refSize`-byte references.
std::string binaryList(const std::vector<std::string>& objects, int refSize = 1) {
    std::string out = "bplist00";
    std::vector<std::uint32_t> offsets;
    for (const auto& object : objects) {
        // Offsets count from the start of the file, so the first object, just after the eight-byte
        // header, is at 8.
        offsets.push_back(static_cast<std::uint32_t>(out.size()));
        out += object;
    }
    // Numbers in this format are stored with the highest byte first, so the loop starts at the top
    // byte.
    const auto big = [](std::uint64_t v, int size) {
        std::string b;
        for (int i = size - 1; i >= 0; --i)
            b += static_cast<char>((v >> (8 * i)) & 0xFF);
        return b;
    };
    // The position has to be taken before the offsets are appended, since the trailer points at
    // the start of the table. A file with the single object 0x09 has that object at 8 and its
    // table at 9.
    const std::uint64_t table = out.size();
    for (auto offset : offsets)
        out += big(offset, 4);
    // The trailer has 32 bytes: six unused, the offset size (4), the reference size, then three
    // eight-byte numbers for the object count, the top object (0) and the table's position.
    out += std::string(6, '\0') + '\x04' + static_cast<char>(refSize);
    return out + big(objects.size(), 8) + big(0, 8) + big(table, 8);
}

// An object's index as the given number of bytes, highest first: 300 in four bytes is 00 00 01 2C.
std::string ref(std::uint64_t index, int refSize) {
    std::string b;
    for (int i = refSize - 1; i >= 0; --i)
        b += static_cast<char>((index >> (8 * i)) & 0xFF);
    return b;
}

// The marker 0x33 stands for a date, followed by the eight bytes of a double. The bits are copied
// into an integer so that ref can write them highest byte first whatever the machine's own byte
// order.
std::string binaryDate(double secondsSince2001) {
    std::uint64_t bits;
    std::memcpy(&bits, &secondsSince2001, sizeof bits);
    return "\x33" + ref(bits, 8);
}

std::string xmlList(const std::string& body) {
    return "<?xml version=\"1.0\"?><plist version=\"1.0\">" + body + "</plist>";
}

// The given day in UTC plus a time within it. The sum is formed in 64-bit nanoseconds since 1970,
// so the day has to lie between about 1678 and 2262; earlier days than 1970 give negative counts.
plist::Date utc(int y, unsigned m, unsigned d, std::chrono::nanoseconds within = {}) {
    using namespace std::chrono;
    return plist::Date(
        duration_cast<plist::Date::duration>(sys_days(year(y) / month(m) / day(d)).time_since_epoch() + within));
}

}  // namespace

TEST(Plist, WrittenFileReadsBackEqual) {
    TempDir dir;
    // The prefs folder does not exist yet, so writing has to create it.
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

// The offsets follow from the sizes: the dictionary at 8 takes three bytes, so the string is at 11
// (0x0B), the integer at 13 (0x0D) and the table at 15 (0x0F).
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
    // The length is passed explicitly because the bytes contain zeros, at which a plain C string
    // would end.
    auto read = plist::parse(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
    ASSERT_TRUE(read) << read.error;
    EXPECT_EQ(read.value->integer("a"), 1);
}

TEST(Plist, BadInputGivesAnErrorValue) {
    TempDir dir;
    auto path = dir / "truncated.plist";
    std::string xml = plist::toXml(sample());
    // The cuts run from an empty file to one that lacks just its last twelve bytes.
    for (std::size_t cut : {std::size_t{0}, xml.size() / 3, xml.size() / 2, xml.size() - 12}) {
        ASSERT_TRUE(files::writeAtomically(path, xml.substr(0, cut)));
        auto read = plist::readFile(path);
        EXPECT_FALSE(read) << "cut at " << cut;
        EXPECT_FALSE(read.error.empty());
    }
    EXPECT_FALSE(plist::readFile(dir / "missing.plist"));
    // The header is right but the end of the text is no valid trailer, so a reader cannot go by
    // the first eight bytes alone.
    EXPECT_FALSE(plist::parse("bplist00 garbage that is not a binary plist"));
    EXPECT_FALSE(plist::parse("<plist><dict><key>a</key></plist>"));
}

TEST(Plist, EntitiesOtherThanXmlsOwnAreRefused) {
    const std::string head = "<?xml version=\"1.0\"?>";
    const std::string body =
        "<plist version=\"1.0\"><dict><key>k</key><string>a &amp; b&#33; VALUE</string></dict></plist>";
    // Builds a document with the given DOCTYPE and puts the value in place of the five letters
    // VALUE.
    const auto with = [&](const std::string& doctype, const std::string& value) {
        std::string text = head + doctype + body;
        return text.replace(text.find("VALUE"), 5, value);
    };
    // The control case: a predefined entity and a numeric reference still work, with &#33; read as
    // an exclamation mark. Without it a reader that refused all references would pass.
    const auto plain = plist::parse(with("", "c"));
    ASSERT_TRUE(plain) << plain.error;
    EXPECT_EQ(plain.value->string("k"), "a & b! c");
    // One entity stands for text, the other for a whole element. Both are refused although the
    // document declares them, so the content read is what stands in the body.
    const std::string declared = "<!DOCTYPE plist [<!ENTITY e \"text\"><!ENTITY tag \"<string>x</string>\">]>";
    const std::string external =
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">";
    for (const auto& [what, text] :
         {std::pair{"declared", with(declared, "&e;")}, std::pair{"declared, twice", with(declared, "&e;&e;")},
          std::pair{"declared markup", with(declared, "&tag;")},
          std::pair{"undeclared beside an external DTD", with(external, "&nowhere;")},
          std::pair{"undeclared", with("", "&nowhere;")}}) {
        const auto read = plist::parse(text);
        EXPECT_FALSE(read) << what;
        EXPECT_FALSE(read.error.empty()) << what;
    }
}

TEST(Plist, StringOrKeyHoldingANulIsAnErrorNotAnAbort) {
    // bplist00 of a one-pair dictionary whose key or value is the UTF-16 string "a\0".
    const auto binary = [](bool nulInKey) {
        // The high half of the first byte gives the kind of string and the low half its length:
        // 0x51 is one ASCII character, 0x62 two UTF-16 units.
        const unsigned char ascii[] = {0x51, 'k'};
        const unsigned char utf16[] = {0x62, 0x00, 'a', 0x00, 0x00};
        std::string bytes = "bplist00";
        bytes += std::string("\xD1\x01\x02", 3);
        const auto append = [&](const unsigned char* object, std::size_t size) {
            bytes.append(reinterpret_cast<const char*>(object), size);
        };
        // Object 1 is the key and object 2 the value, so the order of appending decides which of
        // them holds the NUL.
        if (nulInKey) {
            append(utf16, sizeof utf16);
            append(ascii, sizeof ascii);
        } else {
            append(ascii, sizeof ascii);
            append(utf16, sizeof utf16);
        }
        // The first string starts at 11. The UTF-16 one takes five bytes, which puts the next at
        // 16 (0x10); the ASCII one takes two, which puts it at 13 (0x0D).
        const char second = static_cast<char>(nulInKey ? 0x10 : 0x0D);
        bytes += std::string{'\x08', '\x0B', second};
        bytes += std::string(6, '\0') + "\x01\x01";
        // The object count is 3, the top object 0 and the table's position 18 (0x12), which is 11
        // + 2 + 5 in either order. The strings are built by length because they hold zero bytes.
        bytes += std::string(7, '\0') + '\x03' + std::string(8, '\0') + std::string(7, '\0') + '\x12';
        return bytes;
    };
    // And an XML list whose string holds a raw NUL byte.
    const std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>k</key><string>" +
                            std::string("a\0b", 3) + "</string></dict></plist>";
    // A binary ASCII string with a NUL byte, which would read as its prefix.
    const std::string ascii = binaryList({"\xD1\x01\x02", "\x51k",
                                          std::string("\x53"
                                                      "a\0b",
                                                      4)});
    for (const auto& [what, bytes] : {std::pair{"binary value", binary(false)}, std::pair{"binary key", binary(true)},
                                      std::pair{"XML value", xml}, std::pair{"binary ASCII value", ascii}}) {
        auto read = plist::parse(bytes);
        EXPECT_FALSE(read) << what;
        EXPECT_FALSE(read.error.empty()) << what;
    }
}

TEST(Plist, DeepNestingIsRefusedAtOnceInBothForms) {
    const auto xml = [](int levels) {
        std::string body;
        for (int i = 0; i < levels; ++i)
            body += "<array>";
        for (int i = 0; i < levels; ++i)
            body += "</array>";
        return xmlList(body);
    };
    const auto binary = [](int levels) {
        // One byte can name objects up to 255, so longer chains need wider references.
        const int refSize = levels > 250 ? 4 : 1;
        std::vector<std::string> objects;
        // 0xA1 is an array of one element, here a reference to the next object; 0xA0 after the
        // loop is the empty array that ends the chain, which makes as many objects as levels.
        for (int i = 0; i + 1 < levels; ++i)
            objects.push_back("\xA1" + ref(i + 1, refSize));
        objects.push_back("\xA0");
        return binaryList(objects, refSize);
    };
    for (const auto& [what, bytes] : {std::pair{"XML", xml(50000)}, std::pair{"binary", binary(50000)},
                                      std::pair{"XML", xml(20000)}, std::pair{"binary", binary(20000)}}) {
        const auto started = std::chrono::steady_clock::now();
        auto read = plist::parse(bytes);
        EXPECT_FALSE(read) << what;
        // The text has to name the depth, so a refusal for some other fault in the generated input
        // would not pass here.
        EXPECT_NE(read.error.find("nested deeper"), std::string::npos) << what << ": " << read.error;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << what;
    }
    for (const auto& [what, bytes] : {std::pair{"XML", xml(100)}, std::pair{"binary", binary(100)}}) {
        auto read = plist::parse(bytes);
        ASSERT_TRUE(read) << what << ": " << read.error;
        // The count starts at 1 for the outermost array and grows with each step into a first
        // element until the empty one: 99 steps give 100.
        int levels = 1;
        for (const auto* array = read.value->get<plist::Array>(); !array->empty(); ++levels)
            array = array->front().get<plist::Array>();
        EXPECT_EQ(levels, 100) << what;
    }
    // A container that holds itself, and containers shared until they expand beyond the file.
    EXPECT_FALSE(plist::parse(binaryList({"\xA1\x00"})));
    // Sixty arrays each refer twice to the next, so a file of under 500 bytes would expand to 2^60
    // leaves. The nesting is 61 levels, fewer than the 100 accepted above, so depth is not what
    // refuses it.
    std::vector<std::string> doubling;
    for (int i = 0; i < 60; ++i)
        doubling.push_back("\xA2" + ref(i + 1, 1) + ref(i + 1, 1));
    doubling.push_back("\x09");
    auto expanded = plist::parse(binaryList(doubling));
    EXPECT_FALSE(expanded);
}

TEST(Plist, DatesRoundTripWholeOrAreRefused) {
    using namespace std::chrono_literals;
    TempDir dir;
    const auto path = dir / "dates.plist";
    // XML holds whole seconds: a fraction is dropped, towards the earlier second (before 1970 too).
    struct Case {
        // The first date is what gets written, the second what is expected back once the fraction
        // is gone.
        plist::Date date;
        plist::Date read;
        const char* text;
    };
    // Half a second before 1970 has to become 23:59:59 of the last day of 1969; rounding towards
    // zero would give midnight of 1970. The years 1678 and 2262 lie close to the ends of what
    // 64-bit nanoseconds hold.
    const Case cases[] = {
        {utc(1900, 1, 1), utc(1900, 1, 1), "1900-01-01T00:00:00Z"},
        {utc(1931, 6, 1, 1h), utc(1931, 6, 1, 1h), "1931-06-01T01:00:00Z"},
        {utc(2100, 1, 1), utc(2100, 1, 1), "2100-01-01T00:00:00Z"},
        {utc(1970, 1, 1), utc(1970, 1, 1), "1970-01-01T00:00:00Z"},
        {utc(2023, 11, 14, 22h + 13min + 20s + 123456789ns), utc(2023, 11, 14, 22h + 13min + 20s),
         "2023-11-14T22:13:20Z"},
        {utc(1969, 12, 31, 23h + 59min + 59s + 500ms), utc(1969, 12, 31, 23h + 59min + 59s), "1969-12-31T23:59:59Z"},
        {utc(2262, 1, 1), utc(2262, 1, 1), "2262-01-01T00:00:00Z"},
        {utc(1678, 1, 1), utc(1678, 1, 1), "1678-01-01T00:00:00Z"}};
    for (const Case& c : cases) {
        ASSERT_TRUE(plist::writeFile(path, plist::Dictionary{{"when", c.date}}));
        auto read = plist::readFile(path);
        ASSERT_TRUE(read) << read.error;
        EXPECT_EQ(*read.value->find("when"), plist::Value(c.read)) << c.text;
        EXPECT_NE(plist::toXml(c.date).find(std::string("<date>") + c.text + "</date>"), std::string::npos) << c.text;
    }
    // A fraction written by another writer still reads.
    auto fraction = plist::parse(xmlList("<date>2023-11-14T22:13:20.5Z</date>"));
    ASSERT_TRUE(fraction) << fraction.error;
    EXPECT_EQ(*fraction.value, plist::Value(utc(2023, 11, 14, 22h + 13min + 20s + 500ms)));
    // Binary dates are seconds from 2001 as a double.
    auto binary = plist::parse(binaryList({binaryDate(-3187296000.0 + 0.25)}));  // 1900-01-01T00:00:00.25Z
    // The seconds are 36890 days before 2001 plus a quarter, and 0.25 has an exact form as a
    // double, so the comparison can ask for equality.
    ASSERT_TRUE(binary) << binary.error;
    EXPECT_EQ(*binary.value, plist::Value(utc(1900, 1, 1, 250ms)));
    // Dates the clock cannot hold, and malformed date text.
    for (const char* text : {"1500-01-01T00:00:00Z", "9999-12-31T23:59:59Z", "yesterday", "2023-13-01T00:00:00Z",
                             "2023-02-30T00:00:00Z", "2023-01-01T24:00:00Z", "2023-01-01T00:00:00",
                             "2023-01-01T00:00:00.Z", "2023-01-01T00:00:00.1234567891Z", ""}) {
        // The first two texts are well formed but out of range. Among the others are a 30
        // February, an hour 24, a missing Z, a point with no digits after it and a fraction of ten
        // digits.
        EXPECT_FALSE(plist::parse(xmlList(std::string("<date>") + text + "</date>"))) << text;
    }
    // Converting a double that is too large, infinite or not a number to an integer is undefined
    // in C++, so the range has to be checked before the conversion.
    for (double seconds :
         {1e300, -1e300, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        EXPECT_FALSE(plist::parse(binaryList({binaryDate(seconds)}))) << seconds;
    }
}

TEST(Plist, ValuesAnIntegerOrDataCannotHoldAreRefused) {
    const auto one = [](const std::string& body) { return plist::parse(xmlList(body)); };
    struct Case {
        std::string body;
        std::optional<plist::Value> value;  // none: refused
    };
    // The integers sit at both ends of the signed 64-bit range and one step past the top. In the
    // data, QQ== leaves four unused bits that are zero and QR== leaves 0001, which is refused;
    // blanks between digits are skipped, while the - and _ of the URL alphabet, a short group and
    // anything after the padding are not accepted.
    const std::vector<Case> cases = {
        {"<integer>9223372036854775807</integer>", plist::Value(std::int64_t{9223372036854775807})},
        {"<integer>-9223372036854775808</integer>", plist::Value(std::numeric_limits<std::int64_t>::min())},
        {"<integer> 0x1F </integer>", plist::Value(31)},
        {"<integer>9223372036854775808</integer>", std::nullopt},
        {"<integer>18446744073709551615</integer>", std::nullopt},
        {"<integer>12abc</integer>", std::nullopt},
        {"<integer>abc</integer>", std::nullopt},
        {"<integer></integer>", std::nullopt},
        {"<real>1.5x</real>", std::nullopt},
        {"<real>+infinity</real>", plist::Value(std::numeric_limits<double>::infinity())},
        {"<data>QUJD\n\tRA==</data>", plist::Value(plist::Data{'A', 'B', 'C', 'D'})},
        {"<data></data>", plist::Value(plist::Data{})},
        {"<data>!!!!</data>", std::nullopt},
        {"<data>QQ=</data>", std::nullopt},
        {"<data>QQ==QQ==</data>", std::nullopt},
        {"<data>QR==</data>", std::nullopt},
        {"<data> Q\rQ = =\n</data>", plist::Value(plist::Data{'A'})},
        {"<data>-_8=</data>", std::nullopt},
        {"<data>+/+/</data>", plist::Value(plist::Data{0xFB, 0xFF, 0xBF})},
        {"<data>QUJ{</data>", std::nullopt},
        {"<data>QUJ:</data>", std::nullopt},
        {"<data>Q\xC3\x81=</data>", std::nullopt},
        {"<true>yes</true>", std::nullopt},
        {"<dict><key>a</key></dict>", std::nullopt},
        {"<dict><string>a</string></dict>", std::nullopt},
        {"<string>a</string><string>b</string>", std::nullopt},
        {"<array>text</array>", std::nullopt},
        {"<unknown/>", std::nullopt},
    };
    for (const auto& c : cases) {
        auto read = one(c.body);
        if (c.value) {
            ASSERT_TRUE(read) << c.body << ": " << read.error;
            EXPECT_EQ(*read.value, *c.value) << c.body;
        } else {
            EXPECT_FALSE(read) << c.body;
            EXPECT_FALSE(read.error.empty()) << c.body;
        }
    }
    // Every byte value, so the text uses every base64 digit.
    plist::Data everyByte(256);
    for (std::size_t i = 0; i < everyByte.size(); ++i)
        everyByte[i] = static_cast<std::uint8_t>(i);
    // 256 bytes make 85 groups of three and one byte over, so the text ends in padding as well.
    auto bytes = plist::parse(plist::toXml(plist::Value(everyByte)));
    ASSERT_TRUE(bytes) << bytes.error;
    EXPECT_EQ(*bytes.value, plist::Value(everyByte));
    // Binary integers of sixteen bytes hold the unsigned values above the signed range.
    const std::string zero8(8, '\0'), ones8(8, '\xFF');
    // 0x14 marks an integer of 16 bytes. A zero upper half and a lower half of all ones is 2^64 -
    // 1, too large for the signed type, and must not come back as -1.
    EXPECT_FALSE(plist::parse(binaryList({"\x14" + zero8 + ones8})));
    // With all sixteen bytes set the number is -1 in two's complement, so it fits although it is
    // stored wide.
    auto negative = plist::parse(binaryList({"\x14" + ones8 + ones8}));
    ASSERT_TRUE(negative) << negative.error;
    EXPECT_EQ(*negative.value, plist::Value(-1));
    // A lower half of 7F followed by seven FF bytes is 2^63 - 1, the largest value that fits.
    auto largest = plist::parse(binaryList({"\x14" + zero8 + "\x7F" + std::string(7, '\xFF')}));
    ASSERT_TRUE(largest) << largest.error;
    EXPECT_EQ(*largest.value, plist::Value(std::numeric_limits<std::int64_t>::max()));
}

TEST(Plist, KeysOutOfOrderOrGivenTwiceReadAsThoughInOrderWithTheLastStanding) {
    auto read =
        plist::parse(xmlList("<dict><key>b</key><integer>1</integer><key>c</key><integer>2</integer>"
                             "<key>a</key><integer>3</integer><key>b</key><integer>4</integer>"
                             "<key>d</key><integer>5</integer></dict>"));
    ASSERT_TRUE(read) << read.error;
    // The key b is given as 1 and later as 4 and keeps the 4; a comes after c in the text, yet the
    // result equals a dictionary written in order.
    EXPECT_EQ(*read.value, plist::Value(plist::Dictionary{{"a", 3}, {"b", 4}, {"c", 2}, {"d", 5}}));
}

TEST(Plist, TextThatXmlMustEscapeRoundTrips) {
    // An XML parser turns a raw CR LF into a single LF, so the carriage return survives only when
    // it is written as a character reference. The two multi-byte characters check UTF-8 of two and
    // four bytes.
    const plist::Value value = plist::Dictionary{{"a<&>\"b", "line\r\nnext & <tag> \xC3\xA9 \xF0\x9F\x8E\xA7"}};
    auto read = plist::parse(plist::toXml(value));
    ASSERT_TRUE(read) << read.error;
    EXPECT_EQ(*read.value, value);
}

TEST(Plist, AValueThatWouldNotReadBackIsNotWritten) {
    TempDir dir;
    const auto path = dir / "kept.plist";
    // A good file is in place first, so each refused write below can be shown to have left it as
    // it was.
    ASSERT_TRUE(plist::writeFile(path, sample()));
    // The loop wraps an empty array 200 times, which gives 201 levels.
    plist::Value deep = plist::Array{};
    for (int i = 0; i < 200; ++i)
        deep = plist::Array{deep};
    // XML 1.0 has no way to hold the characters 0x01 and 0x1B, not even as references. A lone E9
    // byte is an unfinished UTF-8 sequence, and ED A0 80 would encode the surrogate U+D800, which
    // UTF-8 does not allow.
    for (const auto& [what, value] :
         {std::pair{"control character", plist::Value(plist::Dictionary{{"k", "a\x01b"}})},
          std::pair{"control character in a key", plist::Value(plist::Dictionary{{"\x1b", "v"}})},
          std::pair{"not UTF-8", plist::Value(plist::Array{"caf\xE9"})},
          std::pair{"a surrogate in UTF-8", plist::Value("\xED\xA0\x80")}, std::pair{"too deep", deep}}) {
        std::string error;
        EXPECT_FALSE(plist::writeFile(path, value, &error)) << what;
        EXPECT_FALSE(error.empty()) << what;
        auto read = plist::readFile(path);
        ASSERT_TRUE(read) << what << ": " << read.error;
        EXPECT_EQ(*read.value, sample()) << what;
    }
}

TEST(AtomicFile, ReplacesWholeAndLeavesNoTemporaryFile) {
    TempDir dir;
    auto path = dir / "file.txt";
    ASSERT_TRUE(files::writeAtomically(path, "old"));
    ASSERT_TRUE(files::writeAtomically(path, "new contents"));
    EXPECT_EQ(files::readAll(path), "new contents");
    // A single entry after two writes shows that the temporary file was renamed over the target or
    // removed.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    std::string error;
    // Folders cannot be created under /proc, even by root, so this write fails whoever runs the
    // test.
    EXPECT_FALSE(files::writeAtomically("/proc/orvik-no-such/file", "x", &error));
    EXPECT_FALSE(error.empty());
}

TEST(AtomicFile, ReadsOnlyARegularFileWithinItsCap) {
    TempDir dir;
    // Reading this device would never reach an end, so the reader has to look at the type of what
    // the link leads to.
    std::filesystem::create_symlink("/dev/zero", dir / "zero");
    // A plain open of a FIFO for reading waits until a writer comes, so a reader that did not
    // guard against that would hang here.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);  // nobody ever writes it
    // One byte over the cap, so this also checks the exact limit: 1048577 against 1048576.
    const std::string big(plist::kMaxFileBytes + 1, 'x');
    ASSERT_TRUE(files::writeAtomically(dir / "big", big));
    ASSERT_TRUE(plist::writeFile(dir / "small.plist", sample()));
    const struct {
        const char* name;
        const char* reason;
    } refused[] = {
        {"zero", "it is a character device"},
        {"fifo", "it is a FIFO"},
        {"big", "its 1048577 bytes are more than the 1048576 allowed"},
        {"missing", "cannot open"},
    };
    for (const auto& [name, reason] : refused) {
        const auto read = plist::readFile(dir / name);
        EXPECT_FALSE(read) << name;
        EXPECT_NE(read.error.find(reason), std::string::npos) << name << ": " << read.error;
    }
    // Without a cap a big file is read whole, as firmware images are; /proc's files report no size.
    EXPECT_EQ(files::readAll(dir / "big"), big);
    EXPECT_TRUE(files::readAll("/proc/self/status").value_or("").starts_with("Name:"));
    std::string error;
    // A size check before reading cannot catch this file, as its size is reported as 0; the cap
    // has to be applied to the bytes as they arrive, which is why the message differs from that
    // for the big file.
    EXPECT_FALSE(files::readAll("/proc/self/status", &error, 16));
    EXPECT_NE(error.find("grew past the 16 bytes"), std::string::npos) << error;
    const auto read = plist::readFile(dir / "small.plist");
    ASSERT_TRUE(read) << read.error;
    EXPECT_EQ(*read.value, sample());
}

TEST(AtomicFile, KeepsTheFilesModeAndRemovesOnlyTemporariesOfGoneWriters) {
    TempDir dir;
    const auto path = dir / "Settings.plist";
    // Gives the permission bits, or 0 when stat fails, so a missing file does not match the modes
    // expected below.
    auto mode = [](const std::filesystem::path& p) {
        struct stat status {};
        return ::stat(p.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
    };
    ASSERT_TRUE(files::writeAtomically(path, "first"));
    // This is 0666 less the usual umask of 022.
    EXPECT_EQ(mode(path), 0644u);
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    ASSERT_TRUE(files::writeAtomically(path, "second"));
    // The replacement is a new file renamed into place, so the narrower mode remains only because
    // the writer carries it over from the old one.
    EXPECT_EQ(mode(path), 0600u);

    // A writer that crashed between creating its temporary and renaming it.
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    // Once waitpid has collected the child, its process id no longer belongs to a running or
    // zombie process, so a check for whether the writer still exists can find it gone.
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    // The name holds the target's name after a dot, the writer's process id and a suffix; the
    // first two decide whether a later write may remove the file.
    const auto stale = dir / (".Settings.plist.tmp-" + std::to_string(gone) + "-AbC123");
    // Still writing, or not ours.
    const std::filesystem::path kept[] = {
        dir / (".Settings.plist.tmp-" + std::to_string(::getppid()) + "-XyZ789"),
        dir / (".Other.plist.tmp-" + std::to_string(gone) + "-AbC123"),
        dir / "Settings.plist.backup",
        dir / "Settings.plist.AbC123",
    };
    ASSERT_TRUE(files::writeAtomically(stale, "half"));
    for (const auto& p : kept)
        ASSERT_TRUE(files::writeAtomically(p, "keep"));

    // This write to Settings.plist is what clears the stale temporary away.
    ASSERT_TRUE(files::writeAtomically(path, "third"));
    EXPECT_EQ(files::readAll(path), "third");
    EXPECT_FALSE(std::filesystem::exists(stale));
    // They stay for different reasons: the parent process still runs, one temporary belongs to
    // another target, and the last two names do not have the form of a temporary.
    for (const auto& p : kept)
        EXPECT_TRUE(std::filesystem::exists(p)) << p;
}

// A new file is made as open(2) makes one, with the umask; a link to a device is replaced by a file of that
// mode, not of the device's 0666.
TEST(AtomicFile, ANewFileTakesTheUmaskAndNeverADevicesMode) {
    TempDir dir;
    // The umask belongs to the whole process, so the old value is put back after the two writes.
    // With 077 a new file's 0666 becomes 0600.
    const mode_t saved = ::umask(077);
    ASSERT_TRUE(files::writeAtomically(dir / "new", "new"));
    std::filesystem::create_symlink("/dev/zero", dir / "link");
    ASSERT_TRUE(files::writeAtomically(dir / "link", "over a link"));
    ::umask(saved);
    for (const char* name : {"new", "link"}) {
        struct stat status {};
        // lstat would report the link itself if it were still there, so a regular file here shows
        // that the link was replaced and not written through to the device.
        ASSERT_EQ(::lstat((dir / name).c_str(), &status), 0);
        EXPECT_EQ(status.st_mode, S_IFREG | 0600) << name;
    }
    EXPECT_EQ(files::readAll(dir / "link"), "over a link");
}
