#pragma once
// The Sametime connector's softphone link: it connects to the suite's plug-in inside IBM Sametime
// (QXSocket), turns the plug-in's event lines into the caller-id call manager's softphone events, sends
// the manager's requests as lines, and reports the softphone status to the device service.
//
// One link per program, made and owned by the application delegate, on the main thread. It owns its
// socket, status client and 10 s status timer (fired once at start). It hands itself to the call manager
// (configured for Sametime) when the plug-in connects or a user logs in, takes itself back when the
// connection ends, and at its end; the manager never owns it. Failures are traced; nothing throws.
//
//     callerid::QXSoftPhoneCallManager::configure(callerid::Variant::sametime);
//     QXSameTimeInterface link;  // connects to "In Port" of the program's Info.plist
//     QXStatusSoftphone status = link.getSoftphoneStatus();

#include "QXCallerIdLink.h"
#include "QXSameTimeLines.h"
#include "QXSameTimeStatus.h"
#include "QXSocket.h"
#include "QXStatusAppDO.h"
#include "QXStatusRecords.h"

#include "platform/bundle/bundle.h"
#include "platform/time/main_loop_timer.h"

#include <QString>

#include <memory>
#include <optional>

class QXSameTimeInterface : public QXSocketDelegate, public callerid::QXSoftPhoneLink {
public:
    // The plug-in's port comes from the bundle's Info.plist ("In Port").
    explicit QXSameTimeInterface(const orvik::Bundle& bundle = orvik::Bundle::main());
    ~QXSameTimeInterface() override;
    QXSameTimeInterface(const QXSameTimeInterface&) = delete;
    QXSameTimeInterface& operator=(const QXSameTimeInterface&) = delete;

    // ---- the call manager's requests, each one line to the plug-in ----
    void acceptIncomingCall(const QString& callId) override;
    void rejectIncomingCall(const QString& callId) override;
    void endActiveCall(const QString& callId) override;
    void setActiveCallOnHold(const QString& callId) override;
    void resumeHeldCall(const QString& callId) override;
    void dial(const QString& number) override;
    void redial(const QString& number);
    void setMicrophoneMute(bool mute) override;
    void getPresence() override { getSamtimePresence(); }
    void updatePresence(const QString& presence) override { updateSamtimePresence(presence); }
    void updateSamtimePresence(const QString& presence);
    void getSamtimePresence();

    // ---- status ----
    // "IBM Sametime" with the status last set: the answer of getSoftphoneInfo.
    QXStatusSoftphone getSoftphoneStatus() const;
    // The status timer's action.
    void updateSoftphoneStatus();

    const std::optional<QString>& currentUser() const { return activeUser_; }
    QXSocket* socketConnection() const { return socketConnect_.get(); }
    std::int32_t spStatus() const { return softphoneStatus_.current(); }

    // ---- QXSocketDelegate ----
    void socketConnected(QXSocket* socket) override;
    void socketDisconnected(QXSocket* socket) override;
    void socketDataAvailable(QXSocket* socket, std::uint32_t length) override;
    void socketDataSent(QXSocket* socket) override;
    void socketWillConnectionTimedOut(QXSocket* socket, double seconds) override;
    void socketWillConnectionAccept(QXSocket* socket, QXSocket* accepted) override;

private:
    void parseSametimeMessage(const QString& line);
    void send(const QString& traceText, const std::optional<QByteArray>& line);
    void report(std::optional<std::int32_t> status);

    std::optional<QString> activeUser_;
    std::unique_ptr<QXSocket> socketConnect_;
    QXSameTimeStatus softphoneStatus_;
    QXStatusAppDO stateDo_;
    QXSameTimeLineFramer framer_;
    std::shared_ptr<orvik::time::MainLoopTimer> statusTimer_;
};
