#pragma once
// The records of matched HID devices and their usages, and the two delegate interfaces through which
// devices, button events and QXP packets travel from the HID driver to the device manager.

#include "IOHIDDevice.h"
#include "QXParameterModel.h"
#include "c_object.h"
#include "t_buttonEvent.h"

#include <cstdint>
#include <string>
#include <vector>

// One HID element as the driver records it.
struct t_HIDUsageInfo {
    std::uint8_t reportId = 0;
    bool absolute = false;  // the element's relative flag (true for a relative element)
    std::uint16_t usage = 0;
    std::uint16_t usagePage = 0;
    std::int32_t usageType = k_usageTypeNone;  // t_usageType
    std::uint16_t byteLength = 0;              // for values and value arrays; else 0
};

// One matched device. The driver owns the usage arrays; copies share them.
struct t_HIDDeviceInfo {
    IOHIDDeviceRef handle;
    std::uint64_t locationId = 0;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t versionNumber = 0;
    std::string name;
    std::uint16_t mainUsagePage = 0;  // 0xFF00, else 0x0B, else 0
    t_HIDUsageInfo* inputUsages = nullptr;
    std::uint32_t inputUsageCount = 0;
    t_HIDUsageInfo* outputUsages = nullptr;
    std::uint32_t outputUsageCount = 0;
    t_HIDUsageInfo* featureUsages = nullptr;
    std::uint32_t featureUsageCount = 0;
};

// The device manager's form of one usage.
struct t_USBUsageInfo {
    IOHIDDeviceRef handle;
    std::uint16_t usagePage = 0;
    std::uint16_t usage = 0;
    t_reportType reportType = k_reportTypeNone;
    std::uint8_t reportId = 0;
    bool absolute = false;
    std::int32_t usageType = k_usageTypeNone;
    std::uint32_t byteLength = 0;
};

// The device manager's form of a device record; it lives only for the attach call.
struct t_USBDeviceInfo {
    IOHIDDeviceRef handle;
    std::uint64_t locationId = 0;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t versionNumber = 0;
    std::string name;
    std::uint16_t mainUsagePage = 0;
    std::vector<t_USBUsageInfo>* inputUsages = nullptr;  // null when the device has none of that kind
    std::vector<t_USBUsageInfo>* outputUsages = nullptr;
    std::vector<t_USBUsageInfo>* featureUsages = nullptr;
};

// What the HID driver tells its delegate (the c_QXHIDDriverInterface).
// A QXP packet (bytes, allocated with new[]) and an event value pass to the receiver, which releases
// them (delete[] and c_object_deleteObject).
class QXHIDDriverDelegateInterface {
public:
    virtual void QXHIDDeviceAttached(t_HIDDeviceInfo device) = 0;
    virtual void QXHIDDeviceDetached(IOHIDDeviceRef device) = 0;
    virtual void QXHIDDeviceInputValueCallback(IOHIDDeviceRef device, std::uint8_t* bytes, long length,
                                               void* context) = 0;
    virtual void DeviceEvent(IOHIDDeviceRef device, t_buttonEvent event, bool flag, void* context, c_object value) = 0;
    virtual ~QXHIDDriverDelegateInterface() = default;
};

// What the device manager receives. Ownership of packets and event values as above.
class c_deviceDelegate {
public:
    virtual void c_deviceDelegate_DeviceAttached(t_USBDeviceInfo* device, void* context) = 0;
    virtual void c_deviceDelegate_DeviceDetached(IOHIDDeviceRef device, void* context) = 0;
    virtual void c_deviceDelegate_DeviceReportWithResult(int result, std::uint8_t* report, t_reportType type,
                                                         std::uint32_t reportId, long length, void* context) = 0;
    virtual void c_deviceDelegate_DeviceInputWithResult(IOHIDDeviceRef device, std::uint8_t* bytes, long length,
                                                        void* context) = 0;
    virtual void c_deviceDelegate_DeviceEvent(IOHIDDeviceRef device, t_buttonEvent event, bool flag, void* context,
                                              c_object value) = 0;
    virtual ~c_deviceDelegate() = default;
};
