#pragma once
// S-record lines for tests and benchmarks, checksummed as the format requires.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace fwu_testing {

// An S3 line at a 32-bit address with the given data; checksumDelta offsets the checksum byte.
inline std::string s3Line(std::uint32_t address, const std::vector<std::uint8_t>& data, int checksumDelta = 0) {
    const unsigned count = static_cast<unsigned>(data.size()) + 5;
    unsigned sum = count;
    char hex[3];
    std::string line = "S3";
    auto put = [&](unsigned byte) {
        std::snprintf(hex, sizeof hex, "%02X", byte & 0xFF);
        line += hex;
    };
    put(count);
    for (int shift = 24; shift >= 0; shift -= 8) {
        put(address >> shift);
        sum += (address >> shift) & 0xFF;
    }
    for (auto byte : data) {
        put(byte);
        sum += byte;
    }
    put((~sum + static_cast<unsigned>(checksumDelta)) & 0xFF);
    return line;
}

inline std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed = 0) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return bytes;
}

}  // namespace fwu_testing
