#pragma once
// The headset provider's trace lines (category 6, "Head Set Provider") and its guard around device-library
// calls, for the provider's two source files. Main thread, as the provider is.
//
//     using namespace QXHeadSetProviderTrace;
//     const bool on = guarded("getAutoPairingValue", [&] { return device->c_QXDevice_GetBooleanParameter(p); });

#include "QXTrace.h"

#include <QString>

#include <exception>
#include <string>
#include <type_traits>

namespace QXHeadSetProviderTrace {

inline constexpr int kProviderCategory = 6;

inline void trace(const QString& text, int severity = 6) {
    QXTrace::writeLine(text, kProviderCategory, severity);
}

inline QString text(const std::string& value) {
    return QString::fromStdString(value);
}

// Runs a device operation; a library failure (thrown as a pointer, which is deleted, or as a value) is traced
// and dropped, giving the fallback.
template <typename Body, typename Result = std::invoke_result_t<Body>>
Result guarded(const char* operation, Body body, Result fallback = Result()) {
    try {
        return body();
    } catch (std::exception* failure) {
        trace(QStringLiteral("%1 : %2").arg(QLatin1String(operation), QString::fromUtf8(failure->what())), 2);
        delete failure;
    } catch (const std::exception& failure) {
        trace(QStringLiteral("%1 : %2").arg(QLatin1String(operation), QString::fromUtf8(failure.what())), 2);
    }
    return fallback;
}

}  // namespace QXHeadSetProviderTrace
