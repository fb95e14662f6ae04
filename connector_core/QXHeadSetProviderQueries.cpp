// The headset provider's answers to the device service: device and headset lists, update and panic-trace
// information, the preferred softphone, and the Bluetooth adapter commands. Every count and offset taken
// from a device's bytes is checked against the bytes that arrived.
#include "QXConnectorProductTable.h"
#include "QXHeadSetProvider.h"
#include "QXHeadSetProviderTrace.h"
#include "QXTrace.h"
#include "QXUtilities.h"
#include "c_QXDevice.h"
#include "c_QXDeviceManager.h"

#include "platform/time/clock.h"

#include <algorithm>

namespace {

using namespace QXHeadSetProviderTrace;

// Callers ask this before reading, writing or sending an optional parameter, because devices
// differ in what they support. The question itself goes to the device, so it runs under guarded
// like any other call.
bool has(c_QXDevice* device, const char* name) {
    return guarded("IsParameterSupported", [&] { return device->c_QXDevice_IsParameterSupported(name); });
}

// An answer may be missing altogether or present but empty, and callers must handle both before
// indexing into it. The request bytes default to none; getDBrecord passes the two-byte address of
// the record it wants.
std::optional<std::vector<std::uint8_t>> readBinary(c_QXDevice* device, const char* name,
                                                    const std::vector<std::uint8_t>& request = {}) {
    return guarded("ReadBinaryValue", [&] { return device->c_QXDevice_ReadBinaryValue(name, request); });
}

QString readText(c_QXDevice* device, const char* name) {
    return guarded("GetStringParameter", [&] { return text(device->c_QXDevice_GetStringParameter(name)); });
}

// Maps a protocol name to the number the device service receives. A name outside the table, "NONE"
// and the empty string all give 0, which callers read as no update possible. getDeviceDFUInfo
// compares against 7 directly, so the CONEXANT entry and that test must change together.
int protocolNumber(const QString& protocol) {
    static const std::pair<const char*, int> numbers[] = {{"CSR_DFU", 1},   {"ST_DFU", 2},   {"CSR_ST_DFU", 3},
                                                          {"SITEL_HID", 4}, {"CONEXANT", 7}, {"CSR_DFU_STM_HID", 8}};
    for (const auto& [name, number] : numbers)
        if (protocol == QLatin1String(name))
            return number;
    return 0;
}

// A Bluetooth address as the device service sends it: exactly seven bytes, else none.
std::optional<QByteArray> addressCopy(const QByteArray& address) {
    // Both address commands depend on this length check: their bytes go to the device as they are,
    // and copy[0] below needs at least one byte.
    if (address.size() != 7) {
        trace(QStringLiteral("Bluetooth address of %1 bytes ignored").arg(address.size()), 3);
        return std::nullopt;
    }
    QByteArray copy = address;
    // Bit 1 of the first byte moves down to bit 0 and the other bits are dropped, so 0x02 becomes
    // 1 and 0x01 becomes 0. The six address bytes after it stay as they came. Writing to the copy
    // detaches it, so the caller's array keeps its own first byte.
    copy[0] = static_cast<char>((static_cast<std::uint8_t>(copy[0]) >> 1) & 1);
    return copy;
}

// Picks the byte-array form of SetParameter, with an explicit length so that zero bytes inside the
// data are sent too. The returned true only gives guarded a result; nobody reads it.
void writeBytes(c_QXDevice* device, const char* name, const QByteArray& bytes) {
    guarded("SetParameter", [&] {
        device->c_QXDevice_SetParameter(name, reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                        static_cast<std::int32_t>(bytes.size()));
        return true;
    });
}

// Sends a command that carries no data. Support is not checked here, so a caller that needs the
// check makes it with has() first.
void sendCommand(c_QXDevice* device, const char* name) {
    guarded("SendCommand", [&] {
        device->c_QXDevice_SendCommand(std::string(name));
        return true;
    });
}

}  // namespace

// Answers none when no device is attached. When devices are attached but none has its deviceInfo,
// the answer is an empty list instead, so the two cases can be told apart.
std::optional<QList<QXStatusDevice>> QXHeadSetProvider::getDeviceList() {
    trace(QStringLiteral("getDeviceList\n"));
    if (availableDevicesList.empty()) {
        trace(QStringLiteral("No Devices found \n"));
        return std::nullopt;
    }
    QList<QXStatusDevice> devices;
    for (const auto& interface : availableDevicesList) {
        auto* device = interface->device();
        if (!device || !device->deviceInfo)
            continue;
        const auto* info = device->deviceInfo;
        QXStatusDevice status(text(info->name), text(info->productId), 0, info->locationId, false);
        // The serial number is asked of the device and may fail, hence the guard; the other fields
        // come from the deviceInfo already held.
        status.serialNumber = guarded("getDeviceList", [&] { return text(device->c_QXDevice_GetSerialNumber()); });
        status.headsetType = info->headsetType;
        devices.push_back(status);
        trace(QStringLiteral("Device added \n"));
    }
    return devices;
}

// Lists the headsets attached to the manager's devices, not the devices themselves. It works in
// two passes: the first copies what it needs from every child, the second asks for each child's
// update protocol. The list is created with its first entry, so no manager and no usable headset
// both answer none, never an empty list.
std::optional<QVariantList> QXHeadSetProvider::getHeadsetList() {
    std::optional<QVariantList> list;
    if (!deviceManager)
        return list;
    // A walk of copies: the protocol query below serves nothing re-entrant, but a device may go meanwhile.
    struct Child {
        QString productId, name, url, version;
        quint64 locationId;
        std::int32_t headsetType;
    };
    std::vector<Child> children;
    for (auto* device : deviceManager->c_QXDeviceManager_GetDeviceList()) {
        // Child entries may be null or lack a device or its deviceInfo; those are skipped before
        // anything is read from them.
        for (const auto* child : device->attachedHeadsets) {
            if (!child || !child->device || !child->device->deviceInfo)
                continue;
            const auto* info = child->device->deviceInfo;
            const QString productId = QXUtilities::getHSProductID(text(info->productTypeId));
            // A headset whose product type id maps to no product id is left out, since the entry's
            // "ProdIdKey" and the protocol query below both need one.
            if (productId.isEmpty())
                continue;
            const QString version = text(info->firmwareVersion);
            if (version.isEmpty())
                trace(
                    QStringLiteral("getHeadsetList :firmware is not found for Headset name %1").arg(text(info->name)));
            // The copy holds values only, no device pointers, so the second pass stays valid if a
            // headset goes. A missing version is sent as "0.0.0", which keeps "currentVersionKey"
            // filled.
            children.push_back(
                {productId, text(info->name),
                 guarded("getHeadsetList", [&] { return text(child->device->c_QXDevice_GetFirmwareURL()); }),
                 version.isEmpty() ? QStringLiteral("0.0.0") : version, info->locationId, info->headsetType});
        }
    }
    for (const auto& child : children) {
        const int protocol = getFirmwareUpdateProtocol(child.productId, static_cast<std::int64_t>(child.locationId));
        trace(QStringLiteral("getHeadsetList :protocol is  %1").arg(protocol));
        if (!list)
            list = QVariantList();
        // "UpdateStatusKey" depends only on whether a protocol was found: SITEL_HID gives protocol
        // 4 and so status 2, while an unknown or missing protocol gives 0 and so status 3.
        QVariantMap entry{{"ProdIdKey", child.productId},
                          {"componentNameKey", child.name},
                          {"LocIdKey", QVariant::fromValue(child.locationId)},
                          {"XMLURLKey", child.url},
                          {"currentVersionKey", child.version},
                          {"UpdateStatusKey", protocol != 0 ? 2 : 3},
                          {"UpdateForHeadset", QStringLiteral("TRUE")}};
        if (form.listsHeadsetTypes)
            entry.insert("headsetTypeKey", child.headsetType);
        list->push_back(entry);
        trace(QStringLiteral("getHeadsetList : complete list for child device %1 ").arg(child.name));
    }
    return list;
}

// Finds the update protocol in up to three steps: the device at the location is asked, then the
// configuration, then the boot-loader table. The steps hand on through an empty string, while
// "NONE" is not empty and therefore ends the search with 0. The result is a number from
// protocolNumber.
std::int32_t QXHeadSetProvider::getFirmwareUpdateProtocol(const QString& productId, std::int64_t locationId) {
    QString protocol;
    c_QXDevice* found = nullptr;
    if (deviceManager) {
        for (auto* device : deviceManager->c_QXDeviceManager_GetDeviceList()) {
            trace(QStringLiteral("getFirmwareUpdateProtocol %1")
                      .arg(device->deviceInfo ? text(device->deviceInfo->name) : QString()));
            // The location alone decides the match; the product id is not compared. It matters
            // only for the configuration and boot-loader lookups further down.
            if (device->deviceInfo && static_cast<std::int64_t>(device->deviceInfo->locationId) == locationId) {
                found = device;
                break;
            }
        }
    }
    // The converted id serves the lookups for a device that was found. The branch for a device
    // that was not found passes productId on unconverted, under a different configuration key.
    const QString decimal = QXUtilities::getProductID(productId);
    if (found) {
        protocol = guarded("getFirmwareUpdateProtocol",
                           [&] { return text(found->c_QXDevice_getSuportedProtocol(found->deviceInfo->locationId)); });
        // CONEXANT counts only when the device also has output report id 4. Setting "NONE" rather
        // than clearing the string keeps the fallbacks below from finding another protocol for it.
        if (protocol == QLatin1String("CONEXANT") &&
            !guarded("getFirmwareUpdateProtocol", [&] { return found->c_QXDevice_HasOutputValueArrayReportId(4); })) {
            trace(QStringLiteral("getFirmwareUpdateProtocol : the device is not supported."));
            protocol = QStringLiteral("NONE");
        }
        trace(QStringLiteral("getFirmwareUpdateProtocol : the device is in normal mode."));
        // A device that is present but names no protocol is looked up in the configuration, though
        // only if it is a Sorrelin Plus device or listed in kRecoveryProductIds; others end as
        // "NONE". deviceManager needs no null check here, because found came from its list.
        if (protocol.isEmpty()) {
            trace(QStringLiteral("getFirmwareUpdateProtocol : the device is in recovery mode. with nil string"));
            if (QXUtilities::isSorrelinPlusDevice(decimal) ||
                QXConnectorProductTable::kRecoveryProductIds.contains(decimal))
                protocol =
                    text(deviceManager->c_QXDeviceManager_GetFirmwareProtocol(decimal.toStdString(), "USB_PRODUCT_ID"));
            else
                protocol = QStringLiteral("NONE");
        }
    } else {
        // Nothing attached has this location, so the product id is looked up as an update-mode id.
        // With no manager the protocol stays empty and only the boot-loader table can still supply
        // one.
        trace(QStringLiteral("getFirmwareUpdateProtocol : the device is in recovery mode."));
        if (deviceManager)
            protocol = text(deviceManager->c_QXDeviceManager_GetFirmwareProtocol(productId.toStdString(),
                                                                                 "FIRMWARE_UPDATE_MODE_USB_PID"));
    }
    // Reached with an empty protocol only when the lookups above gave nothing. A "NONE" set
    // earlier skips this, so a device judged unsupported is not turned into SITEL_HID.
    if (protocol.isEmpty() && QXConnectorProductTable::bootLoaderProduct(productId)) {
        trace(QStringLiteral("getFirmwareUpdateProtocol: Matches the Bootloader PID"));
        protocol = QStringLiteral("SITEL_HID");
    }
    const int number = protocolNumber(protocol);
    trace(QStringLiteral("getFirmwareUpdateProtocol : %1 ").arg(number));
    return number;
}

// Collects the versions a device reports. The device must not be null, but its deviceInfo may be.
// "BASE" and "SupportedDockedHS" are always in the map; the other keys appear only when the device
// has a value for them, so readers must test for them.
QVariantMap QXHeadSetProvider::getFirmwareVersionInfo(c_QXDevice* device) {
    QVariantMap versions;
    QString base = device->deviceInfo ? text(device->deviceInfo->firmwareVersion) : QString();
    // A version counts only if it contains a dot. A held value such as "12" therefore leads to a
    // fresh read from the device, and if that has no dot either, "BASE" becomes "0.0.0".
    if (!base.contains(QLatin1Char('.'))) {
        trace(QStringLiteral("getFirmwareVersionInfo : First API Failed to get the Version \n"));
        base = guarded("getFirmwareVersionInfo", [&] { return text(device->c_QXDevice_ReadFirmwareVersion()); });
        if (!base.contains(QLatin1Char('.')))
            base = QStringLiteral("0.0.0");
    }
    versions.insert("BASE", base);
    const std::pair<const char*, const char*> optional[] = {{"CHILDADDRESS2", "CHILD_ADDRESS_2_FIRMWARE_VERSION"},
                                                            {"GRAPHICS", "GRAPHICS_VERSION"},
                                                            {"LANGUAGEPACK", "LANGUAGE_PACK_VERSION"},
                                                            {"EXTENDEDVERSION", "EXTENDED_FIRMWARE_VERSION"}};
    // Support is checked first, then the text: an unsupported parameter and an empty answer both
    // leave the key out rather than store an empty version.
    for (const auto& [key, parameter] : optional) {
        if (has(device, parameter))
            if (const QString value = readText(device, parameter); !value.isEmpty())
                versions.insert(key, value);
    }
    versions.insert("SupportedDockedHS",
                    has(device, "DOCKED_HEADSET_FIRMWARE_VERSION") ? QStringLiteral("TRUE") : QStringLiteral("FALSE"));
    const QString productId = device->deviceInfo ? text(device->deviceInfo->productId) : QString();
    // Only products in the advanced-variant table are asked for their type. The key is set when
    // the answer starts with byte 0 followed by 'D', and the size test must come first because the
    // answer may be short. getDeviceDFUInfo uses this key to choose the shape of its answer.
    if (QXConnectorProductTable::kAdvancedVariantProductIds.contains(productId) && has(device, "DEVICE_TYPE")) {
        const auto type = readBinary(device, "DEVICE_TYPE");
        if (type && type->size() >= 2 && (*type)[0] == 0 && (*type)[1] == 'D')
            versions.insert("VantorADVDFUMode", QStringLiteral("TRUE"));
    }
    trace(QStringLiteral("getFirmwareVersionInfo : Firmware info dict is %1").arg(versions.size()));
    return versions;
}

// Answers in one of two shapes, told apart by length. One entry is the firmware URL alone; four or
// five entries are URL, version map, "TRUE" or "FALSE" for an update protocol, region code and,
// where supported, a language code. The order is fixed, as the entries carry no keys. An attached
// device takes the first branch, an id that matches none the lookup after it.
std::optional<QVariantList> QXHeadSetProvider::getDeviceDFUInfo(const QString& productId, std::int64_t locationId) {
    if (auto* interface = find(productId, locationId)) {
        c_QXDevice* device = interface->device();
        QString url = guarded("getDFUInfo", [&] { return text(device->c_QXDevice_GetFirmwareURL()); });
        const QVariantMap versions = getFirmwareVersionInfo(device);
        const int protocol = getFirmwareUpdateProtocol(productId, locationId);
        // The calls above may have let the device go: look it up again.
        interface = find(productId, locationId);
        if (!interface)
            return std::nullopt;
        device = interface->device();
        const int region = guarded("getDFUInfo", [&] { return device->c_QXDevice_GetIntegerParameter("REGION_CODE"); });
        bool fromConfiguration = false;
        // A URL from the device wins; the configuration is asked only when there is none. The flag
        // records where the URL was looked for, even if that lookup also came back empty, and so
        // the test below checks the URL as well.
        if (url.isEmpty() && deviceManager) {
            url = text(deviceManager->c_QXDeviceManager_GetFirmwareURL(
                QXUtilities::getProductID(productId).toStdString(), "USB_PRODUCT_ID"));
            fromConfiguration = true;
            trace(QStringLiteral("url is nil read from xml url : %1\n").arg(url));
        }
        // The URL is sent alone in two cases: a CONEXANT device (protocol 7) whose URL came from
        // the configuration, or a device whose versions carry "VantorADVDFUMode". A CONEXANT
        // device that supplied its own URL still gets the full list, unless that key is set.
        if (!url.isEmpty() && ((fromConfiguration && protocol == 7) ||
                               versions.value("VantorADVDFUMode").toString() == QLatin1String("TRUE"))) {
            trace(QStringLiteral("Conexant device in dfu mode url : %1\n").arg(url));
            return QVariantList{url};
        }
        QVariantList info{url, versions, protocol != 0 ? QStringLiteral("TRUE") : QStringLiteral("FALSE"), region};
        // Advanced-variant products keep the language under the docked headset's parameter. If the
        // chosen parameter is unsupported, the list ends after the region with four entries.
        const char* language = QXConnectorProductTable::kAdvancedVariantProductIds.contains(productId)
                                   ? "DOCKED_HEADSET_LANGUAGE_CODE"
                                   : "LANGUAGE_CODE";
        if (has(device, language))
            info.push_back(guarded("getDFUInfo", [&] { return device->c_QXDevice_GetIntegerParameter(language); }));
        trace(QStringLiteral("Device Dfu Info : %1\n").arg(info.size()));
        return info;
    }
    // From here on no attached device matches. Ids starting with "QX" get no update-mode lookup
    // and answer none at once.
    if (productId.startsWith(QLatin1String("QX")))
        return std::nullopt;
    // An update-mode id the configuration does not list is looked up under the one it does.
    const auto* bootLoader = QXConnectorProductTable::bootLoaderProduct(productId);
    const QString configured = bootLoader ? QString::number(bootLoader->firmwareModeProductId) : productId;
    // Both a known protocol and a non-empty URL are needed; if either is missing the answer is
    // none. The location is passed on as well, so a device found there is still asked for its
    // protocol before the configuration is.
    if (getFirmwareUpdateProtocol(configured, locationId) != 0 && deviceManager) {
        const QString url = text(
            deviceManager->c_QXDeviceManager_GetFirmwareURL(configured.toStdString(), "FIRMWARE_UPDATE_MODE_USB_PID"));
        if (!url.isEmpty())
            return QVariantList{url};
    }
    return std::nullopt;
}

std::optional<QString> QXHeadSetProvider::getDockedHSFirmwareVersion(const QString& productId,
                                                                     std::int64_t locationId) {
    // An absent device, an unsupported parameter and an empty version all answer none, so a
    // version that is returned is never empty.
    auto* interface = find(productId, locationId);
    if (!interface || !has(interface->device(), "DOCKED_HEADSET_FIRMWARE_VERSION"))
        return std::nullopt;
    const QString version = readText(interface->device(), "DOCKED_HEADSET_FIRMWARE_VERSION");
    return version.isEmpty() ? std::nullopt : std::optional<QString>(version);
}

std::optional<QStringList> QXHeadSetProvider::getdeviceErrorCode(const std::vector<std::uint8_t>& value) {
    // The highest byte read below is at 4 * 5 + 3 = 23, so 24 bytes are the least that hold all
    // five codes.
    if (value.size() < 24)
        return std::nullopt;
    QStringList codes;
    for (std::size_t i = 1; i <= 5; ++i) {
        QString code;
        // Each code is four bytes read from the highest offset down, as a little-endian number.
        // The decrement sits in the condition, so for i = 1 the loop visits 7, 6, 5, 4 and stops:
        // bytes 78 56 34 12 at offsets 4 to 7 give "12345678". Since i starts at 1, the unsigned
        // index cannot wrap below zero. The first four bytes are not part of any code.
        for (std::size_t at = 4 * i + 4; at-- > 4 * i;)
            code += QString::number(value[at], 16).toUpper();
        codes.push_back(code);
    }
    trace(QStringLiteral("getdeviceErrorCode : Error code list is %1").arg(codes.join(QLatin1Char(','))));
    return codes;
}

// Gathers identification and up to three error traces into one map. Answers none when the device
// is not found or lacks GET_PANIC_TRACE; past those checks a map always comes back, with the keys
// of unsupported traces left out.
std::optional<QVariantMap> QXHeadSetProvider::getDevPanicTraceInfo(const QString& productId, std::int64_t locationId) {
    trace(QStringLiteral("getDevPanicTraceInfoForProdId : api called \n"));
    auto* interface = find(productId, locationId);
    if (!interface)
        return std::nullopt;
    c_QXDevice* device = interface->device();
    trace(QStringLiteral("getDevPanicTraceInfoForProdId : device found with prodId%1 and loc %2")
              .arg(productId)
              .arg(locationId));
    if (!has(device, "GET_PANIC_TRACE")) {
        trace(QStringLiteral("getDevPanicTraceInfoForProdId : GET_PANIC_TRACE not supported for prodId%1 and loc %2")
                  .arg(productId)
                  .arg(locationId));
        return std::nullopt;
    }
    // Products in kNonPelagonProductIds have their two traces swapped: the base trace is read from
    // child address 2 and the other one from GET_PANIC_TRACE. Both traceOf calls below test this
    // flag, and they must stay mirrored or one trace would be reported twice.
    const bool pelagon = !QXConnectorProductTable::kNonPelagonProductIds.contains(productId);
    if (!pelagon)
        trace(QStringLiteral("getDevPanicTraceInfoForProdId : isPelagon = FALSE"));
    QVariantMap info;
    // "N/A" stands for an unsupported parameter only; a supported one that reads empty is sent as
    // an empty string.
    const QString sku = has(device, "SKU_ID") ? readText(device, "SKU_ID") : QStringLiteral("N/A");
    trace(QStringLiteral("getDevPanicTraceInfoForProdId : SKU_ID = %1").arg(sku));
    info.insert("SKUIDKEY", sku);
    info.insert("ProdIdKey", productId);
    info.insert("LocIdKey", QVariant::fromValue(static_cast<qulonglong>(locationId)));
    // The order matters: the docked headset's version is tried first, and the first non-empty one
    // ends the loop. With neither available, "HEADSET" is absent.
    for (const char* headset : {"DOCKED_HEADSET_FIRMWARE_VERSION", "CHILD_ADDRESS_4_FIRMWARE_VERSION"}) {
        if (has(device, headset))
            if (const QString version = readText(device, headset); !version.isEmpty()) {
                info.insert("HEADSET", version);
                break;
            }
    }
    info.insert("devnamekey", device->deviceInfo ? text(device->deviceInfo->name) : QString());

    // A trace's count is its first byte; its codes count only when the value holds them all.
    auto traceOf = [&](const char* parameter, const char* countKey, const char* codesKey, bool asDouble) {
        const auto value = readBinary(device, parameter);
        const int count = value && !value->empty() ? (*value)[0] : 0;
        // The count goes in even when the read failed, as 0. A count of 3 in a 24-byte value
        // yields the count and all five codes; the same count in a 10-byte value yields the count
        // alone. The base total is stored as a double and the others as int, which changes the
        // type inside the QVariant.
        info.insert(countKey, asDouble ? QVariant(static_cast<double>(count)) : QVariant(count));
        if (count != 0)
            if (const auto codes = value ? getdeviceErrorCode(*value) : std::nullopt)
                info.insert(codesKey, *codes);
        return count;
    };
    traceOf(pelagon ? "GET_PANIC_TRACE" : "GET_CHILD_ADDRESS_2_PANIC_TRACE", "basetotalerrorcodekey",
            "baseerrorcodekey", true);
    // This tells whether the device can report a docked headset's trace, not whether a headset is
    // docked now. It also chooses the key names of the last trace.
    const bool docked = has(device, "GET_DOCKED_HEADSET_PANIC_TRACE");
    if (docked) {
        const int count = traceOf("GET_DOCKED_HEADSET_PANIC_TRACE", "hstotalerrorcodekey", "hserrorcodekey", false);
        // Inserting again replaces the total just stored, so a non-zero count from a headset that
        // is not docked is sent as -1. A count of 0 stays 0, and the docked state is not even
        // asked for then.
        if (count != 0 && has(device, "IS_HEADSET_DOCKED") && !guarded("getDevPanicTraceInfo", [&] {
                return device->c_QXDevice_GetBooleanParameter("IS_HEADSET_DOCKED");
            })) {
            trace(QStringLiteral("getDevPanicTraceInfoForProdId : Head set is not docked correctly"));
            info.insert("hstotalerrorcodekey", -1);
        }
    }
    // The second trace is filed under the "bt" keys when the device supports a docked-headset
    // trace, otherwise under the "usb" keys.
    if (has(device, "GET_CHILD_ADDRESS_2_PANIC_TRACE"))
        traceOf(pelagon ? "GET_CHILD_ADDRESS_2_PANIC_TRACE" : "GET_PANIC_TRACE",
                docked ? "bttotalerrorcodekey" : "usbtotalerrorcodekey", docked ? "bterrorcodekey" : "usberrorcodekey",
                false);
    trace(QStringLiteral("getDevPanicTraceInfoForProdId : Panic trace info is %1").arg(info.size()));
    return info;
}

void QXHeadSetProvider::resetDevPanicTrace(const QString& productId, std::int64_t locationId) {
    trace(QStringLiteral("resetDevPanicTraceForProdId : api called \n"));
    auto* interface = find(productId, locationId);
    if (!interface) {
        trace(QStringLiteral("resetDevPanicTraceForProdId : Device not found"));
        return;
    }
    // The device is looked up afresh for every command, because it may have gone during the one
    // before. Each command is sent only if supported, so one that is missing does not hold back
    // the rest.
    for (const char* command :
         {"CLEAR_PANIC_TRACE", "CLEAR_CHILD_ADDRESS_2_PANIC_TRACE", "CLEAR_DOCKED_HEADSET_PANIC_TRACE"}) {
        interface = find(productId, locationId);
        if (interface && has(interface->device(), command))
            sendCommand(interface->device(), command);
    }
}

// ---- preferred softphone ----

void QXHeadSetProvider::setPreferredSoftphone(std::int32_t softphoneId, std::int64_t locationId) {
    trace(QStringLiteral("setPreferredSoftphone Invoked \n"));
    for (const auto& interface : availableDevicesList) {
        auto* device = interface->device();
        if (device && device->deviceInfo && static_cast<std::int64_t>(device->deviceInfo->locationId) == locationId) {
            trace(QStringLiteral("Device is found \n"));
            // The walk must end with this call: it talks to the device, during which the list may
            // change, so the iterator is not used again afterwards.
            setPreferredSP(softphoneId, device);
            return;
        }
    }
}

void QXHeadSetProvider::setQXHIDForConnectedDevices(std::int32_t softphoneId) {
    if (availableDevicesList.empty()) {
        trace(QStringLiteral("No Devices found \n"));
        return;
    }
    // Pointers are copied first because setPreferredSP may let the device list change. The
    // interfaceOf check before each call then drops a device that has left meanwhile, before its
    // pointer is used.
    std::vector<c_QXDevice*> devices;
    for (const auto& interface : availableDevicesList)
        devices.push_back(interface->device());
    for (auto* device : devices)
        if (interfaceOf(device))
            setPreferredSP(softphoneId, device);
}

void QXHeadSetProvider::setPreferredSP(std::int32_t softphoneId, c_QXDevice* device) {
    if (!device) {
        trace(QStringLiteral("device is nil\n"));
        return;
    }
    // A device gets one of two methods, never both. PROPRIETARY_TELEPHONY_CONTROL, checked as a
    // feature report, takes precedence, and PREFERRED_SOFTPHONE is used only without it. A device
    // with neither is left unchanged.
    if (guarded("setPreferredSP", [&] {
            return device->c_QXDevice_IsParameterSupported("PROPRIETARY_TELEPHONY_CONTROL", k_reportTypeFeature);
        })) {
        trace(QStringLiteral("Telphony Control\n"));
        setQXTelphonyControlCommand(softphoneId, device);
    } else if (has(device, "PREFERRED_SOFTPHONE")) {
        trace(QStringLiteral("Preferred Softphone\n"));
        setPreferredSoftPhoneCommand(softphoneId, device);
    } else {
        trace(QStringLiteral("Preferred Sfotphone not supported\n"));
    }
}

void QXHeadSetProvider::setQXTelphonyControlCommand(std::int32_t softphoneId, c_QXDevice* device) {
    // Two settings follow from the id by different rules. Ids 2, 5 and 7 turn telephony control
    // on; every id except 8 wants softphone integration. So 5 gives on and on, 3 gives off and on,
    // and 8 gives off and off.
    const bool control = softphoneId == 2 || softphoneId == 5 || softphoneId == 7;
    guarded("setQXTelphonyControlCommand", [&] {
        device->c_QXDevice_SetParameter("PROPRIETARY_TELEPHONY_CONTROL", control, k_reportTypeFeature);
        return true;
    });
    if (!has(device, "ENABLE_SOFTPHONE_INTEGRATION"))
        return;
    const bool wanted = softphoneId != 8;
    // Telephony control has been written by now in any case. Integration is read first so that a
    // device already set as wanted is spared the configuration update below.
    if (guarded("setQXTelphonyControlCommand",
                [&] { return device->c_QXDevice_GetBooleanParameter("ENABLE_SOFTPHONE_INTEGRATION"); }) == wanted)
        return;
    trace(QStringLiteral("configuration needs restart \n"));
    if (!has(device, "CONFIGURATION_UPDATE_PERMISSION"))
        return;
    // The permission is read right before the write, and the setting is written only if the device
    // grants it.
    if (guarded("setQXTelphonyControlCommand",
                [&] { return device->c_QXDevice_GetBooleanParameter("CONFIGURATION_UPDATE_PERMISSION"); }))
        guarded("setQXTelphonyControlCommand", [&] {
            device->c_QXDevice_SetParameter("ENABLE_SOFTPHONE_INTEGRATION", wanted);
            return true;
        });
    trace(QStringLiteral("configuration update is completed \n"));
    // Sent once the permission has been read, whatever the answer was;
    // setPreferredSoftPhoneCommand does the same.
    sendCommand(device, "CONFIGURATION_UPDATE_COMPLETED");
}

void QXHeadSetProvider::setPreferredSoftPhoneCommand(std::int32_t softphoneId, c_QXDevice* device) {
    // A device that already has this id is left alone, which avoids a needless configuration
    // update.
    if (guarded("setPreferredSoftPhoneCommand",
                [&] { return device->c_QXDevice_GetIntegerParameter("PREFERRED_SOFTPHONE"); }) == softphoneId)
        return;
    // Without the device's own list the id cannot be checked, so nothing is written.
    if (!has(device, "GET_AVAILABLE_SOFTPHONES"))
        return;
    const auto ids =
        availableSoftphones(readBinary(device, "GET_AVAILABLE_SOFTPHONES").value_or(std::vector<std::uint8_t>()));
    const bool listed = std::find(ids.begin(), ids.end(), softphoneId) != ids.end();
    // An id the device does not list is replaced by 255. If the answer is 3, 1, 2, 5, the ids are
    // 1, 2 and 5: asking for 5 goes on to the write below, asking for 4 writes 255 and ends here,
    // without the permission step.
    if (!listed) {
        guarded("setPreferredSoftPhoneCommand", [&] {
            device->c_QXDevice_SetParameter("PREFERRED_SOFTPHONE", static_cast<std::int32_t>(255));
            return true;
        });
        trace(QStringLiteral("Setting other as the preferred SP \n"));
        return;
    }
    // Devices with a permission parameter take the write only when it is granted and then get the
    // completion command. Devices without one are written directly and get no such command.
    if (has(device, "CONFIGURATION_UPDATE_PERMISSION")) {
        if (guarded("setPreferredSoftPhoneCommand",
                    [&] { return device->c_QXDevice_GetBooleanParameter("CONFIGURATION_UPDATE_PERMISSION"); }))
            guarded("setPreferredSoftPhoneCommand", [&] {
                device->c_QXDevice_SetParameter("PREFERRED_SOFTPHONE", softphoneId);
                return true;
            });
        sendCommand(device, "CONFIGURATION_UPDATE_COMPLETED");
        trace(QStringLiteral("configuration update is completed \n"));
    } else {
        guarded("setPreferredSoftPhoneCommand", [&] {
            device->c_QXDevice_SetParameter("PREFERRED_SOFTPHONE", softphoneId);
            return true;
        });
        trace(QStringLiteral("Set Preferred softphone \n"));
    }
}

// ---- Bluetooth adapter commands ----

void QXHeadSetProvider::bluetoothConnect(const QString& productId, std::int64_t locationId) {
    // A device that is absent or lacks the command is passed over silently; the caller gets no
    // sign of it.
    if (auto* interface = find(productId, locationId); interface && has(interface->device(), "CONNECT_HEADSET"))
        sendCommand(interface->device(), "CONNECT_HEADSET");
}

void QXHeadSetProvider::bluetoothDisconnect(const QString& productId, std::int64_t locationId) {
    if (auto* interface = find(productId, locationId); interface && has(interface->device(), "DISCONNECT_HEADSET"))
        sendCommand(interface->device(), "DISCONNECT_HEADSET");
}

void QXHeadSetProvider::bluetoothConnectAddr(const QString& productId, std::int64_t locationId,
                                             const QByteArray& address, bool connect) {
    auto* interface = find(productId, locationId);
    if (!interface)
        return;
    // The address is checked here, but the result is used only after the disconnect and the wait.
    // An address of the wrong length therefore still disconnects the current headset and then
    // sends nothing more.
    const auto copy = addressCopy(address);
    if (has(interface->device(), "DISCONNECT_HEADSET"))
        sendCommand(interface->device(), "DISCONNECT_HEADSET");
    // Holds the calling thread for three seconds between the disconnect and the new request. No
    // interface pointer from before this line may be used after it.
    orvik::time::sleepFor(std::chrono::seconds(3));
    interface = find(productId, locationId);  // it may have gone while we waited
    if (!interface || !copy)
        return;
    // connect chooses the request: true connects to the address, false pairs with it. An
    // unsupported request is not replaced by the other one.
    if (connect) {
        if (has(interface->device(), "DEVICE_CONNECT_ADDR"))
            writeBytes(interface->device(), "DEVICE_CONNECT_ADDR", *copy);
    } else if (has(interface->device(), "DEVICE_PAIR_ADDR")) {
        QByteArray pair = *copy;
        // addressCopy leaves 0 or 1 in the first byte, so the pairing request starts with 4 or 5.
        // The bit is set on a separate copy and belongs to pairing only.
        pair[0] = static_cast<char>(static_cast<std::uint8_t>(pair[0]) | 0x04);
        writeBytes(interface->device(), "DEVICE_PAIR_ADDR", pair);
    }
}

void QXHeadSetProvider::bluetoothDisconnectAddr(const QString& productId, std::int64_t locationId,
                                                const QByteArray& address) {
    auto* interface = find(productId, locationId);
    if (!interface || !has(interface->device(), "DEVICE_DISCONNECT_ADDR"))
        return;
    if (const auto copy = addressCopy(address))
        writeBytes(interface->device(), "DEVICE_DISCONNECT_ADDR", *copy);
}

void QXHeadSetProvider::enableAutoPairing(const QString& productId, std::int64_t locationId, std::int8_t value) {
    trace(QStringLiteral("enableAutoPairing : Entry "));
    auto* interface = find(productId, locationId);
    // The parameter name ends in a space, here and in getAutoPairingValue. The strings have to
    // match exactly, or setting and reading would address different parameters.
    if (!interface || !has(interface->device(), "ENABLE_AUTO_PAIRING "))
        return;
    trace(QStringLiteral("enableAutoPairing : Parameter Supported "));
    guarded("enableAutoPairing", [&] {
        // Only 1 switches auto pairing on; any other value, negative ones included, switches it
        // off.
        interface->device()->c_QXDevice_SetParameter("ENABLE_AUTO_PAIRING ", value == 1);
        return true;
    });
}

// Answers 1 for on and 0 for everything else, so off, an absent device and an unsupported
// parameter look the same to the caller.
std::int8_t QXHeadSetProvider::getAutoPairingValue(const QString& productId, std::int64_t locationId) {
    trace(QStringLiteral("getAutoPairingValue : Entry "));
    auto* interface = find(productId, locationId);
    if (!interface)
        return 0;
    trace(QStringLiteral("getAutoPairingValue : Read the value from dongle. "));
    if (!has(interface->device(), "ENABLE_AUTO_PAIRING "))
        return 0;
    trace(QStringLiteral("getAutoPairingValue : Parameter Supported "));
    return guarded("getAutoPairingValue",
                   [&] { return interface->device()->c_QXDevice_GetBooleanParameter("ENABLE_AUTO_PAIRING "); })
               ? 1
               : 0;
}

void QXHeadSetProvider::clearPairingList(const QString& productId, std::int64_t locationId) {
    auto* interface = find(productId, locationId);
    // The list is cleared through the device's FACTORY_DEFAULT parameter, not through one for the
    // pairing list alone. Nothing is sent if the device lacks it.
    if (interface && has(interface->device(), "FACTORY_DEFAULT"))
        guarded("clearPairingList", [&] {
            interface->device()->c_QXDevice_SetParameter("FACTORY_DEFAULT", static_cast<std::int32_t>(1));
            return true;
        });
}

void QXHeadSetProvider::setInPairingMode(const QString& productId, std::int64_t locationId) {
    auto* interface = find(productId, locationId);
    if (!interface)
        return;
    // Searching is preferred, and SET_IN_PAIRING_MODE is the fallback for devices without it. Only
    // the search path touches the result list.
    if (has(interface->device(), "DEVICE_SEARCH_ENABLE")) {
        writeBytes(interface->device(), "DEVICE_SEARCH_ENABLE", QByteArray("\x05\x1E", 2));
        // Drops the results of an earlier search, so getSearchList does not mix them with those of
        // the one just started.
        availableSearchList.clear();
    } else if (has(interface->device(), "SET_IN_PAIRING_MODE")) {
        sendCommand(interface->device(), "SET_IN_PAIRING_MODE");
    }
}

std::vector<std::uint8_t> QXHeadSetProvider::availableSoftphones(const std::vector<std::uint8_t>& answer) {
    if (answer.empty())
        return {};
    // The count the device claims is capped by the bytes that follow it: 5, 1, 2 claims five ids
    // but yields 1 and 2, while 1, 7, 8 yields only 7. The empty answer has to be ruled out first,
    // since size() - 1 would wrap around.
    const std::size_t count = std::min<std::size_t>(answer[0], answer.size() - 1);
    return {answer.begin() + 1, answer.begin() + 1 + static_cast<std::ptrdiff_t>(count)};
}

// Turns raw answers into one-entry maps from name to address, in the order they were read. It
// calls no device, so the record layout can be checked with plain bytes.
QVariantList QXHeadSetProvider::dbRecordsFromAnswers(const std::vector<std::optional<DbRecord>>& answers) {
    QVariantList records;
    for (const auto& answer : answers) {
        // A missing or short answer ends the walk: there is no record to read nor a next address.
        if (!answer || answer->record.size() < 12)
            break;
        const auto& record = answer->record;
        // The address takes bytes 5 to 11, which is why a record needs at least 12 bytes.
        const QByteArray address(reinterpret_cast<const char*>(record.data() + 5), 7);
        // The first two bytes of a name answer are skipped and the rest is Latin-1 text. An answer
        // of two bytes or fewer has no name, and its record is left out below.
        const QString name = answer->name.size() > 2
                                 ? QString::fromLatin1(reinterpret_cast<const char*>(answer->name.data() + 2),
                                                       static_cast<qsizetype>(answer->name.size() - 2))
                                 : QString();
        const bool last = record[0] == 0xFF && record[1] == 0xFF;
        // A nameless record is skipped without ending the walk. The record starting FF FF is the
        // last one and is kept only if its byte 2 is not zero; earlier records are not held to
        // that test.
        if (!name.isEmpty() && (!last || record[2] != 0))
            records.push_back(QVariantMap{{name, address}});
        trace(QStringLiteral("Dictionary: %1").arg(name));
        if (last)
            break;
    }
    return records;
}

QVariantList QXHeadSetProvider::getDBrecord(const QString& productId, std::int64_t locationId) {
    std::vector<std::optional<DbRecord>> answers;
    // Reading starts at address 00 00, and each record's first two bytes are the address of the
    // next. A record starting 00 20 makes the next pass ask for 00 20, and one starting FF FF ends
    // the chain.
    std::vector<std::uint8_t> next{0x00, 0x00};
    // At most eight records are read, which also stops a chain that leads back to itself. The
    // device is looked up on every pass because it may go between reads.
    for (int pass = 0; pass < 8; ++pass) {
        auto* interface = find(productId, locationId);
        if (!interface || !has(interface->device(), "GET_DB_RECORD"))
            break;
        auto record = readBinary(interface->device(), "GET_DB_RECORD", next);
        if (!record || record->size() < 12) {
            answers.push_back(std::nullopt);
            break;
        }
        std::vector<std::uint8_t> name;
        // The name must be read before next changes, since record and name share one address. A
        // device without GET_DB_NAME yields empty names, and dbRecordsFromAnswers then drops its
        // records.
        if (has(interface->device(), "GET_DB_NAME"))
            name = readBinary(interface->device(), "GET_DB_NAME", next).value_or(std::vector<std::uint8_t>());
        next = {(*record)[0], (*record)[1]};
        // Worked out before the record is moved into answers on the next line, after which its
        // bytes can no longer be read here.
        const bool last = (*record)[0] == 0xFF && (*record)[1] == 0xFF;
        answers.push_back(DbRecord{std::move(*record), std::move(name)});
        if (last)
            break;
    }
    return dbRecordsFromAnswers(answers);
}

// Lists the names of the headsets now attached to the device, whereas getDBrecord reads the
// records stored in the device. Without a match or a usable headset the answer is none rather than
// an empty list.
std::optional<QVariantList> QXHeadSetProvider::getPairingList(const QString& productId, std::int64_t locationId) {
    trace(QStringLiteral("getPairingList : Getting attached pairing list \n"));
    std::optional<QVariantList> list;
    if (!deviceManager)
        return list;
    for (auto* device : deviceManager->c_QXDeviceManager_GetDeviceList()) {
        // Both location and product id must match here, unlike in getFirmwareUpdateProtocol, where
        // the location is enough.
        if (!device->deviceInfo || static_cast<std::int64_t>(device->deviceInfo->locationId) != locationId ||
            text(device->deviceInfo->productId) != productId)
            continue;
        for (const auto* child : device->attachedHeadsets) {
            if (!child || !child->device || !child->device->deviceInfo)
                continue;
            const QString name = text(child->device->deviceInfo->name);
            trace(QStringLiteral("hs name in skypebridge %1").arg(name));
            if (!list)
                list = QVariantList();
            list->push_back(QVariantMap{{"componentNameKey", name}});
        }
    }
    return list;
}
