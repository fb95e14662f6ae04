/*
 * Hands each log line to the installed sink, or to the component logging facility while none is
 * set.
 */
#include "dfu_library/QXFwuLog.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace QXFwuLog {

namespace {
std::mutex sinkMutex;
Sink& sink() {
    static Sink s;
    return s;
}
}  // namespace

void setSink(Sink s) {
    std::lock_guard lock(sinkMutex);
    sink() = std::move(s);
}

void write(const std::string& component, Level level, const std::string& text) {
    // Copied under the lock but called after its release, so a sink may itself log or call
    // setSink.
    Sink s;
    {
        std::lock_guard lock(sinkMutex);
        s = sink();
    }
    if (s)
        s(component, level, text);
    else
        orvik::logging::log(component, level, text);
}

std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    // Measuring the text uses up one argument list; writing it needs a second.
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string text(n > 0 ? std::size_t(n) : 0, '\0');
    if (n > 0)
        std::vsnprintf(text.data(), text.size() + 1, fmt, args);
    va_end(args);
    return text;
}

}  // namespace QXFwuLog
