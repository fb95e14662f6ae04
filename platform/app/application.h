#pragma once
// The main function of a faceless program of the suite: the event loop, the device callbacks' wake-up on it,
// quitting on SIGTERM and SIGINT through that loop, and the two application notifications.
//
// run() makes the QCoreApplication, checks the session bus (none: a clear message on standard error, exit
// 1, before anything starts), installs the main-loop wake handler of platform/main_loop, calls
// didFinishLaunching once the loop runs, and on SIGTERM or SIGINT leaves the loop, calls willTerminate and
// returns 0; a program not gone by the quit deadline (quit_signals.h) ends there with status 0. Call it once, from
// main's thread, after the command line is answered (platform/app/command_line.h); the hooks run on it.
//
//     int main(int argc, char** argv) {
//         return orvik::app::run(argc, argv, {.didFinishLaunching = start, .willTerminate = stop});
//     }

#include <functional>

namespace orvik::app {

struct Hooks {
    std::function<void()> didFinishLaunching;
    std::function<void()> willTerminate;
};

int run(int argc, char** argv, const Hooks& hooks);

// For programs with a main of their own that reach the suite only over the session bus (the tray item, the
// settings window): false, after saying on standard error that there is none ("<program>: no D-Bus session
// bus to run on (DBUS_SESSION_BUS_ADDRESS): exiting"), when none answers at the environment's address. Call
// it once the application object exists; main then returns 1.
bool sessionBusOrSaySo(int argc, char** argv);

// Brings the callbacks posted to platform/main_loop onto the running Qt loop; false stops that and runs
// what is still waiting. For main functions of our own; run() does it.
void bridgeMainLoop(bool on);

}  // namespace orvik::app
