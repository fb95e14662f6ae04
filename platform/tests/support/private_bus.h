#pragma once
// A private D-Bus session bus for tests: tests never touch the user's own bus.
//
// In a test program that uses the bus, one line at namespace scope in any of its files (or in several: a
// unity build compiles several files as one, so each line names a variable of its own):
//
//     ORVIK_USE_PRIVATE_BUS();
//
// Before the first test a dbus-daemon of our own starts, DBUS_SESSION_BUS_ADDRESS points at it (child
// processes inherit it), and a QCoreApplication is made unless the program already has an application
// object; after the last test both go. The bus library reads the address once per process, so a process
// has one private bus for all of its tests.

#include "platform/ipc/peer.h"
#include "platform/tests/support/temp_dir.h"

#include <sys/types.h>
#include <chrono>
#include <functional>
#include <string>

namespace orvik::testing {

class PrivateBus {
public:
    PrivateBus();   // starts the daemon and sets DBUS_SESSION_BUS_ADDRESS; see running()
    ~PrivateBus();  // stops it
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool running() const { return pid_ > 0; }
    const std::string& address() const { return address_; }
    const std::string& error() const { return error_; }

private:
    void start();
    void stop();

    TempDir folder_;  // the bus's configuration, socket and log
    std::string address_;
    std::string error_;
    pid_t pid_ = -1;
};

// Registers the GoogleTest environment described above; safe to call from several files.
bool installPrivateBus();

// Runs the Qt event loop until the condition holds or the time is up; answers the condition.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A program just started: waits until it owns the peer's name, then asks it once, bounded by the time left.
// A program still starting may take longer than a short call allows, and a call that timed out leaves it
// silent to this process until it speaks, so asking it again and again with a short bound may never succeed.
bool answersWithin(const orvik::ipc::Peer& peer, const QString& selector, const QVariantList& arguments,
                   std::chrono::milliseconds timeout);

}  // namespace orvik::testing

#define ORVIK_PRIVATE_BUS_JOIN(a, b) a##b
#define ORVIK_PRIVATE_BUS_VARIABLE(counter) ORVIK_PRIVATE_BUS_JOIN(orvikPrivateBus, counter)
#define ORVIK_USE_PRIVATE_BUS() \
    [[maybe_unused]] static const bool ORVIK_PRIVATE_BUS_VARIABLE(__COUNTER__) = ::orvik::testing::installPrivateBus()
