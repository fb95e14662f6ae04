// An Intel HEX file read a piece at a time, the piece as small as the longest record allows: the file gives
// the result and the blocks it gives read in one piece, wherever its pieces end. The first byte sets the
// piece size; the rest is the file.
#include "dect_updater/firmware_file.h"

#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const std::size_t pieceBytes = dect::kLongestHexRecord + 1 + data[0] * 4u;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    // One scratch file a process, gone when it ends.
    static const struct Scratch {
        std::string path =
            (std::filesystem::temp_directory_path() / ("hex_file_fuzz." + std::to_string(::getpid()))).string();
        ~Scratch() { std::filesystem::remove(path); }
    } scratch;
    const std::string& path = scratch.path;
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(text.data(), static_cast<std::streamsize>(text.size()));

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
