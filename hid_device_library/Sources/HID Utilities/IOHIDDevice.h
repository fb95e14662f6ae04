#pragma once
// The device, element and transfer-result types of the platform HID layer under the names the
// library uses, and the device property accessors.

#include "platform/hid/device.h"
#include "platform/hid/element.h"
#include "platform/hid/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A device handle: the identity of a device throughout the library. Holding it keeps the device
// object queryable; transfers to a removed device answer noDevice.
using IOHIDDeviceRef = orvik::hid::DevicePtr;
// An element found on a device, or none.
using IOHIDElementRef = std::optional<orvik::hid::Element>;
// The outcome of a transfer.
using IOReturn = orvik::hid::Result;
// The value a transfer completed with, or none (a set).
using IOHIDValueRef = const orvik::hid::Value*;

// Property reads; a device that is missing reads as 0.
std::uint32_t IOHIDDevice_GetVendorID(const IOHIDDeviceRef& device);
std::uint32_t IOHIDDevice_GetProductID(const IOHIDDeviceRef& device);
std::uint32_t IOHIDDevice_GetVersionNumber(const IOHIDDeviceRef& device);
std::uint32_t IOHIDDevice_GetLocationID(const IOHIDDeviceRef& device);
// The Product property, or "product id %ld" with the product id when the device names none.
std::string copy_DeviceName(const IOHIDDeviceRef& device);

// Which elements an element lookup selects: a usage page (when non-zero) and a usage (when both are
// non-zero).
struct t_elementMatching {
    std::optional<std::uint16_t> usagePage;
    std::optional<std::uint16_t> usage;
};
t_elementMatching CreateElementMatchingDictionaryForPage(std::uint16_t usagePage, std::uint16_t usage);
// The device's elements that the matching selects (all of them without matching), in device order.
std::vector<orvik::hid::Element> IOHIDDeviceCopyMatchingElements(const IOHIDDeviceRef& device,
                                                                 const t_elementMatching* matching);
