#include "platform/bundle/bundle.h"

#include "platform/files/atomic_file.h"
#include "platform/paths/paths.h"
#include "platform/paths/programs.h"

#include <cstdio>
#include <cstdlib>

namespace orvik {

namespace {

// ORVIK_RESOURCE_TRACE set: each lookup says on standard error what it looked for and whether it is there, so
// an installation can be checked against what its programs look up when they run.
void traceLookup(const std::filesystem::path& path, const char* outcome) {
    const char* trace = std::getenv("ORVIK_RESOURCE_TRACE");
    if (trace && *trace)
        std::fprintf(stderr, "orvik resource: %s: %s\n", outcome, path.c_str());
}

}  // namespace

Bundle::Bundle(std::filesystem::path folder) : folder_(std::move(folder)) {
    if (auto read = plist::readFile(folder_ / "Info.plist"); read && read.value->is<plist::Dictionary>()) {
        info_ = std::move(*read.value);
    }
}

// A command of the suite's has its bundle's own name (platform/paths/programs.h).
Bundle Bundle::main() {
    return forProgram(paths::bundleOf(paths::executable().filename().string()));
}

Bundle Bundle::forProgram(std::string_view program) {
    return Bundle(paths::bundle(program));
}

std::optional<std::filesystem::path> Bundle::resource(std::string_view name, std::string_view type) const {
    std::string file(name);
    if (!type.empty()) {
        file += '.';
        file += type;
    }
    if (!paths::isSafeComponent(file)) {
        traceLookup(folder_, "refused (a name that is not one path component) in");
        return std::nullopt;
    }
    std::error_code ec;
    auto path = folder_ / file;
    if (!std::filesystem::is_regular_file(path, ec)) {
        traceLookup(path, "missing");
        return std::nullopt;
    }
    traceLookup(path, "found");
    return path;
}

std::string Bundle::localizedString(std::string_view key, std::string_view table) const {
    const auto path = resource(table, "strings");
    if (!path)
        return std::string(key);
    const auto read = plist::parseText(files::readAll(*path).value_or(std::string()));
    if (!read)
        return std::string(key);
    return read.value->string(key).value_or(std::string(key));
}

}  // namespace orvik
