#pragma once
// The softphone status code the Sametime link keeps, and when a change is reported to the device
// service. Each operation takes what the link has just seen and answers the code to report, or none
// when nothing is reported (the code may still have changed).
//
// Codes: 12 not known yet, 2 not installed, 6 too old, 7 not running, 8 running, 9 ready (logged in),
// 10 not logged in or no plug-in connection yet, 3 plug-in connection lost while Sametime runs, 4 port in
// use (a connect time-out, which the link never sets up).
//
// A plain value; main thread only, like the link that owns it.
//
//     if (auto report = status.onLogin(sametimeRunning)) statusClient.sendSoftphoneInfo("IBM Sametime", *report);

#include <cstdint>
#include <optional>

class QXSameTimeStatus {
public:
    QXSameTimeStatus();  // not known yet
    std::int32_t current() const { return status_; }

    // The 10 s timer with Sametime's status from the softphone discovery (2, 6, 7 or 8).
    std::optional<std::int32_t> onTimer(std::int32_t sametime, bool socketConnected);
    std::optional<std::int32_t> onConnected(bool sametimeRunning);
    std::optional<std::int32_t> onDisconnected(bool sametimeRunning);
    std::optional<std::int32_t> onLogin(bool sametimeRunning);
    std::optional<std::int32_t> onLogout(bool sametimeRunning);
    // Stored, not reported.
    void onConnectionTimedOut();

private:
    std::optional<std::int32_t> set(std::int32_t status);

    std::int32_t status_;
};
