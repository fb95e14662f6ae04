#pragma once
// Named component loggers (critical, error, warning, info, debug, trace; off lets nothing through)
// sharing one size-capped file.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace spdlog {
class logger;
}

namespace orvik::logging {

enum class Level { off, critical, error, warning, info, debug, trace };

// Sends every logger to this file from now on; the file is emptied when it reaches maxBytes.
void configure(const std::filesystem::path& file, std::size_t maxBytes = 10 * 1024 * 1024, Level level = Level::info);
void setLevel(Level level);
// Changes the file's cap from now on; the current file is kept when it is still under the new cap.
void setMaxSize(std::size_t maxBytes);
void flush();

// The logger of a component, made on first use; before configure() lines go to standard error.
std::shared_ptr<spdlog::logger> get(const std::string& component);
// One line of a component at a level (off writes nothing).
void log(const std::string& component, Level level, std::string_view text);

// For a module the program loads, which has a copy of this library of its own: from now on every line of log()
// goes to the program's log() instead (its file, its level). Set once, at the module's load.
using Forward = void (*)(const std::string& component, Level level, std::string_view text);
void forwardTo(Forward forward);

}  // namespace orvik::logging
