// Time of a flash operation, and the loader's sleeps, on the suite's clock (platform/time): the
// steady clock in use, a virtual clock under test, so the loader's waits and time-outs run in
// virtual time there.
//
// Ownership: a value; copies share their start. Threads: read from any thread. Failure: none.
// Usage: StopWatch w; ...; log("%.2f seconds", w.duration() / 1000.0);
#pragma once

#include "platform/time/clock.h"

#include <chrono>
#include <cstdint>
#include <memory>

namespace chiputil {

class StopWatch {
public:
    StopWatch() : start_(std::make_shared<const orvik::time::TimePoint>(orvik::time::now())) {}
    std::int64_t duration() const {  // whole milliseconds
        return std::chrono::duration_cast<std::chrono::milliseconds>(orvik::time::now() - *start_).count();
    }
    std::int64_t uduration() const {
        return std::chrono::duration_cast<std::chrono::microseconds>(orvik::time::now() - *start_).count();
    }

private:
    std::shared_ptr<const orvik::time::TimePoint> start_;
};

// Sleeps on the suite's clock (a virtual clock moves on at once).
void HiResClockSleepMilliSec(int milliseconds);
inline void InitHiResClock() {}

}  // namespace chiputil
