#pragma once
// A small pool of worker threads for blocking device work that must not hold up the main loop (a
// firmware download over HID, a wait for a device to answer). Tasks run in submission order as workers
// free up; their results go back to the main loop with postToMainLoop.
//
// Ownership: the pool owns its threads; destruction runs the tasks already queued, then joins. Threads:
// submit() and waitIdle() from any thread except a worker's own (waitIdle there would wait on itself).
// Failure: an exception escaping a task is logged and dropped; the worker goes on.
//   orvik::WorkerPool::shared().submit([] { download(); orvik::postToMainLoop(report); });

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orvik {

class WorkerPool {
public:
    explicit WorkerPool(std::size_t threads = 2);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // The process's pool for device work.
    static WorkerPool& shared();

    void submit(std::function<void()> task);
    // Returns once every task submitted so far has finished.
    void waitIdle();

private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> tasks_;
    std::size_t running_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace orvik
