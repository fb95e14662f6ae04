#pragma once
// The longest this thread's event loop went without running a 20 ms timer, from construction on: what a
// user would feel as a frozen program. Measured only while the loop runs (the tests' waits run it).
//
//     orvik::testing::LoopStall stall;
//     ... run the case with waitUntil ...
//     EXPECT_LT(stall.longest(), 1s);

#include <QObject>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace orvik::testing {

class LoopStall {
public:
    LoopStall() {
        QObject::connect(&beat_, &QTimer::timeout, [this] {
            const auto now = std::chrono::steady_clock::now();
            longest_ = std::max(longest_, now - last_);
            last_ = now;
        });
        beat_.start(20);
    }
    std::chrono::steady_clock::duration longest() const { return longest_; }

private:
    QTimer beat_;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration longest_{};
};

}  // namespace orvik::testing
