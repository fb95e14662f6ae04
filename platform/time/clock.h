#pragma once
// The clock and sleep that every timed wait of the suite takes, so that tests can run them in virtual time.
//
// Code that waits calls orvik::time::sleepFor(), orvik::time::waitUntil() and reads orvik::time::now(); they go
// to the process's current clock: the system clock, unless a test has put a VirtualClock in place with
// ScopedClock.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace orvik::time {

using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;

class Clock {
public:
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    // Blocks the calling thread for the duration (a virtual clock advances instead).
    virtual void sleepFor(Duration duration) = 0;
    // Blocks until ready() holds or the clock reaches the deadline, and answers ready(). ready() is called with
    // `lock` held; whoever changes what it reads does so under that lock's mutex and then notifies `wake`. The
    // lock is released while waiting. A virtual clock advances task by task towards the deadline, so that
    // simulated peers answer on the way, and stops as soon as ready() holds. The base form checks ready()
    // between short sleeps on the clock.
    virtual bool waitUntil(TimePoint deadline, std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                           const std::function<bool()>& ready);
    // Runs the task once the clock has reached the time: simulated peers answer through this.
    // The system clock runs it on its own timer thread; a virtual clock runs it on the thread that
    // advances the clock past that time.
    virtual void callAt(TimePoint when, std::function<void()> task) = 0;
    // The calendar time; a virtual clock moves it with its own time.
    virtual std::chrono::system_clock::time_point wallNow() const { return std::chrono::system_clock::now(); }
    void callAfter(Duration delay, std::function<void()> task) { callAt(now() + delay, std::move(task)); }
};

// The steady system clock; sleeping really sleeps.
Clock& systemClock();

// The clock in use by the process: the system clock unless overridden.
Clock& current();
TimePoint now();
std::chrono::system_clock::time_point wallNow();
void sleepFor(Duration duration);
bool waitUntil(TimePoint deadline, std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
               const std::function<bool()>& ready);

// Puts a clock in place for the life of this object, then restores the previous one. Meant for tests;
// set it before the code under test starts waiting.
class ScopedClock {
public:
    explicit ScopedClock(Clock& clock);
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    Clock* previous_;
};

}  // namespace orvik::time
