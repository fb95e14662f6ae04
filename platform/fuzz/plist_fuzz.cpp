// Property-list reader fed arbitrary bytes: XML and binary forms, told apart by content.
#include "platform/plist/plist.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto read = orvik::plist::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (read)
        (void)orvik::plist::toXml(*read.value);
    return 0;
}
