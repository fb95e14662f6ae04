/*
 * Checks what a worker pool promises through what its tasks leave behind: their order on one
 * worker, life after a throwing task, and a destructor that finishes the queue.
 */
#include "platform/workers/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace {

TEST(WorkerPool, OneWorkerRunsTasksInOrderAndSurvivesAFailingTask) {
    orvik::WorkerPool pool(1);
    std::mutex mutex;
    std::vector<int> order;
    for (int i = 0; i < 20; ++i) {
        pool.submit([&, i] {
            if (i == 5)
                throw std::runtime_error("task failure");
            std::lock_guard lock(mutex);
            order.push_back(i);
        });
    }
    // order is read below without the mutex, which needs every push to be over by then.
    pool.waitIdle();
    std::vector<int> expected;
    for (int i = 0; i < 20; ++i)
        if (i != 5)
            expected.push_back(i);
    EXPECT_EQ(order, expected);
}

TEST(WorkerPool, DestructionRunsWhatIsQueued) {
    std::atomic<int> ran{0};
    {
        orvik::WorkerPool pool(3);
        for (int i = 0; i < 50; ++i)
            pool.submit([&] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 50);
}

}  // namespace
