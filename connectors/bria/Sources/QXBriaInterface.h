#pragma once
// The Bria connector's softphone link: it polls whether a supported CounterPath softphone runs,
// connects to its remote-control interface, reports the softphone's status to the device service, turns
// the softphone's call lists into the caller-id call manager's events and carries out the manager's
// requests.
//
// One link per program, on the main thread; it owns its Bria service, status client and status timer
// (every 15 s, and once at start). It registers itself with the call manager while the softphone is
// usable; the manager never owns it. Failures are traced; nothing throws.
//
//     QXBriaInterface link;  // starts polling at once
//     QXStatusSoftphone status = link.getSoftphoneStatus();

#include "CallInfo.h"
#include "QXBriaService.h"
#include "QXCallerIdLink.h"
#include "QXStatusAppDO.h"
#include "QXStatusRecords.h"

#include "platform/power/power.h"
#include "platform/time/main_loop_timer.h"

#include <QObject>
#include <QStringList>

#include <memory>

namespace callerid {
class QXSoftPhoneCallManager;
}

class QXBriaInterface : public QObject, public QXBriaServiceDelegate, public callerid::QXSoftPhoneLink {
    Q_OBJECT
public:
    // The softphone's sleep comes from `sleep` when given (tests), else from logind on the system bus.
    explicit QXBriaInterface(orvik::power::SleepWatcher* sleep = nullptr, QObject* parent = nullptr);
    ~QXBriaInterface() override;

    // ---- the call manager's requests ----
    void acceptIncomingCall(const QString& callId) override;
    void rejectIncomingCall(const QString& callId) override;
    void endActiveCall(const QString& callId) override;
    void setActiveCallOnHold(const QString& callId) override;
    void resumeHeldCall(const QString& callId) override;
    void dial(const QString& number) override;
    void redial(const QString& number);
    void setMicrophoneMute(bool mute) override;
    void getPresence() override;                            // getBriaPresence
    void updatePresence(const QString& presence) override;  // updateBriaPresence:
    QString spName() const override { return briaSPName_; }

    // ---- status ----
    QXStatusSoftphone getSoftphoneStatus();
    void updateSoftphoneStatus();
    void receiveSleepNotification();

    const QString& briaSPName() const { return briaSPName_; }
    std::int32_t spStatus() const { return softphoneStatus_; }
    const QStringList& incomingCallIdList() const { return incomingCallIds_; }
    QXBriaService& briaService() { return briaService_; }

    // ---- QXBriaServiceDelegate ----
    void onConnectionEstablished() override;
    void onConnectionClosed() override;
    void onPhoneStatusChange(bool ready) override;
    void onCallStatusChange(const QList<CallInfo>& calls) override;
    void onSystemInformation(const std::optional<QMap<QString, QString>>& information) override;
    void OnAudioStatusChange(bool muted) override;
    void onErrorReceived(int code, const QString& text, const QString& transactionId) override;

private:
    callerid::QXSoftPhoneCallManager* manager() const;
    void reportStatus(std::int32_t status);
    void endAllCalls();
    void endNotInUseCalls(const QList<CallInfo>& calls);

    QStringList incomingCallIds_;
    std::int32_t softphoneStatus_ = 12;
    QXStatusAppDO stateDo_;
    QString briaSPName_ = QStringLiteral("CounterPath Bria");
    QXBriaService briaService_{this};
    std::unique_ptr<orvik::power::SleepWatcher> ownSleepWatcher_;
    std::shared_ptr<orvik::time::MainLoopTimer> statusTimer_;
};
