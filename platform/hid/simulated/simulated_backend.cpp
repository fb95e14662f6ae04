/*
 * Keeps started sinks, plugged devices and the host devices made for each matching pair in step
 * under one mutex. Starting a sink and plugging a device both pair through connect(), so either
 * may come first. Stopping a sink or unplugging a device takes its pairs out again.
 */
#include "platform/hid/simulated/simulated_backend.h"

#include "platform/hid/simulated/virtual_device.h"

#include <algorithm>

namespace orvik::hid {

std::shared_ptr<SimulatedBackend> SimulatedBackend::create() {
    // The constructor is private, out of reach for make_shared, and plug() needs a shared_ptr
    // owner for shared_from_this().
    return std::shared_ptr<SimulatedBackend>(new SimulatedBackend);
}

Result SimulatedBackend::start(DeviceSink& sink, const DeviceMatching& matching) {
    std::lock_guard lock(mutex_);
    sinks_.push_back({&sink, matching});
    for (const auto& device : plugged_)
        connect(sinks_.back(), device);
    return Result::success;
}

void SimulatedBackend::stop(DeviceSink& sink) {
    // Filled under the lock but closed after its release, so close() runs without this function
    // holding mutex_.
    std::vector<DevicePtr> closing;
    {
        std::lock_guard lock(mutex_);
        std::erase_if(sinks_, [&](const Sink& s) { return s.sink == &sink; });
        std::erase_if(hosts_, [&](const Host& host) {
            if (host.sink != &sink)
                return false;
            closing.push_back(host.hostDevice);
            return true;
        });
    }
    for (const auto& device : closing)
        device->close();
}

void SimulatedBackend::plug(const std::shared_ptr<VirtualDevice>& device) {
    std::lock_guard lock(mutex_);
    if (std::find(plugged_.begin(), plugged_.end(), device) != plugged_.end())
        return;
    plugged_.push_back(device);
    device->pluggedInto(shared_from_this());
    for (const auto& sink : sinks_)
        connect(sink, device);
}

void SimulatedBackend::unplug(const std::shared_ptr<VirtualDevice>& device) {
    std::lock_guard lock(mutex_);
    auto found = std::find(plugged_.begin(), plugged_.end(), device);
    if (found == plugged_.end())
        return;
    plugged_.erase(found);
    device->unplugged();
    // The pairs leave hosts_ before any sink is told, and each device is marked removed before its
    // sink hears of it.
    std::vector<Host> leaving;
    std::erase_if(hosts_, [&](const Host& host) {
        if (host.device != device)
            return false;
        leaving.push_back(host);
        return true;
    });
    for (const auto& host : leaving) {
        host.hostDevice->markRemoved();
        host.sink->deviceRemoved(host.hostDevice);
    }
}

void SimulatedBackend::connect(const Sink& sink, const std::shared_ptr<VirtualDevice>& device) {
    if (!sink.matching.matches(device->properties()))
        return;
    DevicePtr host = device->connectHost();
    hosts_.push_back({sink.sink, device, host});
    sink.sink->deviceArrived(host);
}

}  // namespace orvik::hid
