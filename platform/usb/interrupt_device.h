#pragma once
// A USB device reached through the interrupt endpoints of its interface 0, bypassing the kernel's HID
// driver: what the DECT engine needs of USB.
//
// Ownership: an open device belongs to whoever opened it; destroying it releases interface 0 and gives
// the interface back to the kernel driver it was taken from. Threads: one thread may read while another
// writes; cancel() may be called from any thread. Failure: transfers return libusb's negative error
// numbers (LIBUSB_ERROR_TIMEOUT when nothing moved in time, LIBUSB_ERROR_NO_DEVICE once unplugged).
//
//   auto opened = libusbInterruptBackend().open(0x1234, 0x0B21, 0);
//   if (opened.device) opened.device->write(report, std::chrono::milliseconds(2000));

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>

namespace orvik::usb {

class InterruptDevice {
public:
    virtual ~InterruptDevice() = default;
    // Sends the bytes on the interrupt OUT endpoint: bytes sent or a negative libusb error.
    virtual int write(std::span<const std::uint8_t> data, std::chrono::milliseconds timeout) = 0;
    // Reads one transfer of up to data.size() bytes from the interrupt IN endpoint: bytes read or a
    // negative libusb error.
    virtual int read(std::span<std::uint8_t> data, std::chrono::milliseconds timeout) = 0;
    // Makes transfers in progress end soon, so that a closing owner need not sit out a time-out. A
    // backend that cannot cut a transfer short lets it run to its time-out.
    virtual void cancel() = 0;
    virtual std::uint8_t inEndpoint() const = 0;
    virtual std::uint8_t outEndpoint() const = 0;
    virtual std::uint32_t locationId() const = 0;
};

// Why an open failed; each step of opening has its own number.
enum class OpenError : int {
    none = 0,
    notFound = -1,          // no device with this vendor and product id (and location)
    initFailed = -2,        // the USB library could not start
    listFailed = -3,        // the device list could not be read
    descriptorFailed = -4,  // a device descriptor could not be read
    openFailed = -5,        // the device could not be opened
    detachFailed = -6,      // the kernel driver would not let go of interface 0
    claimFailed = -7,       // interface 0 could not be claimed
    noEndpoints = -8,       // interface 0 lacks an interrupt IN and OUT endpoint pair
};

struct OpenResult {
    std::unique_ptr<InterruptDevice> device;
    OpenError error = OpenError::none;
};

class InterruptBackend {
public:
    virtual ~InterruptBackend() = default;
    // Opens the first device with these ids; a non-zero location id picks the device on that port.
    virtual OpenResult open(std::uint16_t vendorId, std::uint16_t productId, std::uint32_t locationId) = 0;
};

// The real backend on libusb, on the USB layer's libusb context.
InterruptBackend& libusbInterruptBackend();

}  // namespace orvik::usb
