/*
 * Picks the DFU functional descriptor out of an interface's extra descriptors and turns a received
 * string descriptor into quoted ASCII text.
 */
#include "dfu_library/QXDfuDescriptors.h"

#include <cstdio>

namespace QXDfuDescriptors {

std::optional<FunctionalDescriptor> functionalDescriptor(const orvik::usb::InterfaceInfo& interface) {
    for (const auto& d : interface.extra) {
        if (d.type != functionalDescriptorType)
            continue;
        // Bytes 5 and 6 are read below, so 7 is the minimum. A short first match ends the search,
        // even if a longer one follows.
        if (d.bytes.size() < 7)
            return std::nullopt;
        const auto& b = d.bytes;
        return FunctionalDescriptor{b[2], std::uint16_t(b[3] | (b[4] << 8)), std::uint16_t(b[5] | (b[6] << 8))};
    }
    return std::nullopt;
}

bool isDfuInterface(const orvik::usb::InterfaceInfo& interface) {
    return interface.interfaceClass == dfuClass && interface.interfaceSubClass == dfuSubClass;
}

std::string stringDescriptorText(std::span<const std::uint8_t> received) {
    std::string body;
    const std::size_t maxBody = stringTextCapacity - 3;  // two quotes and the terminator
    if (received.size() >= 2) {
        // An odd last byte is dropped: 7 bytes received give (7 - 2) / 2 = 2 units.
        const std::size_t units = (received.size() - 2) / 2;
        for (std::size_t i = 0; i < units; ++i) {
            const unsigned unit = received[2 + 2 * i] | (received[3 + 2 * i] << 8);
            std::string piece;
            if (unit == '\\') {
                piece = "\\\\";
            } else if (unit < 0x80) {
                piece = std::string(1, char(unit));
            } else {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", unit);
                piece = escape;
            }
            // Stops at the first piece that does not fit; a shorter later one is not tried.
            if (body.size() + piece.size() > maxBody)
                break;
            body += piece;
        }
    }
    return "\"" + body + "\"";
}

}  // namespace QXDfuDescriptors
