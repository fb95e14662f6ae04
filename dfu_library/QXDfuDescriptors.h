#pragma once
// The DFU pieces of a device's descriptors (outside input): the DFU functional descriptor of an
// interface, and the text of a string descriptor as the DfuSe path reads memory layouts. Both stay
// inside the bytes they are given.

#include "platform/usb/descriptors.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace QXDfuDescriptors {

inline constexpr std::uint8_t functionalDescriptorType = 0x21;
inline constexpr std::uint8_t dfuClass = 0xFE;
inline constexpr std::uint8_t dfuSubClass = 0x01;

struct FunctionalDescriptor {
    std::uint8_t attributes = 0;
    std::uint16_t detachTimeout = 0;
    std::uint16_t transferSize = 0;
};

// The first functional descriptor after the interface; none when absent or cut before wTransferSize.
std::optional<FunctionalDescriptor> functionalDescriptor(const orvik::usb::InterfaceInfo& interface);
bool isDfuInterface(const orvik::usb::InterfaceInfo& interface);

// The size of the buffer the text is handed back in, terminator included.
inline constexpr std::size_t stringTextCapacity = 256;

// The UTF-16 units from byte 2 of the bytes received, in non-lossy ASCII (a non-ASCII unit becomes
// "\uXXXX", a backslash "\\"), in double quotes. Fewer than 2 bytes give no characters; a text that
// would not fit the buffer is cut before an escape would be split, and keeps its closing quote.
std::string stringDescriptorText(std::span<const std::uint8_t> received);

}  // namespace QXDfuDescriptors
