#pragma once
// Walks of USB configuration descriptors: the raw bytes a device gives (outside input) turned into its
// interfaces, endpoints and class-specific descriptors. Every read stays inside the bytes: a descriptor
// whose bLength is under 2 or runs past the end ends the walk, keeping what was read before it.
//
// Usage: auto config = orvik::usb::parseConfiguration(bytes); for (auto& i : config.interfaces) ...

#include <cstdint>
#include <span>
#include <vector>

namespace orvik::usb {

inline constexpr std::uint8_t descriptorTypeConfiguration = 2;
inline constexpr std::uint8_t descriptorTypeString = 3;
inline constexpr std::uint8_t descriptorTypeInterface = 4;
inline constexpr std::uint8_t descriptorTypeEndpoint = 5;

struct EndpointInfo {
    std::uint8_t address = 0;  // direction in bit 7
    std::uint8_t attributes = 0;
    std::uint16_t maxPacketSize = 0;
    std::uint8_t interval = 0;
};

// One descriptor that is neither interface nor endpoint, whole (bLength and bDescriptorType included).
struct ExtraDescriptor {
    std::uint8_t type = 0;
    std::vector<std::uint8_t> bytes;
};

struct InterfaceInfo {
    std::uint8_t number = 0;
    std::uint8_t alternateSetting = 0;
    std::uint8_t interfaceClass = 0;
    std::uint8_t interfaceSubClass = 0;
    std::uint8_t interfaceProtocol = 0;
    std::uint8_t numEndpoints = 0;  // as the descriptor says
    std::uint8_t stringIndex = 0;
    std::vector<EndpointInfo> endpoints;
    std::vector<ExtraDescriptor> extra;  // class-specific descriptors following the interface
};

struct ConfigurationInfo {
    bool valid = false;  // a configuration header was there
    std::uint8_t configurationValue = 0;
    std::uint8_t attributes = 0;
    std::uint8_t numInterfaces = 0;
    std::vector<InterfaceInfo> interfaces;  // every alternate setting, in descriptor order
};

ConfigurationInfo parseConfiguration(std::span<const std::uint8_t> bytes);

}  // namespace orvik::usb
