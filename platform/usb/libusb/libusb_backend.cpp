#include "platform/usb/libusb/libusb_backend.h"

#include "platform/usb_location/location_id.h"

#include "platform/usb/libusb/libusb_library.h"

#include <libusb.h>

#include <algorithm>
#include <fstream>

namespace orvik::usb {

namespace {

constexpr std::uint8_t maxPortDepth = 7;

// The descriptor bytes of a configuration as the device sent them, rebuilt from libusb's parse of its
// cache: each header followed by the class-specific bytes libusb kept beside it.
std::vector<std::uint8_t> rawConfiguration(const libusb_config_descriptor& c) {
    std::vector<std::uint8_t> out;
    auto append = [&out](const void* p, std::size_t n) {
        auto b = static_cast<const std::uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    };
    const std::uint8_t header[9] = {
        9,         LIBUSB_DT_CONFIG, 0, 0, c.bNumInterfaces, c.bConfigurationValue, c.iConfiguration, c.bmAttributes,
        c.MaxPower};
    append(header, 9);
    append(c.extra, c.extra_length > 0 ? std::size_t(c.extra_length) : 0);
    for (int i = 0; i < c.bNumInterfaces; ++i) {
        const auto& itf = c.interface[i];
        for (int a = 0; a < itf.num_altsetting; ++a) {
            const auto& alt = itf.altsetting[a];
            const std::uint8_t d[9] = {9,
                                       LIBUSB_DT_INTERFACE,
                                       alt.bInterfaceNumber,
                                       alt.bAlternateSetting,
                                       alt.bNumEndpoints,
                                       alt.bInterfaceClass,
                                       alt.bInterfaceSubClass,
                                       alt.bInterfaceProtocol,
                                       alt.iInterface};
            append(d, 9);
            append(alt.extra, alt.extra_length > 0 ? std::size_t(alt.extra_length) : 0);
            for (int e = 0; e < alt.bNumEndpoints; ++e) {
                const auto& ep = alt.endpoint[e];
                const std::uint8_t ed[7] = {7,
                                            LIBUSB_DT_ENDPOINT,
                                            ep.bEndpointAddress,
                                            ep.bmAttributes,
                                            std::uint8_t(ep.wMaxPacketSize & 0xFF),
                                            std::uint8_t(ep.wMaxPacketSize >> 8),
                                            ep.bInterval};
                append(ed, 7);
                append(ep.extra, ep.extra_length > 0 ? std::size_t(ep.extra_length) : 0);
            }
        }
    }
    const auto total = out.size();
    out[2] = std::uint8_t(total & 0xFF);
    out[3] = std::uint8_t((total >> 8) & 0xFF);
    return out;
}

class LibusbHandle : public DeviceHandle {
public:
    explicit LibusbHandle(libusb_device_handle* h) : handle_(h) {}
    ~LibusbHandle() override {
        for (auto n : claimed_)
            loadedLibusb().libusb_release_interface(handle_, n);
        loadedLibusb().libusb_close(handle_);
    }
    Result activeConfiguration(std::uint8_t& value) override {
        int config = 0;
        Result r = fromLibusb(loadedLibusb().libusb_get_configuration(handle_, &config));
        value = ok(r) ? std::uint8_t(config) : 0;
        return r;
    }
    Result setConfiguration(std::uint8_t value) override {
        std::uint8_t current = 0;
        if (ok(activeConfiguration(current)) && current == value)
            return Result::success;
        return fromLibusb(loadedLibusb().libusb_set_configuration(handle_, value));
    }
    Result claimInterface(std::uint8_t number) override {
        if (loadedLibusb().libusb_kernel_driver_active(handle_, number) == 1) {
            Result r = fromLibusb(loadedLibusb().libusb_detach_kernel_driver(handle_, number));
            if (!ok(r))
                return r == Result::noDevice ? r : Result::exclusiveAccess;
        }
        Result r = fromLibusb(loadedLibusb().libusb_claim_interface(handle_, number));
        if (ok(r) && std::find(claimed_.begin(), claimed_.end(), number) == claimed_.end())
            claimed_.push_back(number);
        return r;
    }
    Result releaseInterface(std::uint8_t number) override {
        std::erase(claimed_, number);
        return fromLibusb(loadedLibusb().libusb_release_interface(handle_, number));
    }
    Result control(const SetupPacket& s, std::span<std::uint8_t> data, Milliseconds timeout,
                   std::size_t* transferred) override {
        if (transferred)
            *transferred = 0;
        if (s.length > maxControlTransferLength || data.size() < s.length)
            return Result::badArgument;
        int n = loadedLibusb().libusb_control_transfer(handle_, s.requestType, s.request, s.value, s.index,
                                                       s.length ? data.data() : nullptr, s.length,
                                                       static_cast<unsigned>(std::max<long long>(timeout.count(), 1)));
        if (n >= 0 && transferred)
            *transferred = std::size_t(n);
        return fromLibusb(n);
    }
    Result reset() override {
        int r = loadedLibusb().libusb_reset_device(handle_);
        // The device has re-enumerated: it comes back as a new device, which is what a reset asks for.
        return r == LIBUSB_ERROR_NOT_FOUND ? Result::success : fromLibusb(r);
    }

private:
    libusb_device_handle* handle_;
    std::vector<std::uint8_t> claimed_;
};

class LibusbDevice : public Device {
public:
    LibusbDevice(libusb_device* d, std::uint64_t identity)
        : device_(loadedLibusb().libusb_ref_device(d)), identity_(identity) {
        libusb_device_descriptor dd{};
        if (loadedLibusb().libusb_get_device_descriptor(d, &dd) == 0) {
            descriptor_ = {dd.bcdUSB,          dd.bDeviceClass, dd.bDeviceSubClass, dd.bDeviceProtocol,
                           dd.bMaxPacketSize0, dd.idVendor,     dd.idProduct,       dd.bcdDevice,
                           dd.iManufacturer,   dd.iProduct,     dd.iSerialNumber,   dd.bNumConfigurations};
        }
        std::uint8_t ports[maxPortDepth] = {};
        int depth = loadedLibusb().libusb_get_port_numbers(d, ports, maxPortDepth);
        bus_ = loadedLibusb().libusb_get_bus_number(d);
        if (depth > 0)
            ports_.assign(ports, ports + depth);
        location_ = orvik::usb::locationId(bus_, ports_);
    }
    ~LibusbDevice() override { loadedLibusb().libusb_unref_device(device_); }

    std::uint64_t identity() const override { return identity_; }
    std::uint32_t locationId() const override { return location_; }
    const DeviceDescriptor& descriptor() const override { return descriptor_; }
    std::optional<std::vector<std::uint8_t>> configDescriptor(std::uint8_t index) const override {
        libusb_config_descriptor* c = nullptr;
        if (loadedLibusb().libusb_get_config_descriptor(device_, index, &c) != 0 || !c)
            return std::nullopt;
        auto raw = rawConfiguration(*c);
        loadedLibusb().libusb_free_config_descriptor(c);
        return raw;
    }
    std::optional<std::vector<std::uint8_t>> activeConfigDescriptor() const override {
        libusb_config_descriptor* c = nullptr;
        if (loadedLibusb().libusb_get_active_config_descriptor(device_, &c) != 0 || !c)
            return std::nullopt;
        auto raw = rawConfiguration(*c);
        loadedLibusb().libusb_free_config_descriptor(c);
        return raw;
    }
    std::string name() const override {
        // sysfs names a device "<bus>-<port>.<port>..."; its product text sits beside it.
        std::string path = "/sys/bus/usb/devices/" + std::to_string(bus_) + "-";
        for (std::size_t i = 0; i < ports_.size(); ++i)
            path += (i ? "." : "") + std::to_string(ports_[i]);
        std::ifstream in(path + "/product");
        std::string text;
        std::getline(in, text);
        return text;
    }
    Result open(std::unique_ptr<DeviceHandle>& handle) override {
        libusb_device_handle* h = nullptr;
        Result r = fromLibusb(loadedLibusb().libusb_open(device_, &h));
        if (ok(r))
            handle = std::make_unique<LibusbHandle>(h);
        return r;
    }

private:
    libusb_device* device_;
    std::uint64_t identity_;
    DeviceDescriptor descriptor_;
    std::uint8_t bus_ = 0;
    std::vector<std::uint8_t> ports_;
    std::uint32_t location_ = 0;
};

}  // namespace

namespace {

class LibusbWatch : public Watch {
public:
    explicit LibusbWatch(std::shared_ptr<WatchRelay> relay) : relay_(std::move(relay)) {}
    ~LibusbWatch() override { stop(); }
    void stop() override { relay_->stop(); }

private:
    std::shared_ptr<WatchRelay> relay_;
};

}  // namespace

int LIBUSB_CALL LibusbBackend::onHotplug(libusb_context*, libusb_device* device, libusb_hotplug_event event, void*) {
    auto& backend = instance();
    // The departure carries the Device of the arrival, so owners can match it.
    auto known = backend.deviceFor(device);
    const bool arrived = event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED;
    if (!arrived)
        backend.forget(device);
    std::lock_guard lock(backend.mutex_);
    std::erase_if(backend.watchers_, [](const Watcher& w) { return !w.relay->active(); });
    for (Watcher& watcher : backend.watchers_) {
        if (watcher.relay->vendorId() != known->descriptor().vendorId)
            continue;
        const bool news = arrived ? watcher.announced.insert(known->identity()).second
                                  : watcher.announced.erase(known->identity()) > 0;
        if (news)
            watcher.relay->post({arrived ? WatchEvent::Kind::arrived : WatchEvent::Kind::left, known});
    }
    return 0;
}

LibusbBackend& LibusbBackend::instance() {
    // Never destroyed: the event thread may still run while the process exits.
    static auto* backend = new LibusbBackend;
    return *backend;
}

LibusbBackend::LibusbBackend() {
    // Without libusb there is no bus to answer for, as without a USB bus.
    if (!libusbLibrary()) {
        initResult_ = Result::noDevice;
        return;
    }
    int r = loadedLibusb().libusb_init(&context_);
    if (r != 0) {
        context_ = nullptr;
        initResult_ = fromLibusb(r);
        if (ok(initResult_))
            initResult_ = Result::noDevice;
        return;
    }
    // Hot-plug news is taken from the start: libusb queues what happens before a callback exists and
    // hands it, stale, to the first one registered (arrivals of devices long gone).
    if (loadedLibusb().libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG))
        listen();
}

LibusbBackend::~LibusbBackend() {
    running_ = false;
    if (events_.joinable()) {
        loadedLibusb().libusb_interrupt_event_handler(context_);
        events_.join();
    }
    known_.clear();
    if (context_)
        loadedLibusb().libusb_exit(context_);
}

DevicePtr LibusbBackend::deviceFor(libusb_device* device) {
    std::lock_guard lock(mutex_);
    auto& known = known_[device];
    if (!known)
        known = std::make_shared<LibusbDevice>(device, nextIdentity_++);
    return known;
}

void LibusbBackend::forget(libusb_device* device) {
    std::lock_guard lock(mutex_);
    known_.erase(device);
}

Result LibusbBackend::devices(std::uint16_t vendorId, std::vector<DevicePtr>& out) {
    out.clear();
    if (!context_)
        return initResult_;
    libusb_device** list = nullptr;
    ssize_t n = loadedLibusb().libusb_get_device_list(context_, &list);
    if (n < 0)
        return fromLibusb(int(n));
    for (ssize_t i = 0; i < n; ++i) {
        libusb_device_descriptor dd{};
        if (loadedLibusb().libusb_get_device_descriptor(list[i], &dd) == 0 && dd.idVendor == vendorId)
            out.push_back(deviceFor(list[i]));
    }
    loadedLibusb().libusb_free_device_list(list, 1);
    return Result::success;
}

void LibusbBackend::listen() {
    // One registration for the process, for every vendor; each watch takes its vendor's events.
    std::call_once(hotplugOnce_, [this] {
        hotplugResult_ = fromLibusb(loadedLibusb().libusb_hotplug_register_callback(
            context_, libusb_hotplug_event(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
            libusb_hotplug_flag(0), LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
            &LibusbBackend::onHotplug, nullptr, nullptr));
        if (ok(hotplugResult_))
            events_ = std::thread([this] {
                // Sleeps in libusb until a descriptor of it or a transfer's time-out is due; the long
                // time-out only bounds the wait, the destructor interrupts it.
                while (running_) {
                    timeval tv{3600, 0};
                    loadedLibusb().libusb_handle_events_timeout_completed(context_, &tv, nullptr);
                }
            });
    });
}

Result LibusbBackend::watch(std::uint16_t vendorId, WatchCallback callback, std::unique_ptr<Watch>& out) {
    out.reset();
    if (!context_)
        return initResult_;
    if (!loadedLibusb().libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG))
        return Result::unsupported;
    auto relay = WatchRelay::create(vendorId, std::move(callback));
    {
        std::lock_guard lock(mutex_);
        watchers_.push_back({relay, {}});
    }
    listen();
    if (!ok(hotplugResult_)) {
        relay->stop();
        return hotplugResult_;
    }
    std::vector<DevicePtr> now;
    devices(vendorId, now);
    std::lock_guard lock(mutex_);
    for (auto& d : now)
        for (Watcher& watcher : watchers_)
            if (watcher.relay == relay && watcher.announced.insert(d->identity()).second)
                relay->post({WatchEvent::Kind::arrived, d});
    out = std::make_unique<LibusbWatch>(relay);
    return Result::success;
}

}  // namespace orvik::usb
