#include "platform/hid/hidraw/hidraw_backend.h"

#include "platform/hid/hidraw/hidraw_node.h"
#include "platform/logging/logging.h"
#include "platform/usb_location/location_id.h"

#include <fcntl.h>
#include <libudev.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <spdlog/spdlog.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace orvik::hid {

namespace {

std::shared_ptr<spdlog::logger> log() {
    return logging::get("hid");
}

constexpr std::size_t maxReport = 16384;

// A file descriptor and the event that stops the thread polling it; shared by a transport and its
// reader thread, so whichever goes last closes them.
struct Channel {
    int fd = -1;
    int stopEvent = -1;
    std::atomic<bool> stopping{false};
    ~Channel() {
        if (fd >= 0)
            ::close(fd);
        if (stopEvent >= 0)
            ::close(stopEvent);
    }
    void stop() {
        stopping = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(stopEvent, &one, sizeof one);
    }
    // Waits until the fd is readable or hung up (true) or the channel is stopped (false). Idle, the
    // thread sleeps until the node or the stop event speaks; only without a stop event does it look at
    // the stop flag now and then.
    bool waitReadable() const {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopEvent, POLLIN, 0}};
        const int timeout = stopEvent >= 0 ? -1 : 250;
        while (!stopping) {
            const int ready = ::poll(fds, 2, timeout);
            if (ready < 0 && errno != EINTR)
                return false;
            if (ready <= 0)
                continue;
            if (fds[1].revents)
                return false;
            if (fds[0].revents)
                return !stopping;
        }
        return false;
    }
};

class HidrawTransport : public DeviceTransport {
public:
    HidrawTransport(std::shared_ptr<Channel> channel, ReportDescriptor descriptor)
        : channel_(std::move(channel)), descriptor_(std::move(descriptor)) {}
    ~HidrawTransport() override { close(); }

    void startReading(std::weak_ptr<Device> device, std::function<void()> lost) {
        reader_ = std::thread([channel = channel_, device = std::move(device), lost = std::move(lost)] {
            std::vector<std::uint8_t> buffer(maxReport);
            while (channel->waitReadable()) {
                const ssize_t n = ::read(channel->fd, buffer.data(), buffer.size());
                if (n < 0 && (errno == EINTR || errno == EAGAIN))
                    continue;
                if (n <= 0) {  // the node went away under us
                    if (lost)
                        lost();
                    return;
                }
                if (auto target = device.lock()) {
                    if (target->handleInputReport(std::span(buffer.data(), std::size_t(n))) == Result::badArgument)
                        log()->debug("hidraw: dropped a malformed input report of {} bytes", n);
                } else {
                    return;
                }
            }
        });
    }

    Result writeOutputReport(std::span<const std::uint8_t> report) override {
        const auto buffer = withReportNumber(report);
        const ssize_t n = ::write(channel_->fd, buffer.data(), buffer.size());
        if (n < 0)
            return resultFromErrno(errno);
        return std::size_t(n) == buffer.size() ? Result::success : Result::error;
    }

    Result setFeatureReport(std::span<const std::uint8_t> report) override {
        auto buffer = withReportNumber(report);
        if (::ioctl(channel_->fd, HIDIOCSFEATURE(buffer.size()), buffer.data()) < 0)
            return resultFromErrno(errno);
        return Result::success;
    }

    Result getFeatureReport(std::uint8_t reportId, std::vector<std::uint8_t>& report) override {
        const std::size_t length = descriptor_.reportLength(ReportType::feature, reportId);
        if (length == 0)
            return Result::badArgument;
        // The kernel always puts the report number first, 0 when the device does not number reports.
        std::vector<std::uint8_t> buffer(length + (descriptor_.usesReportIds() ? 0 : 1), 0);
        buffer[0] = reportId;
        const int n = ::ioctl(channel_->fd, HIDIOCGFEATURE(buffer.size()), buffer.data());
        if (n < 0)
            return resultFromErrno(errno);
        buffer.resize(std::min(std::size_t(n), buffer.size()));
        if (descriptor_.usesReportIds())
            report = std::move(buffer);
        else
            report.assign(buffer.begin() + (buffer.empty() ? 0 : 1), buffer.end());
        return Result::success;
    }

    void close() override {
        std::lock_guard lock(closeMutex_);
        if (!reader_.joinable())
            return;
        channel_->stop();
        if (reader_.get_id() == std::this_thread::get_id())
            reader_.detach();  // the last owner of the device let go on the reader thread itself
        else
            reader_.join();
    }

private:
    std::vector<std::uint8_t> withReportNumber(std::span<const std::uint8_t> report) const {
        std::vector<std::uint8_t> buffer;
        if (!descriptor_.usesReportIds())
            buffer.push_back(0);
        buffer.insert(buffer.end(), report.begin(), report.end());
        return buffer;
    }

    std::shared_ptr<Channel> channel_;
    const ReportDescriptor descriptor_;
    std::mutex closeMutex_;
    std::thread reader_;
};

std::string attribute(udev_device* device, const char* name) {
    const char* value = device ? udev_device_get_sysattr_value(device, name) : nullptr;
    return value ? value : "";
}

// A whole hexadecimal number of at most eight digits, without prefix or sign.
std::optional<std::uint32_t> hexNumber(std::string_view text) {
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (text.empty() || text.size() > 8 || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// A sysfs attribute holding a hexadecimal number (idVendor, bcdDevice...); 0 when absent or malformed.
std::uint16_t hexAttribute(udev_device* device, const char* name) {
    return std::uint16_t(hexNumber(attribute(device, name)).value_or(0));
}

}  // namespace

std::optional<HidrawNodeInfo> describeHidrawNode(udev_device* hidraw) {
    HidrawNodeInfo info;
    const char* node = udev_device_get_devnode(hidraw);
    const char* syspath = udev_device_get_syspath(hidraw);
    udev_device* hid = udev_device_get_parent_with_subsystem_devtype(hidraw, "hid", nullptr);
    if (!node || !syspath || !hid)
        return std::nullopt;
    info.node = node;
    info.syspath = syspath;
    info.hidSyspath = udev_device_get_syspath(hid);
    const char* hidId = udev_device_get_property_value(hid, "HID_ID");
    const char* hidName = udev_device_get_property_value(hid, "HID_NAME");
    auto ids = parseHidId(hidId ? hidId : "");
    if (!ids)
        return std::nullopt;
    info.properties.vendorId = ids->vendorId;
    info.properties.productId = ids->productId;
    info.properties.product = hidName ? hidName : "";

    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(hidraw, "usb", "usb_device");
    if (usb) {
        info.properties.vendorId = hexAttribute(usb, "idVendor");
        info.properties.productId = hexAttribute(usb, "idProduct");
        info.properties.versionNumber = hexAttribute(usb, "bcdDevice");
        if (auto product = attribute(usb, "product"); !product.empty())
            info.properties.product = product;
        if (const char* sysname = udev_device_get_sysname(usb))
            if (auto path = usb::parseUsbDevicePath(sysname))
                info.properties.locationId = usb::locationId(path->bus, path->ports);
    }
    return info;
}

std::optional<HidId> parseHidId(std::string_view text) {
    // "BBBB:VVVVVVVV:PPPPPPPP", hexadecimal
    const auto first = text.find(':');
    const auto second = first == std::string_view::npos ? first : text.find(':', first + 1);
    if (second == std::string_view::npos)
        return std::nullopt;
    const auto bus = hexNumber(text.substr(0, first));
    const auto vendor = hexNumber(text.substr(first + 1, second - first - 1));
    const auto product = hexNumber(text.substr(second + 1));
    if (!bus || !vendor || !product || *vendor > 0xFFFF || *product > 0xFFFF)
        return std::nullopt;
    return HidId{std::uint16_t(*bus), std::uint16_t(*vendor), std::uint16_t(*product)};
}

std::optional<std::vector<std::uint8_t>> readDescriptorFromNode(int fd) {
    int size = 0;
    if (::ioctl(fd, HIDIOCGRDESCSIZE, &size) < 0 || size <= 0 || size > HID_MAX_DESCRIPTOR_SIZE)
        return std::nullopt;
    hidraw_report_descriptor descriptor{};
    descriptor.size = std::uint32_t(size);
    if (::ioctl(fd, HIDIOCGRDESC, &descriptor) < 0)
        return std::nullopt;
    return std::vector<std::uint8_t>(descriptor.value, descriptor.value + size);
}

std::optional<std::vector<std::uint8_t>> readDescriptorFromSysfs(const std::string& hidSyspath) {
    const int fd = ::open((hidSyspath + "/report_descriptor").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::vector<std::uint8_t> bytes(HID_MAX_DESCRIPTOR_SIZE);
    std::size_t total = 0;
    while (total < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + total, bytes.size() - total);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        total += std::size_t(n);
    }
    ::close(fd);
    if (total == 0)
        return std::nullopt;
    bytes.resize(total);
    return bytes;
}

struct HidrawBackend::Impl : std::enable_shared_from_this<HidrawBackend::Impl> {
    struct Sink {
        DeviceSink* sink;
        DeviceMatching matching;
        std::vector<std::pair<std::string, DevicePtr>> devices;  // by hidraw syspath
    };

    // What the sinks are to hear, in the order the backend learnt it. A removal waits here, unready, until
    // its device is marked removed outside the lock; what came later waits behind it, so a headset plugged
    // back in at once is never announced before its old node's removal, which the sinks would take as the
    // new one leaving.
    struct Notice {
        DeviceSink* sink;
        DevicePtr device;
        bool arrival;
        bool ready;
    };

    std::mutex mutex;
    std::deque<Notice> notices;
    udev* context = nullptr;
    udev_monitor* monitor = nullptr;
    std::shared_ptr<Channel> watcherChannel;
    std::thread watcher;
    std::vector<Sink> sinks;

    ~Impl() {
        stopWatching();
        if (context)
            udev_unref(context);
    }

    Result startWatching() {  // under mutex
        if (watcher.joinable())
            return Result::success;
        if (!context)
            context = udev_new();
        if (!context)
            return Result::noResources;
        monitor = udev_monitor_new_from_netlink(context, "udev");
        if (monitor && (udev_monitor_filter_add_match_subsystem_devtype(monitor, "hidraw", nullptr) < 0 ||
                        udev_monitor_enable_receiving(monitor) < 0)) {
            udev_monitor_unref(monitor);
            monitor = nullptr;
        }
        if (!monitor) {
            log()->warn("hidraw: cannot watch udev; devices plugged in later will not be seen");
            return Result::success;
        }
        watcherChannel = std::make_shared<Channel>();
        watcherChannel->fd = ::dup(udev_monitor_get_fd(monitor));
        watcherChannel->stopEvent = ::eventfd(0, EFD_CLOEXEC);
        std::weak_ptr<Impl> weak = weak_from_this();
        watcher = std::thread([weak, channel = watcherChannel, monitor = monitor] {
            while (channel->waitReadable()) {
                auto self = weak.lock();
                if (!self)
                    return;
                self->receive(monitor);
            }
        });
        return Result::success;
    }

    // One udev event. libudev objects are not safe across threads: every use of the context and the
    // monitor happens under the mutex.
    void receive(udev_monitor* watched) {
        std::vector<std::pair<DeviceSink*, DevicePtr>> leaving;
        {
            std::lock_guard lock(mutex);
            udev_device* device = udev_monitor_receive_device(watched);
            if (!device)
                return;
            const char* action = udev_device_get_action(device);
            if (action && std::string_view(action) == "add") {
                leaving = takeGone();
                for (auto& sink : sinks)
                    connect(sink, device);
            } else if (action && std::string_view(action) == "remove") {
                leaving = takeRemoved(udev_device_get_syspath(device));
            }
            udev_device_unref(device);
        }
        finishRemoved(leaving);
    }

    // Stops the udev watch; with onlyWhenIdle, only when no sink is left (another may have started).
    void stopWatching(bool onlyWhenIdle = false) {
        std::thread thread;
        std::shared_ptr<Channel> channel;
        udev_monitor* watched = nullptr;
        {
            std::lock_guard lock(mutex);
            if (onlyWhenIdle && !sinks.empty())
                return;
            thread = std::move(watcher);
            channel = std::move(watcherChannel);
            watched = std::exchange(monitor, nullptr);
        }
        if (thread.joinable()) {
            channel->stop();
            if (thread.get_id() == std::this_thread::get_id())
                thread.detach();  // the watcher let go of the backend's last reference itself
            else
                thread.join();
        }
        if (watched) {
            std::lock_guard lock(mutex);
            udev_monitor_unref(watched);
        }
    }

    void enumerate(Sink& sink) {  // under mutex
        udev_enumerate* enumeration = udev_enumerate_new(context);
        if (!enumeration)
            return;
        udev_enumerate_add_match_subsystem(enumeration, "hidraw");
        udev_enumerate_scan_devices(enumeration);
        udev_list_entry* entry;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration)) {
            if (udev_device* device = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry))) {
                connect(sink, device);
                udev_device_unref(device);
            }
        }
        udev_enumerate_unref(enumeration);
    }

    void removed(const std::string& syspath) {
        std::vector<std::pair<DeviceSink*, DevicePtr>> leaving;
        {
            std::lock_guard lock(mutex);
            leaving = takeRemoved(syspath);
        }
        finishRemoved(leaving);
    }

    std::vector<std::pair<DeviceSink*, DevicePtr>> takeRemoved(const std::string& syspath) {  // under mutex
        std::vector<std::pair<DeviceSink*, DevicePtr>> leaving;
        for (auto& sink : sinks) {
            auto found = std::find_if(sink.devices.begin(), sink.devices.end(),
                                      [&](const auto& entry) { return entry.first == syspath; });
            if (found == sink.devices.end())
                continue;
            leaving.emplace_back(sink.sink, found->second);
            notices.push_back({sink.sink, found->second, false, false});
            sink.devices.erase(found);
        }
        return leaving;
    }

    // The devices whose sysfs entry is gone, taken as removed. A node's reader may not have seen it hang up
    // yet, and the kernel's "remove" may not be read yet or not come at all (umockdev's testbed sends none); a
    // headset plugged back in at once is read of before either, and its arrival must come after the old
    // node's removal, which the sinks would otherwise take as the new headset leaving.
    std::vector<std::pair<DeviceSink*, DevicePtr>> takeGone() {  // under mutex
        std::vector<std::string> gone;
        for (const auto& sink : sinks)
            for (const auto& entry : sink.devices)
                if (::access(entry.first.c_str(), F_OK) != 0 && errno == ENOENT)
                    gone.push_back(entry.first);  // another sink's entry for it is taken with it
        std::vector<std::pair<DeviceSink*, DevicePtr>> leaving;
        for (const auto& syspath : gone)
            for (auto& entry : takeRemoved(syspath))
                leaving.push_back(std::move(entry));
        return leaving;
    }

    // Outside the lock: marking a device removed joins its reader thread, which may be waiting for the
    // lock. A sink stopped in the meantime has lost its notices and is not told.
    void finishRemoved(const std::vector<std::pair<DeviceSink*, DevicePtr>>& leaving) {
        if (leaving.empty())
            return;
        for (const auto& entry : leaving)
            entry.second->markRemoved();
        std::lock_guard lock(mutex);
        for (auto& notice : notices)
            if (!notice.arrival && std::any_of(leaving.begin(), leaving.end(),
                                               [&](const auto& entry) { return entry.second == notice.device; }))
                notice.ready = true;
        deliver();
    }

    // Tells the sinks what is ready at the head of the notices; under mutex, as every call to a sink is.
    // That is safe: a sink never calls back into the backend (see DeviceSink), and a device whose last
    // reference a notice may hold here was marked removed before its notice got ready, so letting it go
    // joins no reader thread that could be waiting for this lock.
    void deliver() {
        while (!notices.empty() && notices.front().ready) {
            const Notice notice = std::move(notices.front());
            notices.pop_front();
            if (notice.arrival)
                notice.sink->deviceArrived(notice.device);
            else
                notice.sink->deviceRemoved(notice.device);
        }
    }

    // Opens the node for one sink and tells it; under mutex.
    void connect(Sink& sink, udev_device* udevDevice) {
        auto info = describeHidrawNode(udevDevice);
        if (!info || !sink.matching.matches(info->properties))
            return;
        if (std::any_of(sink.devices.begin(), sink.devices.end(),
                        [&](const auto& e) { return e.first == info->syspath; }))
            return;
        // An "add" read after the device left names a node that is gone already: nothing to open or tell.
        // Looked at before the open, as umockdev's preload (the testbed of the real-backend tests) keeps a
        // socket and a slot of its fixed table for every failed open of a testbed node, for good: a
        // headset plugged and pulled quickly enough ended the program in the preload's abort.
        if (::access(info->node.c_str(), F_OK) != 0 && errno == ENOENT) {
            log()->debug("hidraw: {} is gone already", info->node);
            return;
        }
        auto channel = std::make_shared<Channel>();
        channel->fd = ::open(info->node.c_str(), O_RDWR | O_CLOEXEC);
        const Result openResult = channel->fd >= 0 ? Result::success : resultFromErrno(errno);
        if (openResult == Result::noDevice) {
            // Unplugged between udev's word and the open: its "remove" follows, nothing to report.
            log()->debug("hidraw: {} is gone already", info->node);
            return;
        }
        channel->stopEvent = ::eventfd(0, EFD_CLOEXEC);
        auto bytes = channel->fd >= 0 ? readDescriptorFromNode(channel->fd) : std::nullopt;
        if (!bytes)
            bytes = readDescriptorFromSysfs(info->hidSyspath);
        std::string error;
        auto descriptor = bytes ? ReportDescriptor::parse(*bytes, &error) : std::nullopt;
        if (!descriptor) {
            log()->warn("hidraw: {} skipped: report descriptor {}", info->node, bytes ? error : "unreadable");
            return;
        }
        if (openResult != Result::success)
            log()->warn("hidraw: cannot open {} ({}); a udev rule must grant access", info->node, toString(openResult));
        auto transport = std::make_unique<HidrawTransport>(channel, *descriptor);
        HidrawTransport* reader = transport.get();
        DevicePtr device = Device::create(info->properties, std::move(*descriptor), std::move(transport), openResult);
        sink.devices.emplace_back(info->syspath, device);
        notices.push_back({sink.sink, device, true, true});
        deliver();
        if (openResult == Result::success) {
            std::weak_ptr<Impl> weak = weak_from_this();
            reader->startReading(device, [weak, syspath = info->syspath] {
                if (auto self = weak.lock())
                    self->removed(syspath);
            });
        }
    }
};

HidrawBackend::HidrawBackend() : impl_(std::make_shared<Impl>()) {}

HidrawBackend::~HidrawBackend() = default;

Result HidrawBackend::start(DeviceSink& sink, const DeviceMatching& matching) {
    std::lock_guard lock(impl_->mutex);
    if (Result result = impl_->startWatching(); result != Result::success)
        return result;
    impl_->sinks.push_back({&sink, matching, {}});
    impl_->enumerate(impl_->sinks.back());
    return Result::success;
}

void HidrawBackend::stop(DeviceSink& sink) {
    std::vector<DevicePtr> closing;
    bool last = false;
    {
        std::lock_guard lock(impl_->mutex);
        auto found =
            std::find_if(impl_->sinks.begin(), impl_->sinks.end(), [&](const auto& s) { return s.sink == &sink; });
        if (found == impl_->sinks.end())
            return;
        for (auto& entry : found->devices)
            closing.push_back(entry.second);
        std::erase_if(impl_->notices, [&](const auto& notice) { return notice.sink == &sink; });
        impl_->sinks.erase(found);
        impl_->deliver();  // what waited behind a removal of this sink's
        last = impl_->sinks.empty();
    }
    for (const auto& device : closing)
        device->close();
    if (last)
        impl_->stopWatching(true);
}

}  // namespace orvik::hid
