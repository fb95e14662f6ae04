#pragma once
// One S3 record ready to be written to a Conexant chip: the write report's command byte, the low 16 bits
// of the record's address and its data bytes (owned). A plain value; copy or move it freely.

#include <cstdint>
#include <vector>

struct QXFwuConexantModelData {
    // Command byte that begins the write report.
    static constexpr std::uint8_t kWriteFlags = 0x60;

    std::uint8_t flags = kWriteFlags;
    std::uint8_t addrMSB = 0;
    std::uint8_t addrLSB = 0;
    std::vector<std::uint8_t> data;

    // The number of data bytes (at most 250: an S3 count of 255 less the address and checksum).
    std::uint8_t length() const { return static_cast<std::uint8_t>(data.size()); }
    std::uint32_t address() const { return (std::uint32_t{addrMSB} << 8) | addrLSB; }
};
