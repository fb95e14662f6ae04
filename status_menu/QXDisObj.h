#pragma once
// The user interfaces' client of the device service: each operation looks "OrvikDeviceService" up
// anew on the session bus, makes exactly one call of orvik_application_delegate and keeps nothing, so a
// service that (re)starts between two calls is simply found by the next one.
//
// Stateless and cheap: keep one for the program's life or make one per use. The operations that take a
// `context` and a `then` return at once: `then` runs later on the calling thread's event loop with the
// answer or the failure result, unless `context` is gone by then; windows use them, so none waits for
// DeviceHub. The others are a user's one-off actions: they block the calling thread (which must run the
// Qt event loop) until the service answers, bounded by the time-out, and a service that let one time out
// fails the next ones at once until it speaks again (platform/ipc). The one-way operations, and the
// commands whose result nobody reads (setQXHIDForConnectedDevices, logZQSSettingsToServer), return once
// the request is sent. Arguments travel in the exact types of Common's protocol table (location ids
// signed 64-bit, the auto-pairing value one byte, a Bluetooth address as bytes).
// Failure: a service that is not registered, a wrong service name (nothing is asked then), a call that
// fails or times out, or an answer of the wrong type all give the failure result: none, 0 or nothing,
// with a trace line in the "IPC" category. Nothing throws.
//
//     QXDisObj client;
//     client.getDeviceInfoFromApplicationService("OrvikDeviceService", this, [this](auto devices) { show(devices); });

#include <QByteArray>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <cstdint>
#include <functional>
#include <optional>

class QObject;

class QXDisObj {
public:
    template <class T>
    using Then = std::function<void(std::optional<T>)>;

    // The four operations that take a service name go on only for "OrvikDeviceService".
    std::optional<QVariantList> getDeviceInfoFromApplicationService(const QString& serviceName) const;
    void getDeviceInfoFromApplicationService(const QString& serviceName, const QObject* context,
                                             Then<QVariantList> then) const;
    std::optional<QVariantList> getSoftphoneInfoFromApplicationService(const QString& serviceName) const;
    void getSoftphoneInfoFromApplicationService(const QString& serviceName, const QObject* context,
                                                Then<QVariantList> then) const;
    // False when the request could not reach the service.
    bool manualCheckForUpdateFromApplicationService(const QString& serviceName) const;
    void AutoCheckForUpdateFromApplicationService(const QString& serviceName) const;

    void saveLastCheckPackageVersion() const;
    std::optional<QString> getUpdateAvailableInfoFromAppService() const;  // "TRUE" or "FALSE"
    void getUpdateAvailableInfoFromAppService(const QObject* context, Then<QString> then) const;
    std::optional<QVariantList> getUpdateURLInfoFromAppService() const;
    void getUpdateURLInfoFromAppService(const QObject* context, Then<QVariantList> then) const;
    std::optional<QVariantMap> getPanicTraceInfoFromAppService(const QString& productId, std::int64_t locationId) const;
    void resetPanicTraceFromAppService(const QString& productId, std::int64_t locationId) const;
    void setQXHIDForConnectedDevices(std::int32_t value) const;
    void logZQSSettingsToServer() const;

    void bluetoothConnect(const QString& productId, std::int64_t locationId) const;
    void bluetoothConnectAddr(const QString& productId, std::int64_t locationId, const QByteArray& address,
                              bool connectMode) const;
    void bluetoothDisconnect(const QString& productId, std::int64_t locationId) const;
    void bluetoothDisconnectAddr(const QString& productId, std::int64_t locationId, const QByteArray& address) const;
    void enableAutoPairing(const QString& productId, std::int64_t locationId, std::uint8_t value) const;
    std::uint8_t getAutoPairingValue(const QString& productId, std::int64_t locationId) const;
    // The same, but none when the service gave no answer, so a caller can tell it from a real 0.
    std::optional<std::uint8_t> readAutoPairingValue(const QString& productId, std::int64_t locationId) const;
    void clearPairingList(const QString& productId, std::int64_t locationId) const;
    void setInPairingMode(const QString& productId, std::int64_t locationId) const;
    std::optional<QVariantList> getDBrecord(const QString& productId, std::int64_t locationId) const;
    std::optional<QVariantList> getSearchList(const QString& productId, std::int64_t locationId) const;
    std::optional<QVariantList> getPairingList(const QString& productId, std::int64_t locationId) const;

    // Runs `appeared` on the loop each time a program takes the service's name (DeviceHub started again),
    // for as long as `context` lives: a window that had no answer asks again then.
    static void whenServiceAppears(QObject* context, std::function<void()> appeared);
};
