#pragma once
// The engine's message loop: one message thread that runs every handler in posting order, and one
// timer thread that turns one-shot timers, counted in 25 ms ticks, into timer messages.
//
// Ownership: the owner hands in its window procedure and stops the threads with stop() (or the
// destructor). Threads: PostMessage, SetTimer and KillTimer may be called from any thread; the window
// procedure runs on the message thread only. Ticks wait on the process clock (platform/time), so a
// VirtualClock in a test decides when they fall due. Failure: none beyond a dropped post after stop().
//
//   Runtime runtime([&](Message& m) { handle(m); });
//   runtime.SetTimer(kStepTimer, 5000);

#include "platform/time/clock.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace dect {

inline constexpr std::uint32_t WM_TIMER = 0x0113;
inline constexpr std::uint32_t kMsgOpenChannel = 0x800A;
inline constexpr std::uint32_t kMsgCloseChannel = 0x800B;
inline constexpr std::uint32_t kMsgIgnored = 0x800C;
inline constexpr std::uint32_t kMsgDisableLink = 0x800D;
inline constexpr std::uint32_t kMsgInputReport = 0x800E;
inline constexpr std::uint32_t kMsgFragmentSent = 0x800F;
inline constexpr std::uint32_t kMsgSendMessage = 0x8010;
inline constexpr std::uint32_t kMsgDeviceGone = 0x8011;
inline constexpr std::uint32_t kMsgHidFailure = 0x8012;
inline constexpr std::uint32_t kMsgForwardStatus = 0x8013;
// A caller's request run on the message thread (opening, closing, starting a target, ending an update).
inline constexpr std::uint32_t kMsgCall = 0x8020;
inline constexpr std::uint32_t kMsgArmNextUpdate = 0x806F;
inline constexpr std::uint32_t kMsgArmTimer85 = 0x8070;

inline constexpr int kTimerFragment0 = 1;
inline constexpr int kTimerFragment1 = 2;
inline constexpr int kTimerFragment2 = 3;
inline constexpr int kTimerStep = 4;
inline constexpr int kTimerEnableLink = 5;
inline constexpr int kTimerNextUpdate = 0x83;
inline constexpr int kTimer85 = 0x85;

inline constexpr std::uint32_t kTickMs = 25;

struct Message {
    std::uint32_t number = 0;
    std::uintptr_t first = 0;
    std::uintptr_t second = 0;
    std::vector<std::uint8_t> data;  // an engine message for 0x8010
    std::function<void()> call;      // the request of 0x8020
};

class Runtime {
public:
    using WindowProc = std::function<void(Message&)>;
    explicit Runtime(WindowProc windowProc);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Queues a message; 0 when the runtime has stopped (the message is dropped), else 1.
    int PostMessage(std::uint32_t number, std::uintptr_t first = 0, std::uintptr_t second = 0);
    int PostMessage(Message message);
    // Runs the call on the message thread and waits for it; inline when already on it.
    void RunOnMessageThread(const std::function<void()>& call);
    bool onMessageThread() const { return std::this_thread::get_id() == messageThreadId_; }

    // Arms (or re-arms) the one timer with this id to fire after ms milliseconds, counted in ticks.
    void SetTimer(int id, std::uint32_t ms);
    void KillTimer(int id);

    // No message queued or being handled and no tick in progress.
    bool idle() const;
    // Stops both threads; queued messages are dropped. Idempotent.
    void stop();

    struct TimerEntry {
        int id;
        std::uint32_t due;
    };
    std::vector<TimerEntry> timerList() const;
    std::uint32_t countedMs() const;
    // One tick of the timer thread, for tests of the list arithmetic.
    void tick();
    void DumpTimerList() const;

private:
    void messageLoop();
    // A one-shot hand-over with the clock for the next tick.
    std::shared_ptr<void> armTick();
    void timerLoop(std::shared_ptr<void> first);
    void finishWork();

    WindowProc windowProc_;
    orvik::time::Clock& clock_;

    mutable std::mutex queueMutex_;
    std::condition_variable wake_;
    std::condition_variable idleChanged_;
    std::deque<Message> queue_;
    int busy_ = 0;  // messages queued or in their handler, ticks in progress
    bool stopping_ = false;

    mutable std::mutex timerMutex_;
    std::vector<TimerEntry> timers_;
    std::uint32_t countedMs_ = 0;

    std::atomic<std::thread::id> messageThreadId_;
    std::thread messageThread_;
    std::thread timerThread_;
};

}  // namespace dect
