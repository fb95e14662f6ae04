#include "platform/time/main_loop_timer.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <chrono>

namespace orvik::time {

namespace {

// Set while a firing delivered by the event loop runs: a timer whose last reference goes then must not
// delete the QTimer or context object that is delivering that very firing.
thread_local int deliveringFiring = 0;

// The longest step a system timer is armed for: Qt takes a timer's interval as 32-bit milliseconds, so a
// longer wait (an update check every 30 days) is re-armed in steps until its fire date.
constexpr std::chrono::milliseconds kLongestStep{std::chrono::hours(24)};

}  // namespace

struct MainLoopTimer::State {
    ~State() {
        if (deliveringFiring == 0)
            return;
        if (systemTimer)
            systemTimer.release()->deleteLater();
        if (context)
            context.release()->deleteLater();
    }

    // The system timer went off: re-armed when a step of a long wait ended before the fire date; else the
    // firing runs, and a repeating timer is armed for its next fire date first.
    static void systemTimerWentOff(std::weak_ptr<State> weak) {
        auto state = weak.lock();
        if (!state || !state->valid)
            return;
        const TimePoint now = systemClock().now();
        if (now < state->due) {
            state->armSystemTimer();
            return;
        }
        if (state->repeats) {
            state->due = now + state->interval;
            state->armSystemTimer();
        }
        state.reset();
        deliver(weak, 0, false);
    }

    void armSystemTimer() {
        const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(due - systemClock().now());
        systemTimer->start(std::clamp(remaining, std::chrono::milliseconds(0), kLongestStep));
    }

    // Runs a firing the event loop delivered; the state may go with it.
    static void deliver(std::weak_ptr<State> weak, unsigned generation, bool checkGeneration) {
        auto state = weak.lock();
        if (!state || (checkGeneration && state->generation != generation))
            return;
        ++deliveringFiring;
        state->run(state, true);
        state.reset();
        --deliveringFiring;
    }

    Duration interval{};
    bool repeats = false;
    Action action;
    bool valid = true;
    // Counts the schedules made on a virtual clock: a due task of an earlier one is stale.
    unsigned generation = 0;
    Clock* clock = nullptr;               // null under the system clock
    std::unique_ptr<QObject> context;     // receives the posted firings; lives on the main thread
    std::unique_ptr<QTimer> systemTimer;  // under the system clock: one step towards `due`
    TimePoint due{};                      // under the system clock: the next fire date
    bool running = false;                 // the action is on the stack

    void run(const std::shared_ptr<State>& self, bool scheduled) {
        // A firing that comes while the action still runs (it waits for a peer in a local loop) is
        // dropped: a poll never sends again while its previous command is unanswered.
        if (!valid || running)
            return;
        // The action may drop the last other reference to the timer. A one-shot timer is still valid
        // while its action runs, as the action may ask, and invalid once it is done.
        auto keep = self;
        auto action = keep->action;
        const unsigned before = keep->generation;
        keep->running = true;
        action();
        keep->running = false;
        if (!keep->repeats)
            keep->stop();
        else if (scheduled && keep->valid && keep->clock && keep->generation == before)
            scheduleOnClock(keep);  // unless the action moved the next firing itself
    }

    void stop() {
        valid = false;
        ++generation;
        if (systemTimer)
            systemTimer->stop();
    }

    static void scheduleOnClock(const std::shared_ptr<State>& self) {
        scheduleOnClockAt(self, self->clock->now() + self->interval);
    }

    static void scheduleOnClockAt(const std::shared_ptr<State>& self, TimePoint when) {
        const unsigned generation = ++self->generation;
        std::weak_ptr<State> weak = self;
        QPointer<QObject> context = self->context.get();
        self->clock->callAt(when, [weak, generation, context] {
            // On whatever thread advanced the clock: hand the firing to the main loop.
            if (!context)
                return;
            QMetaObject::invokeMethod(
                context.data(), [weak, generation] { deliver(weak, generation, true); }, Qt::QueuedConnection);
        });
    }
};

MainLoopTimer::MainLoopTimer(std::shared_ptr<State> state) : state_(std::move(state)) {}

MainLoopTimer::~MainLoopTimer() {
    state_->stop();
}

std::shared_ptr<MainLoopTimer> MainLoopTimer::start(Duration interval, bool repeats, Action action) {
    auto state = std::make_shared<State>();
    state->interval = interval;
    state->repeats = repeats;
    state->action = std::move(action);
    state->context = std::make_unique<QObject>();
    Clock& clock = current();
    if (&clock == &systemClock()) {
        state->systemTimer = std::make_unique<QTimer>();
        state->systemTimer->setSingleShot(true);
        std::weak_ptr<State> weak = state;
        QObject::connect(state->systemTimer.get(), &QTimer::timeout, state->context.get(),
                         [weak] { State::systemTimerWentOff(weak); });
        state->due = clock.now() + interval;
        state->armSystemTimer();
    } else {
        state->clock = &clock;
        State::scheduleOnClock(state);
    }
    return std::shared_ptr<MainLoopTimer>(new MainLoopTimer(std::move(state)));
}

void MainLoopTimer::fire() {
    state_->run(state_, false);
}

void MainLoopTimer::invalidate() {
    state_->stop();
}

void MainLoopTimer::setFireDate(TimePoint when) {
    if (!state_->valid)
        return;
    if (state_->clock) {
        State::scheduleOnClockAt(state_, when);
        return;
    }
    state_->due = when;
    state_->armSystemTimer();
}

Duration MainLoopTimer::interval() const {
    return state_->interval;
}

bool MainLoopTimer::isValid() const {
    return state_->valid;
}

}  // namespace orvik::time
