/*
 * Turns the text of the vendor id setting into a 16-bit number. One strict reader serves both a
 * pure conversion and the process-wide id, which is read on first use and then fixed; both fall
 * back to the neutral id.
 */
#include "platform/hid/vendor_id.h"

#include "platform/logging/logging.h"

#include <charconv>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace orvik::hid {

namespace {

std::optional<std::uint16_t> readVendorId(std::string_view value) {
    if (value.starts_with("0x") || value.starts_with("0X"))
        value.remove_prefix(2);
    // Wider than 16 bits, so that 12345 is read whole and refused by the range check instead of
    // being cut to 2345.
    unsigned id = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), id, 16);
    // Comparing the end refuses trailing characters: "12G4" stops at G.
    if (value.empty() || ec != std::errc() || end != value.data() + value.size() || id > 0xFFFF)
        return std::nullopt;
    return std::uint16_t(id);
}

}  // namespace

std::uint16_t parseVendorId(const char* text) {
    return text ? readVendorId(text).value_or(neutralVendorId) : neutralVendorId;
}

std::uint16_t makerVendorId() {
    // Read once, so a malformed setting is told once: unnoticed, it left the suite matching no device.
    static const std::uint16_t id = [] {
        const char* text = std::getenv(vendorIdVariable);
        // An unset variable is an ordinary state and logs nothing.
        if (!text)
            return neutralVendorId;
        const auto read = readVendorId(text);
        if (!read)
            logging::log("hid", logging::Level::warning,
                         std::string(vendorIdVariable) + " \"" + text +
                             "\" is not a 16-bit hexadecimal number: no device matches until it is set right");
        return read.value_or(neutralVendorId);
    }();
    return id;
}

}  // namespace orvik::hid
