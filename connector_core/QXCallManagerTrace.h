#pragma once
// The call manager's trace lines: category 4 ("Call Manager"), or 7 ("Skype") for the softphone focus.

#include "QXTrace.h"

inline constexpr int kCallManagerCategory = 4;
inline constexpr int kSkypeCategory = 7;

inline void callManagerTrace(const QString& text, int severity = 6) {
    QXTrace::writeLine(text, kCallManagerCategory, severity);
}
