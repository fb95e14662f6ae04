#pragma once
// Power events of the machine: the wake from sleep, as logind announces it on the system bus
// (org.freedesktop.login1.Manager's PrepareForSleep(false)). Only the signal of the bus's current owner of
// "org.freedesktop.login1" counts; another sender's lookalike is ignored. Without a system bus no event
// ever comes, which is no error.
//
// The callback runs on the thread that made the watcher, from its event loop; watching lasts as long
// as the object.
//
//     orvik::power::WakeWatcher wake([&] { rescheduleAfterResume(); });

#include <functional>
#include <memory>

namespace orvik::power {

class WakeWatcher {
public:
    explicit WakeWatcher(std::function<void()> onWake);
    ~WakeWatcher();
    WakeWatcher(const WakeWatcher&) = delete;
    WakeWatcher& operator=(const WakeWatcher&) = delete;

    // False when no system bus could be reached (no event will come).
    bool watching() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvik::power
