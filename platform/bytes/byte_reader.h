#pragma once
// Bounds-checked reading of outside bytes (device reports, packets, file records): a view of the bytes
// with a position. Every read either takes what it asks for and moves on, or fails, leaves the position
// where it was and says why in error(); none reads past the end.
//
// The reader only views the bytes: they must outlive it and every span it hands out. One thread.
//
//     orvik::ByteReader reader(packet);
//     const auto length = reader.u16le();
//     const auto body = length ? reader.bytes(*length) : std::nullopt;
//     if (!body) return fail(reader.error());

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace orvik {

class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::optional<std::uint8_t> u8();
    std::optional<std::uint16_t> u16le();
    std::optional<std::uint16_t> u16be();
    std::optional<std::uint32_t> u32le();
    std::optional<std::uint32_t> u32be();
    // The next `count` bytes.
    std::optional<std::span<const std::uint8_t>> bytes(std::size_t count);
    // Text up to a NUL found within the next `limit` bytes; the NUL is taken too and not part of the text.
    std::optional<std::string> text(std::size_t limit);
    bool skip(std::size_t count);
    // Everything not read yet; the reader is then at the end.
    std::span<const std::uint8_t> rest();

    std::size_t position() const { return position_; }
    std::size_t remaining() const { return bytes_.size() - position_; }
    bool atEnd() const { return remaining() == 0; }
    // Why the last read that failed failed; empty while none has.
    const std::string& error() const { return error_; }

private:
    // Moves past the next `count` bytes, pointing `at` to them; false (with the reason) when fewer are left.
    bool take(std::size_t count, const char* what, const std::uint8_t*& at);

    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
    std::string error_;
};

}  // namespace orvik
