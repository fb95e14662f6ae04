#pragma once
// The LocationID of a USB device: a non-zero 32-bit number that stays the same for a device on the same
// USB port, the key of a device across the suite's processes. The HID layer and the USB layer both
// compute it here.
//
// Layout: the bus number in the top byte, then one nibble per port of the port path from the root hub,
// most significant first, unused nibbles zero. Bus 1, ports 2 then 3 give 0x01230000.
// Ports above 15 do not fit a nibble: such a port is written as the nibble 0 followed by the nibble
// (port - 15), which no valid path produces otherwise (ports start at 1), so ports up to 30 stay
// distinct. Nibbles that do not fit in the 24 bits are left out: a path that deep shares the LocationID
// of its ancestor's prefix. The bus number is taken modulo 256; bus 0 becomes 0xFF so the result is
// never 0.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace orvik::usb {

std::uint32_t locationId(std::uint8_t busNumber, std::span<const std::uint8_t> portPath);

// The port path of a Linux USB device name such as "1-2.3" (bus 1, ports 2 then 3), as sysfs and udev
// give it; none for a name that is not a device path (a root hub "usb1", an interface "1-2:1.0").
struct UsbPath {
    std::uint8_t bus = 0;
    std::vector<std::uint8_t> ports;
};
std::optional<UsbPath> parseUsbDevicePath(std::string_view sysname);

}  // namespace orvik::usb
