#pragma once
// Turns the lists that the firmware-information reader collected from a package build vector
// (or from a firmware-information document whose download is a zip package) into the model
// the update screens work from: which package file plays which role, the sub-component
// versions, the language packs and the region and tune-pack choices.

#include "QXFwuXmlModel.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <optional>

// The product ids that some documents treat specially, and the maker's vendor id.
struct QXFwuProductRules {
    QString makerVendorId;                         // four hexadecimal digits
    QSet<int> languagePackPids;                    // firmware-mode ids of language-pack products
    QSet<int> headsetVersionWithoutSubtargetPids;  // a headset file without subtarget gives "HEADSET"
    QSet<int> regionListDroppedPids;               // products whose region list is not offered

    // The vendor id of this installation (the HID layer's setting) and no special products.
    static QXFwuProductRules defaults();
};

// What the reader collected. A file entry is a dictionary of the "file" element's attributes
// and child texts; in a firmware-information document the entries are its language entries.
// Regions are dictionaries of their attributes plus "languageSupported" (a QVariantList of
// language dictionaries); a region group is its attributes plus "RegionInfo" (a QVariantList
// of regions).
struct QXBuildVectorCollection {
    int productId = 0;
    bool isLocalBuildVector = false;
    std::optional<QList<QVariantMap>> fileList;
    std::optional<QList<QVariantMap>> regionList;
    std::optional<QList<QVariantMap>> regionGroupList;
    std::optional<QXXmlLanguageInfo> currentLanguage;  // language-pack products only
    std::optional<QList<QXXmlLanguageInfo>> languageInfoList;
    std::optional<QXXmlBuildVectorInfo> buildVectorInfo;  // other products
    std::optional<QVariantMap> subVersionInfo;
};

// Stores "subversions", "buildVectorInfo" and "languageInfo" into the parsed dictionary.
// False, with the dictionary untouched, when a file entry lacks "name", "version", "target"
// or "content".
bool QXAssembleBuildVector(QXBuildVectorCollection& collected, QVariantMap& firmwareInfoDict,
                           const QXFwuProductRules& rules);
