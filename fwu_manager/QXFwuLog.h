#pragma once
// One printf-style line of an update-manager log component, as the manager's trace texts are written
// (format and arguments), cut at 511 bytes. Any thread.
//
//     fwuLog("FWUMGR.Controller", orvik::logging::Level::info, "start result %d", result);

#include "platform/logging/logging.h"

#include <cstdio>

template <typename... Args>
void fwuLog(const char* component, orvik::logging::Level level, const char* format, Args... args) {
    char line[512];
    if constexpr (sizeof...(Args) == 0)
        std::snprintf(line, sizeof line, "%s", format);
    else
        std::snprintf(line, sizeof line, format, args...);
    orvik::logging::log(component, level, line);
}
