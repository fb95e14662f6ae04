// The memory-layout text of a DfuSe interface string fed arbitrary bytes.
#include "dfu_library/QXDfuSeMemLayout.h"
#include "dfu_library/QXFwuLog.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The static initialiser installs the silent log sink once, on the first input.
    static const bool quiet = (QXFwuLog::setSink([](const std::string&, QXFwuLog::Level, const std::string&) {}), true);
    (void)quiet;
    // The copy adds the terminating zero that raw input lacks; text after an embedded zero byte is
    // not parsed.
    const std::string text(reinterpret_cast<const char*>(data), size);
    QXDfuSeMemSegment* list = QXDfuSeMemLayout::parseMemoryLayout(text.c_str());
    // A null list passes; end may equal start, but a page size of zero traps.
    for (auto* s = list; s; s = s->next)
        if (s->end < s->start || s->pageSize <= 0)
            __builtin_trap();
    QXDfuSeMemLayout::freeMemSegmentList(list);
    return 0;
}
