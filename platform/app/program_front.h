#pragma once
// A program of the suite in two pieces, so that --help and --version answer before any of Qt, the bus or
// the trace is even loaded: the front (the executable, linked with platform_command_line only) answers
// the command line (platform/app/command_line.h) and otherwise loads the program's body, a shared library
// in the suite's private library folder with everything else, and runs it on the same thread with the
// same arguments. orvik_add_program(... USAGE <file>) builds both.
//
// A program writes its usage once, in its usage file (SkypeBridge.usage), which orvik_add_program makes
// into the front's kProgramUsageText, and its body's entry in its main file:
//
//     extern "C" int orvikProgramMain(int argc, char** argv) { ... }                     // SkypeBridge.cpp
//
// A body that cannot be loaded is named on standard error with the loader's reason, and the program
// exits 1.

#include "platform/app/command_line.h"

namespace orvik::app {

// The text of the program's usage file; the front answers with it.
extern const std::string_view kProgramUsageText;

}  // namespace orvik::app

// The body's entry: what main would be in a program of one piece. Called once, on the main thread, after
// the front found nothing to answer.
extern "C" int orvikProgramMain(int argc, char** argv);
