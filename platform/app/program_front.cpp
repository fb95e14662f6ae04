// The front of a program of two pieces (platform/app/program_front.h). ORVIK_PROGRAM_BODY is the body's
// path relative to the folder of the executable, the same in the build tree and once installed.

#include "platform/app/program_front.h"
#include "platform/paths/paths.h"

#include <dlfcn.h>
#include <cstdio>

int main(int argc, char** argv) {
    if (const auto status = orvik::app::answerCommandLine(argc, argv, orvik::app::kProgramUsage))
        return *status;
    const auto executable = orvik::paths::executable();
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
