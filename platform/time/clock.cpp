/*
 * Routes time, sleeping and waiting to whichever clock is in force: the one stored in a
 * process-wide atomic pointer, or the system clock when that pointer is null. The system clock
 * keeps delayed tasks in a time-ordered map, which callers fill under a mutex and one timer thread
 * empties. Adding a task or asking for a stop notifies that thread, so it looks at the map again.
 */
#include "platform/time/clock.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace orvik::time {

namespace {

// The real clock. Delayed tasks run on one timer thread, started on first use.
class SystemClock : public Clock {
public:
    // Tasks still queued are dropped: run() leaves its loop on stopping_ without looking at them,
    // while join() waits for a task already running.
    ~SystemClock() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (timer_.joinable())
            timer_.join();
    }

    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    void sleepFor(Duration duration) override { std::this_thread::sleep_for(duration); }
    bool waitUntil(TimePoint deadline, std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                   const std::function<bool()>& ready) override {
        return wake.wait_until(lock, deadline, ready);
    }

    void callAt(TimePoint when, std::function<void()> task) override {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        // Tasks due at the same time run in the order they were added, as the second half of the
        // key counts up.
        tasks_.emplace(std::make_pair(when, nextOrder_++), std::move(task));
        if (!timer_.joinable())
            timer_ = std::thread([this] { run(); });
        wake_.notify_all();
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            if (tasks_.empty()) {
                wake_.wait(lock);
                continue;
            }
            auto first = tasks_.begin();
            if (first->first.first > now()) {
                // A sooner task added meanwhile notifies this wait, and the loop then takes the
                // new front.
                wake_.wait_until(lock, first->first.first);
                continue;
            }
            auto task = std::move(first->second);
            tasks_.erase(first);
            // The task runs unlocked because it may call callAt(), which takes the same mutex.
            lock.unlock();
            task();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::multimap<std::pair<TimePoint, std::uint64_t>, std::function<void()>> tasks_;
    std::uint64_t nextOrder_ = 0;
    bool stopping_ = false;
    std::thread timer_;
};

std::atomic<Clock*> overridden{nullptr};

}  // namespace

bool Clock::waitUntil(TimePoint deadline, std::unique_lock<std::mutex>& lock, std::condition_variable&,
                      const std::function<bool()>& ready) {
    while (!ready()) {
        const TimePoint at = now();
        if (at >= deadline)
            return false;
        lock.unlock();
        // With 2.5 ms left it sleeps 1 ms before asking ready() again.
        sleepFor(std::min<Duration>(deadline - at, std::chrono::milliseconds(1)));
        lock.lock();
    }
    return true;
}

Clock& systemClock() {
    static SystemClock clock;
    return clock;
}

Clock& current() {
    Clock* clock = overridden.load();
    return clock ? *clock : systemClock();
}

TimePoint now() {
    return current().now();
}

std::chrono::system_clock::time_point wallNow() {
    return current().wallNow();
}

void sleepFor(Duration duration) {
    current().sleepFor(duration);
}

bool waitUntil(TimePoint deadline, std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
               const std::function<bool()>& ready) {
    return current().waitUntil(deadline, lock, wake, ready);
}

// Nested scopes have to end in reverse order, as each puts back the clock it found.
ScopedClock::ScopedClock(Clock& clock) : previous_(overridden.exchange(&clock)) {}

ScopedClock::~ScopedClock() {
    overridden.store(previous_);
}

}  // namespace orvik::time
