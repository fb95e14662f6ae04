#pragma once
// "--version" for every program of the suite: answered before anything else starts (no bus, no display,
// no device), from the program's own bundle, so it also shows that an installed program finds its bundle.
//
// answerVersion() looks for "--version" among the arguments; when it is there it prints
// "<program> <CFBundleShortVersionString>" on standard output and returns true, and the caller exits 0.
// A bundle without a version is named on standard error and the suite's version printed instead.
// Call it first in main, on main's thread.
//
//     if (orvik::app::answerVersion(argc, argv)) return 0;

namespace orvik::app {

bool answerVersion(int argc, char** argv);

}  // namespace orvik::app
