#pragma once
// A queue of input values of chosen elements of one device. It fills from the device's input path
// (the reader thread, or a simulated device) independently of the main loop, so a caller can write a
// request and take the device's answers out of the queue as they arrive.
//
// Full-queue policy: when a value arrives at a full queue, the oldest value in the queue is dropped,
// so the queue always holds the latest `depth` values (a late answer is never lost to earlier chatter).

#include "platform/hid/element.h"
#include "platform/hid/result.h"
#include "platform/time/clock.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace orvik::hid {

class Device;

class Queue {
public:
    static constexpr std::size_t defaultDepth = 10;

    // Adds an input element of the queue's device; badArgument for another device's or a non-input element.
    Result addElement(const Element& element);
    // Values arrive only between start() and stop().
    void start();
    void stop();
    // The oldest value waiting, without blocking; none when the queue is empty.
    std::optional<Value> copyNextValue();
    // The oldest value waiting, or else the first to arrive before the deadline of the current clock (see
    // time::waitUntil); none when the deadline passes first or the device has gone.
    std::optional<Value> waitForNextValue(time::TimePoint deadline);

    std::size_t depth() const { return depth_; }
    std::size_t size() const;
    // Values dropped because the queue was full.
    std::size_t droppedCount() const;

    // Called by the device's input path.
    void offer(const Value& value);
    // Called when the device goes or closes: nothing more will arrive, so nobody waits for it.
    void end();

private:
    friend class Device;
    Queue(std::weak_ptr<Device> device, std::size_t depth);

    std::weak_ptr<Device> device_;
    std::size_t depth_;
    mutable std::mutex mutex_;
    std::set<std::uint32_t> cookies_;
    std::condition_variable arrived_;
    std::deque<Value> values_;
    bool started_ = false;
    bool ended_ = false;
    std::size_t dropped_ = 0;
};

}  // namespace orvik::hid
