#pragma once
// What a Conexant download writes: the chip's protected region read from its descriptor, and each
// record turned into the write reports that leave the region untouched.
//
// The chip keeps a 16-bit pointer P (least significant byte first) at 0x0038; the two bytes at P hold the
// region's length L and a marker, and the region is [P, P + L) when the marker is 3. A record across the
// region is written on both of its sides; a part longer than one report carries is written in chunks.
// Pure functions, any thread.
//   auto writes = conexantRecordWrites(record, region);  // empty: the record lies inside the region

#include "fwu_manager/QXFwuConextantController/QXFwuConexantModelData.h"

#include <cstdint>
#include <vector>

// Addresses and sizes of the chip's firmware-data reports.
namespace QXFwuConexantWire {
inline constexpr std::uint16_t kDescriptorAddress = 0x0038;
inline constexpr std::uint8_t kReadCommand = 0x20;
inline constexpr std::uint8_t kProtectedMarker = 3;
// Data bytes one write report carries after its four header bytes (the output element's 63 bytes).
inline constexpr std::size_t kMaxChunk = 59;
}  // namespace QXFwuConexantWire

struct QXFwuConexantRegion {
    std::uint32_t start = 0;
    std::uint32_t length = 0;  // 0: no protected region
    std::uint32_t end() const { return start + length; }
};

// One write report's contents and the read-back that verifies it.
struct QXFwuConexantWrite {
    std::uint16_t address = 0;
    std::vector<std::uint8_t> bytes;

    // flags, n, address high, address low, then the n bytes.
    std::vector<std::uint8_t> writeRequest(std::uint8_t flags) const;
    // 0x20, n, address high, address low.
    std::vector<std::uint8_t> readRequest() const;
};

// The region from the descriptor's two replies: the pointer's two bytes and the two bytes found there.
QXFwuConexantRegion conexantRegion(std::uint8_t pointerLow, std::uint8_t pointerHigh, std::uint8_t length,
                                   std::uint8_t marker);

// The writes of one record, in address order, each at most kMaxChunk bytes.
std::vector<QXFwuConexantWrite> conexantRecordWrites(const QXFwuConexantModelData& record,
                                                     const QXFwuConexantRegion& region);
