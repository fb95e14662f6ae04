#pragma once
// The device-selection page's log lines, under its component "FWUUI.DeviceSelection".

#include "platform/logging/logging.h"

#include <QString>

inline void selectionLog(orvik::logging::Level level, const QString& text) {
    orvik::logging::log("FWUUI.DeviceSelection", level, text.toStdString());
}
