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

// The update controllers' lines: the DFU, DECT, boot-loader and TandrilOffice runs and their steps write to one
// component, "FWUMGR.Controller".
namespace QXFwuControllerLog {

template <typename... Args>
void logAt(orvik::logging::Level level, const char* format, Args... args) {
    fwuLog("FWUMGR.Controller", level, format, args...);
}
template <typename... Args>
void info(const char* format, Args... args) {
    logAt(orvik::logging::Level::info, format, args...);
}
template <typename... Args>
void error(const char* format, Args... args) {
    logAt(orvik::logging::Level::error, format, args...);
}

}  // namespace QXFwuControllerLog
