/*
 * Computes a table-driven, reflected CRC-32 over 16-bit words, using a table built at compile
 * time.
 */
#include "dect_updater/csr_spi_loader/include/chiputil/flashcrc.h"

#include <array>

namespace chiputil {
namespace {

constexpr std::array<std::uint32_t, 256> makeTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr auto kTable = makeTable();

}  // namespace

// The high byte goes first: 0x1234 feeds 0x12, then 0x34. There is no final inversion, so a count
// of 0 returns 0xFFFFFFFF.
std::uint32_t FlashCrc32(const std::uint16_t* words, std::size_t count) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < count; ++i) {
        crc = kTable[(crc ^ (words[i] >> 8)) & 0xFF] ^ (crc >> 8);
        crc = kTable[(crc ^ words[i]) & 0xFF] ^ (crc >> 8);
    }
    return crc;
}

}  // namespace chiputil
