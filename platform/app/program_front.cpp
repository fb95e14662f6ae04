// The front of a program of two pieces (platform/app/program_front.h). ORVIK_PROGRAM_BODY is the body's
// file in the private library folder (platform/app/private_library.h).

#include "platform/app/program_front.h"
#include "platform/app/private_library.h"
#include "platform/paths/paths.h"

#include <dlfcn.h>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    const auto executable = orvik::paths::executable();
    std::string error;
    const auto usage = orvik::app::parseUsage(orvik::app::kProgramUsageText, &error);
    if (!usage) {
        // The build made the manual page from the same text, so this is a front built apart from it.
        std::fprintf(stderr, "%s: its usage does not read: %s\n", executable.filename().c_str(), error.c_str());
        return 1;
    }
    if (const auto status = orvik::app::answerCommandLine(argc, argv, *usage))
        return *status;
    const auto body = orvik::app::privateLibraryPath(ORVIK_PROGRAM_BODY);
    // Bound at once: a library missing from the installation fails here, not in the middle of a call.
    std::string reason;
    void* library = orvik::app::openPrivateLibrary(ORVIK_PROGRAM_BODY, &reason);
    if (!library) {
        std::fprintf(stderr, "%s: %s\n", executable.filename().c_str(), reason.c_str());
        return 1;
    }
    using Entry = int (*)(int, char**);
    const auto entry = reinterpret_cast<Entry>(::dlsym(library, "orvikProgramMain"));
    if (!entry) {
        std::fprintf(stderr, "%s: %s has no orvikProgramMain\n", executable.filename().c_str(), body.c_str());
        return 1;
    }
    // The library stays loaded until the process ends: its static objects end with the program.
    return entry(argc, argv);
}
