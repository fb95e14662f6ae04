/*
 * Typed lookups in a parsed document's key-value map: an absent key or a value of another type
 * yields null, an empty map or nullopt.
 */
#include "QXFwuXmlModel.h"

QString QXXmlDictionaryInfo::text(const QString& key) const {
    const QVariant value = firmwareInfoDict.value(key);
    // Without the type check, toString() would turn a stored int such as "ProductID" into digits.
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

QVariantMap QXXmlDictionaryInfo::subversions() const {
    return firmwareInfoDict.value(QStringLiteral("subversions")).toMap();
}

std::optional<QList<QXXmlLanguageInfo>> QXXmlDictionaryInfo::languageInfo() const {
    const QVariant value = firmwareInfoDict.value(QStringLiteral("languageInfo"));
    // The exact type match keeps a stored empty list distinct from no list.
    if (value.metaType() != QMetaType::fromType<QList<QXXmlLanguageInfo>>())
        return std::nullopt;
    return value.value<QList<QXXmlLanguageInfo>>();
}

std::optional<QXXmlBuildVectorInfo> QXXmlDictionaryInfo::buildVectorInfo() const {
    const QVariant value = firmwareInfoDict.value(QStringLiteral("buildVectorInfo"));
    if (value.metaType() != QMetaType::fromType<QXXmlBuildVectorInfo>())
        return std::nullopt;
    return value.value<QXXmlBuildVectorInfo>();
}
