/*
 * Runs posted messages one at a time on a message thread, while a timer thread turns clock ticks
 * into WM_TIMER messages on the same queue. SetTimer keeps a list sorted by due time and tick()
 * takes expired entries from its front. busy_ counts messages queued or running and the tick in
 * progress, and idle() reports on it. tick() posts while holding timerMutex_, so nothing may take
 * timerMutex_ while holding queueMutex_. Setting stopping_ ends both threads.
 */
#include "dect_updater/runtime.h"
#include "dect_updater/engine_log.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace dect {

namespace {

// One tick's hand-over between the clock and the timer thread. The clock's task waits until the tick
// is done, so a virtual clock never moves past a tick that has not yet posted its timer message.
struct TickGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool due = false;
    bool done = false;
    bool stopped = false;
};

}  // namespace

Runtime::Runtime(WindowProc windowProc) : windowProc_(std::move(windowProc)), clock_(orvik::time::current()) {
    messageThread_ = std::thread([this] { messageLoop(); });
    messageThreadId_ = messageThread_.get_id();
    // armTick() runs here, in the constructing thread, so the first tick is on the clock before
    // the constructor returns.
    timerThread_ = std::thread([this, first = armTick()] { timerLoop(first); });
}

Runtime::~Runtime() {
    stop();
}

int Runtime::PostMessage(std::uint32_t number, std::uintptr_t first, std::uintptr_t second) {
    Message message;
    message.number = number;
    message.first = first;
    message.second = second;
    return PostMessage(std::move(message));
}

int Runtime::PostMessage(Message message) {
    {
        std::lock_guard lock(queueMutex_);
        if (stopping_)
            return 0;
        queue_.push_back(std::move(message));
        // Counted under the lock that queues the message, so idle() can't miss it; finishWork()
        // takes the count back after handling.
        ++busy_;
    }
    wake_.notify_one();
    return 1;
}

// On the message thread the call runs directly, since waiting there would block the thread that
// has to serve it. Once the runtime has stopped, a call from another thread is dropped without a
// sign.
void Runtime::RunOnMessageThread(const std::function<void()>& call) {
    if (onMessageThread()) {
        call();
        return;
    }
    auto done = std::make_shared<bool>(false);
    Message message;
    message.number = kMsgCall;
    // The flag is set under the mutex the waiter checks it under; the wake-up comes from
    // finishWork() afterwards.
    message.call = [this, &call, done] {
        call();
        std::lock_guard lock(queueMutex_);
        *done = true;
    };
    if (!PostMessage(std::move(message)))
        return;
    std::unique_lock lock(queueMutex_);
    idleChanged_.wait(lock, [&] { return *done || stopping_; });
}

void Runtime::messageLoop() {
    for (;;) {
        std::unique_lock lock(queueMutex_);
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_)
            return;
        Message message = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        if (message.number == kMsgCall)
            message.call();
        else
            windowProc_(message);
        message = Message{};  // whatever it holds goes before the loop counts it handled
        finishWork();
    }
}

void Runtime::finishWork() {
    {
        std::lock_guard lock(queueMutex_);
        --busy_;
    }
    idleChanged_.notify_all();
}

bool Runtime::idle() const {
    std::lock_guard lock(queueMutex_);
    return busy_ == 0;
}

void Runtime::stop() {
    {
        std::lock_guard lock(queueMutex_);
        stopping_ = true;
        // Dropped messages never reach finishWork(), so their counts go here. With one message
        // running and three queued, busy_ falls from 4 to 1, and finishWork() takes the last.
        busy_ -= static_cast<int>(queue_.size());
        queue_.clear();
    }
    wake_.notify_all();
    idleChanged_.notify_all();
    if (messageThread_.joinable() && !onMessageThread())
        messageThread_.join();
    if (timerThread_.joinable())
        timerThread_.join();
}

std::shared_ptr<void> Runtime::armTick() {
    auto gate = std::make_shared<TickGate>();
    // The task captures the gate but not the Runtime, so it can still fire after the Runtime is
    // gone.
    clock_.callAt(clock_.now() + std::chrono::milliseconds(kTickMs), [gate] {
        std::unique_lock lock(gate->mutex);
        gate->due = true;
        gate->changed.notify_all();
        gate->changed.wait_for(lock, std::chrono::seconds(5), [&] { return gate->done || gate->stopped; });
    });
    return gate;
}

void Runtime::timerLoop(std::shared_ptr<void> first) {
    auto gate = std::static_pointer_cast<TickGate>(first);
    for (;;) {
        {
            std::unique_lock lock(gate->mutex);
            // The stop flag lives under the queue mutex; look at it at a coarse real-time interval.
            while (!gate->due) {
                gate->changed.wait_for(lock, std::chrono::milliseconds(20));
                std::lock_guard queueLock(queueMutex_);
                if (stopping_) {
                    gate->stopped = true;
                    gate->changed.notify_all();
                    return;
                }
            }
        }
        {
            std::lock_guard queueLock(queueMutex_);
            // Counting the tick keeps idle() false until a WM_TIMER it posts has been counted
            // itself.
            ++busy_;
        }
        tick();
        finishWork();
        // The next tick is on the clock before this one lets the clock go on, so a virtual clock that
        // moves several ticks at once meets every one of them.
        auto next = std::static_pointer_cast<TickGate>(armTick());
        {
            std::lock_guard lock(gate->mutex);
            gate->done = true;
        }
        gate->changed.notify_all();
        gate = std::move(next);
        std::lock_guard queueLock(queueMutex_);
        if (stopping_) {
            std::lock_guard lock(gate->mutex);
            gate->stopped = true;
            return;
        }
    }
}

// Timers fire once: the entry is erased before its message is posted. One tick posts at most one
// message, so a second overdue entry waits for the next tick.
void Runtime::tick() {
    std::lock_guard lock(timerMutex_);
    if (timers_.empty()) {
        countedMs_ = 0;
        return;
    }
    countedMs_ += kTickMs;
    if (timers_.front().due <= countedMs_) {
        const int id = timers_.front().id;
        timers_.erase(timers_.begin());
        if (timers_.empty())
            countedMs_ = 0;
        PostMessage(WM_TIMER, static_cast<std::uintptr_t>(id));
    }
}

// Setting an id again replaces its entry, but a WM_TIMER already queued for it stays queued.
void Runtime::SetTimer(int id, std::uint32_t ms) {
    std::lock_guard lock(timerMutex_);
    // Rebase on the current count; an entry already overdue stays due at once instead of wrapping round.
    for (auto& entry : timers_)
        entry.due = entry.due > countedMs_ ? entry.due - countedMs_ : 0;
    // With countedMs_ at 200, an entry due at 350 has become 150 and one due at 150 has become 0;
    // the list stays sorted.
    countedMs_ = 0;
    std::erase_if(timers_, [id](const TimerEntry& e) { return e.id == id; });
    // The next tick may come at once, so one extra tick keeps the timer from firing early. With a
    // 50 ms tick, for example, 100 ms is due at 150 and fires on the third tick.
    const TimerEntry entry{id, ms + kTickMs};
    // upper_bound places the entry after others with the same due time, so equal timers fire in
    // the order they were set.
    auto at = std::upper_bound(timers_.begin(), timers_.end(), entry.due,
                               [](std::uint32_t due, const TimerEntry& e) { return due < e.due; });
    timers_.insert(at, entry);
}

// An unknown id is ignored. The count stays as it is, because the remaining entries are measured
// against it.
void Runtime::KillTimer(int id) {
    std::lock_guard lock(timerMutex_);
    auto it = std::find_if(timers_.begin(), timers_.end(), [id](const TimerEntry& e) { return e.id == id; });
    if (it != timers_.end())
        timers_.erase(it);
}

std::vector<Runtime::TimerEntry> Runtime::timerList() const {
    std::lock_guard lock(timerMutex_);
    return timers_;
}

std::uint32_t Runtime::countedMs() const {
    std::lock_guard lock(timerMutex_);
    return countedMs_;
}

void Runtime::DumpTimerList() const {
    std::lock_guard lock(timerMutex_);
    std::string list = "TimerList: ";
    for (const auto& entry : timers_) {
        char item[64];
        std::snprintf(item, sizeof item, "%p(%d,%u) -> ", static_cast<const void*>(&entry), entry.id, entry.due);
        list += item;
    }
    Dp("%sNULL", list.c_str());
}

}  // namespace dect
