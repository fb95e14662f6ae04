// The device configuration document as a client hands it to the library once deciphered.

#include "c_QXConfig.h"

#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 1 << 20)
        return 0;
    c_QXConfig config;
    try {
        config.c_QXConfig_ConfigureXMLReader(static_cast<std::int32_t>(size), reinterpret_cast<const char*>(data));
    } catch (std::exception* e) {
        delete e;
    }
    return 0;
}
