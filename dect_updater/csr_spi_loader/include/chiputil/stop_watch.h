// Time of a flash operation on the monotonic clock.
//
// Ownership: a value; copies share their start. Threads: read from any thread. Failure: none.
// Usage: StopWatch w; ...; log("%.2f seconds", w.duration() / 1000.0);
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

namespace chiputil {

class StopWatch {
public:
    StopWatch() : start_(std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now())) {}
    std::int64_t duration() const {  // whole milliseconds
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - *start_)
            .count();
    }
    std::int64_t uduration() const {
        return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - *start_)
            .count();
    }

private:
    std::shared_ptr<const std::chrono::steady_clock::time_point> start_;
};

void HiResClockSleepMilliSec(int milliseconds);

}  // namespace chiputil
