#pragma once
// A clock that stands still until someone sleeps on it or advances it. Sleeping moves time forward at
// once and runs, in time order and on the sleeping thread, every task that falls due on the way, so a
// simulated device can answer while the code under test "waits" a second that takes no real time.

#include "platform/time/clock.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

namespace orvik::time {

class VirtualClock : public Clock {
public:
    VirtualClock();
    TimePoint now() const override;
    void sleepFor(Duration duration) override;  // same as advance()
    void callAt(TimePoint when, std::function<void()> task) override;
    // Advances to each task due before the deadline in turn, then to the deadline, checking ready() after each.
    bool waitUntil(TimePoint deadline, std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                   const std::function<bool()>& ready) override;

    // Calendar time starts at the system's when the clock is made and moves with the clock.
    std::chrono::system_clock::time_point wallNow() const override;
    void setWallTime(std::chrono::system_clock::time_point wall);

    // Moves time forward by the duration, running the tasks that fall due, each at its own time.
    void advance(Duration duration);
    std::size_t pendingTasks() const;
    // Whether a task is due at exactly that time: a test can see a timer armed by another thread before it
    // moves the clock past it.
    bool hasTaskAt(TimePoint when) const;
    // Time slept or advanced since the clock was made.
    Duration elapsed() const;

private:
    mutable std::mutex mutex_;
    TimePoint start_;
    TimePoint now_;
    std::chrono::system_clock::time_point wallStart_ = std::chrono::system_clock::now();
    std::uint64_t nextOrder_ = 0;
    std::multimap<std::pair<TimePoint, std::uint64_t>, std::function<void()>> tasks_;
};

}  // namespace orvik::time
