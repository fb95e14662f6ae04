/*
 * Exercises the pttrans_* functions by looking at the frames they send and the state they leave in
 * a simulated chip. Most tests join a VirtualBlueCore to the transport through a ChipLink and
 * select a target, which decides the destination byte, the chunk size and the way run control
 * works. Where a reply must be malformed or refused at a chosen moment, a lambda answers in place
 * of the chip or alters its reply.
 */
#include "dect_updater/csr_spi_loader/include/chiputil/pttransport.h"
#include "dect_updater/csr_spi_loader/tests/support/chip_link.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>

namespace chiputil::testing {
namespace {

struct ChunkCase {
    const char* name;
    std::uint8_t target;
    // Affects targets 13 to 16 in the table below; the rows for the other targets leave it 0.
    std::uint32_t writeSize;
    std::uint16_t words;
    std::vector<std::uint16_t> chunks;  // bytes per request
    // Expected in byte 0 of each request frame.
    std::uint8_t destination;
};

class Chunking : public ::testing::TestWithParam<ChunkCase> {};

// Counting data (1, 2, 3, ...) makes a lost, repeated or misplaced chunk visible in the comparison
// at the end. Sizes and frames are checked before the read, since that would add its own requests
// to both lists.
TEST_P(Chunking, SplitsWritesAndReadsByPacketLimit) {
    const ChunkCase& c = GetParam();
    VirtualBlueCore chip({});
    ChipLink link(&chip);
    link.writeSize = c.writeSize;
    TransportScope scope(&link, c.target);
    std::vector<std::uint16_t> data(c.words);
    std::iota(data.begin(), data.end(), std::uint16_t{1});
    ASSERT_EQ(pttrans_write_block(0x1000, c.words, data.data()), 0);
    EXPECT_EQ(chip.chunkSizes(), c.chunks);
    std::uint16_t address = 0x1000;
    for (std::size_t k = 0; k < link.requests.size(); ++k) {
        const auto& r = link.requests[k];
        EXPECT_EQ(r[0], c.destination);
        EXPECT_EQ(r[3], kClassWrite);
        EXPECT_EQ(r[6] | r[7] << 8, address);
        // Sizes are in bytes and addresses in words: after a chunk of 1014 bytes the next one
        // starts 507 words on, at 0x11FB.
        address = static_cast<std::uint16_t>(address + c.chunks[k] / 2);
    }
    std::vector<std::uint16_t> back(c.words, 0);
    ASSERT_EQ(pttrans_read_block(0x1000, c.words, back.data()), 0);
    EXPECT_EQ(back, data);
}

// A request has 10 bytes ahead of its data, so a write size of 64 leaves 54 and 65 leaves 55, cut
// to 54 to keep words whole. Size 4 still carries one word, and 5000 is held to 1014. A sector is
// 8192 bytes: eight chunks of 1014 and one of 80.
INSTANTIATE_TEST_SUITE_P(
    Table, Chunking,
    ::testing::Values(ChunkCase{"Nothing", 12, 0, 0, {}, 2},
                      ChunkCase{
                          "SectorToTarget12", 12, 0, 4096, {1014, 1014, 1014, 1014, 1014, 1014, 1014, 1014, 80}, 2},
                      ChunkCase{"Target13UsesWriteSize", 13, 64, 60, {54, 54, 12}, 12},
                      ChunkCase{"Target14OddWriteSizeKeptEven", 14, 65, 30, {54, 6}, 12},
                      ChunkCase{"Target16TinyWriteSize", 16, 4, 3, {2, 2, 2}, 12},
                      ChunkCase{"Target16HugeWriteSizeCapped", 16, 5000, 600, {1014, 186}, 12},
                      ChunkCase{"Target2ToTheBase", 2, 0, 10, {20}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A scripted base answering every request from a table of its own.
std::vector<std::uint8_t> readReply(const std::vector<std::uint8_t>& r, std::uint8_t primitive, std::uint16_t length,
                                    std::size_t dataBytes) {
    // The length field and the amount of data are set separately, so a case can make either one
    // wrong while the other stays right.
    std::vector<std::uint8_t> reply{
        0, r[0], 0, 0, 0x0F, primitive, static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8)};
    reply.resize(8 + dataBytes, 0xAB);
    return reply;
}

TEST(Transport, ReadRepliesMustMatch) {
    struct Case {
        const char* name;
        int (*read)(std::uint16_t, std::uint16_t, std::uint16_t*);
        std::uint8_t answer;
        std::int32_t lengthField;  // -1: the chunk
        int dataShort;             // bytes missing from the reply
        int result;
    };
    // The slow read accepts an answer from primitive 11 or 18 but not from the verify primitive
    // 13, which the verifying read does accept. Four words make a chunk of 8 bytes, so
    // ShortLengthField claims 2 and ShortReply delivers 6.
    const Case cases[] = {
        {"PlainRead", pttrans_read_block, 11, -1, 0, 0},
        {"WrongPrimitive", pttrans_read_block, 13, -1, 0, 1},
        {"SlowAnsweredPlain", pttrans_read_block_slow, 11, -1, 0, 0},
        {"SlowAnsweredSlow", pttrans_read_block_slow, 18, -1, 0, 0},
        {"SlowAnsweredVerify", pttrans_read_block_slow, 13, -1, 0, 1},
        {"ShortLengthField", pttrans_read_block, 11, 2, 0, 1},
        {"ShortReply", pttrans_read_block, 11, -1, 2, 1},
        {"VerifySlowAnsweredVerify",
         [](std::uint16_t a, std::uint16_t n, std::uint16_t* d) { return pttrans_read_block_verify_slow(0, a, n, d); },
         13, -1, 0, 0},
    };
    for (const Case& c : cases) {
        ChipLink link([&](const std::vector<std::uint8_t>& r) {
            const std::uint16_t chunk = static_cast<std::uint16_t>(r[8] | r[9] << 8);
            return readReply(r, c.answer, c.lengthField < 0 ? chunk : static_cast<std::uint16_t>(c.lengthField),
                             chunk - static_cast<std::size_t>(c.dataShort));
        });
        TransportScope scope(&link, 12);
        std::uint16_t words[4] = {};
        EXPECT_EQ(c.read(0x2000, 4, words), c.result) << c.name;
        if (c.result == 0) {
            // The last word holds the filler in both bytes, which shows that the copy reached the
            // end of the chunk.
            EXPECT_EQ(words[3], 0xABAB) << c.name;
        }
    }
}

// 1500 words need three chunks of 507, 507 and 486 words. The second is refused, so the third must
// not be sent.
TEST(Transport, RefusedChunkEndsTheWriteWithEarlierChunksKept) {
    VirtualBlueCore chip({});
    int writes = 0;
    ChipLink link([&](const std::vector<std::uint8_t>& r) {
        // The chip handles the request before its reply is altered, so the refused chunk is
        // already in memory. This differs from the refusedWrites fault, where nothing is stored.
        auto reply = chip.handle(r);
        if (++writes == 2)
            reply[4] = 0xFE;
        return reply;
    });
    TransportScope scope(&link, 12);
    std::vector<std::uint16_t> data(1500, 0x5555);
    EXPECT_EQ(pttrans_write_block(0x3000, 1500, data.data()), 1);
    EXPECT_EQ(link.requests.size(), 2u);
    EXPECT_EQ(chip.word(0x3000), 0x5555);
    EXPECT_EQ(chip.word(0x3000 + 507 + 10), 0x5555);  // the refused chunk's words written by the chip
    EXPECT_EQ(chip.word(0x3000 + 1014), 0);           // nothing after it
}

TEST(Transport, NoLinkFailsEverything) {
    pttrans_open_dev_link(nullptr);
    pttrans_set_qx_target(2);
    std::uint16_t w = 0;
    EXPECT_EQ(pttrans_read_block(0, 1, &w), 1);
    EXPECT_EQ(pttrans_write_block_verify(0, 1, &w), 1);
    EXPECT_EQ(pttrans_xap_stop(), 1);
    // The stopped query has its own failure value, because 0 and 1 already mean running and
    // stopped.
    EXPECT_EQ(pttrans_xap_stopped(), -1);
    // Even a read of no words fails without a link, whereas with one the empty case of the
    // Chunking table succeeds.
    EXPECT_EQ(pttrans_read_block(0, 0, &w), 1);
}

TEST(Transport, RunControlByTarget) {
    // Version 0x50E1 stands for run control through the base's primitives and 0x1138 for the debug
    // registers.
    for (std::uint8_t target : {0, 2, 3}) {
        pttrans_set_qx_target(target);
        EXPECT_EQ(pttrans_chip_ver(), 0x50E1);
    }
    for (std::uint8_t target : {1, 4, 11, 12, 30}) {
        pttrans_set_qx_target(target);
        EXPECT_EQ(pttrans_chip_ver(), 0x1138);
    }
    // Through the base: one command each.
    VirtualBlueCore base({});
    ChipLink baseLink(&base);
    {
        TransportScope scope(&baseLink, 2);
        EXPECT_EQ(pttrans_xap_stop(), 0);
        EXPECT_EQ(pttrans_xap_stopped(), 1);
        // No boot program is in memory, so the chip goes on with its firmware and the next query
        // finds it running.
        EXPECT_EQ(pttrans_xap_go(), 0);
        EXPECT_EQ(pttrans_xap_stopped(), 0);
        EXPECT_EQ(pttrans_xap_reset_and_stop(), 0);
        EXPECT_EQ(base.primitivesSeen(), (std::vector<std::uint8_t>{6, 10, 7, 10, 8}));
        // The second request is the stopped query, primitive 10: six header bytes with no address,
        // length or data after them.
        EXPECT_EQ(baseLink.requests[1], (std::vector<std::uint8_t>{1, 0, 0, 0x46, 0x0F, 0x0A}));
        base.faults.refuseAll = true;
        EXPECT_EQ(pttrans_xap_go(), 1);
    }
    // Through the debug registers.
    BlueCoreConfig config;
    // This chip refuses primitives 6 to 10, so stopping and resetting can succeed only through
    // writes to its registers.
    config.baseRunControl = false;
    VirtualBlueCore debug(config);
    ChipLink debugLink(&debug);
    TransportScope scope(&debugLink, 12);
    EXPECT_EQ(pttrans_xap_stop(), 0);
    EXPECT_TRUE(debug.stopped());
    EXPECT_EQ(pttrans_xap_stopped(), 1);
    EXPECT_EQ(pttrans_xap_reset_and_go(), 0);
    EXPECT_FALSE(debug.stopped());
    // The chip gives these two addresses no behaviour of their own, so they hold the last value
    // written: bit 11 set and bit 10 clear at 0xF39F.
    EXPECT_EQ(debug.word(0xF39F) & 0x0C01, 0x0801);  // bit 0 kept, the pulse ends on bit 11
    EXPECT_EQ(debug.word(0xF3BD) & 0x0143, 0x0143);
    for (std::uint8_t p : debug.primitivesSeen())
        EXPECT_TRUE(p >= 18 && p <= 21) << int(p);
}

// Both waits have to be bounded, or a chip that never responds would hang the caller. The exact
// request counts pin down the number of attempts.
TEST(Transport, DebugStopAndResetGiveUp) {
    BlueCoreConfig config;
    config.baseRunControl = false;
    VirtualBlueCore chip(config);
    ChipLink link(&chip);
    TransportScope scope(&link, 11);
    chip.faults.wontStop = true;
    EXPECT_EQ(pttrans_xap_stop(), 1);
    // One read of the command register, then five write and status-read pairs.
    EXPECT_EQ(link.requests.size(), 11u);
    chip.faults.wontStop = false;
    chip.faults.wontReset = true;
    // Drops the requests of the failed stop, so the count below covers the reset alone.
    link.requests.clear();
    EXPECT_EQ(pttrans_xap_reset_and_stop(), 1);
    int resetReads = 0;
    for (const auto& r : link.requests) {
        // Counts reads of the reset register, which this fault keeps at 1 instead of the value
        // that reports a reset.
        if (r[5] == 20 && (r[6] | r[7] << 8) == 0xF82F)
            ++resetReads;
    }
    EXPECT_EQ(resetReads, 20);
}

TEST(Transport, ChipDescriptionFromRegisters) {
    BlueCoreConfig config;
    config.ff9a = 0x1000;
    config.ff7d = 0x1B;
    VirtualBlueCore chip(config);
    ChipLink link(&chip);
    TransportScope scope(&link, 2);
    auto helper = pttrans_xap_helper();
    EXPECT_EQ(helper->GetChipType(), 11);
    EXPECT_TRUE(helper->IsReadyForUse());
    // 0xC670 less the RAM base 0xA000, plus the program base 0x540000; the simulated chip expects
    // a kind-0 program to start at this same address.
    EXPECT_EQ(pttrans_bcmap_ram_to_prog(0xC670), 0x542670u);
    // A helper requested while the chip is silent must say that it is not ready.
    chip.faults.noAnswer = true;
    EXPECT_FALSE(pttrans_xap_helper()->IsReadyForUse());
}

}  // namespace
}  // namespace chiputil::testing
