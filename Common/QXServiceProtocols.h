#pragma once
// The protocols of the suite's named services, declared once for every program that vends or calls
// them: each method's selector, argument kinds, result kind and whether it is one-way.
//
//     orvik_application_delegate          vended by the device service ("OrvikDeviceService")
//     orvik_application_service_delegate  pushed to the device service by the connectors, and by the
//                                         device service to "StatusAppServer" and "QXPrefPaneServer"
//     orvik_driver_delegate               vended by every connector, called by the device service
//
// A caller conforms its arguments before the call (conformArguments), so each travels in the exact type
// its kind names (a location id as an unsigned or signed 64-bit integer, a status code as 32 bits); a
// service conforms what it received the same way before it acts. Text, data, arrays and dictionaries
// may be nil; numbers and flags may not. Plain data, no state; nothing here throws.
//
//     const auto* method = QXServiceProtocols::applicationServiceDelegate().find("getPreferredSoftphone");

#include "QXFwuXmlModel.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <optional>
#include <utility>
#include <vector>

namespace QXServiceProtocols {

inline constexpr char kDeviceServiceName[] = "OrvikDeviceService";
inline constexpr char kStatusAppServerName[] = "StatusAppServer";
inline constexpr char kPrefPaneServerName[] = "QXPrefPaneServer";
inline constexpr char kFirmwareUpdateServerName[] = "FirmwareUpdateServer";
// The connectors, in the order in which the device service tries them.
inline constexpr const char* kConnectorNames[] = {"SametimeAgentServer", "SkypeAgentServer", "AvayaAgentServer",
                                                  "Avaya3AgentServer", "BriaAgentServer"};

inline constexpr char kApplicationDelegate[] = "orvik_application_delegate";
inline constexpr char kApplicationServiceDelegate[] = "orvik_application_service_delegate";
inline constexpr char kDriverDelegate[] = "orvik_driver_delegate";
// The one question the device service asks the firmware updater ("FirmwareUpdateServer").
inline constexpr char kFirmwareUpdaterDelegate[] = "QXFwuXmlControllerDelegate";
// The Cisco Jabber plug-in, asked only getSoftphoneInfo (orvik_driver_delegate).
inline constexpr char kCiscoServerName[] = "CiscoAgentServer";

enum class Kind {
    Void,        // no result
    Text,        // QString, "s"; may be nil
    Int32,       // int, "i"
    Int64,       // qlonglong, "x"
    UInt64,      // qulonglong, "t"
    Char,        // uchar, "y": a one-byte flag or small value
    Bool,        // bool, "b"
    Data,        // QByteArray, "ay"; may be nil
    Array,       // QVariantList, "av"; may be nil
    Dictionary,  // QVariantMap, "a{sv}" (dictionaries and records alike); may be nil
};

struct Method {
    QString selector;
    std::vector<Kind> arguments;
    Kind result = Kind::Void;
    bool oneway = false;
};

struct Protocol {
    QString name;
    std::vector<Method> methods;  // in the protocol's order

    const Method* find(const QString& selector) const;
};

const Protocol& applicationDelegate();
const Protocol& applicationServiceDelegate();
const Protocol& driverDelegate();
// The three above.
const std::vector<const Protocol*>& allProtocols();
// isDeviceBeingUpdated:withProductID: (unsigned 64-bit location, product id text -> char).
const Protocol& firmwareUpdaterDelegate();

// The D-Bus signature a kind travels as inside its variant ("" for Void).
QString signature(Kind kind);
// The value in the exact type of the kind; nil stays nil where the kind allows it. None when the value
// cannot be one of that kind (a text for a number, a number out of range, nil for a number).
std::optional<QVariant> conform(Kind kind, const QVariant& value);
// Every argument conformed; none when their number or one of them does not fit.
std::optional<QVariantList> conformArguments(const Method& method, const QVariantList& arguments);

// Update component lists (getFwUpdateComponentList, sendUpdatedComponentList:isManualCheckUpdate:,
// "AutoComponenKey" of "DeviceDataChanged") are arrays of a{sv}: "LocIdKey" unsigned 64-bit;
// "UpdateStatusKey", "headsetTypeKey", "selectedLangKey", "selectedRegionKey" 32-bit; "subCompVersionKey"
// and "subversions" dictionaries of texts; "languageInfo" an array of dictionaries ("languageName",
// "languageCode", "firmwareFileName", "languageVersion"); "buildVectorInfo" a dictionary of the build
// vector's fields; every other key a text. A nil list means no list.
// A component's "languageInfo" as it travels, and the languages it holds (a missing key reads as an
// empty text).
QVariantList languageInfoToWire(const QList<QXXmlLanguageInfo>& languages);
QList<QXXmlLanguageInfo> languageInfoFromWire(const QVariantList& list);

// The battery dictionary a connector pushes with updateHeadsetBatteryInfo:, key by key: "LocIdKey"
// unsigned 64-bit; "IS_DECT_DEVICE", "BATTERY_LOW", "BATTERY_CHARGING" flags; "BATTERY_LEVEL_PCT",
// "headsettype", "UpdateStatusKey" 32-bit; "SERIAL_NUMBER", "ProdTypeIdKey", "componentNameKey",
// "ProdIdKey", "currentVersionKey", "XMLURLKey" texts. Any key may be missing.
const std::vector<std::pair<QString, Kind>>& batteryDictionaryKeys();
// The dictionary with each known key's value in its kind (other keys as they are); none when a known
// key's value cannot be one.
std::optional<QVariantMap> conformBatteryDictionary(const QVariantMap& battery);

}  // namespace QXServiceProtocols
