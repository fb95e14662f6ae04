// .xdv header reader fed arbitrary text, then checked against a device id.
#include "dect_updater/firmware_file.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dect::FwuFileDataType xdv;
    dect::ParseXdvText(std::string_view(reinterpret_cast<const char*>(data), size), xdv);
    dect::GetFileBtInfo(xdv, 0x00B20010);
    return 0;
}
