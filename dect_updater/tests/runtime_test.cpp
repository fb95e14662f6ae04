/*
 * Tests a message loop whose timers are counted in ticks of 25 ms. In the fixture's tests a tick
 * is driven by hand, the loop is left to go idle, and the timer messages that the handler
 * collected are noted under that tick's number. The other tests post messages directly or move a
 * virtual clock, and check the handling order and the moment of firing. The handler shares its
 * records with the test thread, so both sides use a mutex or an atomic.
 */
#include "dect_updater/runtime.h"
#include "platform/time/virtual_clock.h"

#include <gtest/gtest.h>
#include <thread>

namespace dect {
namespace {

// A runtime whose ticks the test drives one at a time (the clock never moves by itself), recording
// which timer fired on which tick.
class TimerList : public ::testing::Test {
protected:
    void tickAndSettle(int tick) {
        // Waiting for idle comes before the records are read, so a firing is credited to the tick
        // that caused it and not to the next one.
        runtime.tick();
        waitIdle();
        std::lock_guard lock(mutex);
        for (int id : pending)
            fired.push_back({tick, id});
        pending.clear();
    }
    void waitIdle() {
        // The spin is bounded, so a loop that never goes idle fails the test instead of hanging
        // it.
        for (int spin = 0; spin < 100000 && !runtime.idle(); ++spin)
            std::this_thread::yield();
        ASSERT_TRUE(runtime.idle());
    }
    std::vector<std::pair<int, int>> firedAfter(int ticks) {
        for (int t = 1; t <= ticks; ++t)
            tickAndSettle(t);
        return fired;
    }

    // Declaration order matters: the runtime comes last, so it is built under the scoped clock and
    // destroyed before the mutex and vectors its handler uses.
    orvik::time::VirtualClock clock;
    orvik::time::ScopedClock scoped{clock};
    std::mutex mutex;
    std::vector<int> pending;
    std::vector<std::pair<int, int>> fired;
    Runtime runtime{[this](Message& m) {
        if (m.number == WM_TIMER) {
            std::lock_guard lock(mutex);
            pending.push_back(static_cast<int>(m.first));
        }
    }};
};

TEST_F(TimerList, FiringTable) {
    struct Case {
        const char* name;
        std::function<void(Runtime&)> arm;
        int ticks;
        std::vector<std::pair<int, int>> fired;  // (tick, id)
    };
    // A timer is due at its interval plus 25 ms, and one timer fires per tick: 100 gives 125, tick
    // 5, and a second one due then waits for tick 6. The tick left over after the last firing
    // shows that a timer fires once.
    const Case cases[] = {
        {"oneTimerAfterItsIntervalPlusATick", [](Runtime& r) { r.SetTimer(4, 100); }, 6, {{5, 4}}},
        {"sameIntervalInArmingOrderOnePerTick",
         [](Runtime& r) {
             r.SetTimer(2, 100);
             r.SetTimer(1, 100);
         },
         8,
         {{5, 2}, {6, 1}}},
        {"threeDueTogether",
         [](Runtime& r) {
             r.SetTimer(1, 50);
             r.SetTimer(2, 50);
             r.SetTimer(3, 50);
         },
         6,
         {{3, 1}, {4, 2}, {5, 3}}},
        {"rearmingReplaces",
         [](Runtime& r) {
             r.SetTimer(4, 50);
             r.SetTimer(4, 200);
         },
         10,
         {{9, 4}}},
        {"cancelledNeverFires",
         [](Runtime& r) {
             r.SetTimer(5, 50);
             r.KillTimer(5);
             r.KillTimer(9);  // not armed: nothing
         },
         6,
         {}},
    };
    // All cases share one runtime, so each must leave an empty list and a zero count for the next
    // one's ticks to start from 1.
    for (const Case& c : cases) {
        fired.clear();
        c.arm(runtime);
        EXPECT_EQ(firedAfter(c.ticks), c.fired) << c.name;
        EXPECT_TRUE(runtime.timerList().empty()) << c.name;
        EXPECT_EQ(runtime.countedMs(), 0u) << c.name;
    }
}

TEST_F(TimerList, RearmingRebasesOnTheCountedTime) {
    runtime.SetTimer(4, 5000);
    firedAfter(120);  // 3 s of ticks
    EXPECT_EQ(runtime.countedMs(), 3000u);
    runtime.SetTimer(4, 5000);
    auto list = runtime.timerList();
    ASSERT_EQ(list.size(), 1u);
    // Due times are relative to the count, which arming sets back to 0: 5000 + 25, not 3000 +
    // 5025.
    EXPECT_EQ(list[0].due, 5025u);
    EXPECT_EQ(runtime.countedMs(), 0u);
}

TEST_F(TimerList, AnOverdueEntryStaysDueWhenTheListIsRebased) {
    runtime.SetTimer(1, 0);
    runtime.SetTimer(2, 0);
    runtime.SetTimer(3, 0);
    tickAndSettle(1);
    tickAndSettle(2);  // timer 3 is now overdue: due 25, counted 50
    // Rebasing takes 50 off a due time of 25; in unsigned arithmetic that would wrap to a far-off
    // time, and timer 3 would miss tick 3.
    runtime.SetTimer(4, 1000);
    tickAndSettle(3);
    EXPECT_EQ(fired, (std::vector<std::pair<int, int>>{{1, 1}, {2, 2}, {3, 3}}));
}

TEST_F(TimerList, NothingArmedCountsNothing) {
    EXPECT_TRUE(firedAfter(10).empty());
    EXPECT_EQ(runtime.countedMs(), 0u);
}

TEST(MessageLoop, HandlesInPostingOrderWithPostsFromAHandlerLast) {
    orvik::time::VirtualClock clock;
    orvik::time::ScopedClock scoped(clock);
    std::mutex mutex;
    std::vector<std::uint32_t> order;
    Runtime* self = nullptr;
    Runtime runtime([&](Message& m) {
        {
            std::lock_guard lock(mutex);
            order.push_back(m.number);
        }
        if (m.number == 1)
            self->PostMessage(10);
    });
    self = &runtime;
    // Posted straight from the test thread, message 1 could run early and its 10 land ahead of 2
    // or 3.
    runtime.RunOnMessageThread([&] {
        // Queued while the loop is busy here, so all three are waiting before the first runs.
        runtime.PostMessage(1);
        runtime.PostMessage(2);
        runtime.PostMessage(3);
    });
    for (int spin = 0; spin < 100000 && !runtime.idle(); ++spin)
        std::this_thread::yield();
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, (std::vector<std::uint32_t>{1, 2, 3, 10}));
}

TEST(MessageLoop, TicksFollowTheClock) {
    orvik::time::VirtualClock clock;
    orvik::time::ScopedClock scoped(clock);
    std::atomic<int> fired{0};
    Runtime runtime([&](Message& m) {
        if (m.number == WM_TIMER)
            ++fired;
    });
    runtime.SetTimer(1, 100);
    for (int step = 0; step < 4; ++step)
        clock.advance(std::chrono::milliseconds(25));
    for (int spin = 0; spin < 100000 && !runtime.idle(); ++spin)
        std::this_thread::yield();
    EXPECT_EQ(fired, 0);  // due after 125 ms of ticks
    clock.advance(std::chrono::milliseconds(25));
    // Waiting for the count too keeps an idle state seen before the timer's message is queued from
    // ending the wait early.
    for (int spin = 0; spin < 100000 && (!runtime.idle() || fired == 0); ++spin)
        std::this_thread::yield();
    EXPECT_EQ(fired, 1);
    runtime.stop();
    // A stopped runtime refuses the message and returns 0.
    EXPECT_EQ(runtime.PostMessage(1), 0);
}

}  // namespace
}  // namespace dect
