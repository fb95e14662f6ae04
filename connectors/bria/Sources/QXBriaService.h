#pragma once
// The connector's side of the Bria remote-control interface: it owns the WebSocket client, chooses the
// address of the softphone's interface, sends the requests and turns received messages into calls on its
// delegate (the Bria link).
//
// One service per link, on the main thread; the delegate is not owned and outlives the service. Requests
// are not acknowledged: one made while no connection is up is lost (traced). A failed connection is
// reported to the delegate as a closed one, so that it never keeps calls of a connection that is gone.
//
//     QXBriaService service(&link);
//     service.initWebSocket();
//     service.requestAnswerCall(callId);

#include "CallInfo.h"
#include "QXBriaWebSocket.h"

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

class QXBriaServiceDelegate {
public:
    virtual ~QXBriaServiceDelegate() = default;
    virtual void onConnectionEstablished() = 0;
    virtual void onConnectionClosed() = 0;
    virtual void onPhoneStatusChange(bool ready) { (void)ready; }
    virtual void onCallStatusChange(const QList<CallInfo>& calls) { (void)calls; }
    // None when the softphone sent no information at all.
    virtual void onSystemInformation(const std::optional<QMap<QString, QString>>& information) { (void)information; }
    virtual void OnAudioStatusChange(bool muted) { (void)muted; }
    virtual void onErrorReceived(int code, const QString& text, const QString& transactionId) {
        (void)code, (void)text, (void)transactionId;
    }
    // A status change the delegate handles itself answers true; the service then asks for nothing.
    virtual bool onStatusChange(int statusType) {
        (void)statusType;
        return false;
    }
};

class QXBriaService : public QXBriaWebSocketDelegate {
public:
    explicit QXBriaService(QXBriaServiceDelegate* delegate);
    ~QXBriaService() override;

    // The address of the interface: below Bria 4.3 ws://127.0.0.1:9002/counterpath/socketapi/v1/, else
    // (or when no version is known) the preference "BriaWebLink". False when no connection was started.
    bool initWebSocket();
    // The URL initWebSocket() would use now; none when it has none.
    static std::optional<QUrl> briaWebSocketUrl();
    void closeBriaConnection();
    bool isConnected() const { return isConnected_; }
    QXBriaWebSocket& briaSocket() { return briaSocket_; }

    void requestPlaceCall(const QString& number, int dialType);
    void requestAnswerCall(const QString& callId);
    void requestPutCallOnHold(const QString& callId);
    void requestResumeCall(const QString& callId);
    void requestEndCall(const QString& callId);
    void requestSetMicrophoneMute(bool mute);
    void requestSetSpeakerMute(bool mute);
    void requestSetSpeakerVolume(int volume);
    void requestPhoneStatus();
    void requestCallStatus();
    void requestAudioPropertiesStatus();
    void requestSystemInformation();

    void parseIncomingMessage(const QString& message);

    // QXBriaWebSocketDelegate
    void webSocketDidReceiveMessage(QXBriaWebSocket& socket, const QXBriaWebSocketMessage& message) override;
    void webSocketDidOpen(QXBriaWebSocket& socket) override;
    void webSocketDidClose(QXBriaWebSocket& socket, std::uint16_t code, const QString& reason, bool wasClean) override;
    void webSocketDidFail(QXBriaWebSocket& socket, const QXBriaWebSocketError& error) override;

private:
    void send(const char* request, const QString& message);
    void processResponse(int statusType, class QXBriaMsgParser& parser);
    void processStatusChange(int statusType);

    QXBriaServiceDelegate* briaInterface_;
    QXBriaWebSocket briaSocket_;
    bool isConnected_ = false;
};
