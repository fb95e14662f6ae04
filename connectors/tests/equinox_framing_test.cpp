// The Equinox SDK texts without a socket: framing of the bytes read, the request texts and the replies.

#include "equinox_framing.h"
#include "equinox_messages.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

namespace {

using equinox::Framer;
using equinox::Message;

// Checks the text layer in three steps: cutting the bytes read into texts, building requests, and
// classifying replies. Most tests walk a table of inputs and expected results, and the framing
// rows keep one Framer over all their reads because unfinished bytes wait in it for the next one.
// In such a row, pendingAfter is the number of bytes still held after the last read. Framing only
// finds where a text ends; whether it is valid JSON is decided later by parseMessage().
struct Framing {
    const char* name;
    std::vector<QByteArray> reads;
    QList<QByteArray> texts;  // over all reads
    bool overflow;
    qsizetype pendingAfter;
};

// Adds the blank and the NUL that end a text on the socket. The length is given explicitly because
// a QByteArray made from a plain C string stops at the first NUL.
QByteArray nul(const char* text) {
    return QByteArray(text) + QByteArray(" \0", 2);
}

TEST(EquinoxFraming, TextsAreFoundAcrossAndWithinReads) {
    // A text ends at a NUL or, without one, as soon as its JSON value is complete. In the last row
    // the brace stands inside a string and closes nothing, so all 9 bytes of {"a": "}" stay
    // pending. "{nope" comes out as a text because its NUL ends it, valid or not.
    const Framing rows[] = {
        {"one text", {nul(R"({"a":1})")}, {R"({"a":1})"}, false, 0},
        {"two in one read", {nul(R"({"a":1})") + nul(R"({"b":2})")}, {R"({"a":1})", R"({"b":2})"}, false, 0},
        {"one over two reads", {QByteArray(R"({"a":)"), nul("1}")}, {R"({"a":1})"}, false, 0},
        {"no NUL, whole value", {QByteArray(R"({"a":[1,2]} )")}, {R"({"a":[1,2]})"}, false, 0},
        {"no NUL, partial then whole",
         {QByteArray(R"({"a":{"b":1})"), QByteArray("}")},
         {R"({"a":{"b":1}})"},
         false,
         0},
        {"bad JSON still a text", {nul("{nope")}, {"{nope"}, false, 0},
        {"blanks and NULs only", {QByteArray(" \0 \0", 4)}, {}, false, 0},
        {"partial waits", {QByteArray(R"({"a": "}")")}, {}, false, 9},
    };
    for (const Framing& row : rows) {
        SCOPED_TRACE(row.name);
        // A new Framer for each row, as bytes left by one row would otherwise be put before the
        // next.
        Framer framer;
        QList<QByteArray> texts;
        bool overflow = false;
        for (const QByteArray& read : row.reads) {
            auto result = framer.feed(read);
            texts += result.texts;
            // Overflow is reported per read, so it is gathered here to keep one from an early
            // read.
            overflow |= result.overflow;
        }
        EXPECT_EQ(texts, row.texts);
        EXPECT_EQ(overflow, row.overflow);
        EXPECT_EQ(framer.pending(), row.pendingAfter);
    }
}

TEST(EquinoxFraming, ATextOverOneMebibyteIsDropped) {
    Framer framer;
    const QByteArray chunk(64 * 1024, 'x');
    bool overflow = false;
    // The opened string is never closed and no NUL follows, so nothing can complete the text. Six
    // opening bytes and sixteen chunks of 65536 make 1048582, just over one mebibyte; the bound of
    // 17 ends the loop should the overflow fail to appear.
    for (int i = 0; i < 17 && !overflow; ++i)
        overflow = framer.feed(i == 0 ? "{\"a\":\"" + chunk : chunk).overflow;
    EXPECT_TRUE(overflow);
    // The oversized bytes are discarded, which lets the same Framer go on with the feeds below.
    EXPECT_EQ(framer.pending(), 0);
    // The same size in one read with a NUL is refused too; a text of the limit is not.
    EXPECT_TRUE(framer.feed(QByteArray(equinox::kMaxText + 1, ' ') + "x" + QByteArray(1, '\0')).overflow);
    // With the NUL this read is exactly kMaxText bytes long, and it is accepted.
    EXPECT_FALSE(framer.feed(QByteArray(equinox::kMaxText - 1, 'y') + QByteArray(1, '\0')).overflow);
}

TEST(EquinoxMessages, RequestTextsAreExact) {
    // Compared byte by byte, including the uneven blanks, so reformatting a request fails here
    // even if its JSON stays equal. Ids and flags travel as texts: "7" and "true", not 7 and true.
    const std::pair<QByteArray, const char*> rows[] = {
        {equinox::registerRequest(7),
         R"({ "vnd.avaya.clientresources.RegisterRequest.v1" : {    "applicationId" : "Orvik", "transactionId" : "7"  } })"},
        {equinox::acceptRequest(12, 9999),
         R"({ "vnd.avaya.clientresources.call.AcceptRequest.v1": { "callId": "12","transactionId": "9999"}})"},
        {equinox::ignoreRequest(12, 0),
         R"({"vnd.avaya.clientresources.call.IgnoreRequest.v1": { "callId": "12","transactionId": "0"}})"},
        {equinox::terminateRequest(3, 1),
         R"({"vnd.avaya.clientresources.call.TerminateRequest.v1": { "callId": "3","transactionId": "1"}})"},
        {equinox::muteRequest(3, true, 2),
         R"({"vnd.avaya.clientresources.call.MuteRequest.v1": {"callId": "3", "muted": "true", "transactionId": "2" }})"},
        {equinox::holdRequest(3, true, 4),
         R"({"vnd.avaya.clientresources.call.HoldRequest.v1": { "callId": "3","held": "true","transactionId": "4"}})"},
        {equinox::holdRequest(3, false, 4),
         R"({"vnd.avaya.clientresources.call.HoldRequest.v1": { "callId": "3","held": "false","transactionId": "4"}})"},
        {equinox::createRequest(QStringLiteral("+49 \"30\"\\\n\x01é"), 5),
         R"({ "vnd.avaya.clientresources.call.CreateRequest.v1": { "remotePartyNumber":"+49 \"30\"\\\n\u0001é", "transactionId": "5" } })"},
        {equinox::activeAudioDeviceRequest(6),
         R"({ "vnd.avaya.clientresources.call.ActiveAudioDeviceRequest.v1" : {  "transactionId" : "6"  } })"},
        {equinox::getCallsRequest(8),
         R"({ "vnd.avaya.clientresources.call.GetCallsRequest.v1": { "transactionId": "8"} })"},
    };
    for (const auto& [request, text] : rows) {
        EXPECT_EQ(request, QByteArray(text) + QByteArray(" \0", 2));
        // The last two bytes are the blank and the NUL; the JSON parser would reject the NUL as
        // trailing garbage.
        EXPECT_TRUE(QJsonDocument::fromJson(request.chopped(2)).isObject()) << text;
    }
    // Row 7 is the create request, so this index must follow when rows are inserted above it.
    // Parsing the number back shows that quotes, backslash, newline and control character were
    // escaped without loss.
    const QJsonObject create = QJsonDocument::fromJson(rows[7].first.chopped(2)).object();
    EXPECT_EQ(create.value("vnd.avaya.clientresources.call.CreateRequest.v1")["remotePartyNumber"].toString(),
              QStringLiteral("+49 \"30\"\\\n\x01é"));
    // Samples 200 ids; the largest allowed is 9999.
    for (int i = 0; i < 200; ++i)
        EXPECT_LT(equinox::transactionId(), 10000u);
}

TEST(EquinoxMessages, RepliesAreRecognisedByTheirFirstKnownKey) {
    using K = Message::Kind;
    const auto call = R"({"callId":"4","callState":"held","muted":"true"})";
    // Which key counts is the parser's ranking, not the order in the text: the third row lists
    // DTMFResponse first and is still Mute. An object without a known key is Other, while an array
    // or a cut-off text is Invalid.
    const std::pair<QByteArray, K> rows[] = {
        {R"({"vnd.avaya.clientresources.RegisterResponse.v1":{}})", K::Register},
        {R"({"vnd.avaya.clientresources.call.UpdatedEvent.v1":{"vnd.avaya.clientresources.Call.v1":)" +
             QByteArray(call) + "}}",
         K::Updated},
        {R"({"vnd.avaya.clientresources.call.DTMFResponse.v1":{}, "vnd.avaya.clientresources.call.MuteResponse.v1":{}})",
         K::Mute},
        {R"({"vnd.avaya.clientresources.call.AcceptResponse.v1":{}})", K::Accept},
        {R"({"vnd.avaya.clientresources.call.DTMFResponse.v1":{}})", K::Dtmf},
        {R"({"something.else":{}})", K::Other},
        {R"([1,2])", K::Invalid},
        {R"({"a":)", K::Invalid},
    };
    for (const auto& [text, kind] : rows)
        EXPECT_EQ(equinox::parseMessage(text).kind, kind) << text.constData();

    // Reuses the second row, whose call carries its id and muted flag as texts; both must still
    // come out as an integer and a bool.
    const Message updated = equinox::parseMessage(rows[1].first);
    ASSERT_TRUE(updated.call);
    EXPECT_EQ(equinox::callIdOf(*updated.call), 4);
    EXPECT_TRUE(equinox::isMuted(*updated.call));

    const Message audio = equinox::parseMessage(
        R"({"vnd.avaya.clientresources.call.ActiveAudioDeviceResponse.v1":{"recordingDevice.v1":{"deviceName":"Mic"},"playbackDevice.v1":{"deviceName":"Out"}}})");
    // Playback comes first although the reply names the recording device first, and each device
    // has a map of its own.
    EXPECT_EQ(audio.audioDevices,
              (QVariantList{QVariantMap{{"playbackDevice.v1", "Out"}}, QVariantMap{{"recordingDevice.v1", "Mic"}}}));
    // Puts the content between the braces of a call list reply, so an empty content gives an empty
    // object.
    const auto calls = [](const char* content) {
        return equinox::parseMessage(QByteArray(R"({"vnd.avaya.clientresources.call.GetCallsResponse.v1":{)") +
                                     content + "}}");
    };
    EXPECT_TRUE(calls("").noCallContent);
    EXPECT_TRUE(calls(R"("vnd.avaya.clientresources.Call.v1":{"callId":1})").call);
    EXPECT_EQ(calls(R"("vnd.avaya.clientresources.Call.v1":[{"callId":1},{"callId":2}])").calls->size(), 2);
    // The key is present but holds neither an object nor an array, so none of the three results is
    // set; noCallContent is kept for the empty reply.
    const Message odd = calls(R"("vnd.avaya.clientresources.Call.v1":"x")");
    EXPECT_FALSE(odd.call || odd.calls || odd.noCallContent);
}

TEST(EquinoxMessages, CallIdsAreIntegersInNumbersOrTexts) {
    // A whole number is accepted in either form, so 4.0 gives 4 and "-2" gives -2. Fractions,
    // 1e12, which exceeds the range of int, and values that are no number give no id instead of a
    // rounded or wrapped one.
    const std::pair<QVariant, std::optional<int>> rows[] = {
        {4, 4},
        {4.0, 4},
        {"17", 17},
        {"-2", -2},
        {4.5, std::nullopt},
        {"x", std::nullopt},
        {1e12, std::nullopt},
        {"nan", std::nullopt},
        {QVariant(), std::nullopt},
        {QVariantList{1}, std::nullopt},
    };
    for (const auto& [id, expected] : rows)
        EXPECT_EQ(equinox::callIdOf({{"callId", id}}), expected) << id.toString().toStdString();
}

}  // namespace
