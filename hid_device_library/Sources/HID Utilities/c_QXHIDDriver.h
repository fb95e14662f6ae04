#pragma once
// The process-wide HID driver: matches the maker's devices through the platform HID manager, keeps
// a record of each with its input, output and feature usages, answers usage queries, and turns input
// values into button events or QXP packets for its delegate. All its callbacks run on the main loop.

#include "QXHIDTypes.h"

#include "platform/hid/manager.h"

#include <memory>
#include <vector>

class c_QXHIDDriver {
public:
    // The process-wide driver, made on first use; the form with a delegate stores it only then.
    static c_QXHIDDriver* c_QXHIDDriver_GetSharedInstance();
    static c_QXHIDDriver* c_QXHIDDriver_GetSharedInstance(QXHIDDriverDelegateInterface* delegate);
    // Destroys the process-wide driver so the next use makes a new one. The library never calls it;
    // tests do, between simulated buses.
    static void c_QXHIDDriver_ReleaseSharedInstance();

    explicit c_QXHIDDriver(QXHIDDriverDelegateInterface* delegate = nullptr);
    virtual ~c_QXHIDDriver();
    c_QXHIDDriver(const c_QXHIDDriver&) = delete;
    c_QXHIDDriver& operator=(const c_QXHIDDriver&) = delete;

    // Usage queries; 0 when found, else 3.
    int c_QXHIDDriver_GetUsageInfo(t_HIDUsageInfo& query, t_reportType reportType, const IOHIDDeviceRef& device);
    int c_QXHIDDriver_GetUsagePageSupported(t_HIDUsageInfo& query, t_reportType reportType,
                                            const IOHIDDeviceRef& device);
    // Matches usage page and report id only; fills absolute, usageType and byteLength.
    int c_QXHIDDriver_GetUsageArraySupported(t_HIDUsageInfo& query, t_reportType reportType,
                                             const IOHIDDeviceRef& device);
    int c_QXHIDDriver_IsQxProtocolSupported(bool& supported, const IOHIDDeviceRef& device);
    int c_QXHIDDriver_GetAttachedDeviceCount();

    // The records of the matched devices, in order of arrival.
    const std::vector<t_HIDDeviceInfo*>& deviceList() const { return m_devices; }

private:
    void c_QXHIDDriver_CreateHIDManager();
    void c_QXHIDDriver_DeviceAddedCallBack(const IOHIDDeviceRef& device);
    void c_QXHIDDriver_OrvikHIDDeviceAttached(const IOHIDDeviceRef& device);
    void c_QXHIDDriver_DeviceInputValueCallback(const IOHIDDeviceRef& device, const orvik::hid::Value& value);
    void c_QXHIDDriver_DeviceRemovalCallback(const IOHIDDeviceRef& device);
    void c_QXHIDDriver_RemoveDeviceInfoFromList(const IOHIDDeviceRef& device);
    void c_QXHIDDriver_DispatchInputValue(const IOHIDDeviceRef& device, const orvik::hid::Value& value);
    t_HIDDeviceInfo* findRecord(const IOHIDDeviceRef& device) const;
    static void releaseRecord(t_HIDDeviceInfo* record);

    std::unique_ptr<orvik::hid::Manager> m_manager;
    std::vector<t_HIDDeviceInfo*> m_devices;
    QXHIDDriverDelegateInterface* m_delegate;
};
