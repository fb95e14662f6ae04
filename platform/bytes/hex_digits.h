#pragma once
// Hexadecimal digits of firmware text files (S-record, Intel HEX) read through one 256-entry table, so a
// reader decodes a byte with two loads and one test instead of a chain of range comparisons.
// Constant data; any thread.
//   const int byte = orvik::bytes::hexByte(line[i], line[i + 1]);  // -1 when either is no hex digit

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvik::bytes {

namespace detail {
constexpr std::array<std::int8_t, 256> makeHexTable() {
    std::array<std::int8_t, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[static_cast<std::size_t>(c)] = c >= '0' && c <= '9'   ? static_cast<std::int8_t>(c - '0')
                                             : c >= 'a' && c <= 'f' ? static_cast<std::int8_t>(c - 'a' + 10)
                                             : c >= 'A' && c <= 'F' ? static_cast<std::int8_t>(c - 'A' + 10)
                                                                    : std::int8_t{-1};
    return table;
}
inline constexpr std::array<std::int8_t, 256> kHexTable = makeHexTable();
}  // namespace detail

// 0-15 for a hexadecimal digit, -1 for any other character.
constexpr int hexValue(char c) {
    return detail::kHexTable[static_cast<unsigned char>(c)];
}

// The byte the two digits write, or -1 when either is no hexadecimal digit.
constexpr int hexByte(char high, char low) {
    const int h = hexValue(high), l = hexValue(low);
    return (h | l) < 0 ? -1 : h << 4 | l;
}

// Decodes the digit pairs of `digits` into size() / 2 bytes at `out`, adding each byte to `sum`: false when
// any character is no hexadecimal digit (what `out` and `sum` then hold means nothing). One pass without a
// branch per byte, for readers that take a record's digits at once.
inline bool decodeHex(std::string_view digits, std::uint8_t* out, unsigned& sum) {
    int bad = 0;
    const std::size_t count = digits.size() / 2;
    for (std::size_t i = 0; i < count; ++i) {
        const int h = hexValue(digits[2 * i]), l = hexValue(digits[2 * i + 1]);
        bad |= h | l;
        const auto byte = static_cast<std::uint8_t>(static_cast<unsigned>(h) << 4 | static_cast<unsigned>(l));
        out[i] = byte;
        sum += byte;
    }
    return bad >= 0 && digits.size() % 2 == 0;
}

}  // namespace orvik::bytes
