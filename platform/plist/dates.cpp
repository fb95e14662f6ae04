/*
 * Converts dates between their text form, the binary format's seconds since 2001, and the clock's
 * own type. Both readers split their input into whole Unix seconds and non-negative nanoseconds
 * and end in fromParts, which refuses moments the clock cannot hold. Writing drops the fraction,
 * so text made from a date with one does not read back to the same instant.
 */
#include "platform/plist/formats.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace orvik::plist::format {

namespace {

using namespace std::chrono;

// Property-list dates count from 2001-01-01, the Unix clock from 1970-01-01.
constexpr std::int64_t kReferenceOffsetSeconds = 978307200;

// Accepts digits only, with no sign or space. Callers ask for at most 9 digits, which fits an int;
// after a failure, out may hold a partial number.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
    if (at + count > text.size())
        return false;
    out = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

// Whole seconds since 1970 plus nanoseconds, or none when the clock cannot hold that moment.
std::optional<Date> fromParts(std::int64_t unixSeconds, std::int64_t nanoseconds) {
    using Tick = Date::duration;
    // One second is held back at each end so that adding the nanoseconds, up to a full second of
    // them after rounding, cannot overflow.
    const auto secondsMax = duration_cast<seconds>(Tick::max()).count() - 1;
    const auto secondsMin = duration_cast<seconds>(Tick::min()).count() + 1;
    if (unixSeconds > secondsMax || unixSeconds < secondsMin)
        return std::nullopt;
    return Date(duration_cast<Tick>(seconds(unixSeconds)) + duration_cast<Tick>(std::chrono::nanoseconds(nanoseconds)));
}

}  // namespace

std::string dateToText(Date date) {
    // Whole seconds, as the format has them: readers such as Python's plistlib refuse a fraction.
    const auto since = floor<seconds>(date.time_since_epoch());
    const auto day = floor<days>(since);
    const year_month_day ymd{sys_days(day)};
    const hh_mm_ss<seconds> time{since - day};
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02ldZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()),
                  static_cast<long>(time.seconds().count()));
    return text;
}

std::optional<Date> dateFromText(std::string_view text) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    // The first digits call proves four characters; the length test must then come before the
    // fixed positions are read. The shortest valid text, 2001-01-01T00:00:00Z, has 20.
    if (!digits(text, 0, 4, y) || text.size() < 20 || text[4] != '-' || !digits(text, 5, 2, mo) || text[7] != '-' ||
        !digits(text, 8, 2, d) || text[10] != 'T' || !digits(text, 11, 2, h) || text[13] != ':' ||
        !digits(text, 14, 2, mi) || text[16] != ':' || !digits(text, 17, 2, s))
        return std::nullopt;
    std::size_t at = 19;
    std::int64_t nanoseconds = 0;
    if (text[at] == '.') {
        const std::size_t first = ++at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9')
            ++at;
        const std::size_t count = at - first;
        if (count == 0 || count > 9)
            return std::nullopt;  // finer than a nanosecond cannot be held
        int part = 0;
        digits(text, first, count, part);
        nanoseconds = part;
        // Scales the fraction to nine digits: ".25" reads as 25 and is multiplied by ten seven
        // times, giving 250000000.
        for (std::size_t i = count; i < 9; ++i)
            nanoseconds *= 10;
    }
    // Z must be the last character. The length is tested first because a fraction may have run to
    // the end of the text.
    if (at + 1 != text.size() || text[at] != 'Z')
        return std::nullopt;
    const year_month_day ymd{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
    // ok() refuses days such as February 30; a leap second written as 60 is refused too.
    if (!ymd.ok() || h > 23 || mi > 59 || s > 59)
        return std::nullopt;
    const std::int64_t unixSeconds = sys_days(ymd).time_since_epoch().count() * 86400LL + h * 3600 + mi * 60 + s;
    return fromParts(unixSeconds, nanoseconds);
}

std::optional<Date> dateFromReferenceSeconds(double seconds) {
    // The bound keeps the cast to a 64-bit integer defined; fromParts applies the clock's real
    // range.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e15)
        return std::nullopt;
    // Rounding down keeps the fraction non-negative: -0.25 becomes -1 second plus 750000000
    // nanoseconds.
    const double whole = std::floor(seconds);
    const auto nanoseconds = static_cast<std::int64_t>(std::llround((seconds - whole) * 1e9));
    return fromParts(static_cast<std::int64_t>(whole) + kReferenceOffsetSeconds, nanoseconds);
}

}  // namespace orvik::plist::format
