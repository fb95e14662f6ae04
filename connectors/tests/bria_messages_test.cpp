// The softphone's messages: the exact texts of the requests, and what the parser reads from replies and
// events.

#include "QXBriaMsgBuilder.h"
#include "QXBriaMsgParser.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

namespace {

const QString kDeclaration = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n");

// The head every request carries, with the transaction id left open.
QString head(const char* resource, const QString& body) {
    // The length is computed from the expected body in UTF-8 bytes, not characters: "Zoë 5€" has 6
    // characters but takes 9 bytes.
    return QStringLiteral("GET /") + QLatin1String(resource) +
           QStringLiteral(
               "\r\nUser-Agent: Bria Phone Remote Control\r\nTransaction-ID: <id>\r\n"
               "Content-Type: application/xml\r\nContent-Length: ") +
           QString::number(body.toUtf8().size()) + QStringLiteral("\r\n\r\n") + body;
}

// The id changes with every message, so it is checked for form and then replaced by the
// placeholder that head() writes. Ten digits are enough for any unsigned 32-bit number.
QString withoutTransactionId(QString message) {
    static const QRegularExpression id(QStringLiteral("Transaction-ID: [0-9]{1,10}\r\n"));
    EXPECT_TRUE(message.contains(id)) << message.toStdString();
    return message.replace(id, QStringLiteral("Transaction-ID: <id>\r\n"));
}

TEST(BriaMessages, BuilderTable) {
    struct Row {
        QString built;
        QString expected;
    };
    // Status type 9 has no word of its own and is sent as unknown instead of giving an empty
    // message. Empty audio arguments leave their element out; in the full row only mute,
    // speakerMute and the fifth argument, the speaker volume, appear, while x, y and z must leave
    // no trace. The id containing a closing tag must stay inside callId, which is why all five XML
    // special characters are escaped.
    const Row rows[] = {
        {QXBriaMsgBuilder::buildStatusMsg(1),
         head("status", kDeclaration + QStringLiteral("<status>\r\n <type>call</type>\r\n</status>"))},
        {QXBriaMsgBuilder::buildStatusMsg(3),
         head("status", kDeclaration + QStringLiteral("<status>\r\n <type>systemInformation</type>\r\n</status>"))},
        {QXBriaMsgBuilder::buildStatusMsg(9),
         head("status", kDeclaration + QStringLiteral("<status>\r\n <type>unknown</type>\r\n</status>"))},
        {QXBriaMsgBuilder::buildPlaceCallMsg(QStringLiteral("123"), 0),
         head("call", kDeclaration + QStringLiteral("<dial type=\"0\">\r\n <number>123</number>\r\n "
                                                    "<displayName></displayName>\r\n</dial>"))},
        {QXBriaMsgBuilder::buildAnswerCallMsg(QStringLiteral("7")),
         head("answer", kDeclaration + QStringLiteral("<answerCall>\r\n <callId>7</callId>\r\n "
                                                      "<withVideo>0</withVideo>\r\n</answerCall>"))},
        {QXBriaMsgBuilder::buildHoldCallMsg(QStringLiteral("7")),
         head("hold", kDeclaration + QStringLiteral("<holdCall>\r\n <callId>7</callId>\r\n</holdCall>"))},
        {QXBriaMsgBuilder::buildResumeCallMsg(QStringLiteral("7")),
         head("resume", kDeclaration + QStringLiteral("<resumeCall>\r\n <callId>7</callId>\r\n</resumeCall>"))},
        {QXBriaMsgBuilder::buildEndCallMsg(QStringLiteral("7")),
         head("endCall", kDeclaration + QStringLiteral("<endCall>\r\n <callId>7</callId>\r\n</endCall>"))},
        {QXBriaMsgBuilder::buildAudioPropertiesMsg(QStringLiteral("enabled"), {}, {}, {}, {}, {}),
         head("audioProperties",
              kDeclaration + QStringLiteral("<audioProperties>\r\n <mute>enabled</mute>\r\n</audioProperties>"))},
        {QXBriaMsgBuilder::buildAudioPropertiesMsg(QStringLiteral("disabled"), QStringLiteral("enabled"),
                                                   QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("40"),
                                                   QStringLiteral("z")),
         head("audioProperties", kDeclaration + QStringLiteral("<audioProperties>\r\n <mute>disabled</mute>\r\n "
                                                               "<speakerMute>enabled</speakerMute>\r\n <volume "
                                                               "type=\"speaker\">40</volume>\r\n</audioProperties>"))},
        // Texts from outside are escaped, and the length counts UTF-8 bytes.
        {QXBriaMsgBuilder::buildEndCallMsg(QStringLiteral("1</callId><x a=\"'&")),
         head("endCall", kDeclaration + QStringLiteral("<endCall>\r\n <callId>1&lt;/callId&gt;&lt;x "
                                                       "a=&quot;&apos;&amp;</callId>\r\n</endCall>"))},
        {QXBriaMsgBuilder::buildPlaceCallMsg(QString::fromUtf8("Zoë 5€"), 0),
         head("call", kDeclaration + QString::fromUtf8("<dial type=\"0\">\r\n <number>Zoë 5€</number>\r\n "
                                                       "<displayName></displayName>\r\n</dial>"))},
    };
    // Comparing whole texts also pins line breaks, indentation and header order, so any change of
    // layout in the builder shows up here.
    for (const Row& row : rows)
        EXPECT_EQ(withoutTransactionId(row.built), row.expected);
}

TEST(BriaMessages, HeadWithoutBodyEndsAfterTheLength) {
    // The built text stops right after the 0, without a line break or an empty line. The test adds
    // the line break itself because the transaction id is matched and the expected text written in
    // whole lines.
    EXPECT_EQ(withoutTransactionId(QXBriaMsgBuilder::constructApiMessage(0, QString()) + "\r\n"),
              QStringLiteral("GET /status\r\nUser-Agent: Bria Phone Remote Control\r\nTransaction-ID: <id>\r\n"
                             "Content-Type: application/xml\r\nContent-Length: 0\r\n"));
    // A resource number without an entry gives an empty string, not a request with a blank
    // resource.
    EXPECT_EQ(QXBriaMsgBuilder::constructApiMessage(7, QString()), QString());
    // Two ids drawn one after the other must differ, or replies to different requests could not be
    // told apart.
    EXPECT_NE(QXBriaMsgBuilder::buildNextTransactionID(), QXBriaMsgBuilder::buildNextTransactionID());
}

// Extra headers go in as they are, so each must end with its own line break. The arg call applies
// only to the last literal, which keeps a percent sign in the headers or body from being taken as
// a placeholder.
QString statusReply(const QString& body, const QString& extraHeaders = QString()) {
    return QStringLiteral("HTTP/1.1 200 OK\r\nTransaction-ID: 42\r\n") + extraHeaders +
           QStringLiteral("Content-Type: application/xml\r\nContent-Length: %1\r\n\r\n").arg(body.toUtf8().size()) +
           body;
}

QString callList(const QString& calls) {
    return kDeclaration + QStringLiteral("<status type=\"call\">") + calls + QStringLiteral("</status>");
}

// The three values are filled in with one arg call, so a %1 or %2 inside the participants text
// would not be replaced again, as it would be with chained calls.
QString call(const char* id, const char* hold, const QString& participants) {
    return QStringLiteral("<call><id>%1</id><holdStatus>%2</holdStatus>%3</call>").arg(id, hold, participants);
}

// The number also becomes part of the display name, so one argument checks both fields: 5 gives
// Name 5, and an escaped number must come out unescaped in both. The time is text so that a row
// can leave it empty.
QString participant(const char* number, const char* state, const char* time = "1700000000") {
    return QStringLiteral(
               "<participant><number>%1</number><displayName>Name %1</displayName><state>%2</state>"
               "<timeInitiated>%3</timeInitiated></participant>")
        .arg(number, state, time);
}

TEST(BriaMessages, ParserTable) {
    using Map = QMap<QString, QString>;
    struct Row {
        const char* what;
        QString text;
        // 1 is a reply with code 200, 2 an event, 3 an error reply, and 0 a first line the parser
        // does not accept, such as code 302 or a GET.
        int messageType;
        // Becomes 1 only for a POST to /statusChange; another POST is still an event, but of type
        // 0.
        int eventType;
        // 0 phone, 1 call, 2 audio properties, 3 system information, 4 a body that cannot be used.
        // 0 is also what remains when no body was read, so it does not prove by itself that a
        // phone status arrived.
        int statusType;
        int errorCode;
        // A null text, written {}, means the row does not check it, while "" demands an empty
        // error text. The loop relies on this difference.
        QString errorText;
        // {} stands for the variant's default value. Variants compare equal only if they hold the
        // same alternative, so data of the wrong kind fails even when it is empty.
        QXBriaMsgParser::Data data;
    };
    // The content length decides whether a body is read, not where it ends: the notReady body has
    // 53 bytes under a length of 40 and is still read whole, while a length of 0 hides a body that
    // is present. Nested elements go into one flat map with the text of everything inside them, so
    // a containing b=x and then y gives a=xy and b=x. A body with a document type is refused as a
    // whole, like a malformed one, so its entity is never expanded into a value.
    const Row rows[] = {
        {"phone reply",
         statusReply(kDeclaration + "<status type=\"phone\">\r\n <state>ready</state>\r\n</status>"),
         1,
         0,
         0,
         0,
         {},
         Map{{"state", "ready"}}},
        {"body after an empty line and unknown headers",
         "HTTP/1.1 200 OK\r\nX-Thing: 1\r\nContent-Length: 40\r\n\r\n\r\n<status type=\"phone\"><state>notReady</state>"
         "</status>",
         1,
         0,
         0,
         0,
         {},
         Map{{"state", "notReady"}}},
        {"system information, nested values",
         statusReply("<status type=\"systemInformation\"><systemProductName>Bria"
                     " 5</systemProductName><a><b>x</b>y</a></status>"),
         1,
         0,
         3,
         0,
         {},
         Map{{"systemProductName", "Bria 5"}, {"a", "xy"}, {"b", "x"}}},
        {"audio properties without the volume",
         statusReply("<status type=\"audioProperties\"><mute>enabled</mute><volume "
                     "type=\"speaker\">5</volume><speakerMute>disabled</speakerMute></status>"),
         1,
         0,
         2,
         0,
         {},
         Map{{"mute", "enabled"}, {"speakerMute", "disabled"}}},
        {"reply with an unknown status type",
         statusReply("<status type=\"other\"><x>1</x></status>"),
         1,
         0,
         4,
         0,
         {},
         {}},
        {"reply whose root is not status", statusReply("<other type=\"phone\"><x>1</x></other>"), 1, 0, 4, 0, {}, {}},
        {"malformed body", statusReply("<status type=\"phone\"><state>ready</status>"), 1, 0, 4, 0, {}, {}},
        {"body with a document type",
         statusReply("<!DOCTYPE status [<!ENTITY e \"x\">]><status type=\"phone\"><state>&e;</state></status>"),
         1,
         0,
         4,
         0,
         {},
         {}},
        {"reply with content length 0",
         "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n<status type=\"phone\"><state>ready</state></status>",
         1,
         0,
         0,
         0,
         {},
         {}},
        {"reply without body", "HTTP/1.1 200 OK\r\nContent-Length: 12", 1, 0, 0, 0, {}, {}},
        {"error reply",
         "HTTP/1.1 404 Not Found\r\nTransaction-ID: 9\r\nContent-Length: 0",
         3,
         0,
         0,
         404,
         "Not Found",
         {}},
        {"server error", "HTTP/1.1 503 Service Unavailable", 3, 0, 0, 503, "Service Unavailable", {}},
        {"short error line with a code", "HTTP/1.1 404", 3, 0, 0, 404, "", {}},
        {"short error line", "HTTP/1.1 5", 3, 0, 0, 0, "", {}},
        {"other status", "HTTP/1.1 302 Found", 0, 0, 0, 0, {}, {}},
        {"call status event",
         "POST /statusChange\r\nContent-Type: application/xml\r\nContent-Length: 20\r\n\r\n" + kDeclaration +
             "<event type=\"call\"/>",
         2,
         1,
         1,
         0,
         {},
         {}},
        {"audio event",
         "POST /statusChange\r\nContent-Length: 20\r\n\r\n<event type=\"audioProperties\"/>",
         2,
         1,
         2,
         0,
         {},
         {}},
        {"event of another type",
         "POST /statusChange\r\nContent-Length: 20\r\n\r\n<event type=\"presence\"/>",
         2,
         1,
         4,
         0,
         {},
         {}},
        {"event without body", "POST /statusChange\r\nContent-Length: 0", 2, 1, 0, 0, {}, {}},
        {"other event", "POST /somethingElse\r\nContent-Length: 0", 2, 0, 0, 0, {}, {}},
        {"unknown first line", "GET /status\r\nContent-Length: 5\r\n\r\n<x/>", 0, 0, 0, 0, {}, {}},
        {"empty text", "", 0, 0, 0, 0, {}, {}},
    };
    // Every row is checked with EXPECT, so one failing row does not hide the results of those
    // after it, and the row's name tells which one failed.
    for (const Row& row : rows) {
        QXBriaMsgParser parser(row.text);
        parser.parseMessage();
        EXPECT_EQ(parser.messageType(), row.messageType) << row.what;
        EXPECT_EQ(parser.eventType(), row.eventType) << row.what;
        EXPECT_EQ(parser.statusType(), row.statusType) << row.what;
        EXPECT_EQ(parser.errorCode(), row.errorCode) << row.what;
        if (!row.errorText.isNull()) {
            EXPECT_EQ(parser.errorText(), row.errorText) << row.what;
        }
        EXPECT_EQ(parser.data(), row.data) << row.what;
    }
}

// Header values are kept exactly as they follow the colon, including the leading space, so code
// that compares a transaction id has to allow for " 42".
TEST(BriaMessages, HeadersKeepTheirTextAfterTheColon) {
    QXBriaMsgParser parser(
        statusReply(QStringLiteral("<status type=\"phone\"/>"), QStringLiteral("User-Agent: Bria\r\n")));
    parser.parseMessage();
    parser.parseMessage();  // a second call changes nothing
    EXPECT_EQ(parser.transactionID(), QStringLiteral(" 42"));
    EXPECT_EQ(parser.userAgent(), QStringLiteral(" Bria"));
    EXPECT_EQ(parser.contentType(), QStringLiteral(" application/xml"));
    // The length is the exception, because it is turned into a number and its space disappears:
    // the body <status type="phone"/> is 22 bytes long.
    EXPECT_EQ(parser.contentLength(), 22u);
    EXPECT_EQ(parser.content(), QStringLiteral("<status type=\"phone\"/>"));
}

TEST(BriaMessages, CallListTable) {
    struct Row {
        const char* what;
        QString calls;
        QList<CallInfo> expected;
    };
    // The name is the one participant() derives from the number 1, and the time is its default, so
    // this must change together with that helper.
    const CallParticipant ringing1{"1", "Name 1", 0, 1700000000};
    // Hold words become 0 for offHold, 1 for remoteHold and 2 for localHold, and an unknown word
    // gives -1 for hold and state alike without losing the call. A participant is filled in only
    // if there is exactly one; none or two give nullopt. Failed and ended calls stay in the list
    // in their order, so dropping them is left to the receiver. An empty time is read as 0.
    const Row rows[] = {
        {"one ringing call",
         call("1", "offHold", "<participants>" + participant("1", "ringing") + "</participants>"),
         {{"1", 0, ringing1}}},
        {"connected, held here",
         call("2", "localHold", "<participants>" + participant("5", "connected", "") + "</participants>"),
         {{"2", 2, CallParticipant{"5", "Name 5", 2, 0}}}},
        {"remote hold, connecting",
         call("3", "remoteHold", "<participants>" + participant("6", "connecting") + "</participants>"),
         {{"3", 1, CallParticipant{"6", "Name 6", 1, 1700000000}}}},
        {"failed and ended, in order",
         call("4", "offHold", "<participants>" + participant("7", "failed") + "</participants>") +
             call("5", "offHold", "<participants>" + participant("8", "ended") + "</participants>"),
         {{"4", 0, CallParticipant{"7", "Name 7", 3, 1700000000}},
          {"5", 0, CallParticipant{"8", "Name 8", 4, 1700000000}}}},
        {"unknown words",
         call("6", "sideways", "<participants>" + participant("9", "dancing") + "</participants>"),
         {{"6", -1, CallParticipant{"9", "Name 9", -1, 1700000000}}}},
        {"two participants",
         call("7", "offHold",
              "<participants>" + participant("1", "connected") + participant("2", "connected") + "</participants>"),
         {{"7", 0, std::nullopt}}},
        {"no participants element", call("8", "offHold", ""), {{"8", 0, std::nullopt}}},
        {"empty participants", call("9", "offHold", "<participants/>"), {{"9", 0, std::nullopt}}},
        {"escaped number",
         call("10", "offHold", "<participants>" + participant("a&amp;b", "ringing") + "</participants>"),
         {{"10", 0, CallParticipant{"a&b", "Name a&b", 0, 1700000000}}}},
        {"empty list", "", {}},
    };
    for (const Row& row : rows) {
        QXBriaMsgParser parser(statusReply(callList(row.calls)));
        parser.parseMessage();
        // Stops the test at once, since without a call status the data below has no list to
        // compare.
        ASSERT_EQ(parser.statusType(), 1) << row.what;
        // Points into the parser's own data, so it is valid only as long as the parser of this
        // row, and it is null if another kind of data is held. An empty call list must still
        // arrive as a list, which the last row depends on.
        const auto* calls = std::get_if<QList<CallInfo>>(&parser.data());
        ASSERT_NE(calls, nullptr) << row.what;
        EXPECT_EQ(*calls, row.expected) << row.what;
    }
}

}  // namespace
