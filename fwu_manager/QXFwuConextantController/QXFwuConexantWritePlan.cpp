/*
 * Cuts one parsed record into address-stamped write reports and builds the matching read-back
 * requests. conexantRecordWrites compares the record and the region as 32-bit address ranges, then
 * hands appendChunks offsets into the record's data. Nothing is kept between calls, so the caller
 * carries the region from conexantRegion to each record.
 */
#include "fwu_manager/QXFwuConextantController/QXFwuConexantWritePlan.h"

#include <algorithm>

std::vector<std::uint8_t> QXFwuConexantWrite::writeRequest(std::uint8_t flags) const {
    // The length travels in one byte. Chunks planned below hold at most 59 bytes, so they fit.
    std::vector<std::uint8_t> request{flags, static_cast<std::uint8_t>(bytes.size()),
                                      static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)};
    request.insert(request.end(), bytes.begin(), bytes.end());
    return request;
}

std::vector<std::uint8_t> QXFwuConexantWrite::readRequest() const {
    return {QXFwuConexantWire::kReadCommand, static_cast<std::uint8_t>(bytes.size()),
            static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)};
}

QXFwuConexantRegion conexantRegion(std::uint8_t pointerLow, std::uint8_t pointerHigh, std::uint8_t length,
                                   std::uint8_t marker) {
    QXFwuConexantRegion region;
    // Low byte 0x34 and high byte 0x12 give 0x1234.
    region.start = (std::uint32_t{pointerHigh} << 8) | pointerLow;
    region.length = marker == QXFwuConexantWire::kProtectedMarker ? length : 0;
    return region;
}

namespace {

// Appends the record's bytes [from, to) (offsets into its data) as chunked writes.
void appendChunks(std::vector<QXFwuConexantWrite>& writes, const QXFwuConexantModelData& record, std::size_t from,
                  std::size_t to) {
    for (std::size_t offset = from; offset < to; offset += QXFwuConexantWire::kMaxChunk) {
        const std::size_t end = std::min(to, offset + QXFwuConexantWire::kMaxChunk);
        QXFwuConexantWrite write;
        write.address = static_cast<std::uint16_t>(record.address() + offset);
        write.bytes.assign(record.data.begin() + static_cast<std::ptrdiff_t>(offset),
                           record.data.begin() + static_cast<std::ptrdiff_t>(end));
        writes.push_back(std::move(write));
    }
}

}  // namespace

std::vector<QXFwuConexantWrite> conexantRecordWrites(const QXFwuConexantModelData& record,
                                                     const QXFwuConexantRegion& region) {
    std::vector<QXFwuConexantWrite> writes;
    const std::uint32_t start = record.address();
    const std::uint32_t end = start + static_cast<std::uint32_t>(record.data.size());
    // Both ranges exclude their end, so a record that merely touches the region is written whole.
    if (region.length == 0 || end <= region.start || start >= region.end()) {
        appendChunks(writes, record, 0, record.data.size());
        return writes;
    }
    // The parts before and after the region; either may be empty.
    if (start < region.start)
        appendChunks(writes, record, 0, region.start - start);
    // Example: 0x100 bytes at 0x0100 around a region 0x0140-0x014F. Offsets 0 to 0x40 go out as 59
    // and 5 bytes, offsets 0x50 to 0x100 as 59, 59 and 58.
    if (end > region.end())
        appendChunks(writes, record, region.end() - start, record.data.size());
    return writes;
}
