#pragma once
// The battery state of a wireless headset, as DeviceHub shows it. Crosses processes as an
// a{sv} dictionary whose keys are the record's archive keys.

#include <QString>
#include <QVariantMap>

struct QXBatteryInformation {
    QString hsProductTypeId;
    bool isDECTDevice = false;
    bool isCharging = false;
    bool isBatteryLow = false;
    int hsBatteryPCT = 0;  // percent

    QXBatteryInformation() = default;
    // initBatteryInfoForTypeId: not charging, battery not low, 0 percent, not DECT.
    explicit QXBatteryInformation(const QString& productTypeId) : hsProductTypeId(productTypeId) {}

    QVariantMap toVariantMap() const;
    static QXBatteryInformation fromVariantMap(const QVariantMap& archive);

    bool operator==(const QXBatteryInformation&) const = default;
};
