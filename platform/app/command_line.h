#pragma once
// The command line every program of the suite answers before anything else starts: no Qt, no bus, no trace
// file, no device, so that it is quick and harms nothing.
//
// "--help" (or "-h") prints the program's usage on standard output; "--version" prints "<command> <version>",
// the version from the program's bundle ("CFBundleShortVersionString"; a bundle without one is named on
// standard error and the suite's version printed). Both make answerCommandLine return 0. An option the
// program does not take prints "<command>: unknown option '<option>'" and the usage on standard error and
// returns 2. Options are read up to the first argument that is no option, or "--": what follows is the
// program's own (FirmwareAssistant's launch words, the settings window's pane folder, an orvikfwu:
// address). Otherwise it returns none and the program starts.
//
// A program's usage is data: its usage file (one per program, "<program>.usage" beside its sources), whose
// text the program carries; parseUsage reads it, for --help here and for the manual page
// (platform/app/manual_page.h). The file is a list of sections, each a line "[<section>]" and the lines
// under it: [synopsis] (the forms after the command's name, one a line; none for a bare command),
// [description] (a paragraph), [arguments], [options] ("--name  what it does" a line), [environment],
// [files], [bus] (what it serves and calls on the session bus) and [exit status]. In the lists, an entry is
// "<term>  <text>" (two blanks or more between them) and a line that starts with a blank goes on with the
// entry above. Lines starting "#" before the first section are comments. Sections left out are empty.
// Call answerCommandLine first in main, on main's thread; the Usage and the text it was parsed from live as
// long as the call.
//
//     const auto usage = orvik::app::parseUsage(kProgramUsageText);
//     if (const auto status = orvik::app::answerCommandLine(argc, argv, *usage))
//         return *status;

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::app {

struct Option {
    std::string_view name;  // "--demo"
    std::string_view text;  // what it does
};

// Each text field holds lines; an empty field leaves its section out. The views are into the usage text.
struct Usage {
    std::string_view synopsis = {};     // the forms after the command's name, one a line; "" for none
    std::string_view description = {};  // what the program does, a paragraph
    std::vector<Option> options = {};   // its own options beside --help and --version
    std::string_view arguments = {};    // what its arguments mean
    std::string_view environment = {};  // the environment variables it reads
    std::string_view files = {};        // the files it reads and writes
    std::string_view bus = {};          // what it serves and calls on the session bus
    std::string_view exitStatus = {};   // when the status is not simply 0 for a clean end
};

// The usage a usage file writes; none, with the reason in `error`, for a section of no known name, an
// option line without its text or text before the first section.
std::optional<Usage> parseUsage(std::string_view text, std::string* error = nullptr);

std::optional<int> answerCommandLine(int argc, char** argv, const Usage& usage);

// --help and --version with their texts, after the program's own options.
std::span<const Option> commonOptions();

// The text --help prints, for the program `command`.
std::string usageText(std::string_view command, const Usage& usage);

}  // namespace orvik::app
