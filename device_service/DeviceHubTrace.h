#pragma once
// DeviceHub's trace lines: "App Service" for the service itself, "IPC" for its client of other programs.
// Nothing here throws; a line is lost when tracing is off.
//
//     hubTrace(kAppServiceCategory, 2, "Could not register the server.\n");

#include "QXTrace.h"

#include <QString>

inline constexpr int kIpcCategory = 22;
inline constexpr int kAppServiceCategory = 24;

inline void hubTrace(int category, int severity, const QString& text) {
    QXTrace::writeLine(text, category, severity);
}
inline void hubTrace(int category, int severity, const char* text) {
    QXTrace::writeLine(text, category, severity);
}
