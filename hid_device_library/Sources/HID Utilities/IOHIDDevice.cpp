/*
 * Reads identity and elements through device handles that may be null, answering those with zero,
 * a fallback name or an empty list. For element lookup, a page and usage first become a filter,
 * which is then run over the device's elements.
 */
#include "IOHIDDevice.h"

#include <cstdio>

std::uint32_t IOHIDDevice_GetVendorID(const IOHIDDeviceRef& device) {
    return device ? device->vendorId() : 0;
}

std::uint32_t IOHIDDevice_GetProductID(const IOHIDDeviceRef& device) {
    return device ? device->productId() : 0;
}

std::uint32_t IOHIDDevice_GetVersionNumber(const IOHIDDeviceRef& device) {
    return device ? device->versionNumber() : 0;
}

std::uint32_t IOHIDDevice_GetLocationID(const IOHIDDeviceRef& device) {
    return device ? device->locationId() : 0;
}

std::string copy_DeviceName(const IOHIDDeviceRef& device) {
    // A null handle also falls through to the numeric name, giving "product id 0".
    if (device && !device->product().empty())
        return device->product();
    char name[64];
    std::snprintf(name, sizeof name, "product id %ld", static_cast<long>(IOHIDDevice_GetProductID(device)));
    return name;
}

t_elementMatching CreateElementMatchingDictionaryForPage(std::uint16_t usagePage, std::uint16_t usage) {
    t_elementMatching matching;
    // A usage without a page is dropped: (0, 6) gives an empty filter, which selects every
    // element, while (0x0B, 0) selects that whole page.
    if (usagePage != 0) {
        matching.usagePage = usagePage;
        if (usage != 0)
            matching.usage = usage;
    }
    return matching;
}

std::vector<orvik::hid::Element> IOHIDDeviceCopyMatchingElements(const IOHIDDeviceRef& device,
                                                                 const t_elementMatching* matching) {
    if (!device)
        return {};
    if (!matching)
        return device->elements();
    std::vector<orvik::hid::Element> selected;
    for (const auto& element : device->elements()) {
        // An unset field skips its test; set fields must both match.
        if (matching->usagePage && element.usagePage != *matching->usagePage)
            continue;
        if (matching->usage && element.usage != *matching->usage)
            continue;
        selected.push_back(element);
    }
    return selected;
}
