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
// Main thread only. Nothing waits: each operation sends its calls and returns; its `then` runs later on
// the main loop with the outcome, at the latest the client's time-out after each call it made (a peer
// known to be silent fails at once, see platform/ipc/peer.h). So the caller must hold no reference into
// its own lists across an operation. A `then` does not run once the client is destroyed. Nothing here
// throws. Pushes to the user interfaces are sent without a `then`; their outcome is traced.
//
//     QXDisObj client;
//     client.getDeviceDFUInfoForProdId("QX0A10", 0x1410000, [](const QVariantList& dfuInfo) { use(dfuInfo); });

#include "platform/ipc/peer.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

struct QXDevice;

class QXDisObj {
public:
    template <class T>
    using Then = std::function<void(T)>;

    explicit QXDisObj(std::chrono::milliseconds timeout = orvik::ipc::kDefaultTimeout);
    ~QXDisObj();

    // ---- Connectors ----
    // The named connector's devices (QXStatusDevice archives); none when it is not one of the five
    // connector names or gives no answer.
    void getDeviceInfoFromDriver(const QString& connector, Then<std::optional<QVariantList>> then);
    // The named peer's softphone (name and status archive); also "CiscoAgentServer".
    void getSoftphoneInfoFromDriver(const QString& peer, Then<std::optional<QVariantMap>> then);
    // The first non-empty answer; empty when no connector knows the device.
    void getDeviceDFUInfoForProdId(const QString& productId, qint64 locationId, Then<QVariantList> then);
    void getDevPanicTraceInfo(const QString& productId, qint64 locationId, Then<std::optional<QVariantMap>> then);
    void getDockedHSFwVersion(const QString& productId, qint64 locationId, Then<QString> then);
    // Every connector is asked at once; `then` once all have answered.
    void resetDevFromPanicTrace(const QString& productId, qint64 locationId, Then<bool> then = {});
    void setQXHIDForConnectedDevices(std::int32_t softphoneId, Then<std::optional<QVariant>> then = {});
    // Sends a driver method to the first registered connector; its answer, nil when none is registered,
    // none when it gave no answer (it timed out, failed or answered a value of the wrong kind).
    void forwardToFirstConnector(const QString& selector, const QVariantList& arguments,
                                 Then<std::optional<QVariant>> then = {});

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
    void isDeviceBeingUpdatedbyFWU(std::uint64_t locationId, const QString& productId, Then<bool> then);

    std::chrono::milliseconds timeout() const { return timeout_; }
    // Operations whose outcome has not come in yet (each call or step of one counts once).
    int callsInFlight() const { return inFlight_; }

private:
    using Answer = Then<std::optional<QVariant>>;
    // One call of a declared method; `then` gets the result in its declared kind, or none for no answer,
    // and how the call ended.
    void ask(const QString& service, const QString& protocol, const QString& selector, const QVariantList& arguments,
             std::function<void(std::optional<QVariant>, orvik::ipc::ReplyKind)> then);
    // Asks the connectors in their order, from `index` on, until `enough` says an answer ends the walk;
    // `then` gets that answer and the connector's index, or none and the count when none did.
    void askInTurn(std::size_t index, const QString& selector, const QVariantList& arguments,
                   std::function<bool(const std::optional<QVariant>&, orvik::ipc::ReplyKind, std::size_t)> enough,
                   std::function<void(std::optional<QVariant>, std::size_t)> then);
    // One pull from exactly the named peer, which DeviceHub asks only when `known`: `asking` (when
    // given) is traced as the call goes out and `notListening` whenever the peer is not there; a nil
    // answer or none is none.
    void pullFromPeer(bool known, const QString& peer, const QString& selector, const char* asking,
                      const char* notListening, Answer then);
    // The outcome of a push is traced by `traced` (true: somebody was registered).
    void pushToUserInterface(const char* server, const QString& selector, const QVariantList& arguments,
                             std::function<void(bool)> traced = {});

    // Runs `outcome` on the loop, never inside the caller's own call.
    void later(std::function<void()> outcome);

    std::chrono::milliseconds timeout_;
    int inFlight_ = 0;
    std::unique_ptr<QObject> context_;  // the calls' answers die with the client
};
