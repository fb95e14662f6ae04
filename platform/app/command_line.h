#pragma once
// The command line every program of the suite answers before anything else starts: no Qt, no bus, no trace
// file, no device, so that it is quick and harms nothing.
//
// "--help" prints the program's usage on standard output; "--version" prints "<command> <version>", the
// version from the program's bundle ("CFBundleShortVersionString"; a bundle without one is named on standard
// error and the suite's version printed). Both make answerCommandLine return 0. An option the program does
// not take prints "<command>: unknown option '<option>'" and the usage on standard error and returns 2.
// Options are read up to the first argument that is no option, or "--": what follows is the program's own
// (FirmwareAssistant's launch words, the settings window's pane folder, an orvikfwu: address). Otherwise
// it returns none and the program starts.
// Call it first in main, on main's thread; the Usage lives as long as the call.
//
//     constexpr orvik::app::Option kOptions[] = {{"--demo", "run on a simulated headset"}};
//     if (const auto status = orvik::app::answerCommandLine(argc, argv, {.synopsis = "[--demo]", ...}))
//         return *status;

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvik::app {

struct Option {
    std::string_view name;  // "--demo"
    std::string_view text;  // what it does
};

// Each text field holds lines; an empty field leaves its section out.
struct Usage {
    std::string_view synopsis = {};        // the forms after the command's name, one a line; "" for none
    std::string_view description = {};     // what the program does, a paragraph
    std::span<const Option> options = {};  // its own options beside --help and --version
    std::string_view arguments = {};       // what its arguments mean
    std::string_view environment = {};     // the environment variables it reads
    std::string_view files = {};           // the files it reads and writes
    std::string_view bus = {};             // what it serves and calls on the session bus
    std::string_view exitStatus = {};      // when the status is not simply 0 for a clean end
};

std::optional<int> answerCommandLine(int argc, char** argv, const Usage& usage);

// The text --help prints, for the program `command`.
std::string usageText(std::string_view command, const Usage& usage);

}  // namespace orvik::app
