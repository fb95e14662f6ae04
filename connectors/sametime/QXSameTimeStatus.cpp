/*
 * Keeps one status code and turns what the link observes into a possible change of it. Changes to
 * be reported go through set(), which stores the code and hands it back; quiet changes write the
 * field directly. What an event does often depends on the code stored before it, so the order of
 * events matters.
 */
#include "QXSameTimeStatus.h"

#include "QXStatusRecords.h"

namespace {

constexpr std::int32_t kPluginMissing = QXSoftphonePluginMissing;
constexpr std::int32_t kNotRunning = QXSoftphoneNotRunning;
constexpr std::int32_t kRunning = QXSoftphoneRunning;
constexpr std::int32_t kReady = QXSoftphoneReady;
constexpr std::int32_t kNotLoggedIn = QXSoftphoneNotLoggedIn;

}  // namespace

QXSameTimeStatus::QXSameTimeStatus() : status_(QXSoftphoneNotKnownYet) {}

void QXSameTimeStatus::onConnectionTimedOut() {
    status_ = QXSoftphonePortInUse;
}

std::optional<std::int32_t> QXSameTimeStatus::set(std::int32_t status) {
    status_ = status;
    return status;
}

std::optional<std::int32_t> QXSameTimeStatus::onTimer(std::int32_t sametime, bool socketConnected) {
    if (sametime == kRunning) {
        // Running without the plug-in's connection: nobody can be logged in (stored quietly).
        if (!socketConnected && status_ == kRunning)
            status_ = kNotLoggedIn;
        // Codes 3, 9 and 10 stay as they are here: the discovery sees only that Sametime runs, not
        // who is logged in.
        if (status_ == kNotRunning || status_ == QXSoftphoneNotKnownYet)
            return set(kRunning);
        return std::nullopt;
    }
    // Example: a stored 9 with a discovery answer of 7 becomes 7 and is reported once; the next
    // tick finds them equal.
    if (sametime != status_)
        return set(sametime);
    return std::nullopt;
}

std::optional<std::int32_t> QXSameTimeStatus::onConnected(bool sametimeRunning) {
    if (sametimeRunning && status_ != kNotLoggedIn)
        return set(kNotLoggedIn);
    return std::nullopt;
}

std::optional<std::int32_t> QXSameTimeStatus::onDisconnected(bool sametimeRunning) {
    std::int32_t next = status_;
    if (!sametimeRunning) {
        next = kNotRunning;
    } else if (status_ == kNotRunning) {
        next = kNotLoggedIn;
    } else if (status_ == kNotLoggedIn || status_ == kReady) {
        // The plug-in went away while Sametime runs; a logged-in user is no longer reachable either,
        // so "ready" must not stay shown with no link.
        next = kPluginMissing;
    }
    if (next != status_)
        return set(next);
    return std::nullopt;
}

// The stored code is not compared, so a repeated login is reported again.
std::optional<std::int32_t> QXSameTimeStatus::onLogin(bool sametimeRunning) {
    if (sametimeRunning)
        return set(kReady);
    return std::nullopt;
}

std::optional<std::int32_t> QXSameTimeStatus::onLogout(bool sametimeRunning) {
    if (sametimeRunning)
        return set(kNotLoggedIn);
    return std::nullopt;
}
