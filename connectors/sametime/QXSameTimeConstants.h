/*
 * Keeps the protocol's words in one place for building requests and recognising events. The line
 * code puts a blank and a value after a request word, and compares the first token of a received
 * line with the event words exactly, so case and spelling are part of the protocol. The arrays are
 * inline, so several sources can include the header without defining them twice.
 */
#pragma once
// The words of the Sametime plug-in's line protocol: requests the connector sends, events it reads and
// the presence words of SetStatusRequest and StatusEvent.

namespace QXSameTimeConstants {

// Requests
inline constexpr char kAcceptCallRequest[] = "AcceptCallRequest";
inline constexpr char kRejectCallRequest[] = "RejectCallRequest";
inline constexpr char kEndCallRequest[] = "EndCallRequest";
inline constexpr char kHoldCallRequest[] = "HoldCallRequest";
inline constexpr char kUnHoldCallRequest[] = "UnHoldCallRequest";
inline constexpr char kRedialRequest[] = "RedialRequest";
// Sent with a fixed 0 where the call requests carry a value.
inline constexpr char kMuteCallRequest[] = "MuteCallRequest";
inline constexpr char kUnMuteCallRequest[] = "UnMuteCallRequest";
inline constexpr char kSetStatusRequest[] = "SetStatusRequest";
inline constexpr char kGetStatusRequest[] = "GetStatusRequest";

// Events
inline constexpr char kLoginEvent[] = "LoginEvent";
inline constexpr char kLogoutEvent[] = "LogoutEvent";
inline constexpr char kIncomingCallEvent[] = "IncomingCallEvent";
inline constexpr char kOutgoingCallEvent[] = "OutgoingCallEvent";
inline constexpr char kConnectedCallEvent[] = "ConnectedCallEvent";
inline constexpr char kHoldCallEvent[] = "HoldCallEvent";
inline constexpr char kUnHoldCallEvent[] = "UnHoldCallEvent";
inline constexpr char kEndCallEvent[] = "EndCallEvent";
inline constexpr char kMuteCallEvent[] = "MuteCallEvent";
inline constexpr char kUnMuteCallEvent[] = "UnMuteCallEvent";
// Its second token is a presence word, where call events carry a call id.
inline constexpr char kStatusEvent[] = "StatusEvent";

// Presence words
inline constexpr char kPresenceActive[] = "active";
inline constexpr char kPresenceBusy[] = "busy";
inline constexpr char kPresenceInMeeting[] = "inMeeting";
inline constexpr char kPresenceAway[] = "away";
inline constexpr char kPresenceNotAvailable[] = "NA";
inline constexpr char kPresenceOffline[] = "OFFLINE";

}  // namespace QXSameTimeConstants
