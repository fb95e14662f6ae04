// The Sametime plug-in's line protocol: request bytes, framing of received bytes, events of a line.

#include "QXSameTimeConstants.h"
#include "QXSameTimeLines.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

namespace words = QXSameTimeConstants;

// Call and mute requests put a space between the value and CR LF, while the two status requests do
// not: "AcceptCallRequest 17 \r\n" against "SetStatusRequest busy\r\n". Mute requests carry 0
// where the others carry a call id. Text leaves as UTF-8, so the ö of "Jörg" becomes the two bytes
// C3 B6.
TEST(SametimeLines, RequestBytes) {
    struct Case {
        // Optional because a request builder returns no line at all for a value it refuses.
        std::optional<QByteArray> line;
        const char* expected;
    };
    const Case cases[] = {
        {QXSameTimeLines::callRequest(words::kAcceptCallRequest, "17"), "AcceptCallRequest 17 \r\n"},
        {QXSameTimeLines::callRequest(words::kRejectCallRequest, "17"), "RejectCallRequest 17 \r\n"},
        {QXSameTimeLines::callRequest(words::kEndCallRequest, "17"), "EndCallRequest 17 \r\n"},
        {QXSameTimeLines::callRequest(words::kHoldCallRequest, "17"), "HoldCallRequest 17 \r\n"},
        {QXSameTimeLines::callRequest(words::kUnHoldCallRequest, "17"), "UnHoldCallRequest 17 \r\n"},
        {QXSameTimeLines::callRequest(words::kRedialRequest, "Jörg"), "RedialRequest J\xC3\xB6rg \r\n"},
        {QXSameTimeLines::muteRequest(true), "MuteCallRequest 0 \r\n"},
        {QXSameTimeLines::muteRequest(false), "UnMuteCallRequest 0 \r\n"},
        {QXSameTimeLines::setStatusRequest("busy"), "SetStatusRequest busy\r\n"},
        {QXSameTimeLines::getStatusRequest(), "GetStatusRequest 0\r\n"},
    };
    for (const Case& c : cases) {
        // Must stop the test here: the next line dereferences the optional, which is undefined
        // when it is empty.
        ASSERT_TRUE(c.line.has_value()) << c.expected;
        EXPECT_EQ(*c.line, QByteArray(c.expected));
    }
}

// A value holding CR or LF yields no request; it is not cut or cleaned up. Sent as it stands, the
// first value would read as two requests, the second one ending call 18.
TEST(SametimeLines, ValueThatWouldStartAnotherRequestIsRefused) {
    EXPECT_FALSE(QXSameTimeLines::callRequest(words::kAcceptCallRequest, "17\r\nEndCallRequest 18"));
    EXPECT_FALSE(QXSameTimeLines::callRequest(words::kRedialRequest, "555\n"));
    // A lone CR is refused too, even though received lines are split at LF only.
    EXPECT_FALSE(QXSameTimeLines::setStatusRequest("busy\rx"));
}

// A line is split at single spaces: the first word gives the kind, the second the call id, and the
// rest is joined without spaces as the participant, so "CN=Front Desk,OU=Sales" comes out as
// "CN=FrontDesk,OU=Sales". Two spaces in a row therefore give an empty call id. Event words are
// case-sensitive, and an unknown word still has its fields filled.
TEST(SametimeLines, EventsOfALine) {
    using Kind = QXSameTimeEventKind;
    struct Case {
        const char* line;
        Kind kind;
        // No value means the field was missing; "" means it was there but empty. For StatusEvent
        // this field carries the presence word.
        std::optional<QString> callId;
        std::optional<QString> participant;
    };
    const Case cases[] = {
        {"LoginEvent 0 alice", Kind::Login, "0", "alice"},
        {"LogoutEvent", Kind::Logout, std::nullopt, std::nullopt},
        {"IncomingCallEvent 17 CN=Front Desk,OU=Sales", Kind::IncomingCall, "17", "CN=FrontDesk,OU=Sales"},
        {"IncomingCallEvent  Front", Kind::IncomingCall, "", "Front"},
        {"OutgoingCallEvent 18 bob", Kind::OutgoingCall, "18", "bob"},
        {"ConnectedCallEvent 17 alice", Kind::ConnectedCall, "17", "alice"},
        {"HoldCallEvent 17 alice", Kind::HoldCall, "17", "alice"},
        {"UnHoldCallEvent 17 alice", Kind::UnHoldCall, "17", "alice"},
        {"EndCallEvent 17", Kind::EndCall, "17", std::nullopt},
        {"MuteCallEvent 17 alice", Kind::MuteCall, "17", "alice"},
        {"UnMuteCallEvent 17 alice", Kind::UnMuteCall, "17", "alice"},
        {"StatusEvent busy", Kind::Status, "busy", std::nullopt},
        {"StatusEvent", Kind::Status, std::nullopt, std::nullopt},
        {"loginevent 0 alice", Kind::Unknown, "0", "alice"},
        {"RingEvent 3 x", Kind::Unknown, "3", "x"},
        {"", Kind::Unknown, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const QXSameTimeEvent event = parseSametimeLine(QString::fromUtf8(c.line));
        EXPECT_EQ(event.kind, c.kind) << c.line;
        EXPECT_EQ(event.callId, c.callId) << c.line;
        EXPECT_EQ(event.participant, c.participant) << c.line;
    }
    // An empty id counts as none although the optional holds a value, while "0" is a real id.
    EXPECT_FALSE(parseSametimeLine("IncomingCallEvent  Front").hasCallId());
    EXPECT_TRUE(parseSametimeLine("IncomingCallEvent 0 Front").hasCallId());
}

// Counts a case leaves out stay 0 and are still checked, so a plain case also proves that nothing
// was dropped or left over.
TEST(SametimeLines, Framing) {
    // Exactly at the limit, so it is kept once its LF arrives. In the last case "yy" takes it over
    // the limit: the line is dropped, the rest up to the next LF is skipped, and it counts as one
    // over-long line although it spans three reads.
    const QByteArray longLine(QXSameTimeLineFramer::kMaxLineLength, 'x');
    struct Case {
        const char* name;
        QList<QByteArray> reads;
        QStringList lines;
        int badUtf8 = 0;
        int overlong = 0;
        // Bytes held after the last LF: "Login" in the split-line case leaves 5.
        qsizetype pending = 0;
    };
    const Case cases[] = {
        {"two events in one read, in order",
         {"IncomingCallEvent 17 bob\nEndCallEvent 17\n"},
         {"IncomingCallEvent 17 bob", "EndCallEvent 17"}},
        {"a line split over reads waits for its LF",
         {"StatusEv", "ent bu", "sy\nLogin"},
         {"StatusEvent busy"},
         0,
         0,
         5},
        {"one trailing CR removed, not two", {"StatusEvent busy\r\n", "A\r\r\n"}, {"StatusEvent busy", "A\r"}},
        {"CR LF split between reads", {"StatusEvent busy\r", "\n"}, {"StatusEvent busy"}},
        {"empty lines skipped", {"\n\r\n\nLogoutEvent\n"}, {"LogoutEvent"}},
        {"a bad UTF-8 line among good ones",
         {"LoginEvent 0 alice\nStatusEvent \xC3(\nStatusEvent busy\n"},
         {"LoginEvent 0 alice", "StatusEvent busy"},
         1},
        {"a line of the largest length is kept", {longLine, "\n"}, {QString::fromLatin1(longLine)}},
        {"an over-long line without LF is dropped with its tail",
         {"LoginEvent 0 alice\n" + longLine, "yy", "y\nStatusEvent busy\n"},
         {"LoginEvent 0 alice", "StatusEvent busy"},
         0,
         1},
    };
    for (const Case& c : cases) {
        // The framer keeps an unfinished line between reads, so each case needs its own.
        QXSameTimeLineFramer framer;
        QXSameTimeLineFramer::Lines all;
        for (const QByteArray& read : c.reads) {
            // Each call returns only the lines and counts of that read, hence the sums below.
            auto lines = framer.append(read);
            all.lines += lines.lines;
            all.badUtf8 += lines.badUtf8;
            all.overlong += lines.overlong;
            // Checked after each read, not just at the end: input that never brings an LF must not
            // grow the buffer past the limit.
            EXPECT_LE(framer.pending(), QXSameTimeLineFramer::kMaxLineLength) << c.name;
        }
        EXPECT_EQ(all.lines, c.lines) << c.name;
        EXPECT_EQ(all.badUtf8, c.badUtf8) << c.name;
        EXPECT_EQ(all.overlong, c.overlong) << c.name;
        EXPECT_EQ(framer.pending(), c.pending) << c.name;
    }
}

// Connected, hold, unhold and mute events act only when the participant equals the logged-in user.
// Incoming, outgoing and ended calls are not compared with that user: "EndCallEvent 17" counts
// even with nobody logged in. An empty or missing call id makes a call event ignored, and a
// StatusEvent needs its presence word. Unhold gives the same action as connected.
TEST(SametimeLines, WhatTheLinkDoesWithAnEvent) {
    using Action = QXSameTimeAction;
    const std::optional<QString> alice = QStringLiteral("alice");
    // No value stands for the time before login, when no participant can match.
    const std::optional<QString> nobody;
    struct Case {
        const char* line;
        std::optional<QString> currentUser;
        Action action;
    };
    const Case cases[] = {
        {"LoginEvent 0 alice", nobody, Action::Login},
        {"LogoutEvent", alice, Action::Logout},
        {"IncomingCallEvent 17 CN=Front Desk,OU=Sales", nobody, Action::IncomingCall},
        {"IncomingCallEvent  CN=Front Desk", alice, Action::Ignore},  // empty call id
        {"IncomingCallEvent", alice, Action::Ignore},
        {"OutgoingCallEvent 18 bob", alice, Action::OutgoingCall},
        {"ConnectedCallEvent 17 alice", alice, Action::CallInProgress},
        {"ConnectedCallEvent 17 bob", alice, Action::Ignore},             // another participant
        {"ConnectedCallEvent 17 alice", nobody, Action::Ignore},          // before login
        {"ConnectedCallEvent 17 al ice", alice, Action::CallInProgress},  // tokens joined
        {"ConnectedCallEvent 17", alice, Action::Ignore},
        {"HoldCallEvent 17 alice", alice, Action::CallOnHold},
        {"UnHoldCallEvent 17 alice", alice, Action::CallInProgress},
        {"HoldCallEvent  alice", alice, Action::Ignore},
        {"EndCallEvent 17", nobody, Action::CallEnded},
        {"EndCallEvent ", alice, Action::Ignore},
        {"MuteCallEvent 17 alice", alice, Action::MicrophoneMute},
        {"UnMuteCallEvent 17 alice", alice, Action::MicrophoneUnmute},
        {"MuteCallEvent 17 bob", alice, Action::Ignore},
        {"StatusEvent busy", nobody, Action::PresenceChanged},
        {"StatusEvent", alice, Action::Ignore},
        {"HangupEvent 17 alice", alice, Action::Ignore},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sametimeActionFor(parseSametimeLine(QString::fromUtf8(c.line)), c.currentUser), c.action) << c.line;

    // Lines ending in CR LF: the CR goes, so the participant matches a user taken from a LF line.
    QXSameTimeLineFramer framer;
    const QStringList lines = framer.append("ConnectedCallEvent 17 alice\r\nStatusEvent busy\r\n").lines;
    // The two lines are indexed below, so a wrong count has to end the test first.
    ASSERT_EQ(lines.size(), 2);
    // With the CR left on, the participant would be "alice\r" and the event would be ignored.
    EXPECT_EQ(sametimeActionFor(parseSametimeLine(lines[0]), alice), Action::CallInProgress);
    EXPECT_EQ(parseSametimeLine(lines[1]).callId, QStringLiteral("busy"));
}

}  // namespace
