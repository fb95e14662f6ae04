#pragma once
// One raw-mode USB device as the DFU library sees it: what it is, where it is, and the handles the USB
// layer opened on it.
//
// Ownership: shared by whoever holds it (the USB layer's owner keeps it in its device list). When the
// last owner drops it, the claimed interface is released and the device closed. releaseDevice() and
// releaseInterface() let the layer drop the handles earlier (a failed open, a reset); the record then
// only serves to be matched and dropped.
// Threads: one user at a time.

#include "platform/usb/backend.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// The number of a decimal product-id text (a record's productId), or none for any other text.
std::optional<std::int64_t> decimalProductId(const std::string& text);

class QXDFUDevice {
public:
    // productId is the USB product id in decimal.
    QXDFUDevice(std::string productId, orvik::usb::DevicePtr deviceDescr, std::uint64_t locationId);

    std::string productId;
    std::uint32_t locationId = 0;
    std::optional<std::string> deviceName;
    // The device as seen on the bus; null once released.
    orvik::usb::DevicePtr deviceDescr;
    // The identity of the arrival that made the record: what a departure is matched by.
    std::uint64_t serviceDescr = 0;
    // The opened DFU interface (its number), when one was selected.
    std::optional<std::uint8_t> interfaceDescr;
    std::uint16_t DFUTransferSize = 0;
    std::uint8_t bmAttributes = 0;
    std::uint16_t wDetachTimeout = 0;
    std::uint16_t currDfuInterface = 0;

    // The open device; opened on first need.
    orvik::usb::DeviceHandle* handle();
    bool isOpen() const { return handle_ != nullptr; }
    orvik::usb::Result open();
    void releaseInterface();
    // Releases the claimed interface and closes the device; the record still names the device.
    void close();
    // Drops the device and every handle on it.
    void releaseDevice();

private:
    std::unique_ptr<orvik::usb::DeviceHandle> handle_;
};

using QXDFUDevicePtr = std::shared_ptr<QXDFUDevice>;
