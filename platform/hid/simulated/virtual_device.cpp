/*
 * Models the device end of a HID connection. Host traffic enters through hostWrote() and
 * hostReads(), called by the Transport that connectHost() creates or by a raw-report user; input
 * leaves through sendInputReport() to connected hosts and the raw callback. Element values live in
 * state_, and mutex_ guards them together with the plug state, host list and transfer record. That
 * mutex is not recursive, so hooks, callbacks and the backend are called only after it is
 * released. The device must be owned by a shared_ptr, since transports and delayed reports find it
 * through weak_from_this().
 */
#include "platform/hid/simulated/virtual_device.h"

#include "platform/hid/report_codec.h"
#include "platform/hid/simulated/simulated_backend.h"

#include <atomic>
#include <stdexcept>

namespace orvik::hid {

namespace {

// Runs in the constructor's initializer list, which lets descriptor_ be const and stops
// construction when the bytes do not parse.
ReportDescriptor parseOrThrow(std::span<const std::uint8_t> bytes) {
    std::string error;
    auto descriptor = ReportDescriptor::parse(bytes, &error);
    if (!descriptor)
        throw std::invalid_argument("virtual device report descriptor: " + error);
    return *descriptor;
}

}  // namespace

// The host Device's way to the virtual device. It holds the device weakly: an unplugged and dropped
// virtual device simply answers noDevice.
class VirtualDevice::Transport : public DeviceTransport {
public:
    explicit Transport(std::weak_ptr<VirtualDevice> device) : device_(std::move(device)) {}

    Result writeOutputReport(std::span<const std::uint8_t> report) override {
        auto device = reach();
        return device ? device->hostWrote(ReportType::output, report) : Result::noDevice;
    }
    Result setFeatureReport(std::span<const std::uint8_t> report) override {
        auto device = reach();
        return device ? device->hostWrote(ReportType::feature, report) : Result::noDevice;
    }
    Result getFeatureReport(std::uint8_t reportId, std::vector<std::uint8_t>& report) override {
        auto device = reach();
        return device ? device->hostReads(reportId, report) : Result::noDevice;
    }
    void close() override { closed_ = true; }

private:
    // The returned shared_ptr keeps the device alive for the length of one call. After close() it
    // is null even while the device still exists, so later transfers answer noDevice.
    std::shared_ptr<VirtualDevice> reach() const { return closed_ ? nullptr : device_.lock(); }

    std::weak_ptr<VirtualDevice> device_;
    std::atomic<bool> closed_{false};
};

VirtualDevice::VirtualDevice(DeviceProperties properties, std::span<const std::uint8_t> reportDescriptor)
    : properties_(std::move(properties)),
      descriptor_(parseOrThrow(reportDescriptor)),
      descriptorBytes_(reportDescriptor.begin(), reportDescriptor.end()) {
    // One zeroed buffer per element, in the order of elements(). Other methods index state_ by
    // cookie, so an element's cookie has to equal its position in that list.
    for (const Element& element : descriptor_.elements())
        state_.emplace_back(element.byteLength(), 0);
}

VirtualDevice::~VirtualDevice() = default;

// Collects the receivers under the lock and delivers after it, so a handler may call back into the
// device without deadlock. A host picked up here can still be handed the report if the device is
// unplugged in between.
void VirtualDevice::sendInputReport(std::vector<std::uint8_t> report) {
    std::vector<DevicePtr> hosts;
    RawInput rawInput;
    {
        std::lock_guard lock(mutex_);
        // An unplugged device drops the report without telling the caller.
        if (!plugged_)
            return;
        for (const auto& weak : hosts_)
            if (auto host = weak.lock())
                hosts.push_back(std::move(host));
        rawInput = rawInput_;
    }
    for (const auto& host : hosts)
        host->handleInputReport(report);
    if (rawInput)
        rawInput(report);
}

void VirtualDevice::sendInputReportAfter(time::Duration delay, std::vector<std::uint8_t> report) {
    std::weak_ptr<VirtualDevice> weak = weak_from_this();
    // The timer does not keep the device alive, and the plug state is checked when the delay ends,
    // not when the report is scheduled.
    time::current().callAfter(delay, [weak, report = std::move(report)]() mutable {
        if (auto device = weak.lock())
            device->sendInputReport(std::move(report));
    });
}

// The whole report is encoded from state_, so the other elements go out with their last values:
// with one button held, setting a second sends both as down. The result is true even when the
// device is unplugged and the report is dropped.
bool VirtualDevice::setInput(std::uint16_t usagePage, std::uint16_t usage, std::int64_t value) {
    std::vector<std::uint8_t> report;
    {
        std::lock_guard lock(mutex_);
        const Element* target = findElement(ReportType::input, usagePage, usage);
        if (!target)
            return false;
        state_[target->cookie] = bytesOf(*target, value);
        encodeReport(
            descriptor_, ReportType::input, target->reportId, [&](const Element& e) { return &state_[e.cookie]; },
            report);
    }
    // Sent outside the block above because sendInputReport() takes the same mutex.
    sendInputReport(std::move(report));
    return true;
}

std::vector<VirtualDevice::Transfer> VirtualDevice::transfers() const {
    std::lock_guard lock(mutex_);
    return transfers_;
}

void VirtualDevice::clearTransfers() {
    std::lock_guard lock(mutex_);
    transfers_.clear();
}

std::vector<std::uint8_t> VirtualDevice::hostValue(std::uint16_t usagePage, std::uint16_t usage,
                                                   ReportType type) const {
    const Element* element = findElement(type, usagePage, usage);
    if (!element)
        return {};
    std::lock_guard lock(mutex_);
    return state_[element->cookie];
}

// Reads only the const descriptor, so it needs no lock and may be called with mutex_ held, as
// setInput() does, or without it.
const Element* VirtualDevice::findElement(ReportType type, std::uint16_t usagePage, std::uint16_t usage) const {
    for (const Element& element : descriptor_.elements())
        if (element.type != ElementType::collection && element.reportType() == type && element.usagePage == usagePage &&
            element.usage == usage)
            return &element;
    return nullptr;
}

bool VirtualDevice::isPlugged() const {
    std::lock_guard lock(mutex_);
    return plugged_;
}

void VirtualDevice::unplug() {
    std::shared_ptr<SimulatedBackend> backend;
    {
        std::lock_guard lock(mutex_);
        backend = backend_.lock();
    }
    // Called with the mutex released, because unplugged() takes it. Without a living backend the
    // device just clears its own state.
    if (backend)
        backend->unplug(shared_from_this());
    else
        unplugged();
}

DevicePtr VirtualDevice::connectHost() {
    auto host = Device::create(properties_, descriptor_, std::make_unique<Transport>(weak_from_this()));
    std::lock_guard lock(mutex_);
    // Hosts that have gone away are removed here, so repeated connections do not pile up dead
    // entries.
    std::erase_if(hosts_, [](const std::weak_ptr<Device>& h) { return h.expired(); });
    hosts_.push_back(host);
    return host;
}

void VirtualDevice::pluggedInto(const std::shared_ptr<SimulatedBackend>& backend) {
    std::lock_guard lock(mutex_);
    backend_ = backend;
    plugged_ = true;
}

void VirtualDevice::pluggedInto(RawInput input) {
    std::lock_guard lock(mutex_);
    rawInput_ = std::move(input);
    plugged_ = true;
}

void VirtualDevice::unplugged() {
    std::lock_guard lock(mutex_);
    plugged_ = false;
    // The host list does not survive an unplug: after plugging in again, input reaches only hosts
    // made by a new connectHost().
    hosts_.clear();
    rawInput_ = nullptr;
}

void VirtualDevice::outputReport(const std::vector<Value>&) {}

Result VirtualDevice::featureReportSet(std::span<const std::uint8_t>) {
    return Result::success;
}

Result VirtualDevice::featureReportRequested(std::uint8_t reportId, std::vector<std::uint8_t>& report) {
    std::lock_guard lock(mutex_);
    return encodeReport(
        descriptor_, ReportType::feature, reportId, [&](const Element& e) { return &state_[e.cookie]; }, report);
}

void VirtualDevice::failOutputReports(Result failure) {
    std::lock_guard lock(mutex_);
    outputFailure_ = failure;
}

// The order of the steps decides what a test sees. A report refused for being unplugged or by
// failOutputReports() is not recorded; one that fails to decode is recorded in transfers() but
// answers badArgument and changes no values.
Result VirtualDevice::hostWrote(ReportType type, std::span<const std::uint8_t> report) {
    std::vector<Value> values;
    {
        std::lock_guard lock(mutex_);
        if (!plugged_)
            return Result::noDevice;
        if (type == ReportType::output && outputFailure_ != Result::success)
            return outputFailure_;
        transfers_.push_back({type, std::vector<std::uint8_t>(report.begin(), report.end())});
        if (decodeReport(descriptor_, type, report, values) != Result::success)
            return Result::badArgument;
        // Stored before the hooks run, so an override that calls hostValue() sees the new values.
        for (const Value& value : values)
            state_[value.element.cookie] = value.bytes;
    }
    if (type == ReportType::output) {
        outputReport(values);
        return Result::success;
    }
    return featureReportSet(report);
}

Result VirtualDevice::hostReads(std::uint8_t reportId, std::vector<std::uint8_t>& report) {
    {
        std::lock_guard lock(mutex_);
        if (!plugged_)
            return Result::noDevice;
    }
    // The lock is already released because the default hook takes it again.
    return featureReportRequested(reportId, report);
}

}  // namespace orvik::hid
