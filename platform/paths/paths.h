#pragma once
// The one table of where the suite keeps its files on Linux.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvik::paths {

std::filesystem::path home();
std::filesystem::path userPreferences();  // $XDG_CONFIG_HOME/orvik
std::filesystem::path
systemPreferences();  // <sysconfdir>/orvik (/etc/orvik), the seed copies ($ORVIK_SYSCONF_DIR overrides)
std::filesystem::path userApplicationSupport();  // $XDG_DATA_HOME/orvik
// Another application's data folder, $XDG_DATA_HOME/<bundleId>; none when the id is not one safe component.
std::optional<std::filesystem::path> applicationData(std::string_view bundleId);
// The folder of the locks shared by the user's programs: $ORVIK_LOCK_DIR, else $XDG_RUNTIME_DIR/orvik. Without
// a runtime folder it is <temporary folder>/orvik-<uid>, which another user could have made first: it is
// made with mode 0700 and used only while it is a folder (not a link) of this user that nobody else may
// enter. None, with the reason in *error, when that folder is not this user's own.
std::optional<std::filesystem::path> sharedLocks(std::string* error = nullptr);
std::filesystem::path resources();                       // <prefix>/share/orvik, or the build tree's share/orvik
std::filesystem::path bundle(std::string_view program);  // resources()/<program>
std::filesystem::path executable();
// The folder of the suite's programs: the running program's own ($ORVIK_PROGRAM_DIR overrides, so tests
// can put stand-ins for the programs another one starts).
std::filesystem::path programs();

// A path below the home folder; none when the relative path is absolute or climbs out with "..".
std::optional<std::filesystem::path> underHome(const std::filesystem::path& relative);

// True when a name from a device, file or peer can be used as one path component as it is.
bool isSafeComponent(std::string_view name);

}  // namespace orvik::paths
