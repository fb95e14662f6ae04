#pragma once
// The words of the softphone's remote-control interface as they travel, and the numbers the connector
// gives its kinds of messages, statuses and call states.

namespace QXBriaWords {
inline constexpr const char* Status = "status";
inline constexpr const char* Event = "event";
inline constexpr const char* Type = "type";
inline constexpr const char* Phone = "phone";
inline constexpr const char* State = "state";
inline constexpr const char* Call = "call";
inline constexpr const char* Ready = "ready";
inline constexpr const char* Connecting = "connecting";
inline constexpr const char* Failed = "failed";
inline constexpr const char* OffHold = "offHold";
inline constexpr const char* LocalHold = "localHold";
inline constexpr const char* SystemInformation = "systemInformation";
inline constexpr const char* SystemCompanyName = "systemCompanyName";
inline constexpr const char* Mute = "mute";
inline constexpr const char* Volume = "volume";
inline constexpr const char* Disabled = "disabled";
inline constexpr const char* Hold = "hold";
inline constexpr const char* Answer = "answer";
inline constexpr const char* HoldStatus = "holdStatus";
inline constexpr const char* Participants = "participants";
inline constexpr const char* Participant = "participant";
inline constexpr const char* Number = "number";
inline constexpr const char* DisplayName = "displayName";
inline constexpr const char* TimeInitiated = "timeInitiated";
inline constexpr const char* Ringing = "ringing";
inline constexpr const char* Connected = "connected";
inline constexpr const char* Ended = "ended";
inline constexpr const char* RemoteHold = "remoteHold";
inline constexpr const char* Id = "id";
inline constexpr const char* SystemProductName = "systemProductName";
inline constexpr const char* AudioProperties = "audioProperties";
inline constexpr const char* SpeakerMute = "speakerMute";
inline constexpr const char* Enabled = "enabled";
inline constexpr const char* EndCall = "endCall";
inline constexpr const char* Resume = "resume";
inline constexpr const char* XmlDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n";
}  // namespace QXBriaWords

// Message types: what the first line of a received text says.
enum QXBriaMessageType {
    QXBriaMessageUnknown = 0,
    QXBriaMessageReply = 1,
    QXBriaMessageEvent = 2,
    QXBriaMessageError = 3
};

enum QXBriaEventType { QXBriaEventNone = 0, QXBriaEventStatusChange = 1 };

enum QXBriaStatusType {
    QXBriaStatusPhone = 0,
    QXBriaStatusCall = 1,
    QXBriaStatusAudioProperties = 2,
    QXBriaStatusSystemInformation = 3,
    QXBriaStatusUnknown = 4,
};

// The resources a request names, in the order of their numbers.
enum QXBriaResource {
    QXBriaResourceStatus = 0,
    QXBriaResourceAudioProperties = 1,
    QXBriaResourceCall = 2,
    QXBriaResourceEndCall = 3,
    QXBriaResourceHold = 4,
    QXBriaResourceResume = 5,
    QXBriaResourceAnswer = 6,
};

// A participant's call state; -1 for a word the connector does not know.
enum QXBriaCallState {
    QXBriaCallUnknown = -1,
    QXBriaCallRinging = 0,
    QXBriaCallConnecting = 1,
    QXBriaCallConnected = 2,
    QXBriaCallFailed = 3,
    QXBriaCallEnded = 4,
};

enum QXBriaHoldState { QXBriaHoldUnknown = -1, QXBriaHoldOff = 0, QXBriaHoldRemote = 1, QXBriaHoldLocal = 2 };
