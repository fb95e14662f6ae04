#include "platform/hid/vendor_id.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace orvik::hid {

std::uint16_t parseVendorId(const char* text) {
    if (!text)
        return neutralVendorId;
    std::string_view value(text);
    if (value.starts_with("0x") || value.starts_with("0X"))
        value.remove_prefix(2);
    unsigned id = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), id, 16);
    if (value.empty() || ec != std::errc() || end != value.data() + value.size() || id > 0xFFFF)
        return neutralVendorId;
    return std::uint16_t(id);
}

std::uint16_t makerVendorId() {
    static const std::uint16_t id = parseVendorId(std::getenv(vendorIdVariable));
    return id;
}

}  // namespace orvik::hid
