/*
 * Packs a USB bus number and port path into a 32-bit id, and parses a device name into such a
 * path. The two functions share no state; the bus and ports that parseUsbDevicePath() yields have
 * the form locationId() takes.
 */
#include "platform/usb_location/location_id.h"

#include <charconv>

namespace orvik::usb {

// The bus fills the top byte and the ports follow as six nibbles from the left: bus 1 with ports
// 2, 4 gives 0x01240000, and port 18 alone gives 0x01030000. Deeper ports are dropped, so such
// paths can share an id. Port 0 is skipped.
std::uint32_t locationId(std::uint8_t busNumber, std::span<const std::uint8_t> portPath) {
    std::uint32_t id = std::uint32_t(busNumber == 0 ? 0xFF : busNumber) << 24;
    int shift = 20;  // next nibble position
    auto put = [&](std::uint32_t nibble) {
        if (shift < 0)
            return false;
        id |= (nibble & 0xF) << shift;
        shift -= 4;
        return true;
    };
    for (std::uint8_t port : portPath) {
        if (port >= 1 && port <= 15) {
            if (!put(port))
                break;
        } else if (port > 15) {
            // Escape: nibble 0 then (port - 15); a port beyond 30 keeps the last escape value.
            if (shift < 4)
                break;  // both nibbles must fit, or the escape would read as a plain 0
            put(0);
            put(port - 15 > 15 ? 15 : port - 15);
        }
    }
    return id;
}

std::optional<UsbPath> parseUsbDevicePath(std::string_view sysname) {
    // "<bus>-<port>[.<port>...]"
    auto dash = sysname.find('-');
    // A colon marks an interface name such as "1-2:1.0", not a device.
    if (dash == std::string_view::npos || dash == 0 || sysname.find(':') != std::string_view::npos)
        return std::nullopt;
    auto number = [](std::string_view text, unsigned& value) {
        if (text.empty())
            return false;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The whole text must be digits, so "2x" fails.
        return ec == std::errc() && end == text.data() + text.size();
    };
    UsbPath path;
    unsigned bus = 0;
    if (!number(sysname.substr(0, dash), bus) || bus > 255)
        return std::nullopt;
    path.bus = std::uint8_t(bus);
    std::string_view rest = sysname.substr(dash + 1);
    while (true) {
        auto dot = rest.find('.');
        unsigned port = 0;
        // Without a dot, substr() takes all that remains. A trailing dot leaves an empty port and
        // rejects the name.
        if (!number(rest.substr(0, dot), port) || port == 0 || port > 255)
            return std::nullopt;
        path.ports.push_back(std::uint8_t(port));
        if (dot == std::string_view::npos)
            break;
        rest = rest.substr(dot + 1);
    }
    return path;
}

}  // namespace orvik::usb
