/*
 * Hands input values from the thread that calls offer() to the threads that read them, under one
 * mutex. offer() keeps values of added elements while the queue is started and wakes the waiters.
 * stop() leaves waiting values readable, and so does end(), after which a wait on an empty queue
 * returns at once.
 */
#include "platform/hid/queue.h"

#include "platform/hid/device.h"

namespace orvik::hid {

// A depth of 0 becomes 1; otherwise offer() would find 0 >= 0 and pop from an empty deque.
Queue::Queue(std::weak_ptr<Device> device, std::size_t depth) : device_(std::move(device)), depth_(depth ? depth : 1) {}

Result Queue::addElement(const Element& element) {
    auto device = device_.lock();
    if (!device)
        return Result::noDevice;
    if (!device->owns(element) || !element.isInput())
        return Result::badArgument;
    std::lock_guard lock(mutex_);
    cookies_.insert(element.cookie);
    return Result::success;
}

void Queue::start() {
    std::lock_guard lock(mutex_);
    started_ = true;
}

void Queue::stop() {
    std::lock_guard lock(mutex_);
    started_ = false;
}

std::optional<Value> Queue::copyNextValue() {
    std::lock_guard lock(mutex_);
    if (values_.empty())
        return std::nullopt;
    Value value = std::move(values_.front());
    values_.pop_front();
    return value;
}

std::optional<Value> Queue::waitForNextValue(time::TimePoint deadline) {
    std::unique_lock lock(mutex_);
    // The condition is tested again on waking, as another reader may have taken the value first.
    time::waitUntil(deadline, lock, arrived_, [this] { return !values_.empty() || ended_; });
    if (values_.empty())
        return std::nullopt;
    Value value = std::move(values_.front());
    values_.pop_front();
    return value;
}

void Queue::end() {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    arrived_.notify_all();
}

std::size_t Queue::size() const {
    std::lock_guard lock(mutex_);
    return values_.size();
}

std::size_t Queue::droppedCount() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

void Queue::offer(const Value& value) {
    std::lock_guard lock(mutex_);
    if (!started_ || !cookies_.contains(value.element.cookie))
        return;
    // With depth 10, an eleventh value removes the first: the size stays 10 and the dropped count
    // becomes 1.
    if (values_.size() >= depth_) {
        values_.pop_front();  // full: the oldest value gives way
        ++dropped_;
    }
    values_.push_back(value);
    arrived_.notify_all();
}

}  // namespace orvik::hid
