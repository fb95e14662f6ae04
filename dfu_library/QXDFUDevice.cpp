/*
 * Opens the USB device on first need and gives its handles up in order: handle() goes through
 * open(), while close() and releaseDevice() both release the claimed interface before the handle
 * it was claimed on is destroyed.
 */
#include "dfu_library/QXDFUDevice.h"

#include <charconv>

std::optional<std::int64_t> decimalProductId(const std::string& text) {
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || text.empty())
        return std::nullopt;
    return n;
}

QXDFUDevice::QXDFUDevice(std::string productId_, orvik::usb::DevicePtr deviceDescr_, std::uint64_t locationId_)
    : productId(std::move(productId_)),
      locationId(static_cast<std::uint32_t>(locationId_)),
      deviceDescr(std::move(deviceDescr_)) {}

// Repeat calls succeed at once and keep the handle; after releaseDevice() there is no deviceDescr
// left, so opening fails.
orvik::usb::Result QXDFUDevice::open() {
    if (handle_)
        return orvik::usb::Result::success;
    if (!deviceDescr)
        return orvik::usb::Result::error;
    return deviceDescr->open(handle_);
}

orvik::usb::DeviceHandle* QXDFUDevice::handle() {
    return orvik::usb::ok(open()) ? handle_.get() : nullptr;
}

void QXDFUDevice::releaseInterface() {
    if (interfaceDescr && handle_)
        handle_->releaseInterface(*interfaceDescr);
    // Cleared even when no handle is open.
    interfaceDescr.reset();
}

void QXDFUDevice::close() {
    releaseInterface();
    handle_.reset();
}

void QXDFUDevice::releaseDevice() {
    releaseInterface();
    handle_.reset();
    deviceDescr.reset();
}
