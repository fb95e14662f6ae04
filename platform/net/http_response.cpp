/*
 * A state machine that turns bytes into a status, header fields and a body. feed() loops over
 * step_: line steps gather a line in line_, across calls if need be, and pass it to a handler that
 * picks the next step, while body steps append straight to the caller's string. onHeadEnd()
 * chooses the framing, and with it the steps that follow. fail() sets step_ to done as well as
 * state_, which stops the loop, and end() decides what a close means at the step reached.
 */
#include "platform/net/http_response.h"

#include <algorithm>
#include <cctype>

namespace orvik::http {

namespace {

// The cast matters because isalnum is undefined for negative values, which bytes above 0x7f have
// where char is signed.
bool isToken(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return std::isalnum(byte) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Field values and reason phrases: any byte but the controls (tab aside).
bool isFieldText(std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t') || byte == 0x7f;
    });
}

// Text of nothing but blanks gives an empty view; without that check the substr below would start
// at npos and throw.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string lowered(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return lower;
}

// A line of the server's as it may go into a log: printable, and short.
std::string excerpt(std::string_view line) {
    std::string shown;
    for (char c : line.substr(0, 60)) {
        const auto byte = static_cast<unsigned char>(c);
        shown += byte >= 0x20 && byte < 0x7f ? c : '?';
    }
    return "\"" + shown + (line.size() > 60 ? "...\"" : "\"");
}

// "name: value", the value without the white space around it.
std::optional<std::string> fieldError(std::string_view line, std::string_view& name, std::string_view& value) {
    // On success name and value are views into line, so a caller that keeps them has to copy them.
    // White space before the colon, as in "Host : x", is refused because a blank is not a token
    // character.
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return "a header line without a field name: " + excerpt(line);
    name = line.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), isToken))
        return "a malformed field name: " + excerpt(line);
    value = trimmed(line.substr(colon + 1));
    if (!isFieldText(value))
        return "a field value with control characters: " + excerpt(line);
    return std::nullopt;
}

// Empty elements are kept so that callers can refuse them: "5,,6" gives "5", "" and "6", and an
// empty list gives one empty element.
std::vector<std::string_view> listElements(std::string_view list) {
    std::vector<std::string_view> elements;
    std::size_t start = 0;
    while (true) {
        const auto comma = list.find(',', start);
        elements.push_back(trimmed(list.substr(start, comma == std::string_view::npos ? comma : comma - start)));
        if (comma == std::string_view::npos)
            return elements;
        start = comma + 1;
    }
}

}  // namespace

ResponseParser::State ResponseParser::fail(std::string reason) {
    error_ = std::move(reason);
    state_ = State::failed;
    step_ = Step::done;
    return state_;
}

// False means either that the bytes ran out or that the limit was passed. feed() needs no
// distinction: its loop ends on an empty reader in the first case and on Step::done in the second.
bool ResponseParser::takeLine(ByteReader& reader, std::size_t limit, std::size_t& used, const char* overLimit) {
    while (const auto byte = reader.u8()) {
        // Line ends count too, so with a limit of 65536 byte 65537 fails. The check comes before
        // the push, which bounds line_ as well.
        if (++used > limit) {
            fail(overLimit);
            return false;
        }
        if (*byte == '\n') {
            // A bare LF also ends a line, and just one CR is taken off.
            if (!line_.empty() && line_.back() == '\r')
                line_.pop_back();
            return true;
        }
        line_.push_back(static_cast<char>(*byte));
    }
    return false;
}

ResponseParser::State ResponseParser::feed(std::span<const std::uint8_t> bytes, std::string& body) {
    ByteReader reader(bytes);
    // Takes what is wanted or what has arrived, whichever is less: with left_ at 10 and 4 bytes at
    // hand it appends 4 and leaves 6. A close-delimited body runs with left_ at 0, and the min
    // keeps the subtraction from wrapping.
    auto takeBody = [&](std::uint64_t most) {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(most, reader.remaining()));
        const auto run = reader.bytes(count);
        body.append(reinterpret_cast<const char*>(run->data()), run->size());
        bodyBytes_ += count;
        left_ -= std::min<std::uint64_t>(left_, count);
    };
    while (!reader.atEnd() && step_ != Step::done) {
        bool ok = true;
        switch (step_) {
            case Step::statusLine:
                // The continue skips the line_.clear() below, so a line cut off between two pieces
                // is completed by the next feed().
                if (!takeLine(reader, kHeadLimit, headBytes_, "the head is over 64 KiB"))
                    continue;
                ok = onStatusLine();
                break;
            case Step::headerLine:
                if (!takeLine(reader, kHeadLimit, headBytes_, "the head is over 64 KiB"))
                    continue;
                ok = line_.empty() ? onHeadEnd() : onHeaderLine();
                break;
            case Step::lengthBody:
                takeBody(left_);
                if (left_ == 0)
                    step_ = Step::done;
                break;
            case Step::closeBody:
                // Step::done is not set here, since only end() can tell that this body is over.
                takeBody(reader.remaining());
                break;
            case Step::chunkSize:
                if (!takeLine(reader, kChunkLineLimit, chunkLineBytes_, "a chunk-size line is over 4 KiB"))
                    continue;
                chunkLineBytes_ = 0;
                ok = onChunkSize();
                break;
            case Step::chunkData:
                takeBody(left_);
                if (left_ == 0)
                    step_ = Step::chunkEnd;
                break;
            case Step::chunkEnd:
                // Only the line end may follow the data, so two bytes are the limit. The counter
                // is shared with the chunk-size line, which is why both steps reset it once their
                // line is whole.
                if (!takeLine(reader, 2, chunkLineBytes_, "a chunk's data runs past its size"))
                    continue;
                chunkLineBytes_ = 0;
                ok = line_.empty();
                if (ok)
                    step_ = Step::chunkSize;
                else
                    fail("a chunk's data runs past its size");
                break;
            case Step::trailer:
                if (!takeLine(reader, kHeadLimit, trailerBytes_, "the trailer is over 64 KiB"))
                    continue;
                if (line_.empty())
                    step_ = Step::done;
                else
                    ok = onTrailerLine();
                break;
            case Step::done:
                break;
        }
        line_.clear();
        if (!ok)
            break;
    }
    // Counts only what was read, so bytes behind a complete response stay out of consumed().
    consumed_ += reader.position();
    // A failure also leaves step_ at done, so the state is checked first to keep it from turning
    // into complete.
    if (state_ != State::failed && step_ == Step::done)
        state_ = State::complete;
    return state_;
}

bool ResponseParser::onStatusLine() {
    const std::string_view line = line_;
    // The size test in the condition below runs first, so the fixed positions exist: "HTTP/1.1
    // 200" is exactly 12 characters, with the minor version at 7 and the code at 9 to 11.
    const auto digit = [&line](std::size_t at) { return std::isdigit(static_cast<unsigned char>(line[at])) != 0; };
    const bool wellFormed = line.size() >= 12 && line.substr(0, 7) == "HTTP/1." && digit(7) && line[8] == ' ' &&
                            digit(9) && digit(10) && digit(11) && line[9] >= '1' && line[9] <= '5' &&
                            (line.size() == 12 || line[12] == ' ') && isFieldText(line);
    if (!wellFormed) {
        fail("not an HTTP/1.x status line: " + excerpt(line));
        return false;
    }
    status_ = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
    reason_ = line.size() > 13 ? std::string(line.substr(13)) : std::string();
    // Has to be caught here: as a code under 200 it would otherwise pass for an interim answer,
    // and the other protocol's bytes would be read as a status line.
    if (status_ == 101) {
        fail("the server switched protocols, which was never asked");
        return false;
    }
    step_ = Step::headerLine;
    return true;
}

bool ResponseParser::onHeaderLine() {
    const std::string_view line = line_;
    // The line has at least one character, because feed() sends an empty one to onHeadEnd().
    if (line.front() == ' ' || line.front() == '\t') {
        // A field folded over lines: its lines are one value joined by a space.
        const auto more = trimmed(line);
        if (headers_.empty() || !isFieldText(more)) {
            fail("a malformed continuation line: " + excerpt(line));
            return false;
        }
        if (!more.empty())
            headers_.back().second.append(" ").append(more);
        return true;
    }
    std::string_view name;
    std::string_view value;
    if (auto error = fieldError(line, name, value)) {
        fail(std::move(*error));
        return false;
    }
    // Copied, as both views point into line_, which feed() clears after this call.
    headers_.emplace_back(lowered(name), std::string(value));
    return true;
}

std::optional<std::string> ResponseParser::header(std::string_view name) const {
    const std::string wanted = lowered(name);
    // Stays unset when no field matches, which keeps a missing field apart from one with an empty
    // value.
    std::optional<std::string> joined;
    for (const auto& [field, value] : headers_) {
        if (field != wanted)
            continue;
        joined = joined ? *joined + ", " + value : value;
    }
    return joined;
}

bool ResponseParser::onHeadEnd() {
    if (status_ < 200) {
        // An interim answer (100 Continue, 103 Early Hints): the real one follows.
        status_ = 0;
        reason_.clear();
        headers_.clear();
        // Each interim head gets the full limit anew. state_ is still head, so headComplete()
        // stays false.
        headBytes_ = 0;
        step_ = Step::statusLine;
        return true;
    }
    state_ = State::body;
    // These have no body whatever their fields announce, so the framing stays none and the fields
    // are not looked at.
    if (status_ == 204 || status_ == 304) {
        step_ = Step::done;
        return true;
    }
    const auto coding = header("transfer-encoding");
    const auto length = header("content-length");
    if (coding) {
        // The two could put the body's end at different places, so neither is preferred.
        if (length) {
            fail("the answer has both a Content-Length and a Transfer-Encoding");
            return false;
        }
        // Only identity bodies were asked for, so chunked is the one coding a server may use.
        const auto codings = listElements(*coding);
        // A list such as "gzip, chunked" has two elements and is refused too.
        if (codings.size() != 1 || lowered(codings.front()) != "chunked") {
            fail("the transfer coding " + excerpt(*coding) + " is not supported");
            return false;
        }
        framing_ = Framing::chunked;
        step_ = Step::chunkSize;
        return true;
    }
    if (length) {
        // A repeated length passes if all values agree: "5, 5" gives 5, while "5, 6" and "5,"
        // fail.
        std::optional<std::uint64_t> announced;
        for (std::string_view element : listElements(*length)) {
            // At most 18 digits: any length a server could mean, and no overflow.
            const bool number = !element.empty() && element.size() <= 18 &&
                                std::all_of(element.begin(), element.end(),
                                            [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
            if (!number) {
                fail("an invalid Content-Length: " + excerpt(*length));
                return false;
            }
            const std::uint64_t value = std::stoull(std::string(element));
            if (announced && *announced != value) {
                fail("conflicting Content-Length values: " + excerpt(*length));
                return false;
            }
            announced = value;
        }
        framing_ = Framing::length;
        contentLength_ = announced;
        left_ = *announced;
        // A zero length has to finish here: feed() loops only while bytes are left, so lengthBody
        // might never run.
        step_ = left_ == 0 ? Step::done : Step::lengthBody;
        return true;
    }
    framing_ = Framing::close;
    step_ = Step::closeBody;
    return true;
}

bool ResponseParser::onChunkSize() {
    const std::string_view line = line_;
    // The position of the first character that is not a hex digit, or the whole line if there is
    // none: "1a;x=1" gives 2 digits and a size of 26.
    const auto digits = std::min(line.find_first_not_of("0123456789abcdefABCDEF"), line.size());
    if (digits == 0) {
        fail("a chunk-size line without a size: " + excerpt(line));
        return false;
    }
    // 15 hex digits are 60 bits, so stoull cannot overflow below. Leading zeros count as digits.
    if (digits > 15) {
        fail("a chunk size of more than 15 hex digits: " + excerpt(line));
        return false;
    }
    // Extensions (";name=value") carry nothing asked for: checked for shape, then passed over.
    const auto extensions = trimmed(line.substr(digits));
    if (!extensions.empty() && (extensions.front() != ';' || !isFieldText(extensions))) {
        fail("a malformed chunk-size line: " + excerpt(line));
        return false;
    }
    left_ = std::stoull(std::string(line.substr(0, digits)), nullptr, 16);
    // A size of zero marks the last chunk; the trailer follows, if only as an empty line.
    step_ = left_ == 0 ? Step::trailer : Step::chunkData;
    return true;
}

// Trailer fields are checked for shape and dropped, so header() never returns them. A folded line
// fails here, unlike in the head, because its leading blank is not a token character.
bool ResponseParser::onTrailerLine() {
    std::string_view name;
    std::string_view value;
    if (auto error = fieldError(line_, name, value)) {
        fail("in the trailer, " + *error);
        return false;
    }
    return true;
}

ResponseParser::State ResponseParser::end() {
    if (state_ == State::complete || state_ == State::failed)
        return state_;
    switch (step_) {
        case Step::closeBody:
            step_ = Step::done;
            state_ = State::complete;
            return state_;
        case Step::statusLine:
        case Step::headerLine:
            // consumed_ also counts interim answers, so a close after a 100 Continue is reported
            // as the middle of the head.
            return fail(consumed_ == 0 ? "the connection closed before any answer"
                                       : "the connection closed in the middle of the head");
        case Step::lengthBody:
            return fail("the body ended after " + std::to_string(bodyBytes_) + " of " +
                        std::to_string(*contentLength_) + " bytes");
        // Covers the chunk steps and the trailer: even with all data in, a chunked body is cut
        // short until the empty line after its last chunk has come.
        default:
            return fail("the connection closed in the middle of a chunked body, after " + std::to_string(bodyBytes_) +
                        " bytes");
    }
}

}  // namespace orvik::http
