#pragma once
// The Equinox link: EquinoxBridge's side of the Avaya Equinox client SDK's local socket. It turns the
// softphone's call reports into call-manager events, the manager's commands into SDK requests, watches
// whether the softphone runs (a 7-second status tick), reports the softphone status to the device
// service and checks which audio device the softphone uses.
//
// Socket: $XDG_DATA_HOME/com.avaya.Avaya-Equinox/AvayaCSDK-<login>; the peer must run as this user
// (SO_PEERCRED), a path over 107 bytes never connects, no write raises SIGPIPE and a failed write counts
// as the softphone closing the socket. Texts framed by equinox::Framer, read by equinox::parseMessage.
//
// One per program, made and owned by the application; main thread only (socket, timer, manager).
// The call manager must be installed (QXAvayaCallManager::install(Equinox)) before initializeAvaya.
//
//     equinox::QXAvayaInterface link; link.setDriverDelegate(&provider); link.initializeAvaya();

#include "QXAvayaInterface.h"
#include "QXAvayaSoftphoneStatus.h"
#include "QXStatusRecords.h"
#include "equinox_framing.h"
#include "equinox_messages.h"
#include "orvik_softphone_driver_delegate.h"

#include "platform/time/main_loop_timer.h"

#include <QLocalSocket>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace equinox {

class QXAvayaInterface : public ::QXAvayaInterface, public QXAvayaSoftphoneStatus {
public:
    QXAvayaInterface();  // init
    ~QXAvayaInterface() override;
    QXAvayaInterface(const QXAvayaInterface&) = delete;
    QXAvayaInterface& operator=(const QXAvayaInterface&) = delete;

    void initializeAvaya();
    void setDriverDelegate(orvik_softphone_driver_delegate* delegate) { driverDelegate = delegate; }
    bool isConnected() const { return clientSocket != nullptr; }

    // The socket path of this user; none when the login name cannot be one path component.
    static std::optional<QString> socketPath();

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

    // The status tick's action (also run once at start-up).
    void updateSoftphoneStatus();

private:
    void registerWithAvayaSocket();
    void send(const QByteArray& request);
    void processServerData();
    void softphoneClosed();
    void releaseConnection();
    void handle(const QByteArray& text);
    void updateCallStatusOnDevice(const std::optional<QVariantMap>& call);

    std::unique_ptr<QLocalSocket> clientSocket;
    Framer framer;
    orvik_softphone_driver_delegate* driverDelegate = nullptr;
    std::shared_ptr<orvik::time::MainLoopTimer> statusTimer;
};

}  // namespace equinox
