#pragma once
// The one-X link: OneXBridge's side of Avaya one-X Communicator's headset interface, the named service
// "ASCHeadSetConnection" (protocol "AvayaHeadSetInterface") and its twelve "kASC..." notifications.
// Requests go to the program that owned the name at registration only; a notification counts only when
// the current owner of the name posted it; that owner leaving is the softphone leaving (log-off, status
// 10 while it runs, proxy dropped). A 10-second tick reports whether the softphone runs.
//
// One per program, made and owned by the application; main thread only. The call manager must be
// installed (QXAvayaCallManager::install(OneX)) before initializeAvaya.
//
//     onex::QXAvayaInterface link; link.setDriverDelegate(&provider); link.initializeAvaya();

#include "QXAvayaInterface.h"
#include "QXAvayaSoftphoneStatus.h"
#include "QXStatusRecords.h"
#include "orvik_softphone_driver_delegate.h"

#include "platform/ipc/notifications.h"
#include "platform/ipc/peer.h"
#include "platform/time/main_loop_timer.h"

#include <QObject>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace onex {

inline constexpr char kServiceName[] = "ASCHeadSetConnection";
inline constexpr char kProtocol[] = "AvayaHeadSetInterface";

class QXAvayaInterface : public ::QXAvayaInterface, public QXAvayaSoftphoneStatus {
public:
    QXAvayaInterface();  // init
    ~QXAvayaInterface() override;
    QXAvayaInterface(const QXAvayaInterface&) = delete;
    QXAvayaInterface& operator=(const QXAvayaInterface&) = delete;

    void initializeAvaya();
    void registerWithAvayaProxy();
    void setDriverDelegate(orvik_softphone_driver_delegate* delegate) { driverDelegate = delegate; }
    bool isRegistered() const { return headSetProxy && headSetProxy->isValid(); }
    // The system goes to sleep: the softphone counts as gone until it registers again.
    void receiveSleepNotification();
    // The status tick's action.
    void updateSoftphoneStatus();

    // How long a request waits for the softphone's answer.
    void setCallTimeout(std::chrono::milliseconds timeout) { callTimeout = timeout; }

    // ---- commands of the call manager ----
    void acceptIncomingCall(std::int32_t callId) override;
    void rejectIncomingCall(std::int32_t callId) override;
    void endActiveCall(std::int32_t callId) override;
    void setActiveCallOnHold(std::int32_t callId) override;
    void resumeHeldCall(std::int32_t callId) override;
    using ::QXAvayaInterface::setMicrophoneMute;
    void setMicrophoneMute(std::int32_t callId, bool muted) override;
    void call(const QString& number) override;
    void dial(const QString& number) override;
    void redial(const QString& number);
    std::optional<QVariantList> getCurrentStateFromSP() override;
    std::optional<QVariantList> getCurrentAudioSelected() override;
    void updateAudioStatus(const std::optional<QVariantList>& devices) override;

private:
    // Sends when registered; else traces `failure`. The answer, when the softphone gave one.
    std::optional<QVariant> request(const QString& selector, const QVariantList& arguments, const char* failure);
    // Every call to the softphone goes through here: what it posts during the call waits until no call is on.
    orvik::ipc::Reply callSoftphone(orvik::ipc::Peer proxy, const QString& selector,
                                    const QVariantList& arguments = {});
    void remoteASCNotificationHandler(const orvik::ipc::Notification& notification);
    void handleNotification(const orvik::ipc::Notification& notification);
    void handleDeferredNotifications();
    // Runs `work` as a call to the softphone: what it posts meanwhile waits until no call is on.
    template <typename Work>
    auto holdingNotifications(Work&& work) {
        ++callsInFlight;
        struct Release {
            QXAvayaInterface* self;
            ~Release() { self->notificationsReleased(); }
        } release{this};
        return work();
    }
    void notificationsReleased();
    void connectionDidDie();
    void dropProxy();

    std::optional<orvik::ipc::Peer> headSetProxy;
    std::unique_ptr<orvik::ipc::OwnerWatch> proxyWatch;
    std::vector<std::unique_ptr<orvik::ipc::Observer>> observers;
    orvik_softphone_driver_delegate* driverDelegate = nullptr;
    std::shared_ptr<orvik::time::MainLoopTimer> statusTimer;
    std::chrono::milliseconds callTimeout{5000};
    int callsInFlight = 0;
    std::deque<orvik::ipc::Notification> deferred;
    std::unique_ptr<QObject> context = std::make_unique<QObject>();  // what the main loop runs for the link
};

}  // namespace onex
