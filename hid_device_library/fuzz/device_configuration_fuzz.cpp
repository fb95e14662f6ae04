// The device configuration reader fed arbitrary documents, as a deciphered resource would hand them over.
#include "c_QXConfig.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 1 << 20)
        return 0;
    c_QXConfig config;
    config.c_QXConfig_ConfigureXMLReader(static_cast<std::int32_t>(size), reinterpret_cast<const char*>(data));
    return 0;
}
