#include "platform/time/virtual_clock.h"

#include <algorithm>

namespace orvik::time {

// Starts at an arbitrary fixed point, far from the steady clock's epoch so that now() - x stays valid.
VirtualClock::VirtualClock() : start_(TimePoint{} + std::chrono::hours(24)), now_(start_) {}

TimePoint VirtualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void VirtualClock::sleepFor(Duration duration) {
    advance(duration);
}

void VirtualClock::callAt(TimePoint when, std::function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.emplace(std::make_pair(when, nextOrder_++), std::move(task));
}

bool VirtualClock::waitUntil(TimePoint deadline, std::unique_lock<std::mutex>& lock, std::condition_variable&,
                             const std::function<bool()>& ready) {
    while (!ready()) {
        TimePoint from;
        TimePoint to;
        {
            std::lock_guard own(mutex_);
            if (now_ >= deadline)
                return false;
            from = now_;
            to = deadline;
            if (!tasks_.empty() && tasks_.begin()->first.first < deadline)
                to = std::max(tasks_.begin()->first.first, now_);
        }
        // The tasks that run on the way (a peer's answer) take the caller's mutex themselves.
        lock.unlock();
        advance(to - from);
        lock.lock();
    }
    return true;
}

void VirtualClock::advance(Duration duration) {
    std::unique_lock lock(mutex_);
    const TimePoint target = now_ + (duration > Duration::zero() ? duration : Duration::zero());
    // A task may schedule more tasks, due before the target too: take them one at a time.
    while (!tasks_.empty() && tasks_.begin()->first.first <= target) {
        auto first = tasks_.begin();
        if (first->first.first > now_)
            now_ = first->first.first;
        auto task = std::move(first->second);
        tasks_.erase(first);
        lock.unlock();
        task();
        lock.lock();
    }
    // Another thread may have moved the clock past the target while a task ran without the lock.
    now_ = std::max(now_, target);
}

std::size_t VirtualClock::pendingTasks() const {
    std::lock_guard lock(mutex_);
    return tasks_.size();
}

bool VirtualClock::hasTaskAt(TimePoint when) const {
    std::lock_guard lock(mutex_);
    const auto first = tasks_.lower_bound({when, 0});
    return first != tasks_.end() && first->first.first == when;
}

std::chrono::system_clock::time_point VirtualClock::wallNow() const {
    std::lock_guard lock(mutex_);
    return wallStart_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(now_ - start_);
}

void VirtualClock::setWallTime(std::chrono::system_clock::time_point wall) {
    std::lock_guard lock(mutex_);
    wallStart_ = wall - std::chrono::duration_cast<std::chrono::system_clock::duration>(now_ - start_);
}

Duration VirtualClock::elapsed() const {
    std::lock_guard lock(mutex_);
    return now_ - start_;
}

}  // namespace orvik::time
