#pragma once
// Where devices come from: the hidraw backend (real devices) or the simulated backend (virtual devices).
// A Manager takes its backend from defaultBackend() unless given one; tests and the demo mode install a
// SimulatedBackend with setDefaultBackend() before any manager is made.

#include "platform/hid/device.h"
#include "platform/hid/result.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace orvik::hid {

// Which devices a manager wants; an empty field matches every device.
struct DeviceMatching {
    std::optional<std::uint16_t> vendorId{};
    std::optional<std::uint16_t> productId{};
    bool matches(const DeviceProperties& properties) const;
};

// What a backend tells a manager, from any thread. Calls come under the backend's lock, which is how
// stop() keeps its promise without waiting on another thread: a sink returns promptly and never calls
// back into the backend (the manager's sink only posts to the main loop).
class DeviceSink {
public:
    virtual ~DeviceSink() = default;
    virtual void deviceArrived(const DevicePtr& device) = 0;
    // The backend has already marked the device removed.
    virtual void deviceRemoved(const DevicePtr& device) = 0;
};

class Backend {
public:
    virtual ~Backend() = default;
    // Starts telling the sink about matching devices, those already present included. Each sink gets
    // its own Device objects. Calls to the sink may come before start() returns, from any thread.
    virtual Result start(DeviceSink& sink, const DeviceMatching& matching) = 0;
    // No call reaches the sink after stop() returns; the sink's devices are closed.
    virtual void stop(DeviceSink& sink) = 0;
};

// The process's backend: the hidraw one unless another was installed.
std::shared_ptr<Backend> defaultBackend();
// Installs a backend for managers made from now on; null restores the hidraw backend.
void setDefaultBackend(std::shared_ptr<Backend> backend);

}  // namespace orvik::hid
