/*
 * Packs a headset's battery state into a dictionary for the trip between processes and rebuilds it
 * on the other side. Both methods spell the same five keys, so a key renamed in one must be
 * renamed in the other or its value is lost on the way.
 */
#include "QXBatteryInformation.h"

#include "QXRecordArchive.h"

QVariantMap QXBatteryInformation::toVariantMap() const {
    QVariantMap archive;
    QXRecordArchive::putString(archive, QStringLiteral("hsProductTypeId"), hsProductTypeId);
    archive.insert(QStringLiteral("isCharging"), isCharging);
    archive.insert(QStringLiteral("isBatteryLow"), isBatteryLow);
    archive.insert(QStringLiteral("hsBatteryPCT"), hsBatteryPCT);
    // The user interfaces list a wireless device only when it is a DECT one, so the flag travels too.
    archive.insert(QStringLiteral("isDECTDevice"), isDECTDevice);
    return archive;
}

QXBatteryInformation QXBatteryInformation::fromVariantMap(const QVariantMap& archive) {
    QXBatteryInformation battery;
    battery.hsProductTypeId = QXRecordArchive::string(archive, QStringLiteral("hsProductTypeId"));
    battery.isCharging = QXRecordArchive::boolean(archive, QStringLiteral("isCharging"));
    battery.isBatteryLow = QXRecordArchive::boolean(archive, QStringLiteral("isBatteryLow"));
    battery.isDECTDevice = QXRecordArchive::boolean(archive, QStringLiteral("isDECTDevice"));
    // A missing percentage reads as 0, the struct's own default; no range check is made here.
    battery.hsBatteryPCT =
        static_cast<int>(QXRecordArchive::integer(archive, QStringLiteral("hsBatteryPCT")).value_or(0));
    return battery;
}
