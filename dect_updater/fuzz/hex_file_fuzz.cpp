// An Intel HEX file read a piece at a time, the piece as small as the longest record allows: the file gives
// the result and the blocks it gives read in one piece, wherever its pieces end. The first byte sets the
// piece size; the rest is the file.
#include "dect_updater/firmware_file.h"
#include "platform/tests/support/fuzz_scratch_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const std::size_t pieceBytes = dect::kLongestHexRecord + 1 + data[0] * 4u;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string& path = orvik::testing::fuzzScratchFile("hex_file_fuzz", text);

    dect::FwuFileDataType inPieces;
    dect::FwuFileDataType whole;
    const int pieceResult = dect::ReadHexFile(path, inPieces, pieceBytes);
    const int wholeResult = dect::ReadHexFile(path, whole);
    if (pieceResult != wholeResult || inPieces.totalSize != whole.totalSize ||
        inPieces.blocks.size() != whole.blocks.size())
        std::abort();
    for (std::size_t i = 0; i < whole.blocks.size(); ++i)
        if (inPieces.blocks[i].start != whole.blocks[i].start || inPieces.blocks[i].data != whole.blocks[i].data)
            std::abort();
    return 0;
}
