/*
 * Formats printf-style trace text into fixed stack buffers and hands it to the component logger;
 * LogPrintf puts the time in front, Dp strips trailing line ends. The two share no state of their
 * own, and text beyond the buffer is cut without an error.
 */
#include "dect_updater/engine_log.h"

#include "platform/logging/logging.h"

#include <spdlog/spdlog.h>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string_view>

namespace dect {

void LogPrintf(const char* format, ...) {
    auto logger = orvik::logging::get(kLogComponent);
    // Checked first, so a disabled level costs no clock read or formatting.
    if (!logger->should_log(spdlog::level::info))
        return;
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char line[256];
    int prefix = std::snprintf(line, sizeof line, "%02u:%02u:%02u:%03u: ", static_cast<unsigned>(local.tm_hour),
                               static_cast<unsigned>(local.tm_min), static_cast<unsigned>(local.tm_sec),
                               static_cast<unsigned>(millis));
    va_list args;
    va_start(args, format);
    // The prefix takes 14 characters, as in "09:05:07:042: ", which leaves 241 for the message.
    std::vsnprintf(line + prefix, sizeof line - static_cast<std::size_t>(prefix), format, args);
    va_end(args);
    // Passed as an argument, so braces in the text are not read as format fields.
    logger->info("{}", line);
}

void Dp(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::string_view text(line);
    while (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    orvik::logging::log(kLogComponent, orvik::logging::Level::info, text);
}

}  // namespace dect
