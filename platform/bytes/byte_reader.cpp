/*
 * Hands out integers, spans and text from a view of bytes while moving one position forward. The
 * fixed-size reads, byte runs and skips go through take(), which checks the count before it moves,
 * so a failed one leaves the position in place and its reason in error_. text() does its own
 * search and check, and rest() cannot fail. A successful read does not clear error_, so the
 * returned value, not the message, tells whether a read worked.
 */
#include "platform/bytes/byte_reader.h"

#include <algorithm>

namespace orvik {

bool ByteReader::take(std::size_t count, const char* what, const std::uint8_t*& at) {
    // Comparing with what is left avoids computing position_ + count, which could wrap for a huge
    // count and then pass.
    if (count > remaining()) {
        error_ = std::string(what) + ": needs " + std::to_string(count) + " bytes at offset " +
                 std::to_string(position_) + ", " + std::to_string(remaining()) + " left";
        return false;
    }
    at = bytes_.data() + position_;
    position_ += count;
    return true;
}

std::optional<std::uint8_t> ByteReader::u8() {
    const std::uint8_t* p = nullptr;
    return take(1, "8-bit value", p) ? std::optional(p[0]) : std::nullopt;
}

std::optional<std::uint16_t> ByteReader::u16le() {
    const std::uint8_t* p = nullptr;
    return take(2, "16-bit value", p) ? std::optional(static_cast<std::uint16_t>(p[0] | p[1] << 8)) : std::nullopt;
}

std::optional<std::uint16_t> ByteReader::u16be() {
    const std::uint8_t* p = nullptr;
    return take(2, "16-bit value", p) ? std::optional(static_cast<std::uint16_t>(p[0] << 8 | p[1])) : std::nullopt;
}

std::optional<std::uint32_t> ByteReader::u32le() {
    const std::uint8_t* p = nullptr;
    if (!take(4, "32-bit value", p))
        return std::nullopt;
    // Each byte is widened before its shift: as a promoted int, a byte of 0x80 or more moved up 24
    // bits would not fit. The bytes 78 56 34 12 give 0x12345678.
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

std::optional<std::uint32_t> ByteReader::u32be() {
    const std::uint8_t* p = nullptr;
    if (!take(4, "32-bit value", p))
        return std::nullopt;
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}

std::optional<std::span<const std::uint8_t>> ByteReader::bytes(std::size_t count) {
    const std::uint8_t* p = nullptr;
    return take(count, "byte run", p) ? std::optional(std::span(p, count)) : std::nullopt;
}

std::optional<std::string> ByteReader::text(std::size_t limit) {
    const auto window = bytes_.subspan(position_, std::min(limit, remaining()));
    const auto nul = std::find(window.begin(), window.end(), std::uint8_t{0});
    if (nul == window.end()) {
        error_ = "text at offset " + std::to_string(position_) + ": no NUL within " + std::to_string(window.size()) +
                 " bytes";
        return std::nullopt;
    }
    std::string text(window.begin(), nul);
    // The extra 1 steps over the NUL: "ab" and its NUL move the position by 3.
    position_ += text.size() + 1;
    return text;
}

bool ByteReader::skip(std::size_t count) {
    const std::uint8_t* p = nullptr;
    return take(count, "skip", p);
}

std::span<const std::uint8_t> ByteReader::rest() {
    const auto left = bytes_.subspan(position_);
    position_ = bytes_.size();
    return left;
}

}  // namespace orvik
