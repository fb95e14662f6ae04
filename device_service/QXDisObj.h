#pragma once
// DeviceHub's client of the other programs: the connectors (orvik_driver_delegate), the two user
// interfaces (orvik_application_service_delegate) and the firmware updater. No connection is kept:
// every operation looks its peer up anew by name and sends one message.
//
// Picking a connector, by operation: the first registered name wins (commands and simple questions);
// the first useful answer wins (DFU information, panic trace); every registered connector (panic-trace
// reset); exactly the named peer (the start-up pulls). A peer that is not registered, answers late,
// dies in the call, refuses it or answers a value not of the declared kind is "no answer": traced, and
// the operation takes nil, NO or 0 and runs to its end.
//
// Main thread only. A call waits at most the client's time-out and serves incoming calls while it
// waits, so the caller must hold no reference into its own lists across a call. Nothing here throws.
//
//     QXDisObj client;
//     QVariantList dfuInfo = client.getDeviceDFUInfoForProdId("QX0A10", 0x1410000);

#include "platform/ipc/peer.h"

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <chrono>
#include <cstdint>
#include <optional>

struct QXDevice;

class QXDisObj {
public:
    explicit QXDisObj(std::chrono::milliseconds timeout = orvik::ipc::kDefaultTimeout);
    ~QXDisObj();

    // ---- Connectors ----
    // The named connector's devices (QXStatusDevice archives); none when it is not one of the five
    // connector names or gives no answer.
    std::optional<QVariantList> getDeviceInfoFromDriver(const QString& connector);
    // The named peer's softphone (name and status archive); also "CiscoAgentServer".
    std::optional<QVariantMap> getSoftphoneInfoFromDriver(const QString& peer);
    // The first non-empty answer; empty when no connector knows the device.
    QVariantList getDeviceDFUInfoForProdId(const QString& productId, qint64 locationId);
    std::optional<QVariantMap> getDevPanicTraceInfo(const QString& productId, qint64 locationId);
    QString getDockedHSFwVersion(const QString& productId, qint64 locationId);
    void resetDevFromPanicTrace(const QString& productId, qint64 locationId);
    void setQXHIDForConnectedDevices(std::int32_t softphoneId);
    // Sends a driver method to the first registered connector; its answer, nil when none is registered
    // or it gave no answer.
    QVariant forwardToFirstConnector(const QString& selector, const QVariantList& arguments);

    // ---- User interfaces ----
    void sendDeviceInfo(const QString& name, const QString& productId, std::uint64_t locationId,
                        std::int32_t deviceState, const QString& currentVersion, std::int32_t headsetType);
    void sendSoftphoneInfo(const QString& name, std::int32_t status);
    void sendHsBatteryInfo(const QXDevice& device);
    void sendHeadsetStatusToUI(const QString& name, const QString& productId, std::int32_t state,
                               std::uint64_t locationId, const QString& serialNumber);
    void sendCheckForUpdateInfoForServer(const QString& server, std::int32_t alertState);
    // The list may be nil (no list).
    void sendCheckForUpdateInfoForServer(const QString& server, const std::optional<QVariantList>& list, bool manual);

    // ---- Firmware updater ----
    // NO when it is not running or gives no answer.
    bool isDeviceBeingUpdatedbyFWU(std::uint64_t locationId, const QString& productId);

    std::chrono::milliseconds timeout() const { return timeout_; }

private:
    // One call of a declared method; the result in its declared kind, or none for no answer.
    std::optional<QVariant> ask(const QString& service, const QString& protocol, const QString& selector,
                                const QVariantList& arguments, orvik::ipc::ReplyKind* kind = nullptr);
    bool pushToUserInterface(const char* server, const QString& selector, const QVariantList& arguments);

    std::chrono::milliseconds timeout_;
};
