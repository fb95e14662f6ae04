#pragma once
// A repeating timer whose ticks run on the main loop (platform/main_loop) and whose intervals are kept on
// platform/time's clock, so a test's virtual clock drives it.
//
// Ownership: the owner holds the timer; stopping it, or destroying it, guarantees that no tick runs
// afterwards. Threads: start and stop on the main thread; ticks run there too.
// Usage: QXFwuTimer t; t.start(std::chrono::seconds(2), [this] { poll(); }); ... t.stop();

#include "platform/time/clock.h"

#include <functional>
#include <memory>

class QXFwuTimer {
public:
    QXFwuTimer() = default;
    ~QXFwuTimer() { stop(); }
    QXFwuTimer(const QXFwuTimer&) = delete;
    QXFwuTimer& operator=(const QXFwuTimer&) = delete;

    void start(orvik::time::Duration interval, std::function<void()> tick);
    void stop();
    bool isValid() const { return state_ != nullptr; }

private:
    struct State;
    static void schedule(const std::shared_ptr<State>& state);
    std::shared_ptr<State> state_;
};
