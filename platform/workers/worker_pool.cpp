/*
 * Tasks wait in one queue under mutex_; each worker loops in work(), taking the front task and
 * running it unlocked, while running_ counts the tasks in hand for waitIdle.
 */
#include "platform/workers/worker_pool.h"

#include "platform/logging/logging.h"

#include <algorithm>
#include <exception>

namespace orvik {

WorkerPool::WorkerPool(std::size_t threads) {
    // At least one thread, since with none a submitted task would stay queued for good.
    for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i)
        threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock, so a worker about to sleep cannot miss it.
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_)
        thread.join();
}

WorkerPool& WorkerPool::shared() {
    static WorkerPool pool(2);
    return pool;
}

void WorkerPool::submit(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void WorkerPool::waitIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return tasks_.empty() && running_ == 0; });
}

void WorkerPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
        if (tasks_.empty())
            return;  // stopping, and nothing left to run
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        // Counted before the lock is released, or waitIdle could see an empty queue while this
        // task still runs.
        ++running_;
        lock.unlock();
        try {
            task();
        } catch (const std::exception& failure) {
            logging::log("WorkerPool", logging::Level::error, std::string("task failed: ") + failure.what());
        } catch (...) {
            logging::log("WorkerPool", logging::Level::error, "task failed");
        }
        lock.lock();
        --running_;
        if (tasks_.empty() && running_ == 0)
            idle_.notify_all();
    }
}

}  // namespace orvik
