#pragma once
// DeviceHub's USB watch: the DFU library's USB layer, with DeviceHub as its delegate through this
// adapter. Raw-mode (DFU, recovery) devices of the maker are reported as attached, the departure of any
// device of the maker as removed. The layer's log lines go to DeviceHub's trace ("App Service").
//
// Main thread only; the layer's callbacks arrive from the main loop (platform/main_loop). The watch
// ends with the object.

#include "dfu_library/QXFwuLibDelegates.h"
#include "dfu_library/QXFwuUSBInterface.h"

class DeviceHub;

class DeviceHubUsbWatchAdapter : public QXFwuLibControllerDelegate {
public:
    explicit DeviceHubUsbWatchAdapter(DeviceHub& hub);
    ~DeviceHubUsbWatchAdapter() override;

    // Reports the raw-mode devices attached now, then every arrival and departure.
    void listConnectedDFUDevices() { usb_.listConnectedDFUDevices(); }

    void QXDFUDeviceAdded(QXFwuUSBInterface* sender, std::shared_ptr<QXDFUDevice> device) override;
    // DeviceHub keeps no open DFU device: every departure comes by location id.
    std::shared_ptr<QXDFUDevice> getQXDFUDevice(QXFwuUSBInterface*, std::uint64_t) override { return nullptr; }
    void QXDFUDeviceRemovedEx(std::uint64_t locationId) override;

private:
    DeviceHub& hub_;
    QXFwuUSBInterface usb_;
};
