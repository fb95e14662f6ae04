#pragma once
// The base of a device on the simulated bus. It answers the standard requests a host sends on the
// default pipe (GET_DESCRIPTOR for device, configuration and string descriptors, SET/GET_CONFIGURATION)
// from what it shows now, passes every other control request to its personality (request()), and keeps
// who has claimed which interface. A personality (the virtual DFU device, a DECT base, ...) derives from
// it and may:
//   - answer class and vendor requests (request()),
//   - answer interrupt transfers (interruptTransfer(); the default is `unsupported`),
//   - react to a port reset (busReset()), for example by asking to re-enumerate with other descriptors.
//
// Threads: calls arrive on the host's calling thread, serialised by the device's own mutex; a personality
// must not call back into the bus while handling a request except through reenumerate() / unplugSelf(),
// which take effect after the request returns.

#include "platform/time/clock.h"
#include "platform/usb/backend.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace orvik::usb {

class SimulatedBackend;

class VirtualUsbDevice : public std::enable_shared_from_this<VirtualUsbDevice> {
public:
    struct Reply {
        Result result = Result::success;
        std::size_t length = 0;  // bytes filled (IN) or taken (OUT)
        bool timedOut = false;   // the host waits out its whole time-out before seeing `timeout`
    };

    virtual ~VirtualUsbDevice() = default;

    // What the device shows on the bus now; read at each enumeration.
    virtual DeviceDescriptor deviceDescriptor() const = 0;
    virtual std::vector<std::vector<std::uint8_t>> configurations() const = 0;
    virtual std::string productName() const { return {}; }
    // String descriptor texts by index (index 0, the language table, is answered by the base).
    virtual std::map<std::uint8_t, std::u16string> strings() const { return {}; }
    // The whole string descriptor of an index, as sent; by default built from strings().
    virtual std::optional<std::vector<std::uint8_t>> stringDescriptor(std::uint8_t index) const;

    // Entry points of the bus (called by the simulated backend).
    Reply control(const SetupPacket& setup, std::span<std::uint8_t> data);
    Result claim(const void* owner, std::uint8_t interface);
    void release(const void* owner, std::uint8_t interface);
    void releaseAll(const void* owner);
    void reset();
    virtual Result interruptTransfer(std::uint8_t endpoint, std::span<std::uint8_t> data, Milliseconds timeout,
                                     std::size_t* transferred);

    // Installed by the bus the device is plugged into (the simulated bus, or a test's umockdev bed), under
    // its own lock: the bus sets it while holding the bus's lock, the device calls it while holding its own.
    void setReenumerateHook(std::function<void(time::Duration, bool)> hook);

    // Faults: the next `count` claims are refused as held by another client.
    void refuseClaims(int count);
    std::uint8_t configurationValue() const;

protected:
    // A class or vendor request, or a standard one the base does not answer. The default stalls.
    virtual Reply request(const SetupPacket& setup, std::span<std::uint8_t> data);
    // A port reset reached the device.
    virtual void busReset() {}
    // Leave the bus now and, when `comeBack`, return after `delay` with the descriptors shown then.
    void reenumerate(time::Duration delay, bool comeBack = true);
    void unplugSelf();
    std::recursive_mutex& mutex() const { return mutex_; }

private:
    friend class SimulatedBackend;
    Reply standardRequest(const SetupPacket& setup, std::span<std::uint8_t> data);

    mutable std::recursive_mutex mutex_;
    std::map<std::uint8_t, const void*> claims_;
    int refusedClaims_ = 0;
    std::uint8_t configuration_ = 0;
    std::mutex hookMutex_;
    std::function<void(time::Duration, bool)> reenumerateHook_;
};

}  // namespace orvik::usb
