#pragma once
// What the caller-id call manager asks of its softphone link (the Bria link, or the Sametime link):
// call commands by the softphone's text call ids, dialling, microphone mute and presence. None of them
// answers; the softphone's reaction comes back later as one of the manager's softphone events.
//
// The manager holds the link while the softphone is available and never owns it. Main thread only.

#include <QString>

namespace callerid {

class QXSoftPhoneLink {
public:
    virtual ~QXSoftPhoneLink() = default;

    virtual void acceptIncomingCall(const QString& callId) = 0;
    virtual void rejectIncomingCall(const QString& callId) = 0;
    virtual void endActiveCall(const QString& callId) = 0;
    virtual void setActiveCallOnHold(const QString& callId) = 0;
    virtual void resumeHeldCall(const QString& callId) = 0;
    virtual void dial(const QString& number) = 0;
    virtual void setMicrophoneMute(bool mute) = 0;
    // Asks the softphone for its presence (getSamtimePresence / getBriaPresence).
    virtual void getPresence() = 0;
    // Asks the softphone to show this presence word (updateSamtimePresence: / updateBriaPresence:).
    virtual void updatePresence(const QString& presence) = 0;
    // The softphone's name as the device service knows it; none where the link has none.
    virtual QString spName() const { return QString(); }
};

}  // namespace callerid
