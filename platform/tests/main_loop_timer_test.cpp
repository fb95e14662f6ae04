// Main-loop timers in virtual time and under the system clock: one-shot and repeating, fired by hand,
// invalidated, and never fired in the middle of whatever advanced the clock.

#include "platform/time/main_loop_timer.h"
#include "platform/time/clock.h"
#include "platform/time/date_text.h"
#include "platform/time/virtual_clock.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <thread>

using namespace std::chrono_literals;
using orvik::time::MainLoopTimer;

namespace {

class MainLoopTimers : public ::testing::Test {
protected:
    void SetUp() override {
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "platform_time_tests";
            static char* argv[] = {name, nullptr};
            static QCoreApplication application(argc, argv);
        }
    }
    static void loop() {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
};

class VirtualTimers : public MainLoopTimers {
protected:
    void elapse(orvik::time::Duration duration) {
        clock.advance(duration);
        loop();
    }
    orvik::time::VirtualClock clock;
    orvik::time::ScopedClock scoped{clock};
};

TEST_F(VirtualTimers, AOneShotTimerFiresOnceOnTheLoopAfterItsInterval) {
    int fired = 0;
    auto timer = MainLoopTimer::start(1s, false, [&] { ++fired; });
    elapse(999ms);
    EXPECT_EQ(fired, 0);
    EXPECT_TRUE(timer->isValid());
    clock.advance(1ms);
    EXPECT_EQ(fired, 0) << "due, but it fires on the loop, not inside the clock's advance";
    loop();
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(timer->isValid());
    elapse(5s);
    EXPECT_EQ(fired, 1);
}

TEST_F(VirtualTimers, ARepeatingTimerFiresEveryIntervalUntilInvalidated) {
    int fired = 0;
    auto timer = MainLoopTimer::start(100ms, true, [&] { ++fired; });
    for (int i = 0; i < 3; ++i)
        elapse(100ms);
    EXPECT_EQ(fired, 3);
    timer->fire();  // by hand: once more, the schedule stays
    EXPECT_EQ(fired, 4);
    elapse(100ms);
    EXPECT_EQ(fired, 5);
    timer->invalidate();
    elapse(1s);
    EXPECT_EQ(fired, 5);
}

TEST_F(VirtualTimers, InvalidatedOrDroppedTimersNeverFire) {
    int fired = 0;
    auto cancelled = MainLoopTimer::start(1s, false, [&] { ++fired; });
    cancelled->invalidate();
    EXPECT_FALSE(cancelled->isValid());
    cancelled->fire();
    MainLoopTimer::start(1s, false, [&] { ++fired; });  // nobody keeps it
    elapse(2s);
    EXPECT_EQ(fired, 0);
}

TEST_F(VirtualTimers, ATimerValidWhileItsActionRunsMayInvalidateItself) {
    std::shared_ptr<MainLoopTimer> timer;
    bool validInside = false;
    timer = MainLoopTimer::start(1s, false, [&] {
        validInside = timer->isValid();
        timer->invalidate();
        timer.reset();  // the action drops the last reference to its own timer
    });
    elapse(1s);
    EXPECT_TRUE(validInside);
    EXPECT_EQ(timer, nullptr);
}

TEST_F(VirtualTimers, AMovedFireDateKeepsTheRepeatInterval) {
    int fired = 0;
    auto timer = MainLoopTimer::start(120s, true, [&] { ++fired; });
    timer->setFireDate(clock.now() + 600s);
    elapse(599s);
    EXPECT_EQ(fired, 0);
    elapse(1s);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(timer->interval(), orvik::time::Duration(120s));
    elapse(120s);
    EXPECT_EQ(fired, 2);
    // An action that moves its own timer is not overruled by the repeat.
    timer->invalidate();
    int moved = 0;
    std::shared_ptr<MainLoopTimer> self;
    self = MainLoopTimer::start(10s, true, [&] {
        ++moved;
        self->setFireDate(clock.now() + 100s);
    });
    elapse(10s);
    elapse(99s);
    EXPECT_EQ(moved, 1);
    elapse(1s);
    EXPECT_EQ(moved, 2);
    self->invalidate();
}

TEST_F(VirtualTimers, WallTimeMovesWithTheClockAndReadsBackFromItsText) {
    const auto start = std::chrono::sys_days{std::chrono::year{2026} / 12 / 13} + 20h + 5min + 7s;
    clock.setWallTime(start);
    EXPECT_EQ(orvik::time::dateText(orvik::time::wallNow()), "2026-12-13 20:05:07 +0000");
    clock.advance(3600s);
    EXPECT_EQ(orvik::time::wallNow(), start + 3600s);
    EXPECT_EQ(orvik::time::parseDateText("2026-12-13 22:05:07 +0200"), start);
    EXPECT_EQ(orvik::time::parseDateText("2026-12-13 18:35:07 -0130"), start);
    for (const char* bad : {"", "2026-12-13 20:05:07", "2026-13-13 20:05:07 +0000", "2026-12-13 20:05:07 +2400",
                            "2026-12-13T20:05:07 +0000", "next tuesday",
                            // outside the clock's 64-bit nanoseconds (about 1678 to 2262): refused, not wrapped
                            "1026-12-13 18:35:07 -0130", "9999-12-31 23:59:59 +0000"})
        EXPECT_FALSE(orvik::time::parseDateText(bad)) << bad;
}

TEST_F(VirtualTimers, TimeNeverGoesBackWhenTwoThreadsAdvanceIt) {
    // One thread's advance runs a task that lasts while another thread moves the clock further on.
    const auto start = clock.now();
    std::atomic<bool> further{false};
    std::atomic<bool> taskRuns{false};
    clock.callAt(start + 1ms, [&] {
        taskRuns = true;
        while (!further)
            std::this_thread::yield();
    });
    std::thread sleeper([&] { clock.advance(1s); });
    while (!taskRuns)
        std::this_thread::yield();
    clock.advance(5s);
    further = true;
    sleeper.join();
    EXPECT_GE(clock.now() - start, 5s);
}

TEST_F(MainLoopTimers, UnderTheSystemClockAQTimerFires) {
    bool fired = false;
    auto timer = MainLoopTimer::start(20ms, false, [&] { fired = true; });
    std::shared_ptr<MainLoopTimer> dropped;
    int droppedFirings = 0;
    dropped = MainLoopTimer::start(10ms, true, [&] {
        ++droppedFirings;
        dropped.reset();  // the last reference goes inside the QTimer's own firing
    });
    QElapsedTimer waited;
    waited.start();
    // A busy machine can start the second timer late enough that the first fires before it: wait for both.
    while ((!fired || droppedFirings == 0) && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_TRUE(fired);
    EXPECT_FALSE(timer->isValid());
    EXPECT_EQ(droppedFirings, 1);
}

// A poll whose command waits in a local loop (a call to a peer that does not answer) must not send again
// from inside that wait, however many intervals it lasts.
TEST_F(MainLoopTimers, APollThatWaitsInALocalLoopIsNotFiredInsideItself) {
    int depth = 0, deepest = 0, firings = 0;
    auto poll = MainLoopTimer::start(10ms, true, [&] {
        ++firings;
        deepest = std::max(deepest, ++depth);
        if (firings == 1) {
            QEventLoop wait;
            QTimer::singleShot(150, &wait, &QEventLoop::quit);
            wait.exec();
        }
        --depth;
    });
    QElapsedTimer waited;
    waited.start();
    while (firings < 3 && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_GE(firings, 3);
    EXPECT_EQ(deepest, 1);
}

}  // namespace

// Qt arms a timer for at most 2^31 ms: 30 days was refused as negative, 49.7 days wrapped to a few
// milliseconds and fired over and over. Under the system clock such a timer is armed in steps; moved to a
// near fire date it fires once then, and waits its whole interval again.
TEST_F(MainLoopTimers, UnderTheSystemClockIntervalsBeyondQtsRangeWaitTheirTime) {
    using Days = std::chrono::duration<double, std::ratio<86400>>;
    const struct {
        const char* what;
        std::chrono::milliseconds interval;
    } cases[] = {
        {"30 days", std::chrono::duration_cast<std::chrono::milliseconds>(Days(30))},
        {"49.7 days", std::chrono::duration_cast<std::chrono::milliseconds>(Days(49.7))},
        {"just past 2^32 ms", std::chrono::milliseconds((1LL << 32) + 5)},
    };
    for (const auto& c : cases) {
        int firings = 0;
        auto timer = MainLoopTimer::start(c.interval, true, [&] { ++firings; });
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 300)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        EXPECT_EQ(firings, 0) << c.what;
        EXPECT_EQ(timer->interval(), c.interval) << c.what;

        timer->setFireDate(orvik::time::now() + 100ms);
        waited.restart();
        while (firings == 0 && waited.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        EXPECT_EQ(firings, 1) << c.what;
        EXPECT_GE(waited.elapsed(), 90) << c.what;
        waited.restart();
        while (waited.elapsed() < 300)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        EXPECT_EQ(firings, 1) << c.what << ": fired again before its interval";
        EXPECT_TRUE(timer->isValid()) << c.what;
    }
}
