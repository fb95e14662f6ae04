#pragma once
// What one firmware-information document or package build vector says, as the update
// screens and the update check read it. Plain values; a null QString is "none".

#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

// One headset language: its name, its Windows language id as hexadecimal text and,
// in a language-pack package, the headset firmware file of that language.
struct QXXmlLanguageInfo {
    QString firmwareFileName;
    QString languageCode;
    QString languageName;
    QString languageVersion;

    bool operator==(const QXXmlLanguageInfo&) const = default;
};

// One region of a language-pack package. Each supported language is a dictionary of the
// document's attributes with the language's name under "language".
struct QXXmlBuildVectorRegionInfo {
    QString regionName;
    QString regionId;  // decimal text
    QString regionfileName;
    QString availableRegionVersion;
    QList<QVariantMap> supportedRegLanguages;

    bool operator==(const QXXmlBuildVectorRegionInfo&) const = default;
};

// One tune pack of a package, for the base or the headset.
struct QXXmlBuildVectorTunesInfo {
    QString regionType;
    QString regionTarget;
    QString regionName;
    QString regionId;
    QString regionfileName;
    QString availableTunesVersion;
    QList<QVariantMap> supportedTunesLanguages;

    bool operator==(const QXXmlBuildVectorTunesInfo&) const = default;
};

// Which file of an unpacked package plays which role, and the region and tune choices.
struct QXXmlBuildVectorInfo {
    QString currentBaseProcessorFwVersion;
    QString availbleBaseProcessorFwVersion;
    QMap<QString, QString> firmwareFileNames;  // role key -> file name inside the package
    QVariantMap subversionInfo;
    QList<QXXmlBuildVectorRegionInfo> availableRegionInfo;  // empty: none
    QList<QXXmlBuildVectorTunesInfo> availableTunesInfo;
    QList<QXXmlBuildVectorTunesInfo> availableHSTunesInfo;

    bool operator==(const QXXmlBuildVectorInfo&) const = default;
};

Q_DECLARE_METATYPE(QXXmlLanguageInfo)
Q_DECLARE_METATYPE(QXXmlBuildVectorInfo)
Q_DECLARE_METATYPE(QList<QXXmlLanguageInfo>)

// The key-value data of one document: element texts by element name, plus "ProductID"
// (int), "subversions" (QVariantMap of component key -> version text), "languageInfo"
// (QList<QXXmlLanguageInfo>) and "buildVectorInfo" (QXXmlBuildVectorInfo) when present.
struct QXXmlDictionaryInfo {
    QVariantMap firmwareInfoDict;

    QString text(const QString& key) const;  // null when absent or not text
    QVariantMap subversions() const;
    std::optional<QList<QXXmlLanguageInfo>> languageInfo() const;
    std::optional<QXXmlBuildVectorInfo> buildVectorInfo() const;
};

// The result of reading one document.
struct QXXmlDataVectorInfo {
    int xmlDataType = 0;  // 0 firmware information, 1 package build vector (while parsing)
    QString firmwareVersion;
    QString extendedVersionInfo;
    QString minFirmwareUpdateVersion;
    QString bootloaderUpdateThresholdVersion;
    QString minFirmwareForAnnouncement;
    QList<int> usbPidList;
    std::optional<QXXmlDictionaryInfo> xmlParsedData;
    std::optional<int> bootLoaderPID;
};
