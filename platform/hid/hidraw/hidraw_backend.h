#pragma once
// The real backend: HID devices of /dev/hidraw*, found and watched through libudev.
//
// Each matching node is opened read-write; its report descriptor is read with the hidraw ioctls (or
// from sysfs when the node cannot be opened, so the device still arrives, with notPermitted transfers),
// and a reader thread per device feeds its queues and the main loop. Output reports are written to the
// node, feature reports go through HIDIOCSFEATURE/HIDIOCGFEATURE. Properties come from the USB device
// above the node: idVendor, idProduct, bcdDevice, product, and the LocationID of its bus and port
// path. Access to the nodes needs a udev rule granting the user read-write access.

#include "platform/hid/backend.h"

#include <memory>

namespace orvik::hid {

class HidrawBackend : public Backend {
public:
    HidrawBackend();
    ~HidrawBackend() override;
    Result start(DeviceSink& sink, const DeviceMatching& matching) override;
    void stop(DeviceSink& sink) override;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;  // shared with the watcher and reader threads
};

}  // namespace orvik::hid
