/*
 * A mutex-guarded first-in, first-out queue of closures that carries work to whichever thread
 * drains it. Posting wakes the loop only when the queue goes from empty to one task, so a burst
 * costs one wake-up, and dispatching pops until it finds the queue empty.
 */
#include "platform/main_loop/main_loop.h"

#include <deque>
#include <mutex>

namespace orvik {

namespace {

struct MainLoopQueue {
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
    std::function<void()> wake;
};

// Never destroyed: reader and timer threads may still post while the process exits.
MainLoopQueue& queue() {
    static auto* q = new MainLoopQueue;
    return *q;
}

}  // namespace

void postToMainLoop(std::function<void()> task) {
    auto& q = queue();
    // Copied under the lock but called after it is released, so a handler that posts or dispatches
    // does not deadlock.
    std::function<void()> wake;
    {
        std::lock_guard lock(q.mutex);
        q.tasks.push_back(std::move(task));
        if (q.tasks.size() == 1)
            wake = q.wake;
    }
    if (wake)
        wake();
}

std::size_t dispatchMainLoop() {
    auto& q = queue();
    std::size_t ran = 0;
    while (true) {
        std::function<void()> task;
        {
            std::lock_guard lock(q.mutex);
            if (q.tasks.empty())
                return ran;
            task = std::move(q.tasks.front());
            q.tasks.pop_front();
        }
        task();
        ++ran;
    }
}

void setMainLoopWakeHandler(std::function<void()> wake) {
    auto& q = queue();
    std::lock_guard lock(q.mutex);
    q.wake = std::move(wake);
}

}  // namespace orvik
