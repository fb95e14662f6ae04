#pragma once
// Timers that fire on the program's main loop, due on the process's current clock (platform/time/clock.h).
//
// Under the system clock a timer is a QTimer of the thread that made it. Under a VirtualClock it falls
// due as a test advances that clock and is then posted to the main loop, so it fires when the loop next
// runs (QCoreApplication::processEvents), never in the middle of whatever advanced the clock (a device
// request sleeping on the virtual clock, for instance).
//
// Make, fire and invalidate a timer on one thread, the one running the main loop; it needs a
// QCoreApplication. The action runs on that thread, never inside itself: a firing that comes while it
// runs (it waits in a local loop) is dropped. Any interval is kept, also beyond the 2^31 ms a QTimer
// takes (re-armed in steps). Dropping the last reference invalidates the timer.
//
//     auto timer = orvik::time::MainLoopTimer::start(std::chrono::seconds(1), false, [this] { onHookDelayed(); });
//     if (timer->isValid()) timer->invalidate();

#include "platform/time/clock.h"

#include <functional>
#include <memory>

namespace orvik::time {

class MainLoopTimer {
public:
    using Action = std::function<void()>;

    // Scheduled at once: fires after the interval, and for a repeating timer every interval after that.
    static std::shared_ptr<MainLoopTimer> start(Duration interval, bool repeats, Action action);

    ~MainLoopTimer();
    MainLoopTimer(const MainLoopTimer&) = delete;
    MainLoopTimer& operator=(const MainLoopTimer&) = delete;

    // Runs the action now; a one-shot timer is invalid afterwards, a repeating one keeps its schedule.
    // Does nothing on an invalid timer.
    void fire();
    // The timer never fires again.
    void invalidate();
    bool isValid() const;
    // Moves the next firing to the time (at once when it has passed); a repeating timer then fires every
    // interval after it, the interval it was made with. Does nothing on an invalid timer.
    void setFireDate(TimePoint when);
    Duration interval() const;

    struct State;  // shared with what is scheduled on the clock or the event loop

private:
    explicit MainLoopTimer(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace orvik::time
