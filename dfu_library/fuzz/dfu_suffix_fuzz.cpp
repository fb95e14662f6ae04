// A DFU file's suffix and CRC check fed arbitrary bytes as the whole file.
#include "dfu_library/CFieX/DFUFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CMemFileX file;
    file.Write(data, std::uint32_t(size));
    DFUFile dfu;
    const auto result = dfu.ReadFrom(file, CStringX(L"fuzz"));
    // A file that reads has an image of all but its last 16 bytes.
    if (result && dfu->GetLength() + 16 != size)
        __builtin_trap();
    return 0;
}
