#pragma once
// SkypeBridge's link to Skype: attaches through the Skype Desktop API (platform/skype), turns Skype's
// notifications and replies into call-manager events, carries out the call manager's commands in Skype,
// and works out the softphone status reported to the device service (12 not known, 2 not installed, 7 not
// running, 6 too old, 8 running, 5 attach refused, 9 Skype's microphone and speaker are our headset, 0 they
// are one other device or both built in, 1 they differ).
//
// One link per process, made and used on the main thread after the QCoreApplication; the ten-second status
// poll and the two-second audio-device poll are main-loop timers. The driver delegate (the headset
// provider) is not owned and must outlive the link. Commands block the main thread until Skype answers
// (bounded by the client's time-out); what a reply says reaches the call manager from the main loop once the
// command has returned. Nothing here throws.
//
//     QXSkypeInterface link;
//     link.setDriverDelegate(&provider);
//     link.connectToSkype();

#include "QXSkypeMessages.h"
#include "QXSoftphoneLink.h"
#include "QXStatusRecords.h"
#include "orvik_softphone_driver_delegate.h"

#include "platform/skype/client.h"
#include "platform/time/main_loop_timer.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

class QXSkypeInterface : public QXSoftphoneLink, public orvik::skype::ClientDelegate {
public:
    static constexpr std::chrono::seconds kStatusPollInterval{10};
    static constexpr std::chrono::seconds kAudioPollInterval{2};

    explicit QXSkypeInterface(std::chrono::milliseconds commandTimeout = orvik::skype::Client::kCommandTimeout);
    ~QXSkypeInterface() override;
    QXSkypeInterface(const QXSkypeInterface&) = delete;
    QXSkypeInterface& operator=(const QXSkypeInterface&) = delete;

    void setDriverDelegate(orvik_softphone_driver_delegate* delegate) { driverDelegate = delegate; }
    void connectToSkype();
    void disconnectFromSkype();
    QXStatusSoftphone getSoftphoneStatus();

    // Call commands (QXSoftphoneLink).
    void acceptIncomingCall(std::int32_t callId) override;
    void rejectIncomingCall(std::int32_t callId) override;
    void endActiveCall(std::int32_t callId) override;
    void setActiveCallOnHold(std::int32_t callId) override;
    void resumeHeldCall(std::int32_t callId) override;
    void setMicrophoneMute(bool mute) override;
    void call(const QString& number) override;
    void dial(const QString& number) override;
    void redial(const QString& number);
    void openContacts() override;
    void partnerHandleForCallID(std::int32_t callId) override;
    void partnerDisplayNameForCallID(std::int32_t callId) override;
    void setUserStatus(const QString& status) override;
    void sendToSkype(const QString& command) override;

    // Skype client callbacks (SkypeAPIDelegate).
    QString clientApplicationName() override;
    void skypeAttachResponse(unsigned code) override;
    void skypeNotificationReceived(const QString& notification) override;
    void skypeBecameAvailable() override;
    void skypeBecameUnavailable() override;

    // The two polls' actions.
    void updateSoftphoneStatus();
    void getAudioDeviceNameFromSkype();

    std::int32_t spStatus() const { return softphoneStatus; }
    const QString& skypeVersion() const { return skypeVersionRef; }
    bool skypeAvailable() const { return isSkypeAvailable; }
    bool audioPollRunning() const { return audioDeviceTimer && audioDeviceTimer->isValid(); }

private:
    void updateSkypeStatus(std::int32_t status);
    void SI_responseForSkypeCommand(const QString& command);
    void SI_skypeMessageReceiver(const QString& notification);
    void apply(const QXSkypeEvent& event);
    void evaluateAudioIn(const QString& name);
    void evaluateAudioOut(const QString& name);
    void startAudioPoll();
    static int statusQuery();

    QString skypeVersionRef;
    std::int32_t softphoneStatus = 12;
    bool isSkypeAvailable = false;
    std::shared_ptr<orvik::time::MainLoopTimer> audioDeviceTimer;
    std::shared_ptr<orvik::time::MainLoopTimer> updateSPStatusTimer;
    std::shared_ptr<orvik::time::MainLoopTimer> skypeGoneTimer;  // the status a second after Skype left
    QString audioINDevice;
    orvik_softphone_driver_delegate* driverDelegate = nullptr;
    std::unique_ptr<QObject> context = std::make_unique<QObject>();  // what the main loop runs for the link
    std::unique_ptr<orvik::skype::Client> skype;
};
