/*
 * Keeps the latest bytes of each element in a cache and moves values between that cache, the
 * transport, the queues and the input handler. A write builds a whole report from the cache and
 * sends it; feature reads and input reports are decoded back into it. mutex_ guards the state,
 * cache, queue list and handler, while transferMutex_ is taken before it and held across a
 * transfer. Ending a device changes the state first, then wakes the queues, then closes the
 * transport.
 */
#include "platform/hid/device.h"

#include "platform/hid/queue.h"
#include "platform/hid/report_codec.h"

namespace orvik::hid {

std::shared_ptr<Device> Device::create(DeviceProperties properties, ReportDescriptor descriptor,
                                       std::unique_ptr<DeviceTransport> transport, Result openResult) {
    return std::shared_ptr<Device>(
        new Device(std::move(properties), std::move(descriptor), std::move(transport), openResult));
}

// Without a transport the state is notOpen whatever openResult says. Transfers go ahead only in
// the success state, so they never reach a null transport_.
Device::Device(DeviceProperties properties, ReportDescriptor descriptor, std::unique_ptr<DeviceTransport> transport,
               Result openResult)
    : properties_(std::move(properties)),
      descriptor_(std::move(descriptor)),
      transport_(std::move(transport)),
      state_(transport_ ? openResult : Result::notOpen) {
    // Collections get an entry too, so that an element's cookie indexes the cache directly.
    cache_.reserve(descriptor_.elements().size());
    for (const Element& element : descriptor_.elements())
        cache_.emplace_back(element.byteLength(), 0);
}

Device::~Device() {
    if (transport_)
        transport_->close();
}

// Page 0 switches off the usage test as well: (0, 5) returns the whole list, collections included.
std::vector<Element> Device::matchingElements(std::uint16_t usagePage, std::uint16_t usage) const {
    std::vector<Element> found;
    for (const Element& element : elements())
        if (usagePage == 0 || (element.usagePage == usagePage && (usage == 0 || element.usage == usage)))
            found.push_back(element);
    return found;
}

// A cookie is only an index, so an element of another device may carry one that is in range here;
// comparing type, usage and layout tells them apart. An element from a device with the same layout
// still passes.
bool Device::owns(const Element& element) const {
    const auto& all = elements();
    if (element.cookie >= all.size())
        return false;
    const Element& mine = all[element.cookie];
    return mine.type == element.type && mine.usagePage == element.usagePage && mine.usage == element.usage &&
           mine.reportId == element.reportId && mine.reportSize == element.reportSize &&
           mine.reportCount == element.reportCount && mine.bitOffset == element.bitOffset;
}

bool Device::isOpen() const {
    std::lock_guard lock(mutex_);
    return state_ == Result::success;
}

bool Device::isRemoved() const {
    std::lock_guard lock(mutex_);
    return state_ == Result::noDevice;
}

Result Device::setValue(const Element& element, std::span<const std::uint8_t> bytes) {
    if (!owns(element) || (element.type != ElementType::output && element.type != ElementType::feature))
        return Result::badArgument;
    if (bytes.size() > element.byteLength())
        return Result::badArgument;
    std::vector<std::uint8_t> value(bytes.begin(), bytes.end());
    // For a 12-bit element byteLength() is 2, so a single byte given by the caller gets a zero
    // byte after it.
    value.resize(element.byteLength(), 0);

    // Held from building the report until the cache update. Otherwise a second call for the same
    // report could build from the old cache and send this element's previous value back to the
    // device.
    std::lock_guard transfer(transferMutex_);
    std::vector<std::uint8_t> report;
    {
        std::lock_guard lock(mutex_);
        if (state_ != Result::success)
            return state_;
        // The new value stands in for its cache entry only while the report is built, so a failed
        // transfer has nothing to undo.
        const Result built = encodeReport(
            descriptor_, element.reportType(), element.reportId,
            [&](const Element& e) { return e.cookie == element.cookie ? &value : &cache_[e.cookie]; }, report);
        if (built != Result::success)
            return built;
    }
    // The device lock is not held during the transfer: a device may answer (even unplug) while it runs.
    const Result result = element.type == ElementType::output ? transport_->writeOutputReport(report)
                                                              : transport_->setFeatureReport(report);
    if (result == Result::success) {
        std::lock_guard lock(mutex_);
        cache_[element.cookie] = std::move(value);
    }
    return result;
}

// bytesOf() drops the bits above the field's width instead of refusing them: 300 in a single 8-bit
// field is sent as 44.
Result Device::setIntegerValue(const Element& element, std::int64_t integer) {
    return setValue(element, bytesOf(element, integer));
}

Result Device::getValue(const Element& element, Value& value) {
    if (!owns(element) || element.type == ElementType::collection)
        return Result::badArgument;
    if (element.type == ElementType::feature) {
        // Shared with setValue(), so a read cannot fall between a feature write and its cache
        // update.
        std::lock_guard transfer(transferMutex_);
        {
            std::lock_guard lock(mutex_);
            if (state_ != Result::success)
                return state_;
        }
        std::vector<std::uint8_t> report;
        if (Result result = transport_->getFeatureReport(element.reportId, report); result != Result::success)
            return result;
        std::vector<Value> values;
        if (Result result = decodeReport(descriptor_, ReportType::feature, report, values); result != Result::success)
            return result;
        std::lock_guard lock(mutex_);
        for (Value& v : values) {
            // Copied rather than moved, as v may still go to the caller below.
            cache_[v.element.cookie] = v.bytes;
            if (v.element.cookie == element.cookie)
                value = std::move(v);
        }
        if (value.element.cookie != element.cookie)
            return Result::error;  // the device answered another report
        return Result::success;
    }
    std::lock_guard lock(mutex_);
    value.element = element;
    value.bytes = cache_[element.cookie];
    value.integer = integerOf(element, value.bytes);
    // The time of this query, not of the report that brought the value.
    value.timestamp = time::now();
    return Result::success;
}

std::shared_ptr<Queue> Device::createQueue(std::size_t depth) {
    auto queue = std::shared_ptr<Queue>(new Queue(weak_from_this(), depth));
    std::lock_guard lock(mutex_);
    // Queues are held weakly, so entries of dropped ones are cleared out here before the list
    // grows.
    std::erase_if(queues_, [](const std::weak_ptr<Queue>& q) { return q.expired(); });
    queues_.push_back(queue);
    // Checked under the same lock that registers the queue. A device that ends later changes
    // state_ before it collects the queues, so it finds this one; a device that ended earlier is
    // caught here.
    if (state_ != Result::success)
        queue->end();  // a device already gone sends nothing
    return queue;
}

Result Device::handleInputReport(std::span<const std::uint8_t> report) {
    std::vector<Value> values;
    std::vector<std::shared_ptr<Queue>> queues;
    InputHandler handler;
    {
        std::lock_guard lock(mutex_);
        if (state_ != Result::success)
            return state_;
        if (Result result = decodeReport(descriptor_, ReportType::input, report, values); result != Result::success)
            return result;
        // The predicate also updates the cache, so it must see every decoded value, including
        // those it drops. A button held at 1 over two reports passes once; a relative step of 1
        // sent twice passes both times, while a repeated relative 0 is dropped.
        std::erase_if(values, [&](const Value& value) {
            auto& cache = cache_[value.element.cookie];
            const bool changed = cache != value.bytes;
            cache = value.bytes;
            const bool news =
                changed || value.element.reportCount > 1 || (value.element.relative && value.integer != 0);
            return !news;
        });
        for (const auto& weak : queues_)
            if (auto queue = weak.lock())
                queues.push_back(std::move(queue));
        // The handler and strong queue references are taken under the lock but used after it, so
        // the handler can call back into the device without deadlock. A copy taken here may still
        // run after close() or markRemoved() has cleared the member.
        handler = inputHandler_;
    }
    if (values.empty())
        return Result::success;
    for (const auto& queue : queues)
        for (const Value& value : values)
            queue->offer(value);
    if (handler)
        handler(shared_from_this(), values);
    return Result::success;
}

void Device::setInputHandler(InputHandler handler) {
    std::lock_guard lock(mutex_);
    inputHandler_ = std::move(handler);
}

void Device::endQueues() {
    std::vector<std::shared_ptr<Queue>> queues;
    {
        std::lock_guard lock(mutex_);
        for (const auto& weak : queues_)
            if (auto queue = weak.lock())
                queues.push_back(std::move(queue));
    }
    for (const auto& queue : queues)
        queue->end();
}

void Device::markRemoved() {
    {
        std::lock_guard lock(mutex_);
        // A second call does nothing, but a device already closed still moves on from notOpen to
        // noDevice.
        if (state_ == Result::noDevice)
            return;
        state_ = Result::noDevice;
        inputHandler_ = nullptr;
    }
    endQueues();
    // mutex_ must be free here: the hidraw transport joins its reader thread in close(), and that
    // thread may be waiting for mutex_ in handleInputReport().
    if (transport_)
        transport_->close();
}

void Device::close() {
    {
        std::lock_guard lock(mutex_);
        // A removed device stays noDevice, so isRemoved() keeps its answer after a close. One that
        // failed to open, say with notPermitted, goes on to notOpen.
        if (state_ == Result::noDevice || state_ == Result::notOpen)
            return;
        state_ = Result::notOpen;
        inputHandler_ = nullptr;
    }
    endQueues();
    if (transport_)
        transport_->close();
}

}  // namespace orvik::hid
