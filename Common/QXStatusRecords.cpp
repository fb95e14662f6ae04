/*
 * Converts the device and softphone status records to and from the maps in which they travel. Each
 * pair of functions shares its key names, so a key must change in both. Null texts are left out
 * when writing, numbers and flags are always written, and reading fills in a default for whatever
 * is missing.
 */
#include "QXStatusRecords.h"

#include "QXRecordArchive.h"

namespace {

// Reads the value as unsigned because QXRecordArchive::integer() returns a signed number, which
// cannot hold 2^63 or more. Absent and unreadable values both give 0, so a caller cannot tell them
// from a stored 0.
std::uint64_t unsignedValue(const QVariantMap& archive, const QString& key) {
    bool ok = false;
    const qulonglong number = archive.value(key).toULongLong(&ok);
    return ok ? number : 0;
}

}  // namespace

// serialNumber and headsetType are not parameters; a caller that needs them sets them afterwards.
QXStatusDevice::QXStatusDevice(const QString& deviceName, const QString& productId, std::int32_t deviceState,
                               std::uint64_t locationId, bool isLocked)
    : name(deviceName), productID(productId), state(deviceState), lid(locationId), locked(isLocked) {}

QVariantMap QXStatusDevice::toVariantMap() const {
    QVariantMap archive;
    QXRecordArchive::putString(archive, QStringLiteral("name"), name);
    QXRecordArchive::putString(archive, QStringLiteral("productID"), productID);
    archive.insert(QStringLiteral("state"), state);
    // The explicit qulonglong fixes the variant's type, as std::uint64_t is unsigned long on some
    // platforms, which QVariant treats as another type.
    archive.insert(QStringLiteral("lid"), QVariant::fromValue<qulonglong>(lid));
    QXRecordArchive::putString(archive, QStringLiteral("serialNumber"), serialNumber);
    archive.insert(QStringLiteral("locked"), locked);
    archive.insert(QStringLiteral("headsetType"), headsetType);
    return archive;
}

QXStatusDevice QXStatusDevice::fromVariantMap(const QVariantMap& archive) {
    QXStatusDevice device;
    device.name = QXRecordArchive::string(archive, QStringLiteral("name"));
    device.productID = QXRecordArchive::string(archive, QStringLiteral("productID"));
    device.state = static_cast<std::int32_t>(QXRecordArchive::integer(archive, QStringLiteral("state")).value_or(0));
    device.lid = unsignedValue(archive, QStringLiteral("lid"));
    device.serialNumber = QXRecordArchive::string(archive, QStringLiteral("serialNumber"));
    device.locked = QXRecordArchive::boolean(archive, QStringLiteral("locked"));
    device.headsetType =
        static_cast<std::int32_t>(QXRecordArchive::integer(archive, QStringLiteral("headsetType")).value_or(0));
    return device;
}

QVariantMap QXStatusSoftphone::toVariantMap() const {
    QVariantMap archive;
    QXRecordArchive::putString(archive, QStringLiteral("name"), name);
    archive.insert(QStringLiteral("state"), state);
    return archive;
}

QXStatusSoftphone QXStatusSoftphone::fromVariantMap(const QVariantMap& archive) {
    QXStatusSoftphone softphone;
    softphone.name = QXRecordArchive::string(archive, QStringLiteral("name"));
    // A missing state reads as 12 here, not 0 as for a device; a stored 0 stays 0.
    softphone.state =
        static_cast<std::int32_t>(QXRecordArchive::integer(archive, QStringLiteral("state")).value_or(12));
    return softphone;
}
