/*
 * Looks for the option anywhere among the arguments and, when found, prints the version from the
 * bundle's Info.plist, or the built-in one if that has none.
 */
#include "platform/app/version.h"

#include "orvik_build_config.h"
#include "platform/bundle/bundle.h"
#include "platform/paths/paths.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace orvik::app {

bool answerVersion(int argc, char** argv) {
    bool asked = false;
    for (int i = 1; i < argc && !asked; ++i)
        asked = std::strcmp(argv[i], "--version") == 0;
    if (!asked)
        return false;
    const std::string program = paths::executable().filename().string();
    const Bundle bundle = Bundle::main();
    auto version = bundle.infoString("CFBundleShortVersionString");
    if (!version) {
        // The complaint goes to standard error, so standard output still holds just the one
        // version line.
        std::fprintf(stderr, "%s: no version in %s/Info.plist\n", program.c_str(), bundle.folder().c_str());
        version = ORVIK_VERSION;
    }
    std::printf("%s %s\n", program.c_str(), version->c_str());
    std::fflush(stdout);
    return true;
}

}  // namespace orvik::app
