/*
 * Turns a file name into a path relative to the executable's folder and loads it from there.
 */
#include "platform/app/private_library.h"

#include "platform/paths/paths.h"

#include <dlfcn.h>

namespace orvik::app {

std::filesystem::path privateLibraryPath(std::string_view file) {
    return (paths::executable().parent_path() / ORVIK_PRIVATE_LIBRARY_FOLDER / file).lexically_normal();
}

void* openPrivateLibrary(std::string_view file, std::string* reason) {
    const std::filesystem::path path = privateLibraryPath(file);
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library && reason) {
        // dlerror clears the message as it returns it, so it is called once and the result kept.
        const char* error = ::dlerror();
        *reason = "cannot load " + path.string() + ": " + (error ? error : "unknown loader error");
    }
    return library;
}

}  // namespace orvik::app
