#pragma once
// The suite's private libraries (program bodies, loadable modules) where the installation puts them: the
// private library folder, found from the running executable's own folder, so the build tree (same layout) and
// an installation under any prefix find theirs and no other copy. No search path is consulted.
//
// Loaded bound at once (RTLD_NOW) and local: a library missing a dependency fails here with the loader's
// reason, not in the middle of a call. Any thread; nothing throws; the library stays loaded until the process
// ends.
//
//     std::string reason;
//     void* module = orvik::app::openPrivateLibrary("orvik-net.so", &reason);
//     if (!module) fail(reason);

#include <filesystem>
#include <string>
#include <string_view>

namespace orvik::app {

// Where a file of the private library folder is, as this executable finds it.
std::filesystem::path privateLibraryPath(std::string_view file);

// The loader's handle, or nullptr with *reason naming the path and the loader's reason.
void* openPrivateLibrary(std::string_view file, std::string* reason);

}  // namespace orvik::app
