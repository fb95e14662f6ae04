#pragma once
// The identity of an attached device (or of a child headset behind a base), as read at attach. The
// device manager creates it and keeps it valid for the whole life of the device that points to it.

#include "IOHIDDevice.h"

#include <cstdint>
#include <string>

struct c_deviceInfo {
    IOHIDDeviceRef handle;
    std::uint64_t locationId = 0;
    std::string name;
    std::string productId;     // "QX%04X" of the USB product id; empty for an unconfigured child headset
    std::string productSubId;  // "0x%X" of the main usage page
    std::string productTypeId;
    std::string firmwareVersion;
    std::string serialNumber;
    std::int32_t headsetType = 0;
};
