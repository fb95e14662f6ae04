#pragma once
// What the hidraw backend learns about one /dev/hidraw node from udev, sysfs and the node itself.

#include "platform/hid/device.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct udev_device;

namespace orvik::hid {

struct HidrawNodeInfo {
    std::string node;        // /dev/hidrawN
    std::string syspath;     // of the hidraw device
    std::string hidSyspath;  // of the HID device above it (holds report_descriptor)
    DeviceProperties properties;
};

// Properties of a hidraw udev device; none when it has no HID parent or a malformed HID_ID.
std::optional<HidrawNodeInfo> describeHidrawNode(udev_device* hidraw);

// The kernel's HID_ID property, "BBBB:VVVVVVVV:PPPPPPPP" in hexadecimal.
struct HidId {
    std::uint16_t bus;
    std::uint16_t vendorId;
    std::uint16_t productId;
};
std::optional<HidId> parseHidId(std::string_view text);

std::optional<std::vector<std::uint8_t>> readDescriptorFromNode(int fd);
std::optional<std::vector<std::uint8_t>> readDescriptorFromSysfs(const std::string& hidSyspath);

}  // namespace orvik::hid
