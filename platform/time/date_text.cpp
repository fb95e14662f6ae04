/*
 * Turns a system-clock time into UTC text and back, dropping fractions of a second on the way out.
 * Reading goes from the pattern to the calendar check, then the offset and the range, and gives
 * nothing as soon as one step fails.
 */
#include "platform/time/date_text.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>

namespace orvik::time {

QString dateText(std::chrono::system_clock::time_point time) {
    // Rounds down also before 1970: half a second before the epoch becomes -1 and prints as
    // 23:59:59, where a plain cast would give 0.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
    return QDateTime::fromSecsSinceEpoch(seconds, QTimeZone(0)).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
           QStringLiteral(" +0000");
}

std::optional<std::chrono::system_clock::time_point> parseDateText(const QString& text) {
    static const QRegularExpression form(
        QStringLiteral("^(\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}) ([+-])(\\d{2})(\\d{2})$"));
    const auto match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    QDateTime local = QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!local.isValid())
        return std::nullopt;
    const int hours = match.captured(3).toInt();
    const int minutes = match.captured(4).toInt();
    if (hours > 23 || minutes > 59)
        return std::nullopt;
    const int offset = (hours * 3600 + minutes * 60) * (match.captured(2) == QLatin1String("-") ? -1 : 1);
    // Keeps the clock reading and changes only its zone: 01:30:00 +0130 has offset 5400 and so
    // means 00:00:00 UTC.
    local.setTimeZone(QTimeZone(offset));
    // The clock counts nanoseconds in 64 bits (about the years 1678 to 2262): a date outside that range is
    // no time the suite can hold, not one to wrap around.
    using Clock = std::chrono::system_clock;
    const auto seconds = local.toSecsSinceEpoch();
    const auto earliest = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::min().time_since_epoch());
    const auto latest = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max().time_since_epoch());
    if (seconds <= earliest.count() || seconds >= latest.count())
        return std::nullopt;
    return Clock::time_point(std::chrono::seconds(seconds));
}

}  // namespace orvik::time
