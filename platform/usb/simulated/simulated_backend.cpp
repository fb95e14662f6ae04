/*
 * Plays a USB bus in memory: virtual devices are plugged into ports, and callers list, watch, open
 * and talk to them through the usual Backend interfaces. Each plug() wraps the virtual device in a
 * new SimulatedDevice, which stands for one stay on the bus; handles opened from it forward their
 * requests to the virtual device until that stay ends. Ports, watches, the identity counter and
 * the report latency are shared under the bus mutex, which detach() and announce() expect their
 * caller to hold. A virtual device can leave and return by itself through the hook that plug()
 * installs.
 */
#include "platform/usb/simulated/simulated_backend.h"

#include "platform/time/clock.h"
#include "platform/usb/simulated/virtual_usb_device.h"
#include "platform/usb_location/location_id.h"

#include <atomic>

namespace orvik::usb {

namespace {

// Handle and device refer to each other, so the handle's members are defined further down, once
// both classes are complete.
class SimulatedDevice;

class SimulatedHandle : public DeviceHandle {
public:
    SimulatedHandle(std::shared_ptr<SimulatedDevice> device) : device_(std::move(device)) {}
    ~SimulatedHandle() override;
    Result activeConfiguration(std::uint8_t& value) override;
    Result setConfiguration(std::uint8_t value) override;
    Result claimInterface(std::uint8_t number) override;
    Result releaseInterface(std::uint8_t number) override;
    Result control(const SetupPacket& setup, std::span<std::uint8_t> data, Milliseconds timeout,
                   std::size_t* transferred) override;
    Result reset() override;
    Result interruptTransfer(std::uint8_t endpoint, std::span<std::uint8_t> data, Milliseconds timeout,
                             std::size_t* transferred) override;

private:
    // Shared ownership keeps the attachment and its virtual device alive after an unplug, so an
    // open handle can still answer noDevice and release its claims.
    std::shared_ptr<SimulatedDevice> device_;
};

// One attachment of a virtual device to a port. Descriptors and name are copied at construction
// and stay readable after the device has left; a device that returns with other descriptors shows
// them in a new SimulatedDevice. Once detached, an object never becomes attached again.
class SimulatedDevice : public Device, public std::enable_shared_from_this<SimulatedDevice> {
public:
    SimulatedDevice(std::shared_ptr<VirtualUsbDevice> device, std::uint64_t identity, std::uint32_t location)
        : virtual_(std::move(device)),
          identity_(identity),
          location_(location),
          descriptor_(virtual_->deviceDescriptor()),
          configurations_(virtual_->configurations()),
          name_(virtual_->productName()) {}

    std::uint64_t identity() const override { return identity_; }
    std::uint32_t locationId() const override { return location_; }
    const DeviceDescriptor& descriptor() const override { return descriptor_; }
    std::optional<std::vector<std::uint8_t>> configDescriptor(std::uint8_t index) const override {
        // The index is the position in the list, not the configuration value that the device is
        // set to.
        if (index >= configurations_.size())
            return std::nullopt;
        return configurations_[index];
    }
    std::optional<std::vector<std::uint8_t>> activeConfigDescriptor() const override {
        // An unconfigured device shows its first configuration, as the kernel's cache does.
        const std::uint8_t value = virtual_->configurationValue();
        // Byte 5 of a configuration descriptor is its configuration value, hence the size check.
        // With value 2 and descriptors whose byte 5 is 1 and 2, the first is passed over and the
        // second returned.
        for (const auto& c : configurations_)
            if (value == 0 || (c.size() > 5 && c[5] == value))
                return c;
        return std::nullopt;
    }
    std::string name() const override { return name_; }
    Result open(std::unique_ptr<DeviceHandle>& handle) override {
        if (!attached())
            return Result::noDevice;
        handle = std::make_unique<SimulatedHandle>(shared_from_this());
        return Result::success;
    }

    bool attached() const { return attached_; }
    void detach() { attached_ = false; }
    VirtualUsbDevice& device() { return *virtual_; }

private:
    // Must stay declared before the descriptor, configurations and name: members are initialised
    // in this order, and those three are read through it.
    std::shared_ptr<VirtualUsbDevice> virtual_;
    std::uint64_t identity_;
    std::uint32_t location_;
    DeviceDescriptor descriptor_;
    std::vector<std::vector<std::uint8_t>> configurations_;
    std::string name_;
    // Atomic because handles read it without the bus mutex while an unplug may clear it on another
    // thread.
    std::atomic<bool> attached_{true};
};

SimulatedHandle::~SimulatedHandle() {
    // Claims are recorded per handle, so this frees what this handle claimed. It runs for a
    // detached device too.
    device_->device().releaseAll(this);
}

Result SimulatedHandle::activeConfiguration(std::uint8_t& value) {
    value = 0;
    if (!device_->attached())
        return Result::noDevice;
    value = device_->device().configurationValue();
    return Result::success;
}

Result SimulatedHandle::setConfiguration(std::uint8_t value) {
    std::uint8_t current = 0;
    Result r = activeConfiguration(current);
    // A device already in the wanted configuration gets no request, and r is then success.
    if (!ok(r) || current == value)
        return r;
    std::span<std::uint8_t> none;
    // The standard SET_CONFIGURATION request (9) to the device itself, with the new value and no
    // data stage.
    return control({0x00, 9, value, 0, 0}, none, Milliseconds(5000), nullptr);
}

Result SimulatedHandle::claimInterface(std::uint8_t number) {
    if (!device_->attached())
        return Result::noDevice;
    return device_->device().claim(this, number);
}

Result SimulatedHandle::releaseInterface(std::uint8_t number) {
    if (!device_->attached())
        return Result::noDevice;
    device_->device().release(this, number);
    return Result::success;
}

Result SimulatedHandle::control(const SetupPacket& setup, std::span<std::uint8_t> data, Milliseconds timeout,
                                std::size_t* transferred) {
    if (transferred)
        *transferred = 0;
    // Checked before anything reaches the device: the buffer may be larger than setup.length, and
    // only its first setup.length bytes are passed on.
    if (setup.length > maxControlTransferLength || data.size() < setup.length)
        return Result::badArgument;
    if (!device_->attached())
        return Result::noDevice;
    auto reply = device_->device().control(setup, data.first(setup.length));
    if (reply.timedOut) {
        // The caller waits out its whole time-out, as it would with a silent device, and the
        // transferred count stays 0.
        time::sleepFor(timeout);
        return Result::timeout;
    }
    if (transferred)
        *transferred = reply.length;
    return reply.result;
}

Result SimulatedHandle::reset() {
    if (!device_->attached())
        return Result::noDevice;
    device_->device().reset();
    return Result::success;
}

Result SimulatedHandle::interruptTransfer(std::uint8_t endpoint, std::span<std::uint8_t> data, Milliseconds timeout,
                                          std::size_t* transferred) {
    if (!device_->attached())
        return Result::noDevice;
    return device_->device().interruptTransfer(endpoint, data, timeout, transferred);
}

class SimulatedWatch : public Watch {
public:
    explicit SimulatedWatch(std::shared_ptr<WatchRelay> relay) : relay_(std::move(relay)) {}
    ~SimulatedWatch() override { stop(); }
    void stop() override { relay_->stop(); }

private:
    std::shared_ptr<WatchRelay> relay_;
};

}  // namespace

// plug() calls shared_from_this(), so the backend has to be owned by a shared_ptr from the start.
std::shared_ptr<SimulatedBackend> SimulatedBackend::create() {
    return std::shared_ptr<SimulatedBackend>(new SimulatedBackend);
}

Result SimulatedBackend::devices(std::uint16_t vendorId, std::vector<DevicePtr>& out) {
    std::lock_guard lock(mutex_);
    out.clear();
    for (auto& [key, port] : ports_)
        if (port.attachment->descriptor().vendorId == vendorId)
            out.push_back(port.attachment);
    return Result::success;
}

Result SimulatedBackend::watch(std::uint16_t vendorId, WatchCallback callback, std::unique_ptr<Watch>& out) {
    auto relay = WatchRelay::create(vendorId, std::move(callback));
    std::lock_guard lock(mutex_);
    // The list holds weak references, so relays whose owners are gone are swept out whenever a new
    // watch is made.
    std::erase_if(watches_, [](const auto& w) { return w.expired(); });
    watches_.push_back(relay);
    // Registering and listing under one lock leaves no gap: a device plugged at the same moment is
    // either in this listing or announced by plug(), not both. These first arrivals ignore the
    // report latency.
    for (auto& [key, port] : ports_)
        if (port.attachment->descriptor().vendorId == vendorId)
            relay->post({WatchEvent::Kind::arrived, port.attachment});
    out = std::make_unique<SimulatedWatch>(relay);
    return Result::success;
}

// Posts to the live watches of the device's vendor. With a latency set, the timer holds only a
// weak reference to the relay, so a watch that has gone by then is skipped, while the copied event
// keeps its device alive.
void SimulatedBackend::announce(const WatchEvent& event) {
    for (auto& weak : watches_)
        if (auto relay = weak.lock(); relay && relay->vendorId() == event.device->descriptor().vendorId) {
            if (reportLatency_ <= time::Duration::zero())
                relay->post(event);
            else
                time::current().callAfter(reportLatency_, [weak, event] {
                    if (auto late = weak.lock())
                        late->post(event);
                });
        }
}

void SimulatedBackend::setReportLatency(time::Duration latency) {
    // Applies to later announcements; events already waiting on a timer keep the delay they
    // started with.
    std::lock_guard lock(mutex_);
    reportLatency_ = latency;
}

// Ends the attachment before announcing it, so a watcher that reacts at once already finds the
// device gone. Clearing the hook stops the virtual device from acting on a port it has left. The
// iterator is invalid afterwards.
void SimulatedBackend::detach(std::map<PortKey, Port>::iterator it) {
    auto attachment = std::static_pointer_cast<SimulatedDevice>(it->second.attachment);
    attachment->detach();
    it->second.device->setReenumerateHook(nullptr);
    announce({WatchEvent::Kind::left, attachment});
    ports_.erase(it);
}

// Puts the device on a port and returns its new attachment. Whatever occupied the port is detached
// first, so watchers get its departure before the new arrival. Each call takes a fresh identity,
// even for a device that was there before.
DevicePtr SimulatedBackend::plug(std::uint8_t bus, std::vector<std::uint8_t> ports,
                                 std::shared_ptr<VirtualUsbDevice> device) {
    const std::uint32_t location = orvik::usb::locationId(bus, ports);
    std::uint64_t identity;
    {
        std::lock_guard lock(mutex_);
        identity = nextIdentity_++;
    }
    // Descriptors are read before the bus is locked: the device takes its own lock to answer.
    auto attachment = std::make_shared<SimulatedDevice>(device, identity, location);
    // The hook is stored in the device itself, so a strong reference to the device would keep it
    // alive for ever; the weak ones also let the bus go away first.
    std::weak_ptr<SimulatedBackend> weakBus = shared_from_this();
    std::weak_ptr<VirtualUsbDevice> weakDevice = device;
    PortKey key{bus, ports};
    std::lock_guard lock(mutex_);
    if (auto it = ports_.find(key); it != ports_.end())
        detach(it);
    device->setReenumerateHook([weakBus, weakDevice, bus, ports](time::Duration delay, bool comeBack) {
        auto self = weakBus.lock();
        auto dev = weakDevice.lock();
        if (!self || !dev)
            return;
        // The departure comes at once and only the return is delayed: with a delay of 500 ms the
        // port stays empty for that time. No lock is held here, as unplug() and plug() each take
        // the bus mutex.
        self->unplug(bus, ports);
        if (!comeBack)
            return;
        if (delay <= time::Duration::zero()) {
            self->plug(bus, ports, dev);
            return;
        }
        time::current().callAfter(delay, [weakBus, weakDevice, bus, ports] {
            // Both are looked up again because the bus or the device may have been destroyed
            // during the delay; then nothing is plugged.
            auto self = weakBus.lock();
            auto dev = weakDevice.lock();
            if (self && dev)
                self->plug(bus, ports, dev);
        });
    });
    ports_[key] = {device, attachment};
    announce({WatchEvent::Kind::arrived, attachment});
    return attachment;
}

void SimulatedBackend::unplug(std::uint8_t bus, const std::vector<std::uint8_t>& ports) {
    std::lock_guard lock(mutex_);
    // An empty port is left as it is and nothing is announced.
    if (auto it = ports_.find({bus, ports}); it != ports_.end())
        detach(it);
}

void SimulatedBackend::unplug(const std::shared_ptr<VirtualUsbDevice>& device) {
    std::lock_guard lock(mutex_);
    for (auto it = ports_.begin(); it != ports_.end(); ++it)
        if (it->second.device == device) {
            // detach() erases the entry, so the loop must end here instead of advancing the
            // iterator.
            detach(it);
            return;
        }
}

DevicePtr SimulatedBackend::attached(const std::shared_ptr<VirtualUsbDevice>& device) const {
    std::lock_guard lock(mutex_);
    for (auto& [key, port] : ports_)
        if (port.device == device)
            return port.attachment;
    // Null when the device is on no port, which includes the time between leaving and coming back.
    return nullptr;
}

}  // namespace orvik::usb
