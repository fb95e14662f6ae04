// S-record text fed to the Conexant parser, then its records planned against a region from the input.
#include "fwu_manager/QXFwuConextantController/QXFwuConexantWritePlan.h"
#include "fwu_manager/QXFwuConextantController/QXFwuSRecordParser.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first four bytes choose the region and the rest is the text, so an input of exactly four
    // bytes parses an empty text.
    if (size < 4)
        return 0;
    const auto region = conexantRegion(data[0], data[1], data[2], data[3]);
    QXFwuSRecordParser parser;
    // The result is ignored on purpose: whatever records the parser holds afterwards, even from
    // refused text, must still plan within bounds.
    parser.parseText(std::string_view(reinterpret_cast<const char*>(data) + 4, size - 4));
    for (const auto& record : parser.parsedDataArr()) {
        for (const auto& write : conexantRecordWrites(record, region)) {
            if (write.bytes.empty() || write.bytes.size() > QXFwuConexantWire::kMaxChunk)
                __builtin_trap();
            // A write may end exactly at 0x10000: 16 bytes at 0xFFF0 pass, 17 trap. The sum is
            // taken in size_t, so it cannot wrap at 16 bits and hide an overrun.
            if (write.address + write.bytes.size() > 0x10000)
                __builtin_trap();
        }
    }
    return 0;
}
