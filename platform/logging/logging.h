#pragma once
// Named component loggers (critical, error, warning, info, debug) sharing one size-capped file.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

namespace spdlog {
class logger;
}

namespace orvik::logging {

enum class Level { critical, error, warning, info, debug };

// Sends every logger to this file from now on; the file is emptied when it reaches maxBytes.
void configure(const std::filesystem::path& file, std::size_t maxBytes = 10 * 1024 * 1024, Level level = Level::info);
void setLevel(Level level);
void flush();

// The logger of a component, made on first use; before configure() lines go to standard error.
std::shared_ptr<spdlog::logger> get(const std::string& component);

}  // namespace orvik::logging
