/*
 * Turns values into request lines and received bytes into actions. The framer's append yields
 * complete decoded lines, parseSametimeLine splits each into word, call id and participant, and
 * sametimeActionFor decides what the event means for the current user. Only the framer keeps
 * state, the unfinished line and the skipping flag, so the bytes of one connection must pass
 * through one framer in order of arrival. Input that cannot be used is dropped or becomes Ignore.
 */
#include "QXSameTimeLines.h"

#include "QXSameTimeConstants.h"

#include <QStringDecoder>

#include <array>
#include <utility>

namespace {

bool breaksLine(const QString& value) {
    return value.contains(QLatin1Char('\r')) || value.contains(QLatin1Char('\n'));
}

// Decodes one line; none when it is not valid UTF-8.
std::optional<QString> decodeLine(const QByteArray& bytes) {
    // Stateless makes a multi-byte character cut off at the line's end an error, instead of
    // holding it back for a next call. The decoding itself happens on conversion to QString, so
    // hasError is meaningful only after that.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

}  // namespace

namespace QXSameTimeLines {

std::optional<QByteArray> callRequest(const char* word, const QString& value) {
    if (breaksLine(value))
        return std::nullopt;
    // The value 42 with EndCallRequest gives "EndCallRequest 42 " and then CR LF. The blank before
    // the line end belongs to this form; setStatusRequest has none.
    return QByteArray(word) + ' ' + value.toUtf8() + " \r\n";
}

QByteArray muteRequest(bool mute) {
    return QByteArray(mute ? QXSameTimeConstants::kMuteCallRequest : QXSameTimeConstants::kUnMuteCallRequest) +
           " 0 \r\n";
}

std::optional<QByteArray> setStatusRequest(const QString& presence) {
    if (breaksLine(presence))
        return std::nullopt;
    return QByteArray(QXSameTimeConstants::kSetStatusRequest) + ' ' + presence.toUtf8() + "\r\n";
}

QByteArray getStatusRequest() {
    return QByteArray(QXSameTimeConstants::kGetStatusRequest) + " 0\r\n";
}

}  // namespace QXSameTimeLines

QXSameTimeEvent parseSametimeLine(const QString& line) {
    namespace words = QXSameTimeConstants;
    static const std::array<std::pair<const char*, QXSameTimeEventKind>, 11> kinds{{
        {words::kLoginEvent, QXSameTimeEventKind::Login},
        {words::kLogoutEvent, QXSameTimeEventKind::Logout},
        {words::kIncomingCallEvent, QXSameTimeEventKind::IncomingCall},
        {words::kOutgoingCallEvent, QXSameTimeEventKind::OutgoingCall},
        {words::kConnectedCallEvent, QXSameTimeEventKind::ConnectedCall},
        {words::kHoldCallEvent, QXSameTimeEventKind::HoldCall},
        {words::kUnHoldCallEvent, QXSameTimeEventKind::UnHoldCall},
        {words::kEndCallEvent, QXSameTimeEventKind::EndCall},
        {words::kMuteCallEvent, QXSameTimeEventKind::MuteCall},
        {words::kUnMuteCallEvent, QXSameTimeEventKind::UnMuteCall},
        {words::kStatusEvent, QXSameTimeEventKind::Status},
    }};

    const QStringList tokens = line.split(QLatin1Char(' '));
    QXSameTimeEvent event;
    event.word = tokens.value(0);
    if (tokens.size() >= 2)
        event.callId = tokens[1];
    // Blanks inside the participant are lost: "HoldCallEvent 17 desk user" gives the call id "17"
    // and the participant "deskuser", and it is this joined form that is compared with the current
    // user.
    if (tokens.size() >= 3)
        event.participant = tokens.mid(2).join(QString());
    for (const auto& [word, kind] : kinds) {
        if (event.word == QLatin1String(word)) {
            event.kind = kind;
            break;
        }
    }
    return event;
}

QXSameTimeLineFramer::Lines QXSameTimeLineFramer::append(const QByteArray& bytes) {
    Lines out;
    qsizetype at = 0;
    while (at < bytes.size()) {
        const qsizetype lf = bytes.indexOf('\n', at);
        const qsizetype end = lf < 0 ? bytes.size() : lf;
        if (skippingOverlong_) {
            // The tail of a line already dropped: it ends at its LF.
            if (lf >= 0)
                skippingOverlong_ = false;
        } else {
            partial_.append(bytes.constData() + at, end - at);
            // Counted before a trailing CR is removed: 65536 bytes pass and 65537 are dropped,
            // even if the LF came in the same read. Skipping starts only when that LF is still to
            // come; otherwise the next line would be lost.
            if (partial_.size() > kMaxLineLength) {
                ++out.overlong;
                partial_.clear();
                partial_.squeeze();
                skippingOverlong_ = lf < 0;
            } else if (lf >= 0) {
                QByteArray line;
                line.swap(partial_);
                if (line.endsWith('\r'))
                    line.chop(1);
                if (!line.isEmpty()) {
                    if (auto text = decodeLine(line))
                        out.lines.append(std::move(*text));
                    else
                        ++out.badUtf8;
                }
            }
        }
        at = lf < 0 ? bytes.size() : lf + 1;
    }
    return out;
}

QXSameTimeAction sametimeActionFor(const QXSameTimeEvent& event, const std::optional<QString>& currentUser) {
    using Kind = QXSameTimeEventKind;
    using Action = QXSameTimeAction;
    // A missing participant does not match, because currentUser holds a value by the time the two
    // are compared. Without a current user, the events that need one are ignored.
    const bool byCurrentUser = event.hasCallId() && currentUser && event.participant == currentUser;
    switch (event.kind) {
        case Kind::Login:
            return Action::Login;
        case Kind::Logout:
            return Action::Logout;
        case Kind::IncomingCall:
            return event.hasCallId() ? Action::IncomingCall : Action::Ignore;
        case Kind::OutgoingCall:
            return event.hasCallId() ? Action::OutgoingCall : Action::Ignore;
        case Kind::ConnectedCall:
        case Kind::UnHoldCall:
            return byCurrentUser ? Action::CallInProgress : Action::Ignore;
        case Kind::HoldCall:
            return byCurrentUser ? Action::CallOnHold : Action::Ignore;
        case Kind::EndCall:
            return event.hasCallId() ? Action::CallEnded : Action::Ignore;
        case Kind::MuteCall:
            return byCurrentUser ? Action::MicrophoneMute : Action::Ignore;
        case Kind::UnMuteCall:
            return byCurrentUser ? Action::MicrophoneUnmute : Action::Ignore;
        case Kind::Status:
            // Here the token only has to exist: "StatusEvent" alone is ignored, but with a
            // trailing blank it carries an empty presence word and still counts.
            return event.callId ? Action::PresenceChanged : Action::Ignore;
        case Kind::Unknown:
            break;
    }
    return Action::Ignore;
}
