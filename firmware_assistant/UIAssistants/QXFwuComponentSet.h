#pragma once
// Which parts of the selected device a firmware package would change, and what each would get: the
// package's sub-component versions that differ from the device's, plus the parts the user's language,
// region and tune choices change. The target lists only look at which keys are present.
//
// A pure function of its inputs; the device's codes are asked through the callbacks, and only when a
// choice needs them. Any thread (the callbacks decide). Never fails: no package versions give no set.
//
//     auto needed = QXFwuComponentsForUpdate({.subversions = package.subversions(), ...});

#include "Common/QXFwuXmlModel.h"

#include <QString>
#include <QVariantMap>
#include <functional>
#include <map>
#include <optional>
#include <string>

struct QXFwuComponentSetInputs {
    std::optional<QVariantMap> subversions;               // the package's "subversions"
    std::map<std::string, std::string> componentVersion;  // the device's, read when it was matched
    std::optional<QXXmlBuildVectorRegionInfo> selectedRegion;
    std::optional<QXXmlBuildVectorTunesInfo> selectedTunes;  // the base tune pack
    std::optional<QXXmlLanguageInfo> selectedLanguage;
    int productID = 0;
    // The device's current codes (0 when it does not tell).
    std::function<int()> currentRegionCode;
    std::function<int()> currentLanguageCode;
    std::function<int()> dockedHeadsetLanguageCode;
};

// Component name -> what to install. A component the device reports no version of is not compared and
// so not listed (a device without its docked headset reports none for it, and writing it would fail).
std::optional<QVariantMap> QXFwuComponentsForUpdate(const QXFwuComponentSetInputs& inputs);

// A language code as packages and devices write it: hexadecimal text (a "0x" prefix allowed); 0 when the
// text does not start with a hexadecimal digit.
int QXFwuLanguageCodeValue(const QString& text);

// Whether the device's language is its docked headset's, asked of the base.
bool QXFwuUsesDockedHeadsetLanguage(int productID);
