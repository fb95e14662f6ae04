/*
 * Checks how a record becomes device writes: bytes that fall inside a region are left out, and
 * what remains is cut into writes of at most 59 bytes. Most tests build a record, plan its writes
 * against a region and compare the address and size of each write with the expected list. The last
 * test covers the region made from descriptor bytes and the byte layout of the requests.
 */
#include "fwu_manager/QXFwuConextantController/QXFwuConexantWritePlan.h"
#include "srecord_lines.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

QXFwuConexantModelData record(std::uint16_t address, std::size_t size) {
    QXFwuConexantModelData r;
    r.addrMSB = static_cast<std::uint8_t>(address >> 8);
    r.addrLSB = static_cast<std::uint8_t>(address);
    r.data = fwu_testing::pattern(size, static_cast<std::uint8_t>(address));
    return r;
}

using Span = std::pair<std::uint16_t, std::size_t>;  // address, bytes

std::vector<Span> spans(const std::vector<QXFwuConexantWrite>& writes) {
    std::vector<Span> out;
    for (const auto& w : writes)
        out.emplace_back(w.address, w.bytes.size());
    return out;
}

TEST(ConexantWritePlan, RegionTable) {
    // The end is exclusive: 0x1000 + 0x20 = 0x1020, so a record starting at 0x1020 is written
    // whole. The 48 bytes from 0x0FF8 lose the 32 in the region and keep 8 on each side.
    const QXFwuConexantRegion region{0x1000, 0x20};
    struct Case {
        const char* name;
        std::uint16_t address;
        std::size_t size;
        std::vector<Span> writes;
    };
    const Case cases[] = {
        {"before, ends at the start", 0x0FF0, 16, {{0x0FF0, 16}}},
        {"runs into the region", 0x0FF0, 32, {{0x0FF0, 16}}},
        {"wholly inside", 0x1000, 16, {}},
        {"exactly the region", 0x1000, 32, {}},
        {"runs out of the region", 0x1010, 32, {{0x1020, 16}}},
        {"starts at the end", 0x1020, 8, {{0x1020, 8}}},
        {"straddles both sides", 0x0FF8, 48, {{0x0FF8, 8}, {0x1020, 8}}},
    };
    for (const auto& c : cases) {
        const auto r = record(c.address, c.size);
        const auto writes = conexantRecordWrites(r, region);
        EXPECT_EQ(spans(writes), c.writes) << c.name;
        // Right spans could still carry the wrong bytes. For the write at 0x1020 of the record at
        // 0x0FF8, the offset is 0x28, so its bytes must start at r.data[40].
        for (const auto& w : writes)
            for (std::size_t i = 0; i < w.bytes.size(); ++i)
                ASSERT_EQ(w.bytes[i], r.data[w.address - r.address() + i]) << c.name;
    }
}

TEST(ConexantWritePlan, NoRegionWritesWholeAndLongRecordsInChunks) {
    const auto region = conexantRegion(0x00, 0x10, 0x20, 2);  // marker not 3: no region
    EXPECT_EQ(region.length, 0u);
    EXPECT_EQ(spans(conexantRecordWrites(record(0x1000, 16), region)), (std::vector<Span>{{0x1000, 16}}));
    // 130 = 59 + 59 + 12, and each address moves on by 59 (0x3B).
    EXPECT_EQ(spans(conexantRecordWrites(record(0x2000, 130), region)),
              (std::vector<Span>{{0x2000, 59}, {0x203B, 59}, {0x2076, 12}}));
    // Whole chunks end the record: no empty write report follows them.
    EXPECT_EQ(spans(conexantRecordWrites(record(0x3000, 59), region)), (std::vector<Span>{{0x3000, 59}}));
    EXPECT_EQ(spans(conexantRecordWrites(record(0x3000, 118), region)),
              (std::vector<Span>{{0x3000, 59}, {0x303B, 59}}));
}

// A record given a vector holds bytes of its own: the same bytes, kept when the vector changes or goes.
TEST(ConexantWritePlan, ARecordKeepsACopyOfTheBytesItIsGiven) {
    const std::vector<std::uint8_t> given{0x01, 0x80, 0xFE, 0x00, 0x5A};
    QXFwuConexantModelData r;
    {
        auto bytes = given;
        r.data = bytes;
        // Same size, so the storage is overwritten in place: a record merely pointing at it would
        // now read 0xFF.
        bytes.assign(bytes.size(), 0xFF);
    }
    EXPECT_TRUE(r.data == given);
    EXPECT_EQ(r.length(), given.size());
    const auto writes = conexantRecordWrites(r, QXFwuConexantRegion{});
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].bytes, given);
}

TEST(ConexantWritePlan, DescriptorAndReports) {
    // The start comes low byte first: 0x40, 0x12 gives 0x1240.
    const auto region = conexantRegion(0x40, 0x12, 0x10, 3);
    EXPECT_EQ(region.start, 0x1240u);
    EXPECT_EQ(region.end(), 0x1250u);
    QXFwuConexantWrite write{0x1A3C, {0xAA, 0xBB}};
    // Here the address goes high byte first, unlike in the descriptor.
    EXPECT_EQ(write.writeRequest(0x60), (std::vector<std::uint8_t>{0x60, 2, 0x1A, 0x3C, 0xAA, 0xBB}));
    EXPECT_EQ(write.readRequest(), (std::vector<std::uint8_t>{0x20, 2, 0x1A, 0x3C}));
}

}  // namespace
