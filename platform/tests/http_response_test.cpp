// The HTTP response reader on a table of framings and malformed answers, each fed whole, split in two
// at every byte boundary, and one byte at a time: the outcome never depends on how the bytes arrive.

#include "platform/net/http_response.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using orvik::http::Framing;
using orvik::http::ResponseParser;
using State = ResponseParser::State;

// What one run of the parser leaves behind. The defaulted comparison covers each field, so two
// runs are equal only if the error text and the number of bytes consumed agree as well as the
// body.
struct Outcome {
    State state = State::head;
    int status = 0;
    std::string body;
    std::string error;
    std::uint64_t consumed = 0;
    bool operator==(const Outcome&) const = default;
};

// Feeds `pieces` in turn, then tells the parser the connection ended when `closes`.
Outcome read(const std::vector<std::string_view>& pieces, bool closes, ResponseParser& parser) {
    Outcome outcome;
    // Pieces go in even after the parser has completed or failed. Those later feeds must change
    // nothing, or the split runs would differ from the whole one.
    for (std::string_view piece : pieces)
        parser.feed(piece, outcome.body);
    // end() is called only when the connection closes. For a body without a length that is what
    // completes it; for a body cut short it is what turns waiting into failure.
    outcome.state = closes ? parser.end() : parser.state();
    outcome.status = parser.status();
    outcome.error = parser.error();
    outcome.consumed = parser.consumed();
    return outcome;
}

// Each run gets a new parser, since one that has completed stays complete.
Outcome read(const std::vector<std::string_view>& pieces, bool closes) {
    ResponseParser parser;
    return read(pieces, closes, parser);
}

struct Case {
    const char* name;
    std::string bytes;
    bool closes;  // the connection ends after the bytes
    State state;
    int status;
    std::string body;
    // The empty default is found in any string, so rows that succeed pass the search; that they
    // have no error at all is checked separately.
    const char* error = "";  // a part of the reason, when it fails
};

// A status line only, with the head still open, so that each row can add its own fields and the
// blank line.
const std::string ok = "HTTP/1.1 200 OK\r\n";
// This one ends its head, so what a row adds is already the chunked body.
const std::string chunked = ok + "Transfer-Encoding: chunked\r\n\r\n";

// A failed row still states a status and a body. The status is 0 when the status line itself was
// refused and 200 when a later part was, and the body keeps what was delivered before the failure:
// "abc" of 10 announced bytes, or "hel" of a 5-byte chunk. The malformed rows leave the connection
// open, so the bytes alone must bring the refusal.
std::vector<Case> cases() {
    // Some rows sit on a boundary. A length of 18 digits is accepted and one of 19 is refused. A
    // repeated length passes when the values agree (3, 3 and 3) and fails when they differ (5 and
    // 6). A 204 is complete without a body although it announces 7 bytes. The chunk size A is
    // hexadecimal, so ten bytes follow, ", world!!!", after the five of "hello". Interim answers
    // 100 and 103 are skipped, but 101 is a failure because what follows it is no longer HTTP.
    return {
        // What a response may look like.
        {"length", ok + "Content-Length: 5\r\n\r\nhello", false, State::complete, 200, "hello"},
        {"length then more bytes", ok + "Content-Length: 5\r\n\r\nhelloHTTP/1.1", false, State::complete, 200, "hello"},
        {"length zero", ok + "content-length: 0\r\n\r\n", false, State::complete, 200, ""},
        {"same length repeated", ok + "Content-Length: 3, 3\r\nContent-Length: 3\r\n\r\nabc", false, State::complete,
         200, "abc"},
        {"huge announced length, nothing sized from it", ok + "Content-Length: 100000000000000000\r\n\r\nabc", false,
         State::body, 200, "abc"},
        {"chunked, extensions and trailer",
         chunked + "5;name=\"va;l\"\r\nhello\r\nA ; x\r\n, world!!!\r\n0\r\nX-Checksum: 1\r\n\r\n", false,
         State::complete, 200, "hello, world!!!"},
        {"chunked, names and coding in any case", ok + "TRANSFER-encoding: Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", false,
         State::complete, 200, "abc"},
        {"chunked, bare LF lines", ok + "Transfer-Encoding: chunked\n\n2\nab\n0\n\n", false, State::complete, 200,
         "ab"},
        {"close-delimited", "HTTP/1.0 200 OK\r\nServer: x\r\n\r\nall of it", true, State::complete, 200, "all of it"},
        {"close-delimited, still open", "HTTP/1.0 200 OK\r\n\r\nall of", false, State::body, 200, "all of"},
        {"close-delimited, empty", ok + "\r\n", true, State::complete, 200, ""},
        {"no content", "HTTP/1.1 204 No Content\r\nContent-Length: 7\r\n\r\n", false, State::complete, 204, ""},
        {"interim answers first",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" + ok +
             "Content-Length: 2\r\n\r\nok",
         false, State::complete, 200, "ok"},
        {"no reason phrase", "HTTP/1.1 404\r\nContent-Length: 4\r\n\r\ngone", false, State::complete, 404, "gone"},
        {"folded field", ok + "X-Note: one\r\n\t two\r\nContent-Length: 1\r\n\r\nx", false, State::complete, 200, "x"},

        // Cut short.
        {"nothing", "", true, State::failed, 0, "", "before any answer"},
        {"head cut", ok + "Content-", true, State::failed, 200, "", "middle of the head"},
        {"length cut", ok + "Content-Length: 10\r\n\r\nabc", true, State::failed, 200, "abc",
         "the body ended after 3 of 10 bytes"},
        {"chunk cut", chunked + "5\r\nhel", true, State::failed, 200, "hel", "middle of a chunked body"},
        {"chunked without its last chunk", chunked + "3\r\nabc\r\n", true, State::failed, 200, "abc",
         "middle of a chunked body"},

        // Malformed.
        {"not HTTP/1", "HTTP/2 200 OK\r\n\r\n", false, State::failed, 0, "", "not an HTTP/1.x status line"},
        {"no status line at all", "<html>hello</html>\r\n", false, State::failed, 0, "", "status line"},
        {"two-digit status", "HTTP/1.1 20 OK\r\n\r\n", false, State::failed, 0, "", "status line"},
        {"status out of range", "HTTP/1.1 600 Odd\r\n\r\n", false, State::failed, 0, "", "status line"},
        {"status glued to reason", "HTTP/1.1 200OK\r\n\r\n", false, State::failed, 0, "", "status line"},
        {"bare CR in the status line", "HTTP/1.1 200 O\rK\r\n\r\n", false, State::failed, 0, "", "status line"},
        {"switching protocols", "HTTP/1.1 101 Switching Protocols\r\n\r\n", false, State::failed, 101, "",
         "switched protocols"},
        {"conflicting lengths", ok + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello!", false, State::failed, 200,
         "", "conflicting Content-Length"},
        {"negative length", ok + "Content-Length: -1\r\n\r\n", false, State::failed, 200, "", "invalid Content-Length"},
        {"length not a number", ok + "Content-Length: 1e3\r\n\r\n", false, State::failed, 200, "",
         "invalid Content-Length"},
        {"length empty", ok + "Content-Length:\r\n\r\n", false, State::failed, 200, "", "invalid Content-Length"},
        {"length of 19 digits", ok + "Content-Length: 1000000000000000000\r\n\r\n", false, State::failed, 200, "",
         "invalid Content-Length"},
        {"length and chunked", ok + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", false, State::failed,
         200, "", "both a Content-Length and a Transfer-Encoding"},
        {"compressed coding", ok + "Transfer-Encoding: gzip, chunked\r\n\r\n", false, State::failed, 200, "",
         "not supported"},
        {"chunk size of 16 digits", chunked + "10000000000000000\r\n", false, State::failed, 200, "",
         "more than 15 hex digits"},
        {"chunk size missing", chunked + ";ext\r\n", false, State::failed, 200, "", "without a size"},
        {"chunk size then junk", chunked + "5 x\r\nhello\r\n", false, State::failed, 200, "",
         "malformed chunk-size line"},
        {"chunk longer than its size", chunked + "3\r\nabcd\r\n0\r\n\r\n", false, State::failed, 200, "abc",
         "runs past its size"},
        {"field without a colon", ok + "Bogus\r\n\r\n", false, State::failed, 200, "", "without a field name"},
        {"space before the colon", ok + "Content-Length : 5\r\n\r\nhello", false, State::failed, 200, "",
         "malformed field name"},
        {"control byte in a value", ok + std::string("X-A: a\x01z\r\n\r\n"), false, State::failed, 200, "",
         "control characters"},
        {"fold before any field", ok + " folded\r\n\r\n", false, State::failed, 200, "", "continuation line"},
        {"malformed trailer", chunked + "0\r\nno colon\r\n\r\n", false, State::failed, 200, "", "in the trailer"},
    };
}

TEST(HttpResponseTest, EveryFramingAndRefusalWhateverTheByteBoundaries) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // The run on the whole input is checked against the table first and then serves as the
        // reference for each way of cutting the same bytes.
        const Outcome whole = read({c.bytes}, c.closes);
        EXPECT_EQ(whole.state, c.state) << whole.error;
        EXPECT_EQ(whole.status, c.status);
        EXPECT_EQ(whole.body, c.body);
        EXPECT_NE(whole.error.find(c.error), std::string::npos) << whole.error;
        // There is an error text exactly when the parser failed.
        EXPECT_EQ(whole.error.empty(), c.state != State::failed);

        const std::string_view bytes = c.bytes;
        // Both ends are included, so one piece is empty at the first and last split, and feeding
        // nothing must change nothing. The check in the loop is an ASSERT, so a broken row stops
        // at its first bad split and does not report each one.
        for (std::size_t at = 0; at <= bytes.size(); ++at)
            ASSERT_EQ(read({bytes.substr(0, at), bytes.substr(at)}, c.closes), whole) << "split at " << at;
        // For the row without bytes this list stays empty: the parser is never fed and goes
        // straight to end().
        std::vector<std::string_view> singles;
        for (std::size_t at = 0; at < bytes.size(); ++at)
            singles.push_back(bytes.substr(at, 1));
        EXPECT_EQ(read(singles, c.closes), whole);
    }
}

TEST(HttpResponseTest, HeadFieldsAndWhatFollowsTheResponse) {
    ResponseParser parser;
    std::string body;
    const std::string head = "HTTP/1.1 302 Found\r\nLOCATION: /other\r\nVia: a\r\nvia: b\r\nContent-Length: 4\r\n\r\n";
    // Everything but the last LF of the blank line. The head counts as complete only once that
    // byte arrives.
    EXPECT_EQ(parser.feed(head.substr(0, head.size() - 1), body), State::head);
    EXPECT_FALSE(parser.headComplete());
    EXPECT_EQ(parser.feed("\n", body), State::body);
    ASSERT_TRUE(parser.headComplete());
    EXPECT_EQ(parser.status(), 302);
    EXPECT_EQ(parser.reason(), "Found");
    // Field names are looked up without regard to case, both in the request and in the response.
    EXPECT_EQ(parser.header("location"), "/other");
    // Fields of the same name are joined in order of arrival, with a comma and a space.
    EXPECT_EQ(parser.header("Via"), "a, b");
    // A missing field is told apart from one with an empty value.
    EXPECT_EQ(parser.header("Server"), std::nullopt);
    EXPECT_EQ(parser.framing(), Framing::length);
    EXPECT_EQ(parser.contentLength(), 4u);

    // The next response's bytes are left for whoever reads the connection on.
    EXPECT_EQ(parser.feed("gonenext", body), State::complete);
    // Content-Length is 4, so only the first four of the eight bytes fed belong to this body.
    EXPECT_EQ(body, "gone");
    // The count stops at the end of the response, so a caller can work out where the next one
    // starts: here four bytes into the last piece.
    EXPECT_EQ(parser.consumed(), head.size() + 4);
    EXPECT_EQ(parser.feed("more", body), State::complete);
    // A connection that ends after a complete response does not turn it into a failure.
    EXPECT_EQ(parser.end(), State::complete);
    EXPECT_EQ(body, "gone");
}

// A server cannot make the reader hold more than the bounds, in the head, a chunk-size line or the
// trailer, however the bytes come.
TEST(HttpResponseTest, OversizeHeadsChunkLinesAndTrailersAreRefused) {
    // As long as the whole limit, so any text around it takes the head or the trailer over.
    const std::string fill(ResponseParser::kHeadLimit, 'a');
    const struct {
        const char* name;
        std::string bytes;
        const char* error;
    } bounded[] = {
        {"head", ok + "X-Fill: " + fill + "\r\n\r\n", "head is over"},
        {"many fields",
         ok +
             [] {
                 // Adds short fields of 12 bytes until their sum passes the limit. No single line
                 // is long, so this shows that the head is bounded as a whole.
                 std::string fields;
                 while (fields.size() <= ResponseParser::kHeadLimit)
                     fields += "X-Field: 1\r\n";
                 return fields;
             }() +
             "\r\n",
         "head is over"},
        {"status line without an end", "HTTP/1.1 200 " + fill, "head is over"},
        {"chunk extension", chunked + "1;" + std::string(ResponseParser::kChunkLineLimit, 'e') + "\r\nx\r\n",
         "chunk-size line is over"},
        {"trailer", chunked + "0\r\nX-Fill: " + fill + "\r\n\r\n", "trailer is over"},
    };
    for (const auto& c : bounded) {
        SCOPED_TRACE(c.name);
        // The connection stays open, so the failure must come from the bound and not from the
        // input ending. The allowance of 64 bytes on the consumed count below covers what may
        // precede a trailer: the 30 bytes that finish the chunked head and the 3 of the last
        // chunk's size line.
        const Outcome whole = read({c.bytes}, false);
        EXPECT_EQ(whole.state, State::failed);
        EXPECT_NE(whole.error.find(c.error), std::string::npos) << whole.error;
        // Bytes after the bound are never read.
        EXPECT_LE(whole.consumed, ok.size() + 64 + ResponseParser::kHeadLimit);
        std::vector<std::string_view> singles;
        for (std::size_t at = 0; at < c.bytes.size(); ++at)
            singles.push_back(std::string_view(c.bytes).substr(at, 1));
        // Equality includes the consumed count, so the bound must be noticed at the same byte
        // whether the input comes at once or one byte at a time.
        EXPECT_EQ(read(singles, false), whole);
    }
    // Just under the bound is a head like any other.
    const std::string fits =
        ok + "X-Fill: " + std::string(ResponseParser::kHeadLimit - ok.size() - 12, 'a') + "\r\n\r\n";
    // The 12 taken off the fill are the 8 bytes of "X-Fill: " and the 4 of the closing line ends.
    // The head is thus exactly as long as the limit, and that length is still accepted.
    ASSERT_EQ(fits.size(), ResponseParser::kHeadLimit);
    // The head gives no length, so the body runs until the connection closes. Closing is what
    // brings the parser to complete, with an empty body.
    EXPECT_EQ(read({fits}, true).state, State::complete);
}

}  // namespace
