#include "platform/usb/backend.h"

#include "platform/main_loop/main_loop.h"
#include "platform/usb/libusb/libusb_backend.h"

#include <algorithm>
#include <atomic>

namespace orvik::usb {

Result DeviceHandle::interruptTransfer(std::uint8_t, std::span<std::uint8_t>, Milliseconds, std::size_t* transferred) {
    if (transferred)
        *transferred = 0;
    return Result::unsupported;
}

DevicePtr findByLocation(Backend& backend, std::uint16_t vendorId, std::uint32_t locationId) {
    std::vector<DevicePtr> devices;
    if (!ok(backend.devices(vendorId, devices)))
        return nullptr;
    for (auto& d : devices)
        if (d->locationId() == locationId)
            return d;
    return nullptr;
}

Result getStringDescriptor(DeviceHandle& handle, std::uint8_t index, std::uint16_t language, std::uint8_t length,
                           std::vector<std::uint8_t>& out, Milliseconds timeout) {
    out.assign(length, 0);
    std::size_t received = 0;
    const SetupPacket setup{0x80, 6, std::uint16_t(0x0300 | index), language, length};
    Result r = handle.control(setup, out, timeout, &received);
    out.resize(std::min<std::size_t>(received, length));
    return r == Result::overrun ? Result::success : r;
}

namespace {
std::atomic<Backend*> currentBackend{nullptr};
}

Backend& backend() {
    if (Backend* b = currentBackend.load())
        return *b;
    return LibusbBackend::instance();
}

ScopedBackend::ScopedBackend(Backend& backend) : previous_(currentBackend.exchange(&backend)) {}

ScopedBackend::~ScopedBackend() {
    currentBackend.store(previous_);
}

std::shared_ptr<WatchRelay> WatchRelay::create(std::uint16_t vendorId, WatchCallback callback) {
    return std::shared_ptr<WatchRelay>(new WatchRelay(vendorId, std::move(callback)));
}

WatchRelay::WatchRelay(std::uint16_t vendorId, WatchCallback callback)
    : vendorId_(vendorId), callback_(std::make_shared<WatchCallback>(std::move(callback))) {}

bool WatchRelay::active() const {
    std::lock_guard lock(mutex_);
    return active_;
}

void WatchRelay::post(WatchEvent event) {
    if (!active())
        return;
    std::weak_ptr<WatchRelay> weak = shared_from_this();
    postToMainLoop([weak, event = std::move(event)] {
        auto self = weak.lock();
        if (!self || !self->active())
            return;
        auto callback = self->callback_;  // kept alive should the callback stop its own watch
        (*callback)(event);
    });
}

void WatchRelay::stop() {
    std::lock_guard lock(mutex_);
    active_ = false;
}

}  // namespace orvik::usb
