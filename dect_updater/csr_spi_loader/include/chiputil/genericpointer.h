// A pointer into a chip's memory as the firmware look-up tables name it, and the one operation a
// look-up table reader needs from whatever holds that memory (the chip itself or a flash image).
//
// Ownership: plain values and an interface; the caller owns the reader. Threads: none.
// Failure: read_mem answers false when the memory could not be read.
// Usage: std::uint16_t w[3]; if (reader.read_mem({GenericPointer::kProgram, 0x200}, 3, w)) ...
#pragma once

#include <cstdint>

namespace chiputil {

struct GenericPointer {
    static constexpr int kNone = 0;
    static constexpr int kProgram = 2;  // flash
    static constexpr int kData = 4;     // RAM
    int kind = kNone;
    int address = 0;  // byte address
};

class IMemoryReaderGP {
public:
    virtual ~IMemoryReaderGP() = default;
    virtual bool read_mem(GenericPointer where, std::uint16_t count, std::uint16_t* out) = 0;
};

}  // namespace chiputil
