#pragma once
// The USB layer: devices seen on the bus, opened devices, control transfers with explicit time-outs,
// reset, and a watch of one vendor's devices. Two backends share this interface: libusb (the real bus)
// and the simulated bus with virtual devices (tests, demo mode).
//
// Ownership: a Device is shared (std::shared_ptr) and stands for one arrival of a device; it stays valid
// after the device has left, and every call on it then fails with noDevice. A DeviceHandle is the one
// owner of an opened device: destroying it releases the interfaces it claimed and closes the device.
// A Watch stops when destroyed; once stop() has returned on the main-loop thread, no callback of it runs.
//
// Threads: Device and DeviceHandle calls are synchronous and may be made from any thread, one thread per
// handle at a time. Watch callbacks run on the main loop (platform/main_loop), posted from the backend's
// event thread.
//
// Failures come back as Result values (result.h), libusb's errors mapped onto them; nothing throws.
//
// Adding transfer kinds: interrupt (and later bulk) transfers are one more virtual of DeviceHandle with
// a default answer of `unsupported`; each backend overrides it in its own file (interrupt*.cpp), and a
// virtual device answers through VirtualUsbDevice's endpoint hooks (simulated/virtual_usb_device.h).
// The interfaces and endpoints of a configuration come from descriptors.h.
//
// Usage:
//     auto& bus = orvik::usb::backend();
//     auto watch = bus.watch(vendorId, [](const WatchEvent& e) { ... });
//     std::unique_ptr<DeviceHandle> h; if (ok(device->open(h))) h->claimInterface(0);

#include "platform/usb/result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvik::usb {

// usbfs refuses control transfers with more data than this.
inline constexpr std::size_t maxControlTransferLength = 4096;

struct DeviceDescriptor {
    std::uint16_t bcdUSB = 0;
    std::uint8_t deviceClass = 0;
    std::uint8_t deviceSubClass = 0;
    std::uint8_t deviceProtocol = 0;
    std::uint8_t maxPacketSize0 = 0;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t bcdDevice = 0;
    std::uint8_t manufacturerIndex = 0;
    std::uint8_t productIndex = 0;
    std::uint8_t serialNumberIndex = 0;
    std::uint8_t numConfigurations = 0;
};

struct SetupPacket {
    std::uint8_t requestType = 0;
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    std::uint16_t length = 0;
    bool deviceToHost() const { return (requestType & 0x80) != 0; }
};

using Milliseconds = std::chrono::milliseconds;

class DeviceHandle {
public:
    virtual ~DeviceHandle() = default;

    // The bConfigurationValue in use (0: unconfigured).
    virtual Result activeConfiguration(std::uint8_t& value) = 0;
    // Sets the configuration; nothing is sent when it is already the active one.
    virtual Result setConfiguration(std::uint8_t value) = 0;
    // Takes an interface for this handle alone, detaching a kernel driver from that interface only.
    // Held by another client: exclusiveAccess.
    virtual Result claimInterface(std::uint8_t number) = 0;
    virtual Result releaseInterface(std::uint8_t number) = 0;
    // A control transfer on the default pipe. `data` holds setup.length bytes (sent, or filled);
    // more than maxControlTransferLength is badArgument. `transferred` gets the bytes moved.
    virtual Result control(const SetupPacket& setup, std::span<std::uint8_t> data, Milliseconds timeout,
                           std::size_t* transferred) = 0;
    // A USB port reset. A device that re-enumerates leaves the bus and comes back as a new Device;
    // this handle is then of no further use.
    virtual Result reset() = 0;

    // An interrupt transfer on an endpoint (direction in the address's top bit).
    virtual Result interruptTransfer(std::uint8_t endpoint, std::span<std::uint8_t> data, Milliseconds timeout,
                                     std::size_t* transferred);
};

class Device {
public:
    virtual ~Device() = default;

    // Unique within the process for one arrival of one device: what a departure is matched by.
    virtual std::uint64_t identity() const = 0;
    virtual std::uint32_t locationId() const = 0;
    virtual const DeviceDescriptor& descriptor() const = 0;
    // The raw bytes of a configuration descriptor with all that follows it, as the system cached them.
    virtual std::optional<std::vector<std::uint8_t>> configDescriptor(std::uint8_t index) const = 0;
    virtual std::optional<std::vector<std::uint8_t>> activeConfigDescriptor() const = 0;
    // The name the system gives the device (its product text), empty when it has none.
    virtual std::string name() const = 0;
    // Opens the device. The handle is not exclusive until it claims an interface.
    virtual Result open(std::unique_ptr<DeviceHandle>& handle) = 0;
};
using DevicePtr = std::shared_ptr<Device>;

struct WatchEvent {
    enum class Kind { arrived, left };
    Kind kind = Kind::arrived;
    // For a departure: the Device of the arrival (same identity and LocationID).
    DevicePtr device;
};
using WatchCallback = std::function<void(const WatchEvent&)>;

class Watch {
public:
    virtual ~Watch() = default;
    virtual void stop() = 0;
};

class Backend {
public:
    virtual ~Backend() = default;
    // The devices of the vendor attached now.
    virtual Result devices(std::uint16_t vendorId, std::vector<DevicePtr>& out) = 0;
    // Reports the vendor's devices attached now as arrivals, then arrivals and departures as they happen,
    // each on the main loop.
    virtual Result watch(std::uint16_t vendorId, WatchCallback callback, std::unique_ptr<Watch>& out) = 0;
};

// The vendor's device attached at a LocationID, or none.
DevicePtr findByLocation(Backend& backend, std::uint16_t vendorId, std::uint32_t locationId);

// One GET_DESCRIPTOR request for string descriptor `index` in `language`, asking for `length` bytes
// (at most 255); `out` gets the bytes received. An overrun (the device sent more) counts as success.
Result getStringDescriptor(DeviceHandle& handle, std::uint8_t index, std::uint16_t language, std::uint8_t length,
                           std::vector<std::uint8_t>& out, Milliseconds timeout);

// The backend in use by the process: libusb unless a test or the demo mode put another in place.
Backend& backend();

class ScopedBackend {
public:
    explicit ScopedBackend(Backend& backend);
    ~ScopedBackend();
    ScopedBackend(const ScopedBackend&) = delete;
    ScopedBackend& operator=(const ScopedBackend&) = delete;

private:
    Backend* previous_;
};

// Shared by the backends: delivers events of one watch on the main loop until stopped.
class WatchRelay : public std::enable_shared_from_this<WatchRelay> {
public:
    static std::shared_ptr<WatchRelay> create(std::uint16_t vendorId, WatchCallback callback);
    std::uint16_t vendorId() const { return vendorId_; }
    bool active() const;
    // Posts the event to the main loop; it is dropped there if the watch has stopped by then.
    void post(WatchEvent event);
    void stop();

private:
    WatchRelay(std::uint16_t vendorId, WatchCallback callback);
    std::uint16_t vendorId_;
    std::shared_ptr<WatchCallback> callback_;
    mutable std::mutex mutex_;
    bool active_ = true;
};

}  // namespace orvik::usb
