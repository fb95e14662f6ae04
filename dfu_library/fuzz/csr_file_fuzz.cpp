// The CSR version-2 reading of a DFU file (header, areas, description, footer) fed arbitrary images: the
// bytes get a right suffix, so the CSR layout itself is what is explored.
#include "dfu_library/CFieX/DFUFile.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;  // a file that is only a suffix is refused as too short, by design
    std::vector<std::uint8_t> bytes(data, data + size);
    const std::uint8_t suffix[12] = {0, 1, 2, 3, 4, 5, 0x00, 0x01, 'U', 'F', 'D', 16};
    bytes.insert(bytes.end(), suffix, suffix + 12);
    std::uint32_t crc = 0xFFFFFFFF;
    for (auto b : bytes)
        crc = CRC::update(crc, b);
    for (int i = 0; i < 4; ++i)
        bytes.push_back(std::uint8_t(crc >> (8 * i)));
    CMemFileX file;
    file.Write(bytes.data(), std::uint32_t(bytes.size()));
    DFUFile2 dfu;
    if (!dfu.ReadFrom(file, CStringX(L"fuzz")))
        __builtin_trap();
    (void)dfu.GetComment();
    if (dfu.IsVersion2() && size < 1024)
        (void)dfu.SetComment(L"A comment \u00e9");
    return 0;
}
