#pragma once
// The libusb side of InterruptDevice: synchronous interrupt transfers on interface 0's endpoints.
//
// Threads: the device handle is shared by the reading and the writing thread, which libusb allows.
// cancel() cannot cut a synchronous transfer short; a read in progress ends at its time-out.

#include "platform/usb/interrupt_device.h"

struct libusb_context;
struct libusb_device_handle;

namespace orvik::usb {

class LibusbInterruptDevice : public InterruptDevice {
public:
    // Takes over an open handle whose interface 0 is claimed; reattach says whether a kernel driver was
    // detached from it and must get it back at close.
    LibusbInterruptDevice(libusb_device_handle* handle, std::uint8_t in, std::uint8_t out, bool reattach,
                          std::uint32_t locationId);
    ~LibusbInterruptDevice() override;
    int write(std::span<const std::uint8_t> data, std::chrono::milliseconds timeout) override;
    int read(std::span<std::uint8_t> data, std::chrono::milliseconds timeout) override;
    void cancel() override {}
    std::uint8_t inEndpoint() const override { return in_; }
    std::uint8_t outEndpoint() const override { return out_; }
    std::uint32_t locationId() const override { return locationId_; }

private:
    libusb_device_handle* handle_;
    std::uint8_t in_;
    std::uint8_t out_;
    bool reattach_;
    std::uint32_t locationId_;
};

}  // namespace orvik::usb
