#pragma once
// The caller-id call manager's trace lines: category 4 ("Call Manager").

#include "QXTrace.h"

namespace callerid {

inline constexpr int kCallManagerCategory = 4;

inline void callManagerTrace(const QString& text, int severity = 6) {
    QXTrace::writeLine(text, kCallManagerCategory, severity);
}

}  // namespace callerid
