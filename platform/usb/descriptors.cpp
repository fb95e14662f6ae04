#include "platform/usb/descriptors.h"

#include <algorithm>

namespace orvik::usb {

namespace {
std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
}  // namespace

ConfigurationInfo parseConfiguration(std::span<const std::uint8_t> bytes) {
    ConfigurationInfo config;
    if (bytes.size() < 9 || bytes[0] < 9 || bytes[1] != descriptorTypeConfiguration)
        return config;
    config.valid = true;
    config.numInterfaces = bytes[4];
    config.configurationValue = bytes[5];
    config.attributes = bytes[7];
    // wTotalLength bounds the walk as well as the bytes we hold.
    const std::size_t end = std::min<std::size_t>(bytes.size(), std::max<std::size_t>(le16(bytes, 2), 9));
    std::size_t at = bytes[0];
    InterfaceInfo* current = nullptr;
    while (at + 2 <= end) {
        const std::size_t length = bytes[at];
        const std::uint8_t type = bytes[at + 1];
        if (length < 2 || at + length > end)
            break;
        auto d = bytes.subspan(at, length);
        if (type == descriptorTypeInterface && length >= 9) {
            InterfaceInfo info;
            info.number = d[2];
            info.alternateSetting = d[3];
            info.numEndpoints = d[4];
            info.interfaceClass = d[5];
            info.interfaceSubClass = d[6];
            info.interfaceProtocol = d[7];
            info.stringIndex = d[8];
            config.interfaces.push_back(std::move(info));
            current = &config.interfaces.back();
        } else if (type == descriptorTypeEndpoint && length >= 7 && current) {
            current->endpoints.push_back({d[2], d[3], le16(d, 4), d[6]});
        } else if (current) {
            current->extra.push_back({type, {d.begin(), d.end()}});
        }
        at += length;
    }
    return config;
}

}  // namespace orvik::usb
