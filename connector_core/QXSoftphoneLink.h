#pragma once
// The commands the call manager sends to the softphone link, the connector's side of one softphone
// (the Skype link, or a link of another connector). What each becomes on the wire is the link's own.
//
// The call manager holds the link while the softphone is attached and never owns it. Commands are sent
// on the main thread; a link answers asynchronously, through the call manager's softphone events.

#include <QString>

#include <cstdint>

class QXSoftphoneLink {
public:
    virtual ~QXSoftphoneLink() = default;

    virtual void acceptIncomingCall(std::int32_t callId) = 0;
    virtual void rejectIncomingCall(std::int32_t callId) = 0;
    virtual void endActiveCall(std::int32_t callId) = 0;
    virtual void setActiveCallOnHold(std::int32_t callId) = 0;
    virtual void resumeHeldCall(std::int32_t callId) = 0;
    virtual void setMicrophoneMute(bool mute) = 0;
    virtual void call(const QString& number) = 0;
    virtual void dial(const QString& number) = 0;
    virtual void openContacts() = 0;
    virtual void partnerHandleForCallID(std::int32_t callId) = 0;
    virtual void partnerDisplayNameForCallID(std::int32_t callId) = 0;
    virtual void setUserStatus(const QString& status) = 0;
    // A raw softphone command ("GET MUTE", "GET CALL <id> STATUS").
    virtual void sendToSkype(const QString& command) = 0;
};
