// Fuzzes the parser of the softphone's replies and events, bodies included.

#include "QXBriaMsgParser.h"
#include "QXTrace.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QXTrace::setTraceOn(false);
    QXBriaMsgParser parser(QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    parser.parseMessage();
    if (const auto* calls = std::get_if<QList<CallInfo>>(&parser.data())) {
        for (const CallInfo& call : *calls)
            (void)call.callId.size();
    }
    return 0;
}
