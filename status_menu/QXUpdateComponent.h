#pragma once
// An update component dictionary as DeviceHub hands it to the user interfaces, and what the update
// sheets make of it: the language and region choices, the picture, and the arguments that start
// FirmwareAssistant. Plain functions over values; nothing throws.
//
// On the bus "languageInfo" is an array of dictionaries with the keys of QXXmlLanguageInfo
// ("languageName", "languageCode", ...) and "buildVectorInfo" a dictionary with "availableRegionInfo"
// (an array of dictionaries with "regionName" and "regionId") and "firmwareFileNames" (role -> file).
// Inside one process the typed values (QList<QXXmlLanguageInfo>, QXXmlBuildVectorInfo) are read as well.
//
//     const auto arguments = QXUpdateComponent::firmwareAssistantArguments(component);

#include "Common/QXFwuXmlModel.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

namespace QXUpdateComponent {

inline constexpr char kSuiteName[] = "Orvik Lumadesk";

QString text(const QVariantMap& component, const char* key);
// "UpdateStatusKey" by its integer value; -1 when absent or not a number.
int updateStatus(const QVariantMap& component);
bool isSuite(const QVariantMap& component);
bool isForHeadset(const QVariantMap& component);  // "UpdateForHeadset" is "TRUE"

std::optional<QList<QXXmlLanguageInfo>> languages(const QVariantMap& component);
std::optional<QXXmlBuildVectorInfo> buildVector(const QVariantMap& component);
// Update available (status 0), not for a child headset, and the list of languages or regions present.
bool offersLanguageChoice(const QVariantMap& component);
bool offersRegionChoice(const QVariantMap& component);

// The language name to preselect, and the code it stores as "selectedLangKey" (the first language when
// the component's own is not found); none without languages.
std::optional<QString> defaultLanguage(QVariantMap& component);
// The region name to preselect, storing its id as "selectedRegionKey" (the first region when the
// component's does not match); none without regions.
std::optional<QString> defaultRegion(QVariantMap& component);
// The user's pick, by title; a title that matches nothing leaves the key alone.
void selectLanguage(QVariantMap& component, const QString& title);
void selectRegion(QVariantMap& component, const QString& title);

// The resource name of the component's picture for an update view (see ImageUtility), before the
// suite's own and the "no information" pictures, which the sheets choose themselves.
QString deviceImageName(const QVariantMap& component);

// The two launch arguments of FirmwareAssistant: "UpdateForHeadset" and the headset's name for a child
// headset, else "RunningFromZqs" and the text form of the update dictionary (location id as decimal
// text, product id with "0x" for "QX", download URL, version, and the user's choices). Every value is
// quoted and escaped, so nothing a server sends can add or replace a key.
QStringList firmwareAssistantArguments(const QVariantMap& component);

}  // namespace QXUpdateComponent
