// Received bytes from the Sametime plug-in: framed into lines across reads, read as events and turned
// into the link's actions. The first byte chooses where the input is cut into reads, so lines split over
// reads are covered too.

#include "QXSameTimeLines.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t step = 1 + data[0] % 64;
    QXSameTimeLineFramer framer;
    for (std::size_t at = 1; at < size; at += step) {
        const std::size_t length = size - at < step ? size - at : step;
        const auto lines = framer.append(QByteArray(reinterpret_cast<const char*>(data + at), qsizetype(length)));
        for (const QString& line : lines.lines) {
            const QXSameTimeEvent event = parseSametimeLine(line);
            if (event.hasCallId() && event.callId->isEmpty())
                __builtin_trap();
            const auto action = sametimeActionFor(event, QStringLiteral("alice"));
            if (action != QXSameTimeAction::Ignore && event.kind == QXSameTimeEventKind::Unknown)
                __builtin_trap();
        }
        if (framer.pending() > QXSameTimeLineFramer::kMaxLineLength)
            __builtin_trap();
    }
    return 0;
}
