#pragma once
// One HID device: its properties, its elements and their values, and the transfers to it.
//
// A Device is made by a backend when the device arrives and lives as long as someone holds it: after
// removal it can still be queried (properties, elements, cached values), but transfers answer noDevice.
// The report codec and the value cache are shared by both backends; only the DeviceTransport differs.
// All calls are thread-safe.

#include "platform/hid/element.h"
#include "platform/hid/report_descriptor.h"
#include "platform/hid/result.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace orvik::hid {

class Queue;

struct DeviceProperties {
    std::uint16_t vendorId = 0;       // VendorID
    std::uint16_t productId = 0;      // ProductID
    std::uint16_t versionNumber = 0;  // VersionNumber (bcdDevice)
    std::uint32_t locationId = 0;     // LocationID (platform/usb_location); 0 when not on USB
    std::string product;              // Product; empty when the device names none
};

// The backend side of an open device: moves whole reports (laid out as the report codec does).
class DeviceTransport {
public:
    virtual ~DeviceTransport() = default;
    virtual Result writeOutputReport(std::span<const std::uint8_t> report) = 0;
    virtual Result setFeatureReport(std::span<const std::uint8_t> report) = 0;
    virtual Result getFeatureReport(std::uint8_t reportId, std::vector<std::uint8_t>& report) = 0;
    // Stops reading and releases the device; no input arrives afterwards.
    virtual void close() = 0;
};

class Device : public std::enable_shared_from_this<Device> {
public:
    // `openResult` is success when the transport is usable, else why not (notPermitted...).
    static std::shared_ptr<Device> create(DeviceProperties properties, ReportDescriptor descriptor,
                                          std::unique_ptr<DeviceTransport> transport,
                                          Result openResult = Result::success);
    ~Device();

    const DeviceProperties& properties() const { return properties_; }
    std::uint16_t vendorId() const { return properties_.vendorId; }
    std::uint16_t productId() const { return properties_.productId; }
    std::uint16_t versionNumber() const { return properties_.versionNumber; }
    std::uint32_t locationId() const { return properties_.locationId; }
    const std::string& product() const { return properties_.product; }

    const ReportDescriptor& descriptor() const { return descriptor_; }
    const std::vector<Element>& elements() const { return descriptor_.elements(); }
    // Elements of the usage page and usage: page 0 matches every element, usage 0 every usage of the page.
    std::vector<Element> matchingElements(std::uint16_t usagePage, std::uint16_t usage) const;
    // True when the element is one of this device's (same cookie, same fields).
    bool owns(const Element& element) const;

    bool isOpen() const;
    bool isRemoved() const;

    // Sets an output or feature element and sends its whole report at once, built from the cached
    // values of the report's other elements. Bytes shorter than the element are zero-padded; longer is
    // badArgument. The cache keeps the new value only when the transfer succeeded.
    Result setValue(const Element& element, std::span<const std::uint8_t> bytes);
    Result setIntegerValue(const Element& element, std::int64_t integer);
    // A feature element is read from the device (its whole report refreshes the cache); other elements
    // answer their cached value.
    Result getValue(const Element& element, Value& value);

    // A queue of input values of this device; see queue.h.
    std::shared_ptr<Queue> createQueue(std::size_t depth = 10);

    // ---- backend side ----
    // An input report from the device, from any thread: updates the cache, feeds the started queues,
    // and hands the changed values to the input handler (the Manager, which posts them to the main loop).
    // A value goes on when it changed, and always for multi-field and relative elements (a repeated
    // packet or a repeated relative step is still news). Returns badArgument for a malformed report.
    Result handleInputReport(std::span<const std::uint8_t> report);
    using InputHandler = std::function<void(const std::shared_ptr<Device>&, const std::vector<Value>&)>;
    void setInputHandler(InputHandler handler);
    // The device has gone: transfers answer noDevice from now on and the transport is closed.
    void markRemoved();
    // The manager closed: transfers answer notOpen and the transport is closed.
    void close();

private:
    Device(DeviceProperties properties, ReportDescriptor descriptor, std::unique_ptr<DeviceTransport> transport,
           Result openResult);
    // Wakes whoever waits on a queue of this device: nothing more arrives.
    void endQueues();

    const DeviceProperties properties_;
    const ReportDescriptor descriptor_;
    mutable std::mutex mutex_;
    std::mutex transferMutex_;  // one report at a time on the transport
    std::unique_ptr<DeviceTransport> transport_;
    Result state_;
    std::vector<std::vector<std::uint8_t>> cache_;  // by cookie, under mutex_
    std::vector<std::weak_ptr<Queue>> queues_;
    InputHandler inputHandler_;
};

using DevicePtr = std::shared_ptr<Device>;

}  // namespace orvik::hid
