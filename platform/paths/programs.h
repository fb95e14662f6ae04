#pragma once
// The suite's programs by name. Each has a bundle name (its folder share/orvik/<bundle>/, the name traces,
// the pane and the device service's records use) and a command in bin/: "DeviceHub" runs as orvik-devicehub,
// "Orvik menu bar item" as orvik-menu. The table is cmake/OrvikTargets.cmake's, built in. Plain lookups,
// any thread.
//
//     orvik::apps::launch((paths::programs() / paths::commandOf("Orvik menu bar item")).string(), {}, &why);

#include <span>
#include <string>
#include <string_view>

namespace orvik::paths {

struct ProgramName {
    std::string_view bundle;
    std::string_view command;
};

std::span<const ProgramName> suitePrograms();
// The command of a program of the suite; any other name (a test's own program) as it is.
std::string commandOf(std::string_view bundle);
// The bundle of a command of the suite; any other name as it is.
std::string bundleOf(std::string_view command);

}  // namespace orvik::paths
