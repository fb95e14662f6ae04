#pragma once
// The Sametime plug-in's line protocol, apart from the socket that carries it: request lines out, and
// received bytes framed into lines and lines read as events.
//
// Requests are UTF-8 lines ending in CR LF. Received bytes are split at LF; a line may arrive over
// several reads and waits for its LF; one trailing CR is removed; each complete line is decoded as
// UTF-8 on its own, so a bad line is dropped alone; a line that grows past kMaxLineLength without an LF
// is dropped whole (up to its LF) so that the buffer stays bounded. Lines are handed on in arrival order.
//
// Plain values, no threads, nothing throws.
//
//     QXSameTimeLineFramer framer;
//     for (const QString& line : framer.append(bytes).lines)
//         handle(parseSametimeLine(line));

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace QXSameTimeLines {

// "<word> <value> \r\n": call requests and RedialRequest. None when the value holds CR or LF, which
// would let it end the line early and start another request.
std::optional<QByteArray> callRequest(const char* word, const QString& value);
// "MuteCallRequest 0 \r\n" or "UnMuteCallRequest 0 \r\n".
QByteArray muteRequest(bool mute);
// "SetStatusRequest <word>\r\n"; none for a word holding CR or LF.
std::optional<QByteArray> setStatusRequest(const QString& presence);
// "GetStatusRequest 0\r\n".
QByteArray getStatusRequest();

}  // namespace QXSameTimeLines

enum class QXSameTimeEventKind {
    Login,
    Logout,
    IncomingCall,
    OutgoingCall,
    ConnectedCall,
    HoldCall,
    UnHoldCall,
    EndCall,
    MuteCall,
    UnMuteCall,
    Status,
    Unknown,
};

// One received line split at single blanks: token 1 the event word, token 2 the call id (the presence
// word of a StatusEvent), tokens 3 and after joined without separator the participant. A missing token is
// none; an empty one (two blanks in a row) is the empty text.
struct QXSameTimeEvent {
    QString word;
    QXSameTimeEventKind kind = QXSameTimeEventKind::Unknown;
    std::optional<QString> callId;
    std::optional<QString> participant;

    bool hasCallId() const { return callId && !callId->isEmpty(); }
};

QXSameTimeEvent parseSametimeLine(const QString& line);

// What the link does with an event, given the user named by the last LoginEvent (none before it or
// after a LogoutEvent). Call events need a non-empty call id; connected, hold, unhold, mute and unmute
// events also need the participant to be the current user; StatusEvent needs its presence word. An event
// that misses what it needs, or an unknown word, is Ignore.
enum class QXSameTimeAction {
    Ignore,
    Login,
    Logout,
    IncomingCall,
    OutgoingCall,
    CallInProgress,
    CallOnHold,
    CallEnded,
    MicrophoneMute,
    MicrophoneUnmute,
    PresenceChanged,
};

QXSameTimeAction sametimeActionFor(const QXSameTimeEvent& event, const std::optional<QString>& currentUser);

class QXSameTimeLineFramer {
public:
    static constexpr qsizetype kMaxLineLength = 64 * 1024;

    struct Lines {
        QStringList lines;  // complete, non-empty lines in arrival order, without LF and trailing CR
        int badUtf8 = 0;    // complete lines dropped because they are not UTF-8
        int overlong = 0;   // lines dropped for growing past kMaxLineLength without an LF
    };

    Lines append(const QByteArray& bytes);
    // Bytes of an unfinished line kept for the next read.
    qsizetype pending() const { return partial_.size(); }

private:
    QByteArray partial_;
    bool skippingOverlong_ = false;  // inside a dropped line: everything up to the next LF goes too
};
