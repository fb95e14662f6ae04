#pragma once
// Files the suite rewrites are replaced whole: a temporary file beside the target, then rename.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvik::files {

bool writeAtomically(const std::filesystem::path& path, std::string_view bytes, std::string* error = nullptr);
std::optional<std::string> readAll(const std::filesystem::path& path, std::string* error = nullptr);

}  // namespace orvik::files
