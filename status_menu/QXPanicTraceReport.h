#pragma once
// The plain-text report of a device's panic trace (the dictionary DeviceHub answers to
// getPanicTraceInfo:locationId:), as the panic-trace sheet shows and copies it. Pure function of the
// dictionary, the time and the locale, so tests fix both; nothing throws.
//
//     const QString report = QXPanicTraceReport::compose(info, QDateTime::currentDateTime(), QLocale());

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QVariantMap>

namespace QXPanicTraceReport {

// "Error log from <name>\n<date>\nSKU number: ..." and one section per
// processor whose total the dictionary carries (the base's always).
QString compose(const QVariantMap& info, const QDateTime& now, const QLocale& locale);

}  // namespace QXPanicTraceReport
