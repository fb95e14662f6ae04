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
    std::unique_ptr<QTimer> systemTimer;  // under the system clock
    bool resumeInterval = false;          // the system timer runs a moved fire date, then its interval again

    void run(const std::shared_ptr<State>& self, bool scheduled) {
        if (!valid)
            return;
        // The action may drop the last other reference to the timer. A one-shot timer is still valid
        // while its action runs, as the action may ask, and invalid once it is done.
        auto keep = self;
        if (keep->resumeInterval && keep->systemTimer && keep->repeats) {
            keep->resumeInterval = false;
            keep->systemTimer->start(std::chrono::duration_cast<std::chrono::milliseconds>(keep->interval));
        }
        auto action = keep->action;
        const unsigned before = keep->generation;
        action();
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
        state->systemTimer->setSingleShot(!repeats);
        state->systemTimer->setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(interval));
        std::weak_ptr<State> weak = state;
        QObject::connect(state->systemTimer.get(), &QTimer::timeout, state->context.get(),
                         [weak] { State::deliver(weak, 0, false); });
        state->systemTimer->start();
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
    const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(when - current().now());
    state_->resumeInterval = state_->repeats;
    state_->systemTimer->start(std::max(delay, std::chrono::milliseconds(0)));
}

Duration MainLoopTimer::interval() const {
    return state_->interval;
}

bool MainLoopTimer::isValid() const {
    return state_->valid;
}

}  // namespace orvik::time
