// Temporary: lets the headers link while the implementations land.
#include "platform/hid/backend.h"
#include "platform/hid/device.h"
#include "platform/hid/hidraw/hidraw_backend.h"
#include "platform/hid/manager.h"
#include "platform/hid/queue.h"
#include "platform/hid/report_codec.h"
#include "platform/hid/report_descriptor.h"
#include "platform/hid/simulated/simulated_backend.h"
#include "platform/hid/simulated/virtual_headset.h"
#include "platform/hid/vendor_id.h"
#include "platform/usb_location/location_id.h"

#include <stdexcept>

namespace orvik::hid {

// Fails for every descriptor, whatever its bytes, so callers must be ready for an empty result and
// may not dereference it unchecked.
std::optional<ReportDescriptor> ReportDescriptor::parse(std::span<const std::uint8_t>, std::string* error) {
    // The message is optional: a caller that passes a null pointer still learns of the failure
    // from the empty return value.
    if (error)
        *error = "not implemented";
    return std::nullopt;
}
// The length is 0 for every report type and id, so a buffer sized from it holds no bytes.
std::size_t ReportDescriptor::reportLength(ReportType, std::uint8_t) const { return 0; }
std::vector<std::uint8_t> ReportDescriptor::reportIds(ReportType) const { return {}; }

// Leaves the caller's value vector as it was, so only the result tells that nothing was decoded;
// values from an earlier call would still be in it.
Result decodeReport(const ReportDescriptor&, ReportType, std::span<const std::uint8_t>, std::vector<Value>&) {
    return Result::unsupported;
}
Result encodeReport(const ReportDescriptor&, ReportType, std::uint8_t, const ValueSource&, std::vector<std::uint8_t>&) {
    return Result::unsupported;
}

// The device is held weakly, so a queue that outlives its device does not keep it alive. The depth
// is only stored: offer() drops its value and size() stays 0.
Queue::Queue(std::weak_ptr<Device> device, std::size_t depth) : device_(std::move(device)), depth_(depth) {}
Result Queue::addElement(const Element&) { return Result::unsupported; }
void Queue::removeElement(const Element&) {}
void Queue::start() {}
void Queue::stop() {}
// Empty from the first call, so a loop that drains the queue until nothing comes back ends at
// once.
std::optional<Value> Queue::copyNextValue() { return std::nullopt; }
std::size_t Queue::size() const { return 0; }
std::size_t Queue::droppedCount() const { return 0; }
void Queue::offer(const Value&) {}

// Devices are made under a shared_ptr because createQueue() relies on weak_from_this(), which
// yields an empty pointer for an object no shared_ptr owns. Plain new also works where the
// constructor is not public, which std::make_shared could not reach.
std::shared_ptr<Device> Device::create(DeviceProperties properties, ReportDescriptor descriptor,
                                       std::unique_ptr<DeviceTransport> transport, Result openResult) {
    return std::shared_ptr<Device>(new Device(std::move(properties), std::move(descriptor), std::move(transport), openResult));
}
// Takes sole ownership of the transport and starts with the open result as its state. Every device
// gets id 0, so ids cannot tell two devices apart.
Device::Device(DeviceProperties properties, ReportDescriptor descriptor, std::unique_ptr<DeviceTransport> transport,
               Result openResult)
    : id_(0), properties_(std::move(properties)), descriptor_(std::move(descriptor)), transport_(std::move(transport)),
      state_(openResult) {}
Device::~Device() = default;
std::vector<Element> Device::matchingElements(std::uint16_t, std::uint16_t) const { return {}; }
bool Device::owns(const Element&) const { return false; }
bool Device::isOpen() const { return false; }
bool Device::isRemoved() const { return false; }
Result Device::setValue(const Element&, std::span<const std::uint8_t>) { return Result::unsupported; }
Result Device::setIntegerValue(const Element&, std::int64_t) { return Result::unsupported; }
Result Device::getValue(const Element&, Value&) { return Result::unsupported; }
// Returns a real queue, never null, although its addElement() refuses every element. The queue
// gets only a weak reference, so device and queue form no ownership cycle.
std::shared_ptr<Queue> Device::createQueue(std::size_t depth) {
    return std::shared_ptr<Queue>(new Queue(weak_from_this(), depth));
}
Result Device::handleInputReport(std::span<const std::uint8_t>) { return Result::unsupported; }
void Device::setInputHandler(InputHandler) {}
void Device::markRemoved() {}
void Device::close() {}

// A criterion left unset accepts anything, and those set must all hold. With only vendorId 0x1234
// set, vendor 0x1234 passes with any product and vendor 0x1235 fails; with neither set, every
// device passes. An id set to 0 is still a criterion.
bool DeviceMatching::matches(const DeviceProperties& p) const {
    return (!vendorId || *vendorId == p.vendorId) && (!productId || *productId == p.productId);
}
// Null even after setDefaultBackend(), which keeps nothing, so the result needs a check before
// use.
std::shared_ptr<Backend> defaultBackend() { return nullptr; }
void setDefaultBackend(std::shared_ptr<Backend>) {}

// Defined ahead of the constructor and destructor: a std::unique_ptr to a nested type can be
// destroyed only where that type is complete.
struct Manager::State {};
// The backend is stored unchecked, so a null one from defaultBackend() is accepted here.
Manager::Manager(std::shared_ptr<Backend> backend) : backend_(std::move(backend)) {}
Manager::~Manager() = default;
void Manager::setDeviceMatching(const DeviceMatching&) {}
void Manager::setDeviceMatchingCallback(DeviceCallback) {}
void Manager::setDeviceRemovalCallback(DeviceCallback) {}
void Manager::setInputValueCallback(InputValueCallback) {}
// Consistent with isOpen() and devices(): opening is refused, the manager stays closed and its
// device list empty.
Result Manager::open() { return Result::unsupported; }
void Manager::close() {}
bool Manager::isOpen() const { return false; }
std::vector<DevicePtr> Manager::devices() const { return {}; }

struct HidrawBackend::Impl {};
HidrawBackend::HidrawBackend() = default;
HidrawBackend::~HidrawBackend() = default;
// The sink is not touched, so no device is announced through it.
Result HidrawBackend::start(DeviceSink&, const DeviceMatching&) { return Result::unsupported; }
void HidrawBackend::stop(DeviceSink&) {}

std::shared_ptr<SimulatedBackend> SimulatedBackend::create() { return std::shared_ptr<SimulatedBackend>(new SimulatedBackend); }
Result SimulatedBackend::start(DeviceSink&, const DeviceMatching&) { return Result::unsupported; }
void SimulatedBackend::stop(DeviceSink&) {}
void SimulatedBackend::plug(const std::shared_ptr<VirtualDevice>&) {}
void SimulatedBackend::unplug(const std::shared_ptr<VirtualDevice>&) {}
std::vector<std::shared_ptr<VirtualDevice>> SimulatedBackend::pluggedDevices() const { return {}; }

// Only the properties are kept. The descriptor span is not stored, so the caller's bytes need not
// outlive the constructor.
VirtualDevice::VirtualDevice(DeviceProperties properties, std::span<const std::uint8_t>)
    : properties_(std::move(properties)) {}
VirtualDevice::~VirtualDevice() = default;
void VirtualDevice::sendInputReport(std::vector<std::uint8_t>) {}
void VirtualDevice::sendInputReportAfter(time::Duration, std::vector<std::uint8_t>) {}
bool VirtualDevice::setInput(std::uint16_t, std::uint16_t, std::int64_t) { return false; }
std::vector<VirtualDevice::Transfer> VirtualDevice::transfers() const { return {}; }
void VirtualDevice::clearTransfers() {}
std::vector<std::uint8_t> VirtualDevice::hostValue(std::uint16_t, std::uint16_t, ReportType) const { return {}; }
bool VirtualDevice::isPlugged() const { return false; }
void VirtualDevice::unplug() {}
// A null transport for every host device, so the caller must check it before handing it on.
std::unique_ptr<DeviceTransport> VirtualDevice::connectHost(const DevicePtr&) { return nullptr; }
void VirtualDevice::pluggedInto(const std::shared_ptr<SimulatedBackend>&) {}
void VirtualDevice::unplugged() {}
void VirtualDevice::outputReport(std::span<const std::uint8_t>) {}
Result VirtualDevice::featureReportSet(std::span<const std::uint8_t>) { return Result::unsupported; }
Result VirtualDevice::featureReportRequested(std::uint8_t, std::vector<std::uint8_t>&) { return Result::unsupported; }

// Also the default of VirtualHeadsetConfig::reportDescriptor, so a default config carries an empty
// descriptor whatever the arguments.
std::vector<std::uint8_t> headsetReportDescriptor(std::uint16_t, bool) { return {}; }
// The member initialisers in the class supply the values, such as address 0x01 and a replyDelay of
// 5 ms.
VirtualHeadsetConfig::VirtualHeadsetConfig() = default;
std::shared_ptr<VirtualHeadset> VirtualHeadset::create(VirtualHeadsetConfig config) {
    return std::make_shared<VirtualHeadset>(std::move(config));
}
// The base is initialised before any member, so it reads properties and descriptor while config is
// still whole; only then is config moved into config_.
VirtualHeadset::VirtualHeadset(VirtualHeadsetConfig config)
    : VirtualDevice(config.properties, config.reportDescriptor), config_(std::move(config)) {}
// The data is discarded, so parameter() stays empty for the same command afterwards.
void VirtualHeadset::setParameter(std::uint8_t, std::uint8_t, std::vector<std::uint8_t>, std::uint8_t) {}
std::optional<std::vector<std::uint8_t>> VirtualHeadset::parameter(std::uint8_t, std::uint8_t, std::uint8_t) const {
    return std::nullopt;
}
void VirtualHeadset::queueFault(Fault) {}
void VirtualHeadset::setEveryFault(std::optional<Fault>) {}
void VirtualHeadset::sendPacket(std::vector<std::uint8_t>) {}
// False for every usage, pressed or released; no input report is sent.
bool VirtualHeadset::setButton(std::uint16_t, bool) { return false; }
bool VirtualHeadset::pressButton(std::uint16_t) { return false; }
std::vector<std::vector<std::uint8_t>> VirtualHeadset::requests() const { return {}; }
bool VirtualHeadset::outputOn(std::uint16_t, std::uint16_t) const { return false; }
void VirtualHeadset::outputReport(std::span<const std::uint8_t>) {}

}  // namespace orvik::hid
