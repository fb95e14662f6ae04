// The stored next-check date as the preference file holds it: any text either reads as a time that
// writes back to the same instant, or is refused.

#include "platform/time/date_text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (const auto time = orvik::time::parseDateText(text)) {
        if (orvik::time::parseDateText(orvik::time::dateText(*time)) != time)
            std::abort();
    }
    return 0;
}
