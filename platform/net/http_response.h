#pragma once
// Reads one HTTP/1.x response as its bytes arrive, in pieces of any size: the status line, the header
// block, then the body as its framing says (Content-Length, chunked transfer coding, or until the
// connection ends). Strict and bounded, because the bytes come from any server: a malformed status line
// or header line, a Content-Length that is not one decimal number or that conflicts with another or
// with a transfer coding, a transfer coding other than chunked, a chunk size of more than 15 hex digits,
// or a header block (or trailer block) over kHeadLimit bytes fails the response with the reason in
// error(); nothing is sized from a length the server announces. Interim 1xx responses are read past.
//
// A value type with no threads of its own; one response per parser. Body bytes are appended to the
// caller's string; the head's fields stay readable once headComplete().
//
//     orvik::http::ResponseParser parser;
//     std::string body;
//     auto state = parser.feed(bytes, body);         // again for every piece
//     if (connectionClosed) state = parser.end();    // a close-delimited body ends here
//     if (state == ResponseParser::State::failed) return fail(parser.error());

#include "platform/bytes/byte_reader.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvik::http {

// How the body's end is known.
enum class Framing { none, length, chunked, close };

class ResponseParser {
public:
    // The most bytes a head (status line and header fields), or a chunked body's trailer, may take.
    static constexpr std::size_t kHeadLimit = 64 * 1024;
    // The most bytes a chunk-size line (with its extensions) may take.
    static constexpr std::size_t kChunkLineLimit = 4096;

    enum class State { head, body, complete, failed };

    // Reads the next bytes of the connection; body bytes go to the end of `body`. Bytes after a complete
    // response are not read (see consumed()). Feeding a complete or failed parser changes nothing.
    State feed(std::span<const std::uint8_t> bytes, std::string& body);
    State feed(std::string_view bytes, std::string& body) {
        return feed(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), body);
    }
    // The connection ended: a body that runs until the close is complete; a response cut short fails.
    State end();

    State state() const { return state_; }
    // The final (non-1xx) status line and header fields have been read.
    bool headComplete() const { return state_ != State::head && status_ != 0; }
    int status() const { return status_; }
    const std::string& reason() const { return reason_; }
    // A field's value (names compare without case); the values of a repeated field joined by ", ".
    std::optional<std::string> header(std::string_view name) const;
    Framing framing() const { return framing_; }
    // The announced body length, when the body is framed by it.
    std::optional<std::uint64_t> contentLength() const { return contentLength_; }
    std::uint64_t bodyBytes() const { return bodyBytes_; }
    // How many bytes of all that was fed belong to the response.
    std::uint64_t consumed() const { return consumed_; }
    // Why the response failed; empty while it has not.
    const std::string& error() const { return error_; }

private:
    enum class Step { statusLine, headerLine, lengthBody, closeBody, chunkSize, chunkData, chunkEnd, trailer, done };

    State fail(std::string reason);
    // Collects a line up to its LF; true when it is whole (in line_, without its CR LF). `limit` bounds
    // the line together with what `used` already counts; past it the response fails with `overLimit`.
    bool takeLine(ByteReader& reader, std::size_t limit, std::size_t& used, const char* overLimit);
    bool onStatusLine();
    bool onHeaderLine();
    bool onHeadEnd();
    bool onChunkSize();
    bool onTrailerLine();

    State state_ = State::head;
    Step step_ = Step::statusLine;
    std::string line_;
    std::size_t headBytes_ = 0;
    std::size_t trailerBytes_ = 0;
    std::size_t chunkLineBytes_ = 0;
    int status_ = 0;
    std::string reason_;
    std::vector<std::pair<std::string, std::string>> headers_;  // lower-case names
    Framing framing_ = Framing::none;
    std::optional<std::uint64_t> contentLength_;
    std::uint64_t left_ = 0;  // of the body (length) or of the chunk being read
    std::uint64_t bodyBytes_ = 0;
    std::uint64_t consumed_ = 0;
    std::string error_;
};

}  // namespace orvik::http
