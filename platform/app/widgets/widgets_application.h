#pragma once
// The main function of a windowed program of the suite (Qt Widgets), with one way out. Every end goes
// through quit(status): the program's clean-up runs once, after the loop, and runWidgets returns that
// status. Quits the user or the system asks for (closing the last window, QCoreApplication::quit, SIGTERM,
// SIGINT) go through requestQuit(), which the program may refuse (shouldTerminate) while work runs that
// must not be cut off; a refused close leaves the window open. A command-line run runs on the offscreen
// platform, with or without a display; a windowed one whose display is not there or does not answer
// (desktop::displayAnswers) says so on standard error and returns 1, where Qt would abort. The device
// callbacks of platform/main_loop arrive on the loop. "--help" and "--version" are the program's to answer
// before it calls this (platform/app/command_line.h).
//
// Main thread only: call runWidgets once, from main; the hooks, requestQuit and quit run on that thread.
//
//     return orvik::app::runWidgets(argc, argv, {.didFinishLaunching = launch, .willTerminate = cleanUp});

#include <functional>

namespace orvik::app {

struct WidgetsHooks {
    std::function<void()> didFinishLaunching;       // once the loop runs
    std::function<bool()> shouldTerminate;          // asked before a requested quit; false refuses it
    std::function<int()> requestedQuitStatus;       // the status a requested quit ends with (0 without)
    std::function<void(int status)> willTerminate;  // clean-up, once, while the application still exists
    bool offscreen = false;                         // a run that shows no window (command line)
};

int runWidgets(int argc, char** argv, const WidgetsHooks& hooks);

// For windowed programs with a main of their own: false, after saying on standard error why the program
// has no display to show its windows on ("<program>: the display :77 does not answer: exiting"), when the
// environment names none or the one it names does not answer (desktop::displayAnswers, bounded by
// desktop::kDisplayAnswerBound). Their main then returns 1 before it makes its QApplication, which would
// abort.
bool displayOrSaySo(int argc, char** argv);

// The user's or the system's wish to quit: true when the program is now ending.
bool requestQuit();
// The program ends with this status whatever the veto says (failures, a second instance). A later quit
// changes the status; a later request does nothing.
void quit(int status);

}  // namespace orvik::app
