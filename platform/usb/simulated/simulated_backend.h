#pragma once
// The simulated bus: virtual devices plugged and unplugged at a port path by a test or the demo mode.
// Each plugging is a new arrival (a new Device with a new identity); unplugging ends it, and every call
// on its Device or handles then answers noDevice. Watches hear both on the main loop, as on the real bus,
// and, as there, may hear them late: a report latency holds each report back that long (virtual time),
// while the device is already on (or off) the bus.
//
// Usage:
//     auto bus = SimulatedBackend::create(); orvik::usb::ScopedBackend scoped(*bus);
//     bus->plug(1, {2, 3}, std::make_shared<VirtualDfuDevice>(config));

#include "platform/time/clock.h"
#include "platform/usb/backend.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace orvik::usb {

class VirtualUsbDevice;

class SimulatedBackend : public Backend, public std::enable_shared_from_this<SimulatedBackend> {
public:
    static std::shared_ptr<SimulatedBackend> create();

    Result devices(std::uint16_t vendorId, std::vector<DevicePtr>& out) override;
    Result watch(std::uint16_t vendorId, WatchCallback callback, std::unique_ptr<Watch>& out) override;

    // Plugging at an occupied port first unplugs what is there.
    DevicePtr plug(std::uint8_t bus, std::vector<std::uint8_t> ports, std::shared_ptr<VirtualUsbDevice> device);
    void unplug(std::uint8_t bus, const std::vector<std::uint8_t>& ports);
    void unplug(const std::shared_ptr<VirtualUsbDevice>& device);
    // The Device now attached for a virtual device, if any.
    DevicePtr attached(const std::shared_ptr<VirtualUsbDevice>& device) const;
    // Arrivals and departures from now on reach the watches this long after they happen, in their order
    // (the kernel's hot-plug reports lag the bus). Zero, the default: posted at once.
    void setReportLatency(time::Duration latency);

private:
    SimulatedBackend() = default;
    struct Port {
        std::shared_ptr<VirtualUsbDevice> device;
        DevicePtr attachment;
    };
    using PortKey = std::pair<std::uint8_t, std::vector<std::uint8_t>>;
    void announce(const WatchEvent& event);
    void detach(std::map<PortKey, Port>::iterator it);  // under mutex_

    mutable std::recursive_mutex mutex_;
    std::map<PortKey, Port> ports_;
    std::vector<std::weak_ptr<WatchRelay>> watches_;
    std::uint64_t nextIdentity_ = 1;
    time::Duration reportLatency_{};
};

}  // namespace orvik::usb
