/*
 * Routes control requests for a simulated device and tracks its claims and chosen configuration.
 * control() tries standardRequest() first, which builds its answers from the virtual descriptor
 * methods at the moment of asking, and hands what is left to request(). The recursive mutex_ stays
 * held throughout, so overrides may lock it again. reenumerate() forgets claims and configuration,
 * then tells the bus through the hook, which has its own mutex.
 */
#include "platform/usb/simulated/virtual_usb_device.h"

#include "platform/usb/descriptors.h"

#include <algorithm>
#include <cstring>

namespace orvik::usb {

namespace {
constexpr std::uint8_t requestGetDescriptor = 6;
constexpr std::uint8_t requestGetConfiguration = 8;
constexpr std::uint8_t requestSetConfiguration = 9;
constexpr std::uint16_t languageEnglishUS = 0x0409;

std::vector<std::uint8_t> deviceDescriptorBytes(const DeviceDescriptor& d) {
    return {18,
            1,
            std::uint8_t(d.bcdUSB & 0xFF),
            std::uint8_t(d.bcdUSB >> 8),
            d.deviceClass,
            d.deviceSubClass,
            d.deviceProtocol,
            d.maxPacketSize0,
            std::uint8_t(d.vendorId & 0xFF),
            std::uint8_t(d.vendorId >> 8),
            std::uint8_t(d.productId & 0xFF),
            std::uint8_t(d.productId >> 8),
            std::uint8_t(d.bcdDevice & 0xFF),
            std::uint8_t(d.bcdDevice >> 8),
            d.manufacturerIndex,
            d.productIndex,
            d.serialNumberIndex,
            d.numConfigurations};
}
}  // namespace

VirtualUsbDevice::Reply VirtualUsbDevice::control(const SetupPacket& setup, std::span<std::uint8_t> data) {
    std::lock_guard lock(mutex_);
    // Bits 5 and 6 of the request type are 0 for a standard request. Result::unsupported serves as
    // the internal sign for "not handled here", so a stall from standardRequest() is final and
    // does not reach request().
    if ((setup.requestType & 0x60) == 0) {
        Reply r = standardRequest(setup, data);
        if (r.result != Result::unsupported)
            return r;
    }
    return request(setup, data);
}

VirtualUsbDevice::Reply VirtualUsbDevice::standardRequest(const SetupPacket& setup, std::span<std::uint8_t> data) {
    auto answer = [&](std::span<const std::uint8_t> bytes) {
        // Sends no more than the host asked for or has room for: a request for 9 bytes of a
        // 36-byte configuration gets the first 9, from which the host can read the total length.
        const std::size_t n = std::min<std::size_t>({bytes.size(), setup.length, data.size()});
        std::copy_n(bytes.begin(), n, data.begin());
        return Reply{Result::success, n};
    };
    if (setup.requestType == 0x80 && setup.request == requestGetDescriptor) {
        const std::uint8_t type = setup.value >> 8;
        const std::uint8_t index = setup.value & 0xFF;
        // The temporary vector lives until the call ends, and answer() copies from it before then,
        // so the span does not dangle.
        if (type == 1)
            return answer(deviceDescriptorBytes(deviceDescriptor()));
        if (type == descriptorTypeConfiguration) {
            auto configs = configurations();
            if (index >= configs.size())
                return {Result::pipeStalled, 0};
            return answer(configs[index]);
        }
        if (type == descriptorTypeString) {
            if (index == 0)
                return answer(std::vector<std::uint8_t>{4, 3, languageEnglishUS & 0xFF, languageEnglishUS >> 8});
            auto bytes = stringDescriptor(index);
            if (!bytes)
                return {Result::pipeStalled, 0};
            return answer(*bytes);
        }
        return {Result::pipeStalled, 0};
    }
    if (setup.requestType == 0x80 && setup.request == requestGetConfiguration && !data.empty()) {
        data[0] = configuration_;
        return {Result::success, 1};
    }
    if (setup.requestType == 0x00 && setup.request == requestSetConfiguration) {
        configuration_ = std::uint8_t(setup.value);
        return {Result::success, 0};
    }
    // Requests to an interface or endpoint end up here as well, since the checks above accept only
    // the device as recipient.
    return {Result::unsupported, 0};
}

std::optional<std::vector<std::uint8_t>> VirtualUsbDevice::stringDescriptor(std::uint8_t index) const {
    auto texts = strings();
    auto it = texts.find(index);
    if (it == texts.end())
        return std::nullopt;
    std::vector<std::uint8_t> bytes{0, descriptorTypeString};
    for (char16_t c : it->second) {
        // The length field is a single byte. Two header bytes plus two per unit stop at 254 bytes,
        // so text beyond 126 UTF-16 units is cut off.
        if (bytes.size() + 2 > 255)
            break;
        bytes.push_back(std::uint8_t(c & 0xFF));
        bytes.push_back(std::uint8_t(c >> 8));
    }
    bytes[0] = std::uint8_t(bytes.size());
    return bytes;
}

VirtualUsbDevice::Reply VirtualUsbDevice::request(const SetupPacket&, std::span<std::uint8_t>) {
    return {Result::pipeStalled, 0};
}

Result VirtualUsbDevice::claim(const void* owner, std::uint8_t interface) {
    std::lock_guard lock(mutex_);
    // Injected refusals are used up first, and they hit even an owner that already holds the
    // interface. Without them, a repeated claim by the same owner succeeds.
    if (refusedClaims_ > 0) {
        --refusedClaims_;
        return Result::exclusiveAccess;
    }
    auto it = claims_.find(interface);
    if (it != claims_.end() && it->second != owner)
        return Result::exclusiveAccess;
    claims_[interface] = owner;
    return Result::success;
}

void VirtualUsbDevice::release(const void* owner, std::uint8_t interface) {
    std::lock_guard lock(mutex_);
    auto it = claims_.find(interface);
    // A release by anyone but the holder is ignored, so one client cannot drop another's claim.
    if (it != claims_.end() && it->second == owner)
        claims_.erase(it);
}

void VirtualUsbDevice::releaseAll(const void* owner) {
    std::lock_guard lock(mutex_);
    std::erase_if(claims_, [owner](const auto& c) { return c.second == owner; });
}

void VirtualUsbDevice::reset() {
    std::lock_guard lock(mutex_);
    // Claims and configuration survive a reset unless busReset() asks to re-enumerate.
    busReset();
}

Result VirtualUsbDevice::interruptTransfer(std::uint8_t, std::span<std::uint8_t>, Milliseconds,
                                           std::size_t* transferred) {
    if (transferred)
        *transferred = 0;
    return Result::unsupported;
}

void VirtualUsbDevice::refuseClaims(int count) {
    std::lock_guard lock(mutex_);
    refusedClaims_ = count;
}

std::uint8_t VirtualUsbDevice::configurationValue() const {
    std::lock_guard lock(mutex_);
    return configuration_;
}

// May be called from within request() or busReset(), where this thread already holds mutex_; the
// recursive mutex allows that.
void VirtualUsbDevice::reenumerate(time::Duration delay, bool comeBack) {
    std::lock_guard lock(mutex_);
    claims_.clear();
    configuration_ = 0;
    // A copy: the bus replaces the hook while it unplugs the device.
    std::function<void(time::Duration, bool)> hook;
    {
        std::lock_guard hookLock(hookMutex_);
        // hookMutex_ is released before the call. It is not recursive, so a hook that replaces
        // itself through setReenumerateHook() would otherwise deadlock.
        hook = reenumerateHook_;
    }
    if (hook)
        hook(delay, comeBack);
}

void VirtualUsbDevice::setReenumerateHook(std::function<void(time::Duration, bool)> hook) {
    std::lock_guard lock(hookMutex_);
    reenumerateHook_ = std::move(hook);
}

void VirtualUsbDevice::unplugSelf() {
    reenumerate(time::Duration::zero(), false);
}

}  // namespace orvik::usb
