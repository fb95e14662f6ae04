// The bytes of a string descriptor reply, converted to the quoted text the DfuSe path reads.

#include "dfu_library/QXDfuDescriptors.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = QXDfuDescriptors::stringDescriptorText({data, size});
    if (text.size() + 1 > QXDfuDescriptors::stringTextCapacity || text.size() < 2 || text.front() != '"' ||
        text.back() != '"')
        __builtin_trap();
    return 0;
}
