// The CRC-32 the boot program computes over flash sectors: reflected polynomial 0xEDB88320, initial
// value 0xFFFFFFFF, no final inversion, each 16-bit word fed high byte first.
//
// Ownership: none. Threads: pure function. Failure: none.
// Usage: std::uint32_t crc = FlashCrc32(words, 4096);  // 0x4BD6CBCA for an erased sector
#pragma once

#include <cstddef>
#include <cstdint>

namespace chiputil {

std::uint32_t FlashCrc32(const std::uint16_t* words, std::size_t count);

}  // namespace chiputil
