/*
 * Builds the report as one string from top to bottom: a heading with name, time and SKU number,
 * the firmware versions, then the error codes of each processor. Each error section reads its
 * total first, and that total, not the code list, decides whether codes or a short note follow. A
 * missing total drops the headset, Bluetooth or USB section, while the base section is written
 * regardless. Apart from trace lines for sections without codes, nothing outside the returned
 * string is touched.
 */
#include "status_menu/QXPanicTraceReport.h"

#include "Common/QXTrace.h"

#include <QVariantList>
#include <optional>

namespace QXPanicTraceReport {

namespace {

constexpr int kStatusCategory = 19;
const QString kRule = QStringLiteral("\n-------------------------- ");

// Keeps an absent key (none) apart from a stored 0, because compose leaves out a section for the
// first and writes "None" for the second. A value that does not convert to a number counts as 0.
std::optional<long long> total(const QVariantMap& info, const char* key) {
    const QVariant value = info.value(QString::fromLatin1(key));
    if (!value.isValid())
        return std::nullopt;
    return value.toLongLong();
}

// "\n<n>: 0x<code padded with zeros to eight characters>" for each code, then the total line.
QString codeLines(const QVariantMap& info, const char* listKey, long long count) {
    QString lines;
    const QVariantList codes = info.value(QString::fromLatin1(listKey)).toList();
    for (int i = 0; i < codes.size(); ++i) {
        const QString code = codes[i].toString();
        // "1A2B" has four characters, so four zeros give "0x00001A2B"; a code of eight or more
        // characters is kept whole.
        const QString padding(code.size() < 8 ? 8 - code.size() : 0, QLatin1Char('0'));
        lines += QStringLiteral("\n%1: 0x%2%3").arg(i + 1).arg(padding, code);
    }
    return lines + QStringLiteral("\nTotal error codes: %1").arg(count);
}

void traceMissing(const char* what, const QVariantMap& info) {
    QXTrace::writeLine(QStringLiteral("showPanicTraceForInfo : %1 error code is not availabel for prodid  %2")
                           .arg(QLatin1String(what), info.value(QStringLiteral("ProdIdKey")).toString()),
                       kStatusCategory, 2);
}

}  // namespace

QString compose(const QVariantMap& info, const QDateTime& now, const QLocale& locale) {
    QString report = QStringLiteral("Error log from %1").arg(info.value(QStringLiteral("devnamekey")).toString());
    report += QStringLiteral("\n%1").arg(locale.toString(now, QStringLiteral("dddd, MMMM dd, yyyy hh:mm:ss AP")));
    report += QStringLiteral("\nSKU number: %1").arg(info.value(QStringLiteral("SKUIDKEY")).toString());

    report += QStringLiteral("\n\nFirmware versions:") + kRule;
    const QVariantMap versions = info.value(QStringLiteral("firmwareverkey")).toMap();
    // An array rather than a walk over the map, since QVariantMap iterates in key order and the
    // report needs this fixed order. A version the map lacks gets no line.
    const std::pair<const char*, const char*> versionLines[] = {
        {"btfwverkey", "Bluetooth processor"}, {"BASE", "Base processor"},
        {"usbprocfwverkey", "USB processor"},  {"HEADSET", "Headset"},
        {"LANGUAGEPACK", "Language pack"},     {"GRAPHICS", "Graphics"},
    };
    for (const auto& [key, label] : versionLines) {
        const QVariant value = versions.value(QString::fromLatin1(key));
        if (value.isValid())
            report += QStringLiteral("\n%1: %2").arg(QLatin1String(label), value.toString());
    }

    report += QStringLiteral("\n\nBase error codes:") + kRule;
    const auto base = total(info, "basetotalerrorcodekey");
    // Absence is tested first because an empty optional must not be dereferenced.
    if (!base || *base < 1) {
        traceMissing("Base", info);
        report += QStringLiteral("\nNone");
    } else {
        report += codeLines(info, "baseerrorcodekey", *base);
    }

    if (const auto headset = total(info, "hstotalerrorcodekey")) {
        report += QStringLiteral("\n\nHeadset error codes:") + kRule;
        if (*headset > 0) {
            report += codeLines(info, "hserrorcodekey", *headset);
        } else {
            traceMissing("Headset", info);
            // Only a total of exactly -1 means an undocked headset; 0 and other negative totals
            // read "None".
            report += *headset == -1 ? QStringLiteral("\nUnavailable (headset not docked)") : QStringLiteral("\nNone");
        }
    }
    if (const auto bluetooth = total(info, "bttotalerrorcodekey")) {
        report += QStringLiteral("\n\nBluetooth error codes:") + kRule;
        if (*bluetooth > 0) {
            report += codeLines(info, "bterrorcodekey", *bluetooth);
        } else {
            traceMissing("Bluetooth", info);
            report += QStringLiteral("\nNone");
        }
    }
    if (const auto usb = total(info, "usbtotalerrorcodekey")) {
        report += QStringLiteral("\n\nUSB error codes:") + kRule;
        if (*usb < 1) {
            traceMissing("USB", info);
            report += QStringLiteral("\nNone");
        } else {
            report += codeLines(info, "usberrorcodekey", *usb);
        }
    }
    return report;
}

}  // namespace QXPanicTraceReport
