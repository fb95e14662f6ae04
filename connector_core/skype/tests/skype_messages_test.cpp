// Skype's notifications and replies as call-manager events, in tables of the forms Skype sends.
#include "QXSkypeMessages.h"

#include <gtest/gtest.h>

namespace {

using K = QXSkypeEvent::Kind;
using Events = std::vector<QXSkypeEvent>;

// Flattens a list of events into one line of text, so EXPECT_EQ can compare and print whole lists
// with no equality operator or printer for the event type. The event {K::IncomingCall, 47} becomes
// its kind's number followed by /47/0/''/0 and a space. An empty list becomes an empty string,
// which is how a row with {} demands that no event comes out.
std::string describe(const Events& events) {
    std::string text;
    // The events stay in list order, so the right events in the wrong order fail a row too. The
    // quotes round the text make a leading space visible, as in ' Echo Sound'.
    for (const auto& e : events)
        text += std::to_string(e.kind) + "/" + std::to_string(e.callId) + "/" + std::to_string(e.conferenceId) + "/'" +
                e.text.toStdString() + "'/" + (e.flag ? "1" : "0") + " ";
    return text;
}

}  // namespace

TEST(SkypeMessages, Notifications) {
    // Fields left out of an expected event keep their defaults: id 0, conference 0, empty text,
    // flag false. The near-misses matter most. A call status without a value gives Invalid, but a
    // call id that is no number gives nothing. Lower-case call lines are understood and keep the
    // case of their value (Bob.Smith), and lower-case "connstatus loggedout" counts, while
    // "connstatus online" gives nothing. A display name keeps the space before it, a handle does
    // not.
    const std::vector<std::pair<QString, Events>> table = {
        {"CALL 47 STATUS RINGING", {{K::IncomingCall, 47}}},
        {"call 47 status ringing", {{K::IncomingCall, 47}}},
        {"CALL 47 STATUS ROUTING", {{K::OutgoingCall, 47}}},
        {"CALL 47 STATUS UNPLACED", {{K::OutgoingCall, 47}}},
        {"CALL 47 STATUS INPROGRESS", {{K::CallInProgress, 47}}},
        {"CALL 47 STATUS BUSY", {{K::CallEnded, 47}}},
        {"CALL 47 STATUS UNKNOWN", {{K::CallEnded, 47}}},
        {"CALL 47 STATUS ONHOLD", {{K::CallOnHold, 47}}},
        {"CALL 47 STATUS REMOTEHOLD", {{K::CallOnRemoteHold, 47}}},
        {"CALL 47 STATUS EARLYMEDIA", {}},
        {"CALL X STATUS RINGING", {}},
        {"CALL 47 STATUS", {{K::Invalid}}},
        {"CALL 47 PARTNER_HANDLE echo123", {{K::PartnerHandle, 47, 0, "echo123"}}},
        {"call 47 partner_handle Bob.Smith", {{K::PartnerHandle, 47, 0, "Bob.Smith"}}},
        {"CALL 47 PARTNER_DISPNAME Echo Sound", {{K::PartnerDisplayName, 47, 0, " Echo Sound"}}},
        {"CALL 47 CONF_ID 3", {{K::CallIsConference, 47, 3}}},
        {"CALL 47 DURATION 12", {}},
        {"USERSTATUS AWAY", {{K::PresenceChanged, 0, 0, "AWAY"}}},
        {"USERSTATUS", {}},
        {"#MUTE_BTN_PRESSED MUTE ON", {{K::MuteButtonPressed, 0, 0, {}, true}}},
        {"#MUTE_BTN_PRESSED MUTE OFF", {{K::MuteButtonPressed, 0, 0, {}, false}}},
        {"MUTE ON", {{K::MicrophoneMute, 0, 0, {}, true}}},
        {"MUTE OFF", {{K::MicrophoneMute, 0, 0, {}, false}}},
        {"AUDIO_IN Orvik Solenne 20", {{K::AudioIn, 0, 0, "Orvik Solenne 20"}}},
        {"AUDIO_OUT Same as System", {{K::AudioOut, 0, 0, "Same as System"}}},
        {"#INIT_COMPLETE SKYPEVERSION 8.98.0.407", {{K::SkypeVersion, 0, 0, "8.98.0.407"}}},
        {"#INIT_COMPLETE SKYPEVERSION", {}},
        {"ERROR 68", {{K::Error, 0, 0, "ERROR"}}},
        {"CONNSTATUS LOGGEDOUT", {{K::LoggedOut}}},
        {"connstatus loggedout", {{K::LoggedOut}}},
        {"CONNSTATUS ONLINE", {{K::ConnectionStatus, 0, 0, "CONNSTATUS ONLINE"}}},
        {"connstatus online", {}},
        {"", {}},
        {"   ", {}},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the streamed
    // notification tells which row failed.
    for (const auto& [notification, expected] : table)
        EXPECT_EQ(describe(skypeNotificationEvents(notification)), describe(expected)) << notification.toStdString();
}

// A reply is judged together with the command it answers. FINISHED for call 47 ends the call when
// the command was the SET for that same call, not when it was a GET or named call 48. MISSED,
// REFUSED, FAILED and REMOTEHOLD give their event even when the command did not ask for that
// change.
TEST(SkypeMessages, RepliesAgainstTheirCommands) {
    struct Row {
        QString reply, command;
        Events expected;
    };
    // Rows with the same reply and different commands belong together: they show that the command,
    // not the reply, makes the difference.
    const std::vector<Row> table = {
        {"CALL 47 STATUS FINISHED", "SET CALL 47 STATUS FINISHED", {{K::CallEnded, 47}}},
        {"CALL 47 STATUS FINISHED", "GET CALL 47 STATUS", {}},
        {"CALL 47 STATUS FINISHED", "SET CALL 48 STATUS FINISHED", {}},
        {"CALL 47 STATUS CANCELLED", "SET CALL 47 STATUS FINISHED", {{K::CallEnded, 47}}},
        {"CALL 47 STATUS LOCALHOLD", "SET CALL 47 STATUS ONHOLD", {{K::CallOnHold, 47}}},
        {"CALL 47 STATUS LOCALHOLD", "GET CALL 47 STATUS", {}},
        {"CALL 47 STATUS INPROGRESS", "SET CALL 47 STATUS INPROGRESS", {{K::CallInProgress, 47}}},
        {"CALL 47 STATUS INPROGRESS", "GET CALL 47 STATUS", {}},
        {"CALL 47 STATUS MISSED", "GET CALL 47 STATUS", {{K::CallEnded, 47}}},
        {"CALL 47 STATUS REFUSED", "anything", {{K::CallEnded, 47}}},
        {"CALL 47 STATUS FAILED", "GET CALL 47 STATUS", {{K::CallEnded, 47}}},
        {"CALL 47 STATUS REMOTEHOLD", "GET CALL 47 STATUS", {{K::CallOnRemoteHold, 47}}},
        {"CALL 47 PARTNER_DISPNAME Echo Sound",
         "GET CALL 47 PARTNER_DISPNAME",
         {{K::PartnerDisplayName, 47, 0, " Echo Sound"}}},
        {"CALL 47 PARTNER_DISPNAME Echo Sound", "GET CALL 46 PARTNER_DISPNAME", {}},
        {"CALL 47 PARTNER_HANDLE echo123", "GET CALL 47 PARTNER_HANDLE", {{K::PartnerHandle, 47, 0, "echo123"}}},
        {"CALL 47 PARTNER_HANDLE", "GET CALL 47 PARTNER_HANDLE", {}},
        {"MUTE ON", "GET MUTE", {{K::MicrophoneMute, 0, 0, {}, true}}},
        {"MUTE OFF", "SET MUTE OFF", {{K::MicrophoneMute, 0, 0, {}, false}}},
        {"AUDIO_IN Orvik Solenne 20", "GET AUDIO_IN", {{K::AudioIn, 0, 0, "Orvik Solenne 20"}}},
        {"AUDIO_OUT Built-in Output", "GET AUDIO_OUT", {{K::AudioOut, 0, 0, "Built-in Output"}}},
        {"MUTE", "GET MUTE", {}},
        {"OK", "PROTOCOL 5", {}},
        {"PROTOCOL 5", "PROTOCOL 5", {}},
        {"#INIT_COMPLETE SKYPEVERSION 8.98.0.407",
         "#INIT_COMPLETE GET SKYPEVERSION",
         {{K::SkypeVersion, 0, 0, "8.98.0.407"}}},
        {"SKYPEVERSION 8.98.0.407", "GET SKYPEVERSION", {{K::SkypeVersion, 0, 0, "8.98.0.407"}}},
        {"#INIT_COMPLETE ERROR 2 Unknown command", "#INIT_COMPLETE GET SKYPEVERSION", {}},
        {"#INIT_COMPLETE SKYPEVERSION 8.98.0.407", "GET AUDIO_IN", {}},
    };
    // The message prints reply and command as a pair, since the reply alone occurs in several
    // rows.
    for (const auto& row : table)
        EXPECT_EQ(describe(skypeReplyEvents(row.reply, row.command)), describe(row.expected))
            << row.reply.toStdString() << " <- " << row.command.toStdString();
}
