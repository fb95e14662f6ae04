#pragma once
// Which shared library a pane bundle folder names, checked before anything of it is loaded: the
// folder's Info.plist must carry the identifier "com.marbix.Orvik" (ignoring case) and name its library
// under "CFBundleExecutable" as a plain file name inside the folder (no "/", no "..", not hidden).
// Stateless; failures give none with the reason in *error.
//
//     std::string why;
//     if (auto library = orvik::pane::libraryOf(folder, &why)) loader.setFileName(library->c_str());

#include "platform/plist/plist.h"

#include <filesystem>
#include <optional>
#include <string>

namespace orvik::pane {

inline constexpr char kPaneIdentifier[] = "com.marbix.Orvik";

// The library path the Info.plist names, when the plist passes the checks above; the file need not exist.
std::optional<std::filesystem::path> libraryNamed(const std::filesystem::path& folder, const plist::Value& info,
                                                  std::string* error = nullptr);
// The same for the folder's own Info.plist; the library must exist.
std::optional<std::filesystem::path> libraryOf(const std::filesystem::path& folder, std::string* error = nullptr);

}  // namespace orvik::pane
