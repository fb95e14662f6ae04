/*
 * Reads one line of Skype text and gives at most one event for it, or an empty vector when the
 * line means nothing to the link. Notifications are matched on an upper-cased copy, so their
 * keywords count in any case, while names and devices are cut from the text as received. Replies
 * are matched in exact case and mostly together with the command they answer, because the same
 * words can follow from different commands. Both paths split the line on blanks and test the word
 * count before they index a word.
 */
#include "QXSkypeMessages.h"

#include <optional>

namespace {

using Kind = QXSkypeEvent::Kind;

QStringList words(const QString& text) {
    return text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// The whole word has to be a decimal int: "47" gives 47, while "47x", "2.8" or a value too large
// for an int gives nothing.
std::optional<std::int32_t> number(const QString& word) {
    bool ok = false;
    const int value = word.toInt(&ok);
    return ok ? std::optional<std::int32_t>(value) : std::nullopt;
}

// The text after the first occurrence of a word, as received (its leading blank kept).
QString after(const QString& text, const QString& word) {
    // "CALL 47 PARTNER_DISPNAME Ann Lee" gives " Ann Lee". The search ignores case because the
    // notification path passes the original text after matching its upper-cased copy.
    const auto at = text.indexOf(word, 0, Qt::CaseInsensitive);
    return at < 0 ? QString() : text.mid(at + word.size());
}

// The device name of an AUDIO_IN or AUDIO_OUT text: everything after the first word and one blank.
QString deviceName(const QString& text) {
    // Cut from the raw text and not from the split words, so a name with several blanks stays
    // whole; a bare "AUDIO_IN" gives an empty name.
    const auto blank = text.indexOf(QLatin1Char(' '));
    return blank < 0 ? QString() : text.mid(blank + 1);
}

// Expects an upper-cased word, since the comparison is exact. A status outside the table gives
// nullopt, which the caller turns into no event.
std::optional<Kind> statusKind(const QString& value) {
    static const std::vector<std::pair<QStringList, Kind>> table = {
        {{"ROUTING", "UNPLACED"}, Kind::OutgoingCall},
        {{"RINGING"}, Kind::IncomingCall},
        {{"INPROGRESS"}, Kind::CallInProgress},
        {{"FINISHED", "MISSED", "CANCELLED", "FAILED", "REFUSED", "BUSY", "UNKNOWN"}, Kind::CallEnded},
        {{"LOCALHOLD", "ONHOLD"}, Kind::CallOnHold},
        {{"REMOTEHOLD"}, Kind::CallOnRemoteHold},
    };
    for (const auto& [values, kind] : table)
        if (values.contains(value))
            return kind;
    return std::nullopt;
}

}  // namespace

std::vector<QXSkypeEvent> skypeNotificationEvents(const QString& notification) {
    const QString upper = notification.toUpper();
    // Tested before the split into words, so the log-out is found at either end of a longer line
    // and in any case.
    if (upper.startsWith(QLatin1String("CONNSTATUS LOGGEDOUT")) ||
        upper.endsWith(QLatin1String("CONNSTATUS LOGGEDOUT")))
        return {{Kind::LoggedOut}};
    if (notification == QLatin1String("CONNSTATUS ONLINE") || notification == QLatin1String("CONNSTATUS OFFLINE"))
        return {{Kind::ConnectionStatus, 0, 0, notification}};

    const auto w = words(upper);
    if (w.isEmpty())
        return {};
    const auto& first = w[0];
    if (first == QLatin1String("CALL")) {
        // Comes before the id is read and keeps w[2] and w[3] below in range: "CALL 47 STATUS" is
        // Invalid, whereas "CALL x STATUS RINGING" gives no event.
        if (w.size() <= 3)
            return {{Kind::Invalid}};
        const auto id = number(w[1]);
        if (!id)
            return {};
        const auto& property = w[2];
        if (property == QLatin1String("STATUS")) {
            if (const auto kind = statusKind(w[3]))
                return {{*kind, *id}};
            return {};
        }
        // The handle becomes the redial number: kept as Skype sent it, not as the upper-cased words read.
        if (property == QLatin1String("PARTNER_HANDLE"))
            return {{Kind::PartnerHandle, *id, 0, words(notification)[3]}};
        if (property == QLatin1String("PARTNER_DISPNAME"))
            return {{Kind::PartnerDisplayName, *id, 0, after(notification, QStringLiteral("PARTNER_DISPNAME"))}};
        if (property == QLatin1String("CONF_ID")) {
            // "CALL 47 CONF_ID 12" gives callId 47 and conferenceId 12.
            if (const auto conference = number(w[3]))
                return {{Kind::CallIsConference, *id, *conference}};
        }
        return {};
    }
    if (first == QLatin1String("USERSTATUS") && w.size() >= 2)
        return {{Kind::PresenceChanged, 0, 0, w[1]}};
    // The state is the third word here but the second in a plain MUTE line; a word other than ON
    // gives a false flag.
    if (first == QLatin1String("#MUTE_BTN_PRESSED") && w.size() >= 3)
        return {{Kind::MuteButtonPressed, 0, 0, {}, w[2] == QLatin1String("ON")}};
    if (first == QLatin1String("MUTE") && w.size() >= 2)
        return {{Kind::MicrophoneMute, 0, 0, {}, w[1] == QLatin1String("ON")}};
    if (first == QLatin1String("AUDIO_IN"))
        return {{Kind::AudioIn, 0, 0, deviceName(notification)}};
    if (first == QLatin1String("AUDIO_OUT"))
        return {{Kind::AudioOut, 0, 0, deviceName(notification)}};
    if (first == QLatin1String("#INIT_COMPLETE") && w.size() == 3 && w[1] == QLatin1String("SKYPEVERSION"))
        return {{Kind::SkypeVersion, 0, 0, w[2]}};
    if (first == QLatin1String("ERROR"))
        return {{Kind::Error, 0, 0, first}};
    return {};
}

std::vector<QXSkypeEvent> skypeReplyEvents(const QString& reply, const QString& command) {
    const auto w = words(reply);
    if (w.size() < 2)
        return {};
    std::vector<QXSkypeEvent> events;
    // Read from the second word whatever the first one is, so a number here doesn't yet mean the
    // reply is about a call.
    const auto id = number(w[1]);
    if (id) {
        // Fills the id from the reply into a form and compares the whole text. As the command is
        // tested with that same id, a reply about call 47 can't satisfy a row through a command
        // for call 48.
        const auto is = [&](const char* form, const QString& text) {
            return text == QString::fromLatin1(form).arg(*id);
        };
        // Each row: the reply's form, the command it must answer (none: any command), the event.
        struct Row {
            const char* reply;
            const char* command;
            Kind kind;
        };
        // "CALL 47 STATUS FINISHED" ends the call only as the answer to "SET CALL 47 STATUS
        // FINISHED"; after another command it matches no row. CANCELLED answers the same command
        // and also counts as ended.
        static const Row rows[] = {
            {"CALL %1 STATUS FINISHED", "SET CALL %1 STATUS FINISHED", Kind::CallEnded},
            {"CALL %1 STATUS CANCELLED", "SET CALL %1 STATUS FINISHED", Kind::CallEnded},
            {"CALL %1 STATUS LOCALHOLD", "SET CALL %1 STATUS ONHOLD", Kind::CallOnHold},
            {"CALL %1 STATUS INPROGRESS", "SET CALL %1 STATUS INPROGRESS", Kind::CallInProgress},
            {"CALL %1 STATUS MISSED", nullptr, Kind::CallEnded},
            {"CALL %1 STATUS REFUSED", nullptr, Kind::CallEnded},
            {"CALL %1 STATUS FAILED", nullptr, Kind::CallEnded},
            {"CALL %1 STATUS REMOTEHOLD", nullptr, Kind::CallOnRemoteHold},
        };
        bool matched = false;
        for (const auto& row : rows) {
            if (is(row.reply, reply) && (!row.command || is(row.command, command))) {
                events.push_back({row.kind, *id});
                matched = true;
                break;
            }
        }
        // With no row matched, a reply can still carry the partner's name or handle, accepted only
        // for the GET that asked for it. Anything else falls through to the tests below:
        // "SKYPEVERSION 8" has a numeric second word and must still reach the version test.
        if (!matched && w.size() >= 3) {
            if (w[2] == QLatin1String("PARTNER_DISPNAME") && is("GET CALL %1 PARTNER_DISPNAME", command))
                return {{Kind::PartnerDisplayName, *id, 0, after(reply, QStringLiteral("PARTNER_DISPNAME"))}};
            if (w.size() >= 4 && w[2] == QLatin1String("PARTNER_HANDLE") && is("GET CALL %1 PARTNER_HANDLE", command))
                return {{Kind::PartnerHandle, *id, 0, w[3]}};
        }
        if (matched)
            return events;
    }
    // The version asked at the attach ("#INIT_COMPLETE GET SKYPEVERSION") comes back as the reply, its tag kept.
    if (w.size() <= 3 && w[w.size() - 2] == QLatin1String("SKYPEVERSION") &&
        command.endsWith(QLatin1String("GET SKYPEVERSION")))
        return {{Kind::SkypeVersion, 0, 0, w.back()}};
    if (w[0] == QLatin1String("MUTE"))
        events.push_back({Kind::MicrophoneMute, 0, 0, {}, w[1] == QLatin1String("ON")});
    if (w[0] == QLatin1String("AUDIO_IN"))
        events.push_back({Kind::AudioIn, 0, 0, deviceName(reply)});
    else if (w[0] == QLatin1String("AUDIO_OUT"))
        events.push_back({Kind::AudioOut, 0, 0, deviceName(reply)});
    return events;
}
