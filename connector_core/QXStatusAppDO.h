#pragma once
// The connector's client of the device service "OrvikDeviceService": it pushes devices, batteries and
// the softphone's status (orvik_application_service_delegate) and asks which softphone the user prefers.
//
// No state: every operation looks the service up anew, so a client may be made for one call and
// dropped. Calls are synchronous on the main thread; while one waits, the thread keeps serving incoming
// calls (the device service calls back in the middle of a push). A push made inside such a wait is sent
// without waiting, its outcome traced when it comes, as a wait never nests. Nothing is queued or
// retried: a service that is not registered gets the operation's absence line, a call that fails once
// the service was found gets a line with the failure, and the report is lost. Nothing here throws.
//
//     QXStatusAppDO().sendSoftphoneInfo("Skype", QXSoftphoneReady);

#include "platform/ipc/peer.h"

#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <optional>

class QXStatusAppDO {
public:
    void sendResetDeviceSoftphoneInfo();
    // state 0 attached, 1 detached.
    void sendDeviceInfo(const QString& name, const QString& productID, std::uint64_t locationID,
                        const QString& serialNumber, std::int32_t deviceState, std::int32_t headsetType);
    // The battery dictionary of a device or child headset.
    void sendHsBatteryInfo(const QVariantMap& battery);
    void sendSoftphoneInfo(const QString& softphoneName, std::int32_t softphoneStatus);
    // YES when the device service names this softphone as the preferred one.
    bool getPrefSoftphone(const QString& softphoneName);

    // The service of that name when it is registered, speaking orvik_application_service_delegate; the
    // operations above do not need it: their call tells a name nobody owns from a failed call.
    std::optional<orvik::ipc::Peer> getProxy(const QString& name);

private:
    enum class Outcome { Sent, Absent, Failed };
    Outcome send(const char* operation, const QString& selector, const QVariantList& arguments,
                 orvik::ipc::Reply* reply = nullptr);
};
