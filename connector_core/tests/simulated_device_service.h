#pragma once
// The device service "OrvikDeviceService" as the connectors rely on it, for tests on a private bus: it
// answers the five methods of orvik_application_service_delegate that a connector sends, keeps the
// device and softphone lists they change, and records every call with the D-Bus types its arguments
// arrived in. Main thread; the calls are served by the test's event loop.
//
//     SimulatedDeviceService service;
//     ASSERT_TRUE(service.registerName());
//     QXStatusAppDO().sendSoftphoneInfo("Skype", 9);   // service.calls() now holds it

#include "platform/ipc/service.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <cstdint>
#include <functional>
#include <vector>

class SimulatedDeviceService {
public:
    struct Call {
        QString member;          // the D-Bus member the selector became
        QStringList signatures;  // each argument's D-Bus type as it arrived
        QVariantList arguments;
    };
    struct Device {
        QString name, productId, serialNumber;
        std::uint64_t locationId = 0;
    };

    SimulatedDeviceService();
    bool registerName() { return static_cast<bool>(service_.registerName()); }

    const std::vector<Call>& calls() const { return calls_; }
    const std::vector<Device>& devices() const { return devices_; }
    // The softphone statuses connectors sent (updateSoftphoneInfo_softphoneStatus), in order.
    QList<int> softphoneStatuses() const {
        QList<int> statuses;
        for (const Call& call : calls_)
            if (call.member == QLatin1String("updateSoftphoneInfo_softphoneStatus"))
                statuses << call.arguments.value(1).toInt();
        return statuses;
    }
    // The user's choice ("orvikpreferredSP"); the answer follows the rule of the device service.
    void setPreferredSoftphone(const QString& name) { preferred_ = name; }
    // Every call fails (as a handler that raises does) from now on.
    void failEveryCall(bool fail) { failing_ = fail; }
    // Runs inside the handler of every call, once it is recorded and before it is answered: what a peer
    // does while the caller still waits.
    void beforeEachAnswer(std::function<void(const Call&)> hook) { beforeAnswer_ = std::move(hook); }
    // Every call ends this process (as a service that dies in the middle of a call does).
    void dieOnEveryCall(bool die) { dying_ = die; }

private:
    void record(const QString& selector, const QVariantList& arguments);
    QVariant preferredSoftphone() const;

    orvik::ipc::Service service_;
    std::vector<Call> calls_;
    std::vector<Device> devices_;
    std::vector<std::pair<QString, int>> softphones_;
    QString preferred_;
    std::function<void(const Call&)> beforeAnswer_;
    bool failing_ = false;
    bool dying_ = false;
};
