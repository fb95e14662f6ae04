#pragma once
// The memory layout an STM device in DFU mode reports in an interface string (outside input), such as
// "@Internal Flash  /0x08000000/04*016Kg,01*064Kg,07*128Kg", as a list of segments. Arithmetic runs in
// 64 bits. The layout is all or nothing: a type outside a-g, a multiplier other than B, K, M or blank
// (a-g alone reads as the type), a group with no pages or size, one past the 32-bit address space, or
// text after the last group gives no list. Lists belong to the caller (freeMemSegmentList). Logs under
// "FWULIB.Controller". No state.
// Usage: auto* list = QXDfuSeMemLayout::parseMemoryLayout(text); ...; QXDfuSeMemLayout::freeMemSegmentList(list);

#include <cstdint>

struct QXDfuSeMemSegment {
    enum Type : std::int32_t { readable = 1, erasable = 2, writeable = 4 };
    std::uint32_t start = 0;
    std::uint32_t end = 0;  // inclusive
    std::int32_t pageSize = 0;
    std::int32_t memType = 0;
    QXDfuSeMemSegment* next = nullptr;
};

class QXDfuSeMemLayout {
public:
    static QXDfuSeMemSegment* parseMemoryLayout(const char* text);
    // 0, or -12 when no memory is left.
    static int addMemSegment(QXDfuSeMemSegment** list, QXDfuSeMemSegment segment);
    static QXDfuSeMemSegment* findMemSegment(QXDfuSeMemSegment* list, std::uint32_t address);
    static void freeMemSegmentList(QXDfuSeMemSegment* list);
};
