#pragma once
// A device DeviceHub knows of, with its firmware-update state, as the menu bar item and the
// preference pane show it. Crosses processes as an a{sv} dictionary whose keys are the
// record's archive keys; an absent key is none, which stays distinct from empty.

#include "QXBatteryInformation.h"

#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <optional>

struct QXDevice {
    QString name;
    QString productID;      // "QX%04X"
    std::uint64_t lid = 0;  // USB location id
    QString serialNumber;   // never sent
    QString curFwVersion;
    std::optional<QVariantMap> subCompFwVersions;  // sub-component key -> version
    QString fwXMLURL;
    int devFwuState = 0;      // 0 update available, 1 none, 2 no information, 3 not supported
    QString releaseNotesURL;  // never sent
    QString dfuFileURL;
    std::optional<int> devRegCode;
    std::optional<int> devLangCode;                   // Windows language id
    std::optional<QXBatteryInformation> batteryInfo;  // none for wired devices
    int headsetType = 0;

    QXDevice() = default;
    // initDevice:productID:locationId: state 2 (no information yet), region 0, English (1033).
    QXDevice(const QString& deviceName, const QString& productId, std::uint64_t locationId);

    QVariantMap toVariantMap() const;
    // serialNumber and releaseNotesURL stay absent.
    static QXDevice fromVariantMap(const QVariantMap& archive);

    bool operator==(const QXDevice&) const = default;
};
