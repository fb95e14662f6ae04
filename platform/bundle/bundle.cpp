#include "platform/bundle/bundle.h"

#include "platform/files/atomic_file.h"
#include "platform/paths/paths.h"
#include "platform/paths/programs.h"

namespace orvik {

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
    if (!paths::isSafeComponent(file))
        return std::nullopt;
    std::error_code ec;
    auto path = folder_ / file;
    if (!std::filesystem::is_regular_file(path, ec))
        return std::nullopt;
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
