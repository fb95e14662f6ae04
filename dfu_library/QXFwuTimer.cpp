#include "dfu_library/QXFwuTimer.h"

#include "platform/main_loop/main_loop.h"

#include <atomic>

struct QXFwuTimer::State {
    orvik::time::Duration interval;
    std::function<void()> tick;
    std::atomic<bool> running{true};
};

void QXFwuTimer::start(orvik::time::Duration interval, std::function<void()> tick) {
    stop();
    state_ = std::make_shared<State>();
    state_->interval = interval;
    state_->tick = std::move(tick);
    schedule(state_);
}

void QXFwuTimer::stop() {
    if (state_)
        state_->running = false;
    state_.reset();
}

// The clock calls back on whatever thread moves it; the tick itself goes to the main loop, where it is
// dropped when the timer was stopped meanwhile. The next interval counts from the tick's due time.
void QXFwuTimer::schedule(const std::shared_ptr<State>& state) {
    std::weak_ptr<State> weak = state;
    orvik::time::current().callAfter(state->interval, [weak] {
        auto s = weak.lock();
        if (!s || !s->running)
            return;
        orvik::postToMainLoop([weak] {
            auto s = weak.lock();
            if (!s || !s->running)
                return;
            schedule(s);
            s->tick();
        });
    });
}
