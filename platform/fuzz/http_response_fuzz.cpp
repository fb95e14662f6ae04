// The HTTP response reader fed arbitrary bytes, whole and in three pieces, then told the connection
// ended: both readings must agree, and the body can never hold more than was fed.
#include "platform/net/http_response.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

struct Reading {
    orvik::http::ResponseParser::State state;
    std::string body;
    std::string error;
};

Reading read(std::span<const std::uint8_t> bytes, std::size_t pieces) {
    orvik::http::ResponseParser parser;
    Reading reading;
    const std::size_t step = bytes.size() / pieces + 1;
    for (std::size_t at = 0; at < bytes.size(); at += step)
        parser.feed(bytes.subspan(at, std::min(step, bytes.size() - at)), reading.body);
    const bool framedByLength = parser.framing() == orvik::http::Framing::length;
    reading.state = parser.end();
    if (reading.state == orvik::http::ResponseParser::State::complete && framedByLength &&
        parser.bodyBytes() != parser.contentLength())
        std::abort();
    if (parser.consumed() > bytes.size() || parser.bodyBytes() != reading.body.size())
        std::abort();
    reading.error = parser.error();
    return reading;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const Reading whole = read(bytes, 1);
    const Reading split = read(bytes, 3);
    if (whole.state != split.state || whole.body != split.body || whole.error != split.error ||
        whole.body.size() > size)
        std::abort();
    return 0;
}
