#pragma once
// A program's manual page in Debian's form, made from its usage (platform/app/command_line.h) when the
// suite is built: NAME, SYNOPSIS, DESCRIPTION (with the arguments), OPTIONS (with -h, --help and --version),
// EXIT STATUS, ENVIRONMENT, FILES, SESSION BUS and SEE ALSO, each section only when the usage has it.
// Pure: the roff text is returned; the caller writes it (make_manual_page, a build tool).
//
//     const auto page = orvik::app::manualPage({.command = "orvik-skype", .summary = "...", ...}, *usage);

#include "platform/app/command_line.h"

#include <string>
#include <string_view>
#include <vector>

namespace orvik::app {

struct PageHeading {
    std::string_view command;               // "orvik-skype"
    std::string_view summary;               // the NAME line's text after the command
    std::string_view version;               // the suite's version, shown in the footer
    std::string_view date;                  // "2026-12-13"
    std::vector<std::string> seeAlso = {};  // the other commands of the suite
};

std::string manualPage(const PageHeading& heading, const Usage& usage);

}  // namespace orvik::app
