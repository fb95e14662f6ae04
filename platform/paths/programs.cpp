/*
 * Translates between bundle names and commands by linear search in a constant table expanded from
 * ORVIK_PROGRAM_TABLE. The two lookups mirror each other, and a name without an entry comes back
 * unchanged.
 */
#include "platform/paths/programs.h"

#include "orvik_programs.h"

#include <algorithm>
#include <iterator>

namespace orvik::paths {

namespace {
constexpr ProgramName kPrograms[] = {ORVIK_PROGRAM_TABLE};
}  // namespace

// The span views static storage, so it stays valid for the whole run.
std::span<const ProgramName> suitePrograms() {
    return kPrograms;
}

std::string commandOf(std::string_view bundle) {
    const auto* found = std::find_if(std::begin(kPrograms), std::end(kPrograms),
                                     [&](const ProgramName& program) { return program.bundle == bundle; });
    // Both branches are copied into a new string, so the result does not depend on the caller's
    // buffer.
    return std::string(found == std::end(kPrograms) ? bundle : found->command);
}

std::string bundleOf(std::string_view command) {
    const auto* found = std::find_if(std::begin(kPrograms), std::end(kPrograms),
                                     [&](const ProgramName& program) { return program.command == command; });
    return std::string(found == std::end(kPrograms) ? command : found->bundle);
}

}  // namespace orvik::paths
