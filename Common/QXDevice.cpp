/*
 * Carries a device record across processes, with unset optional members expressed by leaving their
 * key out. number() and putNumber() keep an unset region or language apart from 0 in both
 * directions, and the battery state is nested as its own dictionary. The key names must match in
 * both methods.
 */
#include "QXDevice.h"

#include "QXRecordArchive.h"

namespace {

void putNumber(QVariantMap& archive, const QString& key, const std::optional<int>& number) {
    if (number)
        archive.insert(key, *number);
}

std::optional<int> number(const QVariantMap& archive, const QString& key) {
    if (auto value = QXRecordArchive::integer(archive, key))
        return static_cast<int>(*value);
    return std::nullopt;
}

}  // namespace

QXDevice::QXDevice(const QString& deviceName, const QString& productId, std::uint64_t locationId)
    : name(deviceName), productID(productId), lid(locationId), devFwuState(2), devRegCode(0), devLangCode(1033) {}

QVariantMap QXDevice::toVariantMap() const {
    using QXRecordArchive::putString;
    QVariantMap archive;
    putString(archive, QStringLiteral("devnamekey"), name);
    putString(archive, QStringLiteral("productId"), productID);
    putString(archive, QStringLiteral("version"), curFwVersion);
    if (subCompFwVersions)
        archive.insert(QStringLiteral("subversions"), *subCompFwVersions);
    putString(archive, QStringLiteral("XMLURLKey"), fwXMLURL);
    putNumber(archive, QStringLiteral("selectedRegionKey"), devRegCode);
    putNumber(archive, QStringLiteral("languageSupported"), devLangCode);
    putString(archive, QStringLiteral("downloadUrl"), dfuFileURL);
    if (batteryInfo)
        archive.insert(QStringLiteral("encodedBatteryInfo"), batteryInfo->toVariantMap());
    // Sent with the same bits as a signed number, as the archive has always carried it.
    archive.insert(QStringLiteral("locationID"), static_cast<qint64>(lid));
    archive.insert(QStringLiteral("devFwUpdateState"), devFwuState);
    archive.insert(QStringLiteral("headsettype"), headsetType);
    return archive;
}

// Two members never travel, so a device that had a serial number or release notes set does not
// compare equal to its rebuilt copy.
QXDevice QXDevice::fromVariantMap(const QVariantMap& archive) {
    using QXRecordArchive::string;
    QXDevice device;
    device.name = string(archive, QStringLiteral("devnamekey"));
    device.productID = string(archive, QStringLiteral("productId"));
    device.curFwVersion = string(archive, QStringLiteral("version"));
    device.subCompFwVersions = QXRecordArchive::map(archive, QStringLiteral("subversions"));
    device.fwXMLURL = string(archive, QStringLiteral("XMLURLKey"));
    device.devRegCode = number(archive, QStringLiteral("selectedRegionKey"));
    device.devLangCode = number(archive, QStringLiteral("languageSupported"));
    device.dfuFileURL = string(archive, QStringLiteral("downloadUrl"));
    // Without a nested dictionary batteryInfo stays unset, the state of a wired device, and is not
    // filled with a battery at 0 percent.
    if (auto battery = QXRecordArchive::map(archive, QStringLiteral("encodedBatteryInfo"))) {
        device.batteryInfo = QXBatteryInformation::fromVariantMap(*battery);
    }
    // The cast undoes the signed form used for sending: an id with its top bit set, such as
    // 0xFFFFFFFFFFFFFFFF, travels as -1 and comes back unchanged.
    device.lid =
        static_cast<std::uint64_t>(QXRecordArchive::integer(archive, QStringLiteral("locationID")).value_or(0));
    // A missing state reads as 0, the struct's default, not the 2 that the three-argument
    // constructor sets.
    device.devFwuState = number(archive, QStringLiteral("devFwUpdateState")).value_or(0);
    device.headsetType = number(archive, QStringLiteral("headsettype")).value_or(0);
    return device;
}
