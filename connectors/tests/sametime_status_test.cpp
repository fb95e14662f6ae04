// The Sametime link's softphone status: what it stores and what it reports, step by step.

#include "QXSameTimeStatus.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

enum class Step { Timer, TimerConnected, Connect, Disconnect, Login, Logout, TimedOut };

// One event and what must follow it. An empty reported means the status must stay silent, while
// stored is checked after every step, since the value can change without a report.
struct Expect {
    Step step;
    int sametime;  // the discovery's answer: 2, 6, 7 or 8 (running)
    std::optional<int> reported;
    int stored;
};

std::optional<std::int32_t> apply(QXSameTimeStatus& status, const Expect& e) {
    // Only the timer steps pass on the discovery's full answer. The other events are told just
    // whether it was 8, so 2, 6 and 7 are alike to them.
    const bool running = e.sametime == 8;
    switch (e.step) {
        case Step::Timer:
            return status.onTimer(e.sametime, false);
        case Step::TimerConnected:
            return status.onTimer(e.sametime, true);
        case Step::Connect:
            return status.onConnected(running);
        case Step::Disconnect:
            return status.onDisconnected(running);
        case Step::Login:
            return status.onLogin(running);
        case Step::Logout:
            return status.onLogout(running);
        case Step::TimedOut:
            // This call returns nothing, so its steps can only expect silence; the effect shows in
            // the stored value.
            status.onConnectionTimedOut();
            return std::nullopt;
    }
    return std::nullopt;
}

TEST(SametimeStatus, StoredAndReported) {
    using S = Step;
    const std::nullopt_t none = std::nullopt;
    // Steps within a case build on each other. A disconnect shows why: with Sametime running, a
    // stored 9 or 10 becomes 3, a 7 becomes 10 and an 8 stays, while with Sametime stopped a 9
    // becomes 7. Likewise a connect reports 10 after a stored 8, but nothing once a second timer
    // step has already stored 10 quietly.
    const struct {
        const char* name;
        std::vector<Expect> steps;
    } cases[] = {
        {"not installed, then installed but not running",
         {{S::Timer, 2, 2, 2}, {S::Timer, 2, none, 2}, {S::Timer, 7, 7, 7}}},
        {"too old", {{S::Timer, 6, 6, 6}}},
        {"running at start: 8 once, then quietly 10 while the plug-in is not connected",
         {{S::Timer, 8, 8, 8}, {S::Timer, 8, none, 10}, {S::Timer, 8, none, 10}}},
        {"connect, login, logout, login",
         {{S::Timer, 8, 8, 8},
          {S::Connect, 8, 10, 10},
          {S::TimerConnected, 8, none, 10},
          {S::Login, 8, 9, 9},
          {S::TimerConnected, 8, none, 9},
          {S::Logout, 8, 10, 10},
          {S::Login, 8, 9, 9}}},
        {"connect with 10 already stored reports nothing",
         {{S::Timer, 8, 8, 8}, {S::Timer, 8, none, 10}, {S::Connect, 8, none, 10}}},
        {"login and logout while Sametime is not running report nothing",
         {{S::Timer, 7, 7, 7}, {S::Login, 7, none, 7}, {S::Logout, 7, none, 7}}},
        {"plug-in lost while nobody is logged in: 3",
         {{S::Timer, 8, 8, 8}, {S::Connect, 8, 10, 10}, {S::Disconnect, 8, 3, 3}}},
        {"plug-in lost while logged in: 3, not a stale 9",
         {{S::Timer, 8, 8, 8}, {S::Connect, 8, 10, 10}, {S::Login, 8, 9, 9}, {S::Disconnect, 8, 3, 3}}},
        {"Sametime quit: 7, then running again: 8",
         {{S::Timer, 8, 8, 8},
          {S::Connect, 8, 10, 10},
          {S::Login, 8, 9, 9},
          {S::Disconnect, 7, 7, 7},
          {S::Timer, 7, none, 7},
          {S::Timer, 8, 8, 8}}},
        {"a stored 7 lost while Sametime runs becomes 10", {{S::Timer, 7, 7, 7}, {S::Disconnect, 8, 10, 10}}},
        {"a stored 8 lost while Sametime runs stays", {{S::Timer, 8, 8, 8}, {S::Disconnect, 8, none, 8}}},
        {"connect time-out stores 4 quietly", {{S::TimedOut, 8, none, 4}}},
    };
    for (const auto& c : cases) {
        // A fresh object for each case, so nothing carries over; 12 is the value before any event.
        QXSameTimeStatus status;
        EXPECT_EQ(status.current(), 12);
        int index = 0;
        for (const Expect& e : c.steps) {
            // The event must be applied before current() is read. Failures do not stop the loop,
            // so later steps of the same case may fail only as a consequence; look at the lowest
            // step index first, counted from 0.
            EXPECT_EQ(apply(status, e), e.reported) << c.name << ", step " << index;
            EXPECT_EQ(status.current(), e.stored) << c.name << ", step " << index;
            ++index;
        }
    }
}

}  // namespace
