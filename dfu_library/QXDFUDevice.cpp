#include "dfu_library/QXDFUDevice.h"

QXDFUDevice::QXDFUDevice(std::string productId_, orvik::usb::DevicePtr deviceDescr_, std::uint64_t locationId_)
    : productId(std::move(productId_)),
      locationId(static_cast<std::uint32_t>(locationId_)),
      deviceDescr(std::move(deviceDescr_)) {}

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
