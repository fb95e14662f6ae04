/*
 * Opens a USB device by vendor id, product id and optional location, and exchanges interrupt
 * packets with its interface 0. The backend takes the context of LibusbBackend, picks a device
 * from libusb's list and hands it to openDevice(), which moves a kernel driver out of the way,
 * claims the interface and finds the two endpoints. A step that fails there gives back what the
 * earlier steps took. On success the open handle and the duty to reattach the driver pass to
 * LibusbInterruptDevice, whose destructor releases, reattaches and closes in that order.
 */
#include "platform/usb/libusb_interrupt_device.h"

#include "platform/usb/libusb/libusb_backend.h"
#include "platform/usb_location/location_id.h"

#include "platform/usb/libusb/libusb_library.h"

#include <libusb.h>
#include <cstdio>
#include <vector>

namespace orvik::usb {

namespace {

// Endpoint addresses with their direction bit. 0 stands for "not found": endpoint 0 is the control
// endpoint, so no interrupt endpoint can have that address.
struct InterfaceEndpoints {
    std::uint8_t in = 0;
    std::uint8_t out = 0;
};

// Only interface 0 is ours: endpoints of other interfaces (audio, a second HID) are not the link.
InterfaceEndpoints interfaceZeroEndpoints(libusb_device* device) {
    InterfaceEndpoints found;
    libusb_config_descriptor* config = nullptr;
    // A device without an active configuration ends here with both addresses 0, which openDevice()
    // reports as noEndpoints.
    if (loadedLibusb().libusb_get_active_config_descriptor(device, &config) != 0 || !config)
        return found;
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface& interface = config->interface[i];
        if (interface.num_altsetting < 1 || interface.altsetting[0].bInterfaceNumber != 0)
            continue;
        const libusb_interface_descriptor& setting = interface.altsetting[0];
        for (int e = 0; e < setting.bNumEndpoints; ++e) {
            const libusb_endpoint_descriptor& endpoint = setting.endpoint[e];
            // The low two bits of bmAttributes hold the transfer type; the higher bits carry other
            // things and must be masked off before comparing.
            if ((endpoint.bmAttributes & 3) != LIBUSB_TRANSFER_TYPE_INTERRUPT)
                continue;
            // Bit 7 of the address gives the direction: 0x81 goes to in, 0x02 to out. With several
            // interrupt endpoints in one direction, the last one listed wins.
            if (endpoint.bEndpointAddress & LIBUSB_ENDPOINT_IN)
                found.in = endpoint.bEndpointAddress;
            else
                found.out = endpoint.bEndpointAddress;
        }
    }
    loadedLibusb().libusb_free_config_descriptor(config);
    return found;
}

std::uint32_t locationOf(libusb_device* device) {
    std::uint8_t ports[8];
    int count = loadedLibusb().libusb_get_port_numbers(device, ports, sizeof ports);
    // A negative count is a libusb error; the location is then built from the bus number alone.
    if (count < 0)
        count = 0;
    return locationId(loadedLibusb().libusb_get_bus_number(device), std::span<const std::uint8_t>(ports, count));
}

class InterruptLibusbBackend : public InterruptBackend {
public:
    OpenResult open(std::uint16_t vendorId, std::uint16_t productId, std::uint32_t location) override {
        std::printf("LIBUSB: LibUSBInit - vid/pid %04x%04x\n", vendorId, productId);
        libusb_context* context = this->context();
        if (!context)
            return {nullptr, OpenError::initFailed};
        libusb_device** list = nullptr;
        ssize_t count = loadedLibusb().libusb_get_device_list(context, &list);
        if (count < 0)
            return {nullptr, OpenError::listFailed};
        libusb_device* chosen = nullptr;
        OpenError error = OpenError::notFound;
        for (ssize_t i = 0; i < count; ++i) {
            libusb_device_descriptor descriptor{};
            if (loadedLibusb().libusb_get_device_descriptor(list[i], &descriptor) != 0) {
                error = OpenError::descriptorFailed;
                break;
            }
            if (descriptor.idVendor != vendorId || descriptor.idProduct != productId)
                continue;
            // Location 0 matches wherever the device is plugged in, so the first device with the
            // right ids is taken.
            if (location != 0 && locationOf(list[i]) != location)
                continue;
            // Freeing the list below drops its reference on each device; this extra one keeps the
            // chosen device alive until openDevice() is done with it.
            chosen = loadedLibusb().libusb_ref_device(list[i]);
            error = OpenError::none;
            break;
        }
        loadedLibusb().libusb_free_device_list(list, 1);
        if (!chosen)
            return {nullptr, error};
        OpenResult result = openDevice(chosen);
        loadedLibusb().libusb_unref_device(chosen);
        return result;
    }

private:
    OpenResult openDevice(libusb_device* device) {
        libusb_device_handle* handle = nullptr;
        if (loadedLibusb().libusb_open(device, &handle) != 0)
            return {nullptr, OpenError::openFailed};
        bool reattach = false;
        // Only 1 means a driver is bound. 0 and error codes, such as "not supported" on some
        // platforms, go straight on to the claim, which then decides.
        if (loadedLibusb().libusb_kernel_driver_active(handle, 0) == 1) {
            if (loadedLibusb().libusb_detach_kernel_driver(handle, 0) != 0) {
                loadedLibusb().libusb_close(handle);
                return {nullptr, OpenError::detachFailed};
            }
            reattach = true;
        }
        if (loadedLibusb().libusb_claim_interface(handle, 0) != 0) {
            // The driver can bind again only while the handle is open, so it is reattached before
            // the close.
            if (reattach)
                loadedLibusb().libusb_attach_kernel_driver(handle, 0);
            loadedLibusb().libusb_close(handle);
            return {nullptr, OpenError::claimFailed};
        }
        InterfaceEndpoints endpoints = interfaceZeroEndpoints(device);
        if (!endpoints.in || !endpoints.out) {
            loadedLibusb().libusb_release_interface(handle, 0);
            if (reattach)
                loadedLibusb().libusb_attach_kernel_driver(handle, 0);
            loadedLibusb().libusb_close(handle);
            return {nullptr, OpenError::noEndpoints};
        }
        return {
            std::make_unique<LibusbInterruptDevice>(handle, endpoints.in, endpoints.out, reattach, locationOf(device)),
            OpenError::none};
    }

    // The USB layer's context, shared so that the process runs one libusb.
    libusb_context* context() { return LibusbBackend::instance().context(); }
};

}  // namespace

LibusbInterruptDevice::LibusbInterruptDevice(libusb_device_handle* handle, std::uint8_t in, std::uint8_t out,
                                             bool reattach, std::uint32_t locationId)
    : handle_(handle), in_(in), out_(out), reattach_(reattach), locationId_(locationId) {}

LibusbInterruptDevice::~LibusbInterruptDevice() {
    loadedLibusb().libusb_release_interface(handle_, 0);
    if (reattach_)
        loadedLibusb().libusb_attach_kernel_driver(handle_, 0);
    loadedLibusb().libusb_close(handle_);
}

int LibusbInterruptDevice::write(std::span<const std::uint8_t> data, std::chrono::milliseconds timeout) {
    std::vector<std::uint8_t> copy(data.begin(), data.end());  // libusb takes a non-const buffer
    int transferred = 0;
    int rc = loadedLibusb().libusb_interrupt_transfer(handle_, out_, copy.data(), static_cast<int>(copy.size()),
                                                      &transferred, static_cast<unsigned>(timeout.count()));
    // A time-out after some bytes went out counts as a partial write: 64 bytes asked and 32 sent
    // before the time-out returns 32, while a time-out with nothing sent returns the negative
    // libusb code.
    return rc < 0 && !(rc == LIBUSB_ERROR_TIMEOUT && transferred > 0) ? rc : transferred;
}

int LibusbInterruptDevice::read(std::span<std::uint8_t> data, std::chrono::milliseconds timeout) {
    int transferred = 0;
    int rc = loadedLibusb().libusb_interrupt_transfer(handle_, in_, data.data(), static_cast<int>(data.size()),
                                                      &transferred, static_cast<unsigned>(timeout.count()));
    // Bytes that arrived before the time-out are handed over rather than lost; the caller sees a
    // short read.
    if (rc == LIBUSB_ERROR_TIMEOUT && transferred > 0)
        return transferred;
    return rc < 0 ? rc : transferred;
}

InterruptBackend& libusbInterruptBackend() {
    static InterruptLibusbBackend backend;
    return backend;
}

}  // namespace orvik::usb
