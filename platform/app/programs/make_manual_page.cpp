// make_manual_page: a build tool, never installed. Writes a program's manual page from its usage file.
//     make_manual_page <usage file> <page> <command> <summary> <version> <date> [<other command>...]
// Exits 1, naming the file and the reason, when the usage cannot be read or parsed, or the page written.

#include "platform/app/command_line.h"
#include "platform/app/manual_page.h"
#include "platform/files/atomic_file.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc < 7) {
        std::fputs(
            "usage: make_manual_page <usage file> <page> <command> <summary> <version> <date> [<other command>...]\n",
            stderr);
        return 2;
    }
    std::string error;
    const auto text = orvik::files::readAll(argv[1], &error, 64 * 1024);
    if (!text) {
        std::fprintf(stderr, "make_manual_page: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    const auto usage = orvik::app::parseUsage(*text, &error);
    if (!usage) {
        std::fprintf(stderr, "make_manual_page: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    orvik::app::PageHeading heading{.command = argv[3], .summary = argv[4], .version = argv[5], .date = argv[6]};
    for (int i = 7; i < argc; ++i)
        heading.seeAlso.emplace_back(argv[i]);
    if (!orvik::files::writeAtomically(argv[2], orvik::app::manualPage(heading, *usage), &error)) {
        std::fprintf(stderr, "make_manual_page: %s: %s\n", argv[2], error.c_str());
        return 1;
    }
    return 0;
}
