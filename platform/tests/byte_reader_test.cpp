// The byte reader: what each read takes, and that every read past the end is refused, names the
// shortfall and leaves the position where it was.

#include "platform/bytes/byte_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A read as a number (texts and byte runs by their size), none when refused.
using Read = std::function<std::optional<std::uint64_t>(orvik::ByteReader&)>;

// Folds what the reader's methods return into one type, so a single table can compare them: a
// value is widened to 64 bits, a text or byte run becomes its length, and a refused read stays
// nullopt.
template <class T>
std::optional<std::uint64_t> number(const std::optional<T>& value) {
    if (!value)
        return std::nullopt;
    // The branch has to be chosen at compile time, since size() would not compile for an integer
    // type, nor the plain return for a text or a run.
    if constexpr (std::is_integral_v<T>)
        return *value;
    else
        return value->size();
}

}  // namespace

TEST(ByteReader, ReadsValuesInBothByteOrders) {
    const Bytes bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09,
                      0x0A, 0x0B, 0x0C, 0x0D, 'h',  'i',  0x00, 0xAA, 0xBB};
    // The reads share one position, so their order matters: the numbers take 1 + 2 + 2 + 4 + 4 =
    // 13 bytes and leave it at the 'h'.
    orvik::ByteReader reader(bytes);
    EXPECT_EQ(reader.u8(), 0x01);
    EXPECT_EQ(reader.u16le(), 0x0302);
    EXPECT_EQ(reader.u16be(), 0x0405);
    EXPECT_EQ(reader.u32le(), 0x09080706u);
    EXPECT_EQ(reader.u32be(), 0x0A0B0C0Du);
    // The 8 is a limit and not a count, as only five bytes are left here. The NUL is taken but not
    // returned: 13 + 3 = 16, and the run of one byte then makes 17.
    EXPECT_EQ(reader.text(8), "hi");
    const auto run = reader.bytes(1);
    ASSERT_TRUE(run);
    EXPECT_EQ((*run)[0], 0xAA);
    EXPECT_EQ(reader.position(), 17u);
    // rest() takes what it returns, so the reader is at its end only after this call.
    EXPECT_EQ(reader.rest().size(), 1u);
    EXPECT_TRUE(reader.atEnd());
    EXPECT_TRUE(reader.error().empty());

    orvik::ByteReader empty(std::span<const std::uint8_t>{});
    EXPECT_TRUE(empty.skip(0));
    EXPECT_EQ(empty.bytes(0).value().size(), 0u);  // nothing asked of nothing is no failure
}

// A text's limit counts its NUL: "abc" with a limit of 3 is refused because the NUL is the fourth
// byte, and a limit of 0 refuses even a lone NUL.
TEST(ByteReader, RefusesEveryReadPastTheEnd) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::size_t skipFirst;
        Read read;
    } cases[] = {
        {"u8 of nothing", {}, 0, [](auto& r) { return number(r.u8()); }},
        {"run of one byte from nothing", {}, 0, [](auto& r) { return number(r.bytes(1)); }},
        {"u16le of one byte", {0x01}, 0, [](auto& r) { return number(r.u16le()); }},
        {"u16be after the last byte", {0x01, 0x02}, 1, [](auto& r) { return number(r.u16be()); }},
        {"u32le of three bytes", {1, 2, 3}, 0, [](auto& r) { return number(r.u32le()); }},
        {"u32be of three bytes left", {1, 2, 3, 4, 5, 6}, 3, [](auto& r) { return number(r.u32be()); }},
        {"run longer than what is left", {1, 2, 3}, 1, [](auto& r) { return number(r.bytes(3)); }},
        {"run of a huge length", {1, 2, 3}, 0, [](auto& r) { return number(r.bytes(SIZE_MAX)); }},
        {"skip past the end",
         {1, 2},
         0,
         [](auto& r) { return r.skip(3) ? std::optional<std::uint64_t>(0) : std::nullopt; }},
        {"text without a NUL", {'a', 'b'}, 0, [](auto& r) { return number(r.text(16)); }},
        {"text whose NUL lies beyond the limit", {'a', 'b', 'c', 0}, 0, [](auto& r) { return number(r.text(3)); }},
        {"text of a zero limit", {0}, 0, [](auto& r) { return number(r.text(0)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        orvik::ByteReader reader(c.bytes);
        // Starting some rows past 0 tells a position left alone from one reset to 0: with 3 of 6
        // bytes skipped, u32be lacks one byte, and both the position and the error must still say
        // 3.
        ASSERT_TRUE(reader.skip(c.skipFirst));
        EXPECT_EQ(c.read(reader), std::nullopt);
        EXPECT_EQ(reader.position(), c.skipFirst);  // a refused read takes nothing
        EXPECT_FALSE(reader.error().empty());
        EXPECT_NE(reader.error().find("offset " + std::to_string(c.skipFirst)), std::string::npos) << reader.error();
    }
}
