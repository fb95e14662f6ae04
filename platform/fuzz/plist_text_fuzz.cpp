// Text property-list reader fed arbitrary bytes; whatever reads must write and read back equal.
#include "platform/plist/plist.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto read = orvik::plist::parseText(std::string_view(reinterpret_cast<const char*>(data), size));
    if (read) {
        auto again = orvik::plist::parseText(orvik::plist::toText(*read.value));
        if (!again || !(*again.value == *read.value))
            std::abort();
    }
    return 0;
}
