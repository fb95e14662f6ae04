/*
 * Builds the method tables of four service protocols and converts values to the kinds those tables
 * name. Each table is made on the first call of its accessor and then shared, so callers may keep
 * the Method pointers that find() hands out. A call's arguments go through conformArguments(),
 * which runs conform() on each one, and conform() leaves whole numbers to the integer() template.
 * Battery dictionaries take the same path key by key, while language lists are only packed into
 * maps and unpacked again.
 */
#include "QXServiceProtocols.h"

#include <QByteArray>
#include <QVariantMap>

#include <limits>

namespace QXServiceProtocols {

namespace {

using K = Kind;

// Product id text and signed 64-bit location: the address of a device in the calls to a connector and
// to the device service.
const std::vector<Kind> kDevice{K::Text, K::Int64};

// The Bluetooth and pairing calls: a user interface asks them of the device service, which hands each on
// to the connector of the device, so both protocols end with the same methods.
std::vector<Method> withPairingMethods(std::vector<Method> methods) {
    // Appended after the protocol's own methods, so a change to this list changes both the
    // application and the driver protocol, and each keeps its own methods first.
    methods.insert(
        methods.end(),
        {
            {"bluetoothConnect:locationId:", kDevice, K::Void},
            {"bluetoothConnectAddr:locationId:btAddr:connectMode:", {K::Text, K::Int64, K::Data, K::Bool}, K::Void},
            {"bluetoothDisconnect:locationId:", kDevice, K::Void},
            {"bluetoothDisconnectAddr:locationId:btAddr:", {K::Text, K::Int64, K::Data}, K::Void},
            {"enableAutoPairing:locationId:withValue:", {K::Text, K::Int64, K::Char}, K::Void},
            {"getAutoPairingValue:locationId:", kDevice, K::Char},
            {"clearPairingList:locationId:", kDevice, K::Void},
            {"setInPairingMode:locationId:", kDevice, K::Void},
            {"getDBrecord:locationId:", kDevice, K::Array},
            {"getSearchList:locationId:", kDevice, K::Array},
            {"getPairingList:locationId:", kDevice, K::Array},
        });
    return methods;
}

// The trailing true sets Method::oneway, here on the two update check requests and
// saveLastCheckedPkgVersion; entries without it keep the default false. The kinds stand in the
// order of the selector's labels.
Protocol makeApplicationDelegate() {
    std::vector<Method> methods{
        {"getDeviceInfoFromAppService", {}, K::Array},
        {"getSoftphoneInfoFromAppService", {}, K::Array},
        {"requestForManualCheckForUpdate", {}, K::Void, true},
        {"requestForAutoCheckForUpdate", {}, K::Void, true},
        {"saveLastCheckedPkgVersion", {}, K::Void, true},
        {"getFwUpdateAvailableInfo", {}, K::Text},
        {"getFwUpdateComponentList", {}, K::Array},
        {"getPanicTraceInfo:locationId:", kDevice, K::Dictionary},
        {"resetDevFromPanicTrace:locId:", kDevice, K::Void},
        {"setQXHIDForConnectedDevices:", {K::Int32}, K::Void},
        {"logZQSSettingsToServer", {}, K::Void},
    };
    return {QString::fromLatin1(kApplicationDelegate), withPairingMethods(std::move(methods))};
}

// Locations are unsigned here, while kDevice carries them signed, so a location passed on from one
// protocol to the other has to be conformed again. The updateDeviceInfo selectors differ only in
// their labels, and find() compares whole selectors, so callers must spell every label, locatonID
// included, exactly as listed.
Protocol makeApplicationServiceDelegate() {
    return {QString::fromLatin1(kApplicationServiceDelegate),
            {
                {"resetDeviceSoftphoneInfo", {}, K::Void},
                {"updateDeviceInfo:productID:locatonID:deviceState:", {K::Text, K::Text, K::UInt64, K::Int32}, K::Void},
                {"updateDeviceInfo:productID:locatonID:deviceState:headSetType:",
                 {K::Text, K::Text, K::UInt64, K::Int32, K::Int32},
                 K::Void},
                {"updateDeviceInfo:productID:locatonID:deviceState:currentFWVer:headSetType:",
                 {K::Text, K::Text, K::UInt64, K::Int32, K::Text, K::Int32},
                 K::Void},
                {"updateDeviceInfo:productID:locatonID:serialNumber:deviceState:headSetType:",
                 {K::Text, K::Text, K::UInt64, K::Text, K::Int32, K::Int32},
                 K::Void},
                // The battery dictionary from a connector; the device record from the device service.
                {"updateHeadsetBatteryInfo:", {K::Dictionary}, K::Void},
                {"updateSoftphoneInfo:softphoneStatus:", {K::Text, K::Int32}, K::Void},
                {"getPreferredSoftphone", {}, K::Text},
                {"sendCheckForUpdateStatus:", {K::Int32}, K::Void},
                {"sendUpdatedComponentList:isManualCheckUpdate:", {K::Array, K::Char}, K::Void},
                // The location travels as a number object: an unsigned 64-bit integer.
                {"headsetConnectStatus:productId:devState:lid:serialNumber:",
                 {K::Text, K::Text, K::Int32, K::UInt64, K::Text},
                 K::Void},
            }};
}

// Some calls resemble those of the application protocol but are not the same: the reset is
// resetDeviceFromPanicTrace:locId: here and resetDevFromPanicTrace:locId: there, so a relay cannot
// reuse the selector it received. getSoftphoneInfo gives one dictionary, not an array.
Protocol makeDriverDelegate() {
    std::vector<Method> methods{
        {"getDeviceInfo", {}, K::Array},
        {"getHeadsetInfo", {}, K::Array},
        {"getSoftphoneInfo", {}, K::Dictionary},
        {"getDFUInfoForProdId:locationId:", kDevice, K::Array},
        {"getDockedHeadsetfwVersion:locId:", kDevice, K::Text},
        {"getPanicTraceInfo:locationId:", kDevice, K::Dictionary},
        {"resetDeviceFromPanicTrace:locId:", kDevice, K::Void},
        {"setQXHIDForConnectedDevices:", {K::Int32}, K::Void},
        {"setPreferredSoftphone:ForDevice:", {K::Int32, K::Int64}, K::Void},
    };
    return {QString::fromLatin1(kDriverDelegate), withPairingMethods(std::move(methods))};
}

// The location comes first and is unsigned, the reverse of kDevice's product id and signed
// location.
Protocol makeFirmwareUpdaterDelegate() {
    return {QString::fromLatin1(kFirmwareUpdaterDelegate),
            {{"isDeviceBeingUpdated:withProductID:", {K::UInt64, K::Text}, K::Char}}};
}

bool mayBeNil(Kind kind) {
    return kind == K::Text || kind == K::Data || kind == K::Array || kind == K::Dictionary;
}

// Converts a whole number to exactly T, or gives none when it does not fit. Texts, byte arrays and
// floating-point values are refused up front because QVariant would convert them: the text "42"
// would pass as 42, and 2.7 would lose its fraction.
template <typename T>
std::optional<QVariant> integer(const QVariant& value) {
    const int type = value.metaType().id();
    if (type == QMetaType::QString || type == QMetaType::QByteArray || type == QMetaType::Double ||
        type == QMetaType::Float)
        return std::nullopt;
    bool ok = false;
    // Unsigned sources are read as unsigned, since a value of 2^63 or more does not fit qlonglong.
    // 18446744073709551615 therefore survives for UInt64 and is refused for Int64.
    if (type == QMetaType::ULongLong || type == QMetaType::UInt || type == QMetaType::ULong ||
        type == QMetaType::UShort || type == QMetaType::UChar) {
        const qulonglong number = value.toULongLong(&ok);
        if (!ok || number > static_cast<qulonglong>(std::numeric_limits<T>::max()))
            return std::nullopt;
        return QVariant::fromValue(static_cast<T>(number));
    }
    const qlonglong number = value.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    // The negative test must come before the unsigned comparison: cast to qulonglong, -1 becomes
    // 18446744073709551615, which would pass as a quint64. For uchar, 255 passes and 256 is
    // refused.
    if constexpr (std::numeric_limits<T>::is_signed) {
        if (number < std::numeric_limits<T>::min() || number > std::numeric_limits<T>::max())
            return std::nullopt;
    } else {
        if (number < 0 || static_cast<qulonglong>(number) > std::numeric_limits<T>::max())
            return std::nullopt;
    }
    // The cast before fromValue() fixes the variant's stored type to T, whatever integer type came
    // in; the range checks above keep it from changing the number.
    return QVariant::fromValue(static_cast<T>(number));
}

}  // namespace

// The result points into this protocol's own vector and is valid only while that vector lives
// unchanged. An unknown selector gives nullptr, which callers must test for.
const Method* Protocol::find(const QString& selector) const {
    for (const Method& method : methods) {
        if (method.selector == selector)
            return &method;
    }
    return nullptr;
}

// The local static is built once, even when several threads call first, and lasts until the
// program ends. Each call returns the same object, so pointers from find() stay usable. The other
// accessors work alike.
const Protocol& applicationDelegate() {
    static const Protocol protocol = makeApplicationDelegate();
    return protocol;
}

const Protocol& applicationServiceDelegate() {
    static const Protocol protocol = makeApplicationServiceDelegate();
    return protocol;
}

const Protocol& driverDelegate() {
    static const Protocol protocol = makeDriverDelegate();
    return protocol;
}

// firmwareUpdaterDelegate() is not in this list, so code that walks it must handle that protocol
// separately.
const std::vector<const Protocol*>& allProtocols() {
    static const std::vector<const Protocol*> protocols{&applicationDelegate(), &applicationServiceDelegate(),
                                                        &driverDelegate()};
    return protocols;
}

const Protocol& firmwareUpdaterDelegate() {
    static const Protocol protocol = makeFirmwareUpdaterDelegate();
    return protocol;
}

// There is no default case, so a compiler can warn here when a Kind is added without a signature.
// The last return serves only values outside the enum.
QString signature(Kind kind) {
    switch (kind) {
        case K::Void:
            return {};
        case K::Text:
            return QStringLiteral("s");
        case K::Int32:
            return QStringLiteral("i");
        case K::Int64:
            return QStringLiteral("x");
        case K::UInt64:
            return QStringLiteral("t");
        case K::Char:
            return QStringLiteral("y");
        case K::Bool:
            return QStringLiteral("b");
        case K::Data:
            return QStringLiteral("ay");
        case K::Array:
            return QStringLiteral("av");
        case K::Dictionary:
            return QStringLiteral("a{sv}");
    }
    return {};
}

// Two kinds of nothing are kept apart: nullopt means the value does not fit, while an optional
// holding an invalid QVariant means an accepted nil or no result. Callers must test the optional
// before they look at the variant. For Void, any value is dropped.
std::optional<QVariant> conform(Kind kind, const QVariant& value) {
    if (!value.isValid()) {
        if (mayBeNil(kind) || kind == K::Void)
            return QVariant();
        return std::nullopt;
    }
    const int type = value.metaType().id();
    switch (kind) {
        case K::Void:
            return QVariant();
        case K::Text:
            if (type != QMetaType::QString)
                return std::nullopt;
            return value;
        case K::Int32:
            return integer<qint32>(value);
        case K::Int64:
            return integer<qint64>(value);
        case K::UInt64:
            return integer<quint64>(value);
        case K::Char:
            // A flag travels as the byte 1 or 0; other whole numbers must lie in 0 to 255.
            if (type == QMetaType::Bool)
                return QVariant::fromValue(static_cast<uchar>(value.toBool() ? 1 : 0));
            return integer<uchar>(value);
        case K::Bool:
            // Whole numbers within the signed 64-bit range count as flags, so 2 becomes true and 0
            // false. The text "true" is refused, though toBool() alone would accept it.
            if (type != QMetaType::Bool && !integer<qint64>(value))
                return std::nullopt;
            return QVariant(value.toBool());
        case K::Data:
            if (type != QMetaType::QByteArray)
                return std::nullopt;
            return value;
        case K::Array:
            // A QStringList is accepted as well and becomes a QVariantList of texts, as the array
            // kind is a list of variants.
            if (type != QMetaType::QVariantList && type != QMetaType::QStringList)
                return std::nullopt;
            return QVariant(value.toList());
        case K::Dictionary:
            if (type != QMetaType::QVariantMap)
                return std::nullopt;
            return value;
    }
    return std::nullopt;
}

// All or nothing: a wrong count or one misfit discards the whole list, so a handler never sees a
// partly converted call.
std::optional<QVariantList> conformArguments(const Method& method, const QVariantList& arguments) {
    if (arguments.size() != static_cast<qsizetype>(method.arguments.size()))
        return std::nullopt;
    QVariantList conformed;
    conformed.reserve(arguments.size());
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        auto value = conform(method.arguments[static_cast<std::size_t>(i)], arguments[i]);
        if (!value)
            return std::nullopt;
        // An accepted nil is pushed as an invalid QVariant, so each argument keeps its position.
        conformed.push_back(std::move(*value));
    }
    return conformed;
}

// conformBatteryDictionary() checks exactly the keys listed here; a key added to this table is
// converted, and can cause a refusal, from then on.
const std::vector<std::pair<QString, Kind>>& batteryDictionaryKeys() {
    static const std::vector<std::pair<QString, Kind>> keys{
        {QStringLiteral("LocIdKey"), K::UInt64},       {QStringLiteral("IS_DECT_DEVICE"), K::Bool},
        {QStringLiteral("SERIAL_NUMBER"), K::Text},    {QStringLiteral("BATTERY_LOW"), K::Bool},
        {QStringLiteral("BATTERY_CHARGING"), K::Bool}, {QStringLiteral("BATTERY_LEVEL_PCT"), K::Int32},
        {QStringLiteral("ProdTypeIdKey"), K::Text},    {QStringLiteral("componentNameKey"), K::Text},
        {QStringLiteral("ProdIdKey"), K::Text},        {QStringLiteral("currentVersionKey"), K::Text},
        {QStringLiteral("headsettype"), K::Int32},     {QStringLiteral("UpdateStatusKey"), K::Int32},
        {QStringLiteral("XMLURLKey"), K::Text},
    };
    return keys;
}

// Lookups read the original while changes go to the copy, so unlisted keys pass through untouched.
// A BATTERY_LEVEL_PCT of 85 held as a 64-bit integer comes out as 32 bits, but the text "85" makes
// the whole dictionary fail.
std::optional<QVariantMap> conformBatteryDictionary(const QVariantMap& battery) {
    QVariantMap conformed = battery;
    for (const auto& [key, kind] : batteryDictionaryKeys()) {
        const auto found = battery.constFind(key);
        if (found == battery.constEnd())
            continue;
        // Tested before conform(), which refuses nil for a number or flag and would so reject the
        // whole dictionary over one empty entry.
        if (!found->isValid()) {  // a nil entry reads as a missing key
            conformed.remove(key);
            continue;
        }
        auto value = conform(kind, *found);
        if (!value)
            return std::nullopt;
        conformed.insert(key, *value);
    }
    return conformed;
}

// One map per language, in list order. The four key names must match those that
// languageInfoFromWire() reads.
QVariantList languageInfoToWire(const QList<QXXmlLanguageInfo>& languages) {
    QVariantList list;
    for (const QXXmlLanguageInfo& language : languages)
        list.push_back(QVariantMap{{QStringLiteral("languageName"), language.languageName},
                                   {QStringLiteral("languageCode"), language.languageCode},
                                   {QStringLiteral("firmwareFileName"), language.firmwareFileName},
                                   {QStringLiteral("languageVersion"), language.languageVersion}});
    return list;
}

// Nothing is rejected: an entry that is no dictionary still yields a language, with all four texts
// empty, so the result has as many items as the list.
QList<QXXmlLanguageInfo> languageInfoFromWire(const QVariantList& list) {
    QList<QXXmlLanguageInfo> languages;
    for (const QVariant& entry : list) {
        const QVariantMap map = entry.toMap();
        QXXmlLanguageInfo language;
        language.languageName = map.value(QStringLiteral("languageName")).toString();
        language.languageCode = map.value(QStringLiteral("languageCode")).toString();
        language.firmwareFileName = map.value(QStringLiteral("firmwareFileName")).toString();
        language.languageVersion = map.value(QStringLiteral("languageVersion")).toString();
        languages.push_back(language);
    }
    return languages;
}

}  // namespace QXServiceProtocols
