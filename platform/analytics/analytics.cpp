/*
 * Writes usage events as tab-separated lines to a per-product log file in the user's application
 * support folder. The constructor settles the path once, and the public calls build the fields
 * after the time, passing free text through escapeField. They all end in append, which adds the
 * time and the newline and makes one write. No failure to write is returned to the caller; it ends
 * as a logged warning.
 */
#include "platform/analytics/analytics.h"

#include "platform/files/append_file.h"
#include "platform/logging/logging.h"
#include "platform/paths/paths.h"
#include "platform/time/clock.h"
#include "platform/time/date_text.h"

#include <spdlog/spdlog.h>

#include <system_error>

namespace orvik::analytics {

namespace {

// A field cut at its bound ends with whole characters: a UTF-8 sequence missing its tail goes.
void dropCutCharacter(std::string& out) {
    // Steps back over trailing continuation bytes (10xxxxxx), so that out[lead - 1] is the byte
    // that opens the last character.
    std::size_t lead = out.size();
    while (lead > 0 && (static_cast<unsigned char>(out[lead - 1]) & 0xC0) == 0x80)
        --lead;
    if (lead == 0)
        return;
    const auto first = static_cast<unsigned char>(out[lead - 1]);
    // The first byte tells the sequence length: a tail of E2 82 holds 2 of 3 bytes and is dropped,
    // while C3 A9 is whole and stays.
    const std::size_t expected = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
    if (out.size() - (lead - 1) < expected)
        out.resize(lead - 1);
}

}  // namespace

std::string escapeField(std::string_view text) {
    std::string out;
    for (const char c : text) {
        std::string piece;
        switch (c) {
            case '\\':
                piece = "\\\\";
                break;
            case '\t':
                piece = "\\t";
                break;
            case '\n':
                piece = "\\n";
                break;
            case '\r':
                piece = "\\r";
                break;
            default:
                // Without the cast, bytes from 0x80 up would be negative where char is signed, and
                // UTF-8 text would be escaped too.
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                    static const char digits[] = "0123456789ABCDEF";
                    const auto byte = static_cast<unsigned char>(c);
                    piece = {'\\', 'x', digits[byte >> 4], digits[byte & 0xF]};
                } else {
                    piece = std::string(1, c);
                }
        }
        // Pieces go in whole or not at all, so an escape is never split: at 510 bytes, a four-byte
        // "\x1B" ends the field there.
        if (out.size() + piece.size() > kMaxFieldBytes) {
            dropCutCharacter(out);
            break;
        }
        out += piece;
    }
    return out;
}

Monitor::Monitor(std::string productId, std::string version)
    : productId_(std::move(productId)), version_(std::move(version)) {
    // The id becomes a file name. When it is refused, file_ stays empty, which append takes as the
    // sign to do nothing.
    if (paths::isSafeComponent(productId_))
        file_ = paths::userApplicationSupport() / "analytics" / (productId_ + ".log");
    else
        logging::get("analytics")->warn("product id is not a plain name: nothing is recorded");
}

void Monitor::start() {
    // append does not look at this flag, so features tracked before start are recorded as well.
    started_ = true;
    append("start\t" + escapeField(version_));
}

void Monitor::trackFeature(std::string_view feature) {
    append("feature\t" + escapeField(feature));
}

void Monitor::trackFeatureValue(std::string_view feature, std::int64_t value) {
    append("value\t" + escapeField(feature) + "\t" + std::to_string(value));
}

void Monitor::append(const std::string& fields) {
    if (file_.empty())
        return;
    const std::string line = time::dateText(time::wallNow()).toStdString() + "\t" + fields + "\n";
    std::error_code error;
    std::filesystem::create_directories(file_.parent_path(), error);
    // One write per line: lines of concurrent writers never interleave. A full file is kept as it is.
    files::AppendFile file;
    file.setPath(file_, 0600);  // what the user did is the user's alone
    std::string failure;
    if (!file.append(line, kMaxFileBytes, files::OverCap::refuse, &failure))
        logging::get("analytics")->warn("line not recorded: {}", failure);
}

}  // namespace orvik::analytics
