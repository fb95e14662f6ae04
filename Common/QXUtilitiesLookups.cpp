// Language, region and product-id lookups for the update screens and the connectors.

#include "QXUtilities.h"

#include "QXFwuXmlModel.h"
#include "QXNumericText.h"
#include "QXTrace.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace {

constexpr int kPrefCategory = 18;

// The product whose firmware version carries its language in the last part.
constexpr char kVersionCodedLanguageProduct[] = "QX0A5C";

// Base product type id -> the product id of the headset used with that base. The child headsets of our
// device configuration (Taldor 50 headset, Solenne 60 BT) report their own type id.
constexpr std::array<std::pair<const char*, const char*>, 12> kHeadsetOfBase{{{"0A31", "QX0A41"},
                                                                              {"0A32", "QX0A42"},
                                                                              {"0A33", "QX0A43"},
                                                                              {"0A34", "QX0A44"},
                                                                              {"0A35", "QX0A45"},
                                                                              {"0A51", "QX0A61"},
                                                                              {"0A52", "QX0A62"},
                                                                              {"0A53", "QX0A63"},
                                                                              {"0A71", "QX0A81"},
                                                                              {"0A72", "QX0A82"},
                                                                              {"0B28", "QX0B28"},
                                                                              {"0E60", "QX0E60"}}};

// The Sorrelin Plus family: fourteen consecutive product ids and one two above the last.
constexpr int kSorrelinPlusFirst = 0x0AD0;
// The consecutive ids run from 0x0AD0 to 0x0ADD, in decimal 2768 to 2781.
constexpr int kSorrelinPlusLastConsecutive = kSorrelinPlusFirst + 13;
// This is 0x0ADF, or 2783. The id between, 0x0ADE, does not belong to the family.
constexpr int kSorrelinPlusExtra = kSorrelinPlusLastConsecutive + 2;

// Ordinary results use the default severity 6; lookups that lack their input pass 2.
void trace(const QString& text, int severity = 6) {
    QXTrace::writeLine(text, kPrefCategory, severity);
}

// Gives 0 to 15 for a hexadecimal digit of either case and -1 for any other character, which
// hexValue takes as the end of the number.
int hexDigit(QChar c) {
    const char16_t lower = c.toLower().unicode();
    if (lower >= u'0' && lower <= u'9')
        return lower - u'0';
    if (lower >= u'a' && lower <= u'f')
        return lower - u'a' + 10;
    return -1;
}

// The leading hexadecimal number of a text, with an optional "0x"; none when there is none.
// A number too big for 32 bits reads as the largest one.
std::optional<quint32> hexValue(const QString& text) {
    QString digits = text.trimmed();
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        digits = digits.mid(2);
    // A bare "0x" or a text such as "xyz" ends here with no value, so callers can tell it from a
    // real zero.
    if (digits.isEmpty() || hexDigit(digits[0]) < 0)
        return std::nullopt;
    quint64 value = 0;
    for (qsizetype i = 0; i < digits.size() && hexDigit(digits[i]) >= 0; ++i) {
        // The limit is applied at each digit, so the product stays far inside 64 bits however long
        // the text is. "1FFFFFFFF" therefore reads as 4294967295.
        value = std::min<quint64>(value * 16 + static_cast<quint64>(hexDigit(digits[i])),
                                  std::numeric_limits<quint32>::max());
    }
    return static_cast<quint32>(value);
}

}  // namespace

// Turns a position in the table into a locale id: 1 gives 1036 and 9 gives 3082. A position
// outside 0 to 9 falls back to 1033.
int QXUtilities::mapFirmwareVersionToLanguageCode(int index) {
    static constexpr std::array<int, 10> kLocaleIds{1033, 1036, 1031, 2052, 1041, 1049, 1040, 1045, 1043, 3082};
    if (index < 0 || index >= static_cast<int>(kLocaleIds.size()))
        return 1033;
    return kLocaleIds[static_cast<std::size_t>(index)];
}

// A missing list gives no value, whereas an empty list gives an empty list of names.
std::optional<QStringList> QXUtilities::getLangArrayforList(const std::optional<QList<QXXmlLanguageInfo>>& list) {
    if (!list) {
        trace(QStringLiteral("getLangArrayforList : no language list"), 2);
        return std::nullopt;
    }
    QStringList names;
    for (const QXXmlLanguageInfo& language : *list)
        names.append(language.languageName);
    trace("getLangArrayforList : " + names.join(QStringLiteral(", ")));
    return names;
}

// Finds the name of the language a device uses. The wanted code is a decimal number, while the
// codes in the list are hexadecimal text: langCode "1033" matches an entry "0x0409". The result is
// null when nothing matches.
QString QXUtilities::getLangName(const QString& currentVersion, const QString& langCode,
                                 const std::optional<QList<QXXmlLanguageInfo>>& list, const QString& productID) {
    if (currentVersion.isNull() || !list) {
        trace(QStringLiteral("getLangName : no version or no language list"), 2);
        return {};
    }
    // The last part is what follows the final dot; a version without dots is taken whole.
    const long long lastPart = qxLeadingInteger(currentVersion.section('.', -1));
    long long wanted = qxLeadingInteger(langCode);
    // For this product a positive last part replaces langCode: version "2.1.3" gives index 3,
    // hence 2052, which matches "0804" in the list. With a last part of 0 the passed langCode
    // stays in force.
    if (productID == QLatin1String(kVersionCodedLanguageProduct) && lastPart > 0) {
        // A number too big for an int is passed as -1, which the table answers with 1033, instead
        // of being cut to some other index.
        wanted = mapFirmwareVersionToLanguageCode(
            lastPart > std::numeric_limits<int>::max() ? -1 : static_cast<int>(lastPart));
    }
    for (const QXXmlLanguageInfo& language : *list) {
        const auto code = hexValue(language.languageCode);
        // An entry whose code is not hexadecimal has no value and is passed over.
        if (code && static_cast<long long>(*code) == wanted) {
            trace(QStringLiteral("getLangName : %1 for code %2").arg(language.languageName).arg(wanted));
            return language.languageName;
        }
    }
    trace(QStringLiteral("getLangName : no language for code %1").arg(wanted));
    return {};
}

// The name must match exactly, including case. The code comes back as the list writes it, so it is
// still hexadecimal text and not the decimal form that getLangName expects in langCode.
QString QXUtilities::getLangIdForLang(const QString& languageName,
                                      const std::optional<QList<QXXmlLanguageInfo>>& list) {
    if (languageName.isNull() || !list) {
        trace(QStringLiteral("getLangIdForLang : no language name or no language list"), 2);
        return {};
    }
    for (const QXXmlLanguageInfo& language : *list) {
        if (language.languageName == languageName) {
            trace("getLangIdForLang : " + languageName + " is " + language.languageCode);
            return language.languageCode;
        }
    }
    trace("getLangIdForLang : no code for " + languageName);
    return {};
}

QStringList QXUtilities::getRegionArrayforList(const QList<QXXmlBuildVectorRegionInfo>& list) {
    QStringList names;
    for (const QXXmlBuildVectorRegionInfo& region : list)
        names.append(region.regionName);
    trace("getRegionArrayforList : " + names.join(QStringLiteral(", ")));
    return names;
}

// The id is compared as text, so it must be spelled as in the list. The caller gets a copy of the
// first region that matches.
std::optional<QXXmlBuildVectorRegionInfo> QXUtilities::getRegionFromVersion(
    const QString& regionId, const QList<QXXmlBuildVectorRegionInfo>& list) {
    if (regionId.isNull()) {
        trace(QStringLiteral("getRegionFromVersion : no region id"), 2);
        return std::nullopt;
    }
    for (const QXXmlBuildVectorRegionInfo& region : list) {
        if (region.regionId == regionId) {
            trace("getRegionFromVersion : " + regionId + " is " + region.regionName);
            return region;
        }
    }
    trace("getRegionFromVersion : no region " + regionId);
    return std::nullopt;
}

// Converts a product id to the decimal text that isSorrelinPlusDevice reads: "QX0A5C" skips "QX",
// reads 0x0A5C and gives "2652".
QString QXUtilities::getProductID(const QString& productID) {
    const qsizetype start = [&] {
        for (qsizetype i = 0; i < productID.size(); ++i) {
            // Only capital letters count as a start here, though hexValue accepts both cases after
            // it. A prefix containing A to F would be read as part of the number.
            if (QStringLiteral("ABCDEF0123456789").contains(productID[i]))
                return i;
        }
        // With no digit at all the start is the end of the text; hexValue then gets an empty
        // string and the result is "0".
        return productID.size();
    }();
    const auto value = hexValue(productID.mid(start));
    // The number is printed as signed 32 bits, so "FFFFFFFF" becomes "-1".
    const QString decimal = QString::number(static_cast<qint32>(value.value_or(0)));
    trace("getProductID : " + productID + " is " + decimal);
    return decimal;
}

// The type id is looked up without the "QX" prefix, in capitals, and the answer carries the
// prefix: "0A31" gives "QX0A41". An unlisted base gives a null string.
QString QXUtilities::getHSProductID(const QString& productTypeId) {
    for (const auto& [base, headset] : kHeadsetOfBase) {
        if (productTypeId == QLatin1String(base)) {
            trace("getHSProductID : " + productTypeId + " has headset " + QLatin1String(headset));
            return QString::fromLatin1(headset);
        }
    }
    trace("getHSProductID : no headset for " + productTypeId);
    return {};
}

bool QXUtilities::isSorrelinPlusDevice(const QString& decimalProductID) {
    const long long id = qxLeadingInteger(decimalProductID);
    // So 2781 and 2783 are members, but 2782 is not.
    const bool member = (id >= kSorrelinPlusFirst && id <= kSorrelinPlusLastConsecutive) || id == kSorrelinPlusExtra;
    trace(QStringLiteral("isSorrelinPlusDevice : %1 %2").arg(decimalProductID).arg(member ? 1 : 0));
    return member;
}
