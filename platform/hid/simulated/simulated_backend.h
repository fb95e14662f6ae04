#pragma once
// The simulated backend: virtual devices plugged and unplugged by a test or the demo mode. A virtual
// device reaches every started manager that matches it through the same Device objects, report codec,
// queues and main-loop callbacks as a real one.

#include "platform/hid/backend.h"

#include <memory>
#include <mutex>
#include <vector>

namespace orvik::hid {

class VirtualDevice;

class SimulatedBackend : public Backend, public std::enable_shared_from_this<SimulatedBackend> {
public:
    static std::shared_ptr<SimulatedBackend> create();

    Result start(DeviceSink& sink, const DeviceMatching& matching) override;
    void stop(DeviceSink& sink) override;

    // Plugging an already plugged device, or unplugging an absent one, does nothing.
    void plug(const std::shared_ptr<VirtualDevice>& device);
    void unplug(const std::shared_ptr<VirtualDevice>& device);

private:
    SimulatedBackend() = default;
    struct Sink {
        DeviceSink* sink;
        DeviceMatching matching;
    };
    struct Host {
        DeviceSink* sink;
        std::shared_ptr<VirtualDevice> device;
        DevicePtr hostDevice;
    };
    void connect(const Sink& sink, const std::shared_ptr<VirtualDevice>& device);  // under mutex_

    std::recursive_mutex mutex_;
    std::vector<Sink> sinks_;
    std::vector<std::shared_ptr<VirtualDevice>> plugged_;
    std::vector<Host> hosts_;
};

}  // namespace orvik::hid
