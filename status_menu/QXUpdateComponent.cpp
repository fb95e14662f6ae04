/*
 * Reads loosely typed update component maps and turns them into the choices, picture name and
 * launch arguments an update sheet needs. The map itself carries the state: the default and select
 * functions write selectedLangKey and selectedRegionKey back into it, and
 * firmwareAssistantArguments later reads the same keys. A caller therefore settles the defaults
 * and the user's pick first and asks for the arguments last. A missing status, list or build
 * vector shows up as -1 or an empty optional, not as an error.
 */
#include "status_menu/QXUpdateComponent.h"

#include "Common/QXServiceProtocols.h"
#include "Common/QXTrace.h"
#include "Common/QXUtilities.h"
#include "platform/plist/plist.h"
#include "status_menu/ImageUtility.h"

#include <array>

namespace QXUpdateComponent {

namespace {

constexpr int kStatusCategory = 19;

// The family whose picture depends on how its headset is worn (see ImageUtility).
constexpr std::array kHeadsetImageProductIds{"QX0A10", "QX0A11", "QX0A12", "QX0A13", "QX0F10", "QX0F11", "QX0F21"};

std::string utf8(const QString& s) {
    return s.toStdString();
}

}  // namespace

QString text(const QVariantMap& component, const char* key) {
    const QVariant value = component.value(QString::fromLatin1(key));
    return value.isValid() ? value.toString() : QString();
}

// A failed toInt() yields 0, which is also the status that offers an update, so the conversion
// flag decides and -1 stands for failure. Numeric text such as "0" converts too.
int updateStatus(const QVariantMap& component) {
    bool ok = false;
    const int status = component.value(QStringLiteral("UpdateStatusKey")).toInt(&ok);
    return ok ? status : -1;
}

bool isSuite(const QVariantMap& component) {
    return text(component, "componentNameKey") == QLatin1String(kSuiteName);
}

bool isForHeadset(const QVariantMap& component) {
    return text(component, "UpdateForHeadset") == QLatin1String("TRUE");
}

// Both forms end as the same typed list: a typed value is returned as it is, a wire list goes
// through languageInfoFromWire, and a value of another type gives no list.
std::optional<QList<QXXmlLanguageInfo>> languages(const QVariantMap& component) {
    const QVariant value = component.value(QStringLiteral("languageInfo"));
    if (!value.isValid())
        return std::nullopt;
    if (value.canConvert<QList<QXXmlLanguageInfo>>() &&
        value.metaType() == QMetaType::fromType<QList<QXXmlLanguageInfo>>())
        return value.value<QList<QXXmlLanguageInfo>>();
    if (value.metaType() != QMetaType::fromType<QVariantList>())
        return std::nullopt;
    return QXServiceProtocols::languageInfoFromWire(value.toList());
}

std::optional<QXXmlBuildVectorInfo> buildVector(const QVariantMap& component) {
    const QVariant value = component.value(QStringLiteral("buildVectorInfo"));
    // No separate check for an absent key is needed: an invalid QVariant matches neither of the
    // two types and leaves through the second test.
    if (value.metaType() == QMetaType::fromType<QXXmlBuildVectorInfo>())
        return value.value<QXXmlBuildVectorInfo>();
    if (value.metaType() != QMetaType::fromType<QVariantMap>())
        return std::nullopt;
    const QVariantMap map = value.toMap();
    QXXmlBuildVectorInfo vector;
    // toList() and toMap() give empty containers for a missing or unconvertible value, so a
    // partial dictionary still yields a vector, with empty parts.
    for (const QVariant& entry : map.value(QStringLiteral("availableRegionInfo")).toList()) {
        const QVariantMap region = entry.toMap();
        QXXmlBuildVectorRegionInfo info;
        info.regionName = region.value(QStringLiteral("regionName")).toString();
        info.regionId = region.value(QStringLiteral("regionId")).toString();
        vector.availableRegionInfo.push_back(info);
    }
    const QVariantMap files = map.value(QStringLiteral("firmwareFileNames")).toMap();
    for (auto it = files.begin(); it != files.end(); ++it)
        vector.firmwareFileNames.insert(it.key(), it.value().toString());
    return vector;
}

// Only the key's presence is tested, so the answer can be true for an empty or unreadable list;
// defaultLanguage then gives no value.
bool offersLanguageChoice(const QVariantMap& component) {
    return updateStatus(component) == 0 && component.contains(QStringLiteral("languageInfo")) &&
           !isForHeadset(component);
}

bool offersRegionChoice(const QVariantMap& component) {
    return updateStatus(component) == 0 && component.contains(QStringLiteral("buildVectorInfo")) &&
           !isForHeadset(component);
}

std::optional<QString> defaultLanguage(QVariantMap& component) {
    const auto list = languages(component);
    if (!list || list->isEmpty())
        return std::nullopt;
    QString name = QXUtilities::getLangName(text(component, "currentVersionKey"), text(component, "selectedLangKey"),
                                            list, text(component, "ProdIdKey"));
    if (name.isEmpty()) {
        QXTrace::writeLine(QStringLiteral("PopUp View : language not found, the first one is taken"), kStatusCategory,
                           2);
        name = list->first().languageName;
    }
    // Stored on both paths, whether the name was found or taken from the first entry, so the key
    // is set even if the user never touches the pop-up.
    component.insert(QStringLiteral("selectedLangKey"), QXUtilities::getLangIdForLang(name, list));
    return name;
}

std::optional<QString> defaultRegion(QVariantMap& component) {
    const auto vector = buildVector(component);
    if (!vector || vector->availableRegionInfo.isEmpty())
        return std::nullopt;
    // Going through an integer turns the id into plain decimal text: "07" is looked up as "7", and
    // a missing or non-numeric key as "0".
    const QString wanted = QString::number(component.value(QStringLiteral("selectedRegionKey")).toInt());
    auto region = QXUtilities::getRegionFromVersion(wanted, vector->availableRegionInfo);
    if (!region) {
        QXTrace::writeLine(QStringLiteral("PopUp View : region not found, the first one is taken"), kStatusCategory, 2);
        region = vector->availableRegionInfo.first();
    }
    component.insert(QStringLiteral("selectedRegionKey"), region->regionId);
    return region->regionName;
}

void selectLanguage(QVariantMap& component, const QString& title) {
    const QString code = QXUtilities::getLangIdForLang(title, languages(component));
    // Tested with isNull(), not isEmpty(): a code that is empty but not null would still be
    // stored.
    if (!code.isNull())
        component.insert(QStringLiteral("selectedLangKey"), code);
}

void selectRegion(QVariantMap& component, const QString& title) {
    const auto vector = buildVector(component);
    if (!vector)
        return;
    for (const auto& region : vector->availableRegionInfo) {
        if (region.regionName == title) {
            component.insert(QStringLiteral("selectedRegionKey"), region.regionId);
            return;
        }
    }
}

QString deviceImageName(const QVariantMap& component) {
    const QString productId = text(component, "ProdIdKey");
    for (const char* id : kHeadsetImageProductIds) {
        if (productId == QLatin1String(id)) {
            const int kind = component.value(QStringLiteral("headsetTypeKey")).toInt();
            // 72 selects kDuo and 71 kConvertible; any other value, including a missing key read
            // as 0, passes 0 to the lookup.
            const int headset = kind == 72 ? ImageUtility::kDuo : kind == 71 ? ImageUtility::kConvertible : 0;
            return ImageUtility::getDeviceImageNameForProdId(productId, headset, ImageUtility::kUpdateView)
                .value_or(QStringLiteral("DefaultFWUDevice"));
        }
    }
    return ImageUtility::getDeviceImageNameForProdId(productId, ImageUtility::kUpdateView)
        .value_or(QStringLiteral("DefaultFWUDevice"));
}

QStringList firmwareAssistantArguments(const QVariantMap& component) {
    // The short form carries no version, URL or choice, so it returns before a dictionary is
    // built.
    if (isForHeadset(component))
        return {QStringLiteral("UpdateForHeadset"), text(component, "componentNameKey")};

    orvik::plist::Dictionary update;
    const auto put = [&](const char* key, const QString& value) { update[key] = orvik::plist::Value(utf8(value)); };
    put("LocIdKey", component.value(QStringLiteral("LocIdKey")).toString());
    // Only the prefix is swapped: "QX0A10" becomes "0x0A10", and an id that does not start with
    // "QX" is passed on unchanged.
    QString productId = text(component, "ProdIdKey");
    if (productId.startsWith(QLatin1String("QX")))
        productId.replace(0, 2, QStringLiteral("0x"));
    put("ProdIdKey", productId);
    put("downloadURLKey", text(component, "downloadURLKey"));
    put("AvailableVersionKey", text(component, "AvailableVersionKey"));
    if (component.contains(QStringLiteral("selectedLangKey")))
        put("selectedLangKey", text(component, "selectedLangKey"));
    if (component.contains(QStringLiteral("buildVectorInfo"))) {
        if (component.contains(QStringLiteral("selectedRegionKey")))
            put("selectedRegionKey", text(component, "selectedRegionKey"));
        // The file map is turned into plist text of its own and stored as a string inside the
        // outer dictionary, which is then serialised in turn, so a reader has to parse twice to
        // reach the names. An empty map adds no key.
        if (const auto vector = buildVector(component); vector && !vector->firmwareFileNames.isEmpty()) {
            orvik::plist::Dictionary files;
            for (auto it = vector->firmwareFileNames.begin(); it != vector->firmwareFileNames.end(); ++it)
                files[utf8(it.key())] = orvik::plist::Value(utf8(it.value()));
            update["buildVectorInfo"] =
                orvik::plist::Value(orvik::plist::toText(orvik::plist::Value(std::move(files))));
        }
    }
    return {QStringLiteral("RunningFromZqs"),
            QString::fromStdString(orvik::plist::toText(orvik::plist::Value(std::move(update))))};
}

}  // namespace QXUpdateComponent
