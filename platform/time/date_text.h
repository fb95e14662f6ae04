#pragma once
// Calendar times as the suite stores them in its preference file: "yyyy-MM-dd HH:mm:ss +0000", always
// written in UTC; read back with any "+HHMM" or "-HHMM" offset. Whole seconds only. Plain functions.
//
//     QString stored = orvik::time::dateText(orvik::time::wallNow() + std::chrono::hours(1));

#include <QString>

#include <chrono>
#include <optional>

namespace orvik::time {

QString dateText(std::chrono::system_clock::time_point time);
// None when the text is not of that form or names no valid date.
std::optional<std::chrono::system_clock::time_point> parseDateText(const QString& text);

}  // namespace orvik::time
