#pragma once
// What every update controller needs to keep one run to one terminal report: its main-loop timers (one
// handle each, cancelled before it is armed again and all at once when the run ends) and the flag that
// the run has ended, after which late statuses, ticks and reports of that run are dropped.
//
// Threads: the main loop only. Nothing fails.
//   timers.arm(watch, std::chrono::seconds(15), true, weak_from_this(), [this] { onWatch(); });
//   if (timers.ended()) return;  ... timers.end();

#include "platform/time/main_loop_timer.h"

#include <memory>
#include <vector>

class QXFwuRunTimers {
public:
    using Timer = std::shared_ptr<orvik::time::MainLoopTimer>;

    ~QXFwuRunTimers() { cancelAll(); }

    // Cancels what the handle holds, then starts a new timer in it (an interval of 0 fires on the next
    // turn of the loop). The action runs only while its owner lives, and keeps it alive while it runs
    // (the owner may be released by what its action reports). Nothing is armed once the run has ended.
    void arm(Timer& handle, orvik::time::Duration interval, bool repeats, std::weak_ptr<void> owner,
             orvik::time::MainLoopTimer::Action action) {
        cancel(handle);
        if (ended_)
            return;
        std::erase_if(armed_, [](const Timer& timer) { return !timer || !timer->isValid(); });
        handle = orvik::time::MainLoopTimer::start(interval, repeats, [owner, action = std::move(action)] {
            if (auto held = owner.lock())
                action();
        });
        armed_.push_back(handle);
    }
    static void cancel(Timer& handle) {
        if (handle)
            handle->invalidate();
        handle.reset();
    }
    void cancelAll() {
        for (auto& timer : armed_)
            if (timer)
                timer->invalidate();
        armed_.clear();
    }

    // A new run: timers of the last one are gone and reports count again.
    void begin() {
        cancelAll();
        ended_ = false;
    }
    // The run's terminal report went out: every timer stops.
    void end() {
        ended_ = true;
        cancelAll();
    }
    bool ended() const { return ended_; }

private:
    std::vector<Timer> armed_;
    bool ended_ = false;
};
