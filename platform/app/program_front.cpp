// The front of a program of two pieces (platform/app/program_front.h). ORVIK_PROGRAM_BODY is the body's
// path relative to the folder of the executable, the same in the build tree and once installed.

#include "platform/app/program_front.h"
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
    const auto body = (executable.parent_path() / ORVIK_PROGRAM_BODY).lexically_normal();
    // Bound at once: a library missing from the installation fails here, not in the middle of a call.
    void* library = ::dlopen(body.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "%s: cannot load %s: %s\n", executable.filename().c_str(), body.c_str(), ::dlerror());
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
