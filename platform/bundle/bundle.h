#pragma once
// A program's bundle folder: its Info.plist and its resources.

#include "platform/plist/plist.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvik {

class Bundle {
public:
    explicit Bundle(std::filesystem::path folder);

    // The bundle of the running program, named after its executable.
    static Bundle main();
    static Bundle forProgram(std::string_view program);

    const std::filesystem::path& folder() const { return folder_; }
    // Info.plist as a dictionary; an empty one when the file is missing or malformed.
    const plist::Value& info() const { return info_; }
    std::optional<std::string> infoString(std::string_view key) const { return info_.string(key); }
    // The resource "<name>.<type>" (or "<name>" when the type is empty), when it exists. With the environment
    // variable ORVIK_RESOURCE_TRACE set, each lookup writes "orvik resource: found|missing|refused: <path>"
    // on standard error.
    std::optional<std::filesystem::path> resource(std::string_view name, std::string_view type = {}) const;
    // The text of a key in the string table "<table>.strings" (the text form of a dictionary); the key
    // itself when the table or the key is missing, so a missing entry shows on screen rather than nothing.
    std::string localizedString(std::string_view key, std::string_view table = "Localizable") const;

private:
    std::filesystem::path folder_;
    plist::Value info_;
};

}  // namespace orvik
