#pragma once
// The process-wide go-between of the HID driver and the device manager: converts the driver's
// device records into the manager's form and forwards attach, detach, event and packet notices.

#include "QXHIDTypes.h"

class c_QXHIDDriver;

class c_QXHIDDriverInterface : public QXHIDDriverDelegateInterface {
public:
    // The first call makes the instance (and the HID driver, with the instance as its delegate) and
    // keeps its delegate for the life of the process; later calls return it unchanged.
    static c_QXHIDDriverInterface* c_QXHIDDriverInterface_SharedInstance(c_deviceDelegate* delegate);
    // Destroys the instance and the HID driver so the next use makes new ones. The library never
    // calls it; tests do, between simulated buses.
    static void c_QXHIDDriverInterface_ReleaseSharedInstance();

    explicit c_QXHIDDriverInterface(c_deviceDelegate* delegate);
    ~c_QXHIDDriverInterface() override;

    void QXHIDDeviceAttached(t_HIDDeviceInfo device) override;
    void QXHIDDeviceDetached(IOHIDDeviceRef device) override;
    void QXHIDDeviceInputValueCallback(IOHIDDeviceRef device, std::uint8_t* bytes, long length, void* context) override;
    void DeviceEvent(IOHIDDeviceRef device, t_buttonEvent event, bool flag, void* context, c_object value) override;

    c_QXHIDDriver* driver() const { return m_driver; }
    // A delegate that goes away lets go of the instance: later notices reach nobody.
    void forgetDelegate(const c_deviceDelegate* delegate);

private:
    c_deviceDelegate* m_delegate;
    c_QXHIDDriver* m_driver = nullptr;
};
