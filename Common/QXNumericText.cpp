/*
 * Reads numbers embedded in text. The comparison walks two texts in step and switches to whole
 * numbers where both have digits; the two readers take one run of digits and ignore what follows
 * it.
 */
#include "QXNumericText.h"

#include <algorithm>

int qxCompareNumericText(const QString& a, const QString& b) {
    const auto isDigit = [](QChar c) { return c >= u'0' && c <= u'9'; };
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            qsizetype endA = i;
            qsizetype endB = j;
            while (endA < a.size() && isDigit(a[endA]))
                ++endA;
            while (endB < b.size() && isDigit(b[endB]))
                ++endB;
            // Leading zeros do not change a number's value.
            while (i < endA - 1 && a[i] == '0')
                ++i;
            while (j < endB - 1 && b[j] == '0')
                ++j;
            const qsizetype lengthA = endA - i;
            const qsizetype lengthB = endB - j;
            // With leading zeros skipped, the longer run is the larger number, so nothing is
            // converted and nothing can overflow: in "1.10" against "1.9" the lengths are 2 and 1,
            // giving 1.
            if (lengthA != lengthB)
                return lengthA < lengthB ? -1 : 1;
            const int order = QStringView(a).mid(i, lengthA).compare(QStringView(b).mid(j, lengthB));
            if (order != 0)
                return order < 0 ? -1 : 1;
            i = endA;
            j = endB;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j] ? -1 : 1;
        ++i;
        ++j;
    }
    // All compared parts were equal, so the text with something left is the greater: "1.2.0" sorts
    // after "1.2".
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

long long qxLeadingInteger(const QString& text) {
    const QString trimmed = text.trimmed();
    qsizetype end = 0;
    if (end < trimmed.size() && (trimmed[end] == '-' || trimmed[end] == '+'))
        ++end;
    while (end < trimmed.size() && trimmed[end] >= '0' && trimmed[end] <= '9')
        ++end;
    bool ok = false;
    const long long value = trimmed.left(end).toLongLong(&ok);
    // Conversion fails for an empty text, a lone sign or a number beyond 64 bits, and each gives
    // 0; "12abc" gives 12.
    return ok ? value : 0;
}

unsigned int qxHexProductId(const QString& text) {
    static const QString hexDigits = QStringLiteral("ABCDEF0123456789");
    // Lower-case letters do not end the skipping, though they count as digits afterwards: "QX0A12"
    // gives 0x0A12, but "abc1" gives 1.
    qsizetype start = 0;
    while (start < text.size() && !hexDigits.contains(text[start]))
        ++start;
    unsigned long long value = 0;
    for (qsizetype i = start; i < text.size(); ++i) {
        const QChar c = text[i];
        int v = -1;
        if (c >= '0' && c <= '9')
            v = c.unicode() - '0';
        else if (c >= 'A' && c <= 'F')
            v = c.unicode() - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            v = c.unicode() - 'a' + 10;
        if (v < 0)
            break;
        // A product id is 16 bits; longer runs saturate rather than wrap into another id.
        value = std::min<unsigned long long>(value * 16 + static_cast<unsigned>(v), 0xFFFFFFFFull);
    }
    return static_cast<unsigned int>(value);
}
