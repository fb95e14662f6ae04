/*
 * Builds a map from component name to the version or code to install. Differing package versions
 * go in first, then the user's region, tune and language choices are laid over them. The order
 * matters: a region yields to a package entry, while tunes and language can replace one.
 */
#include "firmware_assistant/UIAssistants/QXFwuComponentSet.h"

#include "Common/QXNumericText.h"
#include "hid_device_library/Sources/QXProductTable.h"

#include <algorithm>
#include <iterator>

int QXFwuLanguageCodeValue(const QString& text) {
    QString digits = text.trimmed();
    if (digits.startsWith("0x", Qt::CaseInsensitive))
        digits = digits.mid(2);
    // Reading stops at the first character that is not a hexadecimal digit: "0x409" gives 1033,
    // and "40G" gives 64.
    unsigned value = 0;
    for (const QChar c : digits) {
        const char16_t u = c.unicode();
        const int digit = u >= '0' && u <= '9'   ? u - '0'
                          : u >= 'a' && u <= 'f' ? u - 'a' + 10
                          : u >= 'A' && u <= 'F' ? u - 'A' + 10
                                                 : -1;
        if (digit < 0)
            break;
        // No language code is that long; saturating keeps the value in int's range.
        if (value > 0x7FFFFFFu)
            return 0x7FFFFFFF;
        // The largest value that gets here is 0x7FFFFFF, and 0x7FFFFFF * 16 + 15 is exactly int's
        // maximum.
        value = value * 16 + unsigned(digit);
    }
    return int(value);
}

bool QXFwuUsesDockedHeadsetLanguage(int productID) {
    const auto& ids = QXProductTable::k_dockedHeadsetLanguageProductIds;
    return std::find(std::begin(ids), std::end(ids), productID) != std::end(ids);
}

std::optional<QVariantMap> QXFwuComponentsForUpdate(const QXFwuComponentSetInputs& inputs) {
    if (!inputs.subversions)
        return std::nullopt;
    QVariantMap result;
    for (auto it = inputs.subversions->cbegin(); it != inputs.subversions->cend(); ++it) {
        const auto current = inputs.componentVersion.find(it.key().toStdString());
        if (current == inputs.componentVersion.end())
            continue;
        const QString offered = it.value().toString();
        // Any difference counts, so an older offered version is listed as well.
        if (qxCompareNumericText(offered, QString::fromStdString(current->second)) != 0)
            result.insert(it.key(), offered);
    }
    if (inputs.selectedRegion) {
        const int code = inputs.currentRegionCode ? inputs.currentRegionCode() : 0;
        if (!result.contains("LANGUAGEPACK") && code != qxLeadingInteger(inputs.selectedRegion->regionId))
            result.insert("LANGUAGEPACK", inputs.selectedRegion->regionId);
    }
    // The base tune pack's region stands for both packs: the two are chosen together.
    if (inputs.selectedTunes && !(result.contains("HEADSETTUNESPACK") && result.contains("BASETUNESPACK"))) {
        // Inserting replaces an entry, so when the package listed just one of the two packs, both
        // still end up with the chosen region.
        result.insert("BASETUNESPACK", inputs.selectedTunes->regionId);
        result.insert("HEADSETTUNESPACK", inputs.selectedTunes->regionId);
    }
    if (inputs.selectedLanguage) {
        const auto& ask = QXFwuUsesDockedHeadsetLanguage(inputs.productID) ? inputs.dockedHeadsetLanguageCode
                                                                           : inputs.currentLanguageCode;
        // A missing callback counts as code 0, so a chosen language with a nonzero code is then
        // listed as a change.
        const int code = ask ? ask() : 0;
        // Replaces a HEADSET version taken from the package with the language code's text.
        if (code != QXFwuLanguageCodeValue(inputs.selectedLanguage->languageCode))
            result.insert("HEADSET", inputs.selectedLanguage->languageCode);
    }
    return result;
}
