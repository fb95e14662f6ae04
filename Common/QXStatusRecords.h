#pragma once
// The records a connector gives the device service when asked (orvik_driver_delegate): one device
// (QXStatusDevice, an answer of getDeviceInfo) and its softphone (QXStatusSoftphone, the answer of
// getSoftphoneInfo). They cross processes by value as a{sv} dictionaries keyed by their property names:
// "name", "productID", "state", "lid", "serialNumber", "locked", "headsetType".
//
// Plain values; nothing here throws.
//
//     QVariantMap archive = QXStatusDevice(name, "QX0A10", 0, locationId, false).toVariantMap();

#include <QString>
#include <QVariantMap>

#include <cstdint>

struct QXStatusDevice {
    QString name;
    QString productID;       // "QX%04X"
    std::int32_t state = 0;  // 0 attached
    std::uint64_t lid = 0;   // location id
    QString serialNumber;    // none unless set
    bool locked = false;     // always NO from a connector
    std::int32_t headsetType = 0;

    QXStatusDevice() = default;
    // initDevice:productID:deviceState:locationId:isLocked: no serial number, headset type 0.
    QXStatusDevice(const QString& deviceName, const QString& productId, std::int32_t deviceState,
                   std::uint64_t locationId, bool isLocked);

    QVariantMap toVariantMap() const;
    static QXStatusDevice fromVariantMap(const QVariantMap& archive);
    bool operator==(const QXStatusDevice&) const = default;
};

struct QXStatusSoftphone {
    QString name;             // "Skype" in the Skype connector
    std::int32_t state = 12;  // a softphone status code; 12 not known yet

    QXStatusSoftphone() = default;
    // initSoftphone:softphoneState:
    QXStatusSoftphone(const QString& softphone, std::int32_t softphoneState) : name(softphone), state(softphoneState) {}

    QVariantMap toVariantMap() const;
    static QXStatusSoftphone fromVariantMap(const QVariantMap& archive);
    bool operator==(const QXStatusSoftphone&) const = default;
};

// The softphone status codes that every connector, the device service and the user interfaces share.
enum QXSoftphoneStatus : std::int32_t {
    QXSoftphoneAudioDeviceNotOurs = 0,
    QXSoftphoneAudioDevicesDiffer = 1,
    QXSoftphoneNotInstalled = 2,
    QXSoftphonePluginMissing = 3,
    QXSoftphonePortInUse = 4,
    QXSoftphoneAccessRefused = 5,
    QXSoftphoneVersionTooOld = 6,
    QXSoftphoneNotRunning = 7,
    QXSoftphoneRunning = 8,
    QXSoftphoneReady = 9,
    QXSoftphoneNotLoggedIn = 10,
    QXSoftphoneNotKnownYet = 12,
};
