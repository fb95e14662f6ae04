#pragma once
// Skype's notifications and command replies read as call-manager events: the text half of the Skype link,
// apart from the transport that carries it (platform/skype).
//
// Pure functions of the texts; nothing here throws or keeps state. A call id that is not a number makes
// the message say nothing.
//
//     for (const auto& event : skypeReplyEvents(reply, "SET CALL 47 STATUS FINISHED")) apply(event);

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

struct QXSkypeEvent {
    enum Kind {
        OutgoingCall,
        IncomingCall,
        CallInProgress,
        CallEnded,
        CallOnHold,
        CallOnRemoteHold,
        PartnerHandle,       // text
        PartnerDisplayName,  // text, leading blank included
        CallIsConference,    // conferenceId
        PresenceChanged,     // text: Skype's status word
        MicrophoneMute,      // flag
        MuteButtonPressed,   // flag: the mute state Skype shows; the link sends the opposite
        AudioIn,             // text: the device name
        AudioOut,            // text: the device name
        SkypeVersion,        // text
        LoggedOut,
        ConnectionStatus,  // "CONNSTATUS ONLINE" or "CONNSTATUS OFFLINE"
        Error,             // text: the word
        Invalid,           // a CALL notification of three words or fewer
    };
    Kind kind;
    std::int32_t callId = 0;
    std::int32_t conferenceId = 0;
    QString text{};
    bool flag = false;

    bool operator==(const QXSkypeEvent&) const = default;
};

// What one notification says; empty when it says nothing the link acts on.
std::vector<QXSkypeEvent> skypeNotificationEvents(const QString& notification);

// What the reply to a command says; empty when it says nothing (fewer than two words among them).
std::vector<QXSkypeEvent> skypeReplyEvents(const QString& reply, const QString& command);
