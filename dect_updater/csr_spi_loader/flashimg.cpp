/*
 * Keeps a flash image in memory as one flat array of 16-bit words plus a used flag for each
 * sector. Write sets the flag along with the word, and the flags, not the words, decide how large
 * the image is. Bad addresses are noted in mError, which later good calls leave standing, so a
 * caller can make many calls and check once. read_mem serves the same words as program memory, by
 * byte address and with its own failure result.
 */
#include "dect_updater/csr_spi_loader/include/chiputil/flashimg.h"

#include "dect_updater/csr_spi_loader/include/chiputil/flashcrc.h"

#include <algorithm>

namespace chiputil {

FlashImage::FlashImage(std::uint32_t sectors)
    : mSectors(sectors), mUsed(sectors, 0), mWords(static_cast<std::size_t>(sectors) * kSectorWords, 0xFFFF) {}

FlashImage::FlashImage(const FlashImage& other)
    : IMemoryReaderGP(), mSectors(other.mSectors), mUsed(other.mUsed), mWords(other.mWords), mPointer(other.mPointer) {}

FlashImage& FlashImage::operator=(const FlashImage& other) {
    if (this != &other) {
        mSectors = other.mSectors;
        mUsed = other.mUsed;
        mWords = other.mWords;
        mPointer = other.mPointer;
        // The source's error mark is not taken over; the target starts with a clear one.
        mError = 0;
    }
    return *this;
}

void FlashImage::Write(std::uint32_t word, std::uint16_t value) {
    if (word >= GetTotalWords()) {
        mError = 1;
        return;
    }
    mUsed[word / kSectorWords] = 1;
    mWords[word] = value;
}

std::uint16_t FlashImage::Read(std::uint32_t word) {
    if (word >= GetTotalWords()) {
        mError = 1;
        return 0xFFFF;
    }
    // A word in an unused sector is still returned, but counts as an error.
    if (mUsed[word / kSectorWords] == 0)
        mError = 1;
    return mWords[word];
}

bool FlashImage::IsUsed(std::uint32_t word) const {
    return word < GetTotalWords() && mUsed[word / kSectorWords];
}

void FlashImage::SetSectorUsed(std::uint32_t sector, bool used) {
    if (sector < mSectors)
        mUsed[sector] = used ? 1 : 0;
}

// Drops the flags only; mWords keeps its contents.
void FlashImage::ClearAll() {
    std::fill(mUsed.begin(), mUsed.end(), std::uint8_t{0});
}

// Counts up to the highest used sector, gaps included: with sectors 0 and 5 used the size is 6 *
// kSectorWords.
std::uint32_t FlashImage::GetTotalSize() const {
    for (std::uint32_t sector = mSectors; sector > 0; --sector) {
        if (mUsed[sector - 1])
            return sector * kSectorWords;
    }
    return 0;
}

bool FlashImage::IsEraseImg() const {
    return std::all_of(mWords.begin(), mWords.end(), [](std::uint16_t w) { return w == 0xFFFF; });
}

bool FlashImage::IsWrapped() const {
    constexpr std::uint32_t kWrap = 0x40000;
    if (!IsSectorUsed(0) || !IsSectorUsed(48))
        return false;
    const std::uint32_t used = GetTotalSize();
    // Each word from 0x40000 on must be blank or repeat the one 0x40000 below it: word 0x40010
    // must be 0xFFFF or equal word 0x10.
    for (std::uint32_t word = kWrap; word < used; ++word) {
        if (mWords[word] != 0xFFFF && mWords[word] != mWords[word - kWrap])
            return false;
    }
    return true;
}

std::uint32_t FlashImage::SectorCrc(std::uint32_t sector) const {
    return FlashCrc32(SectorWords(sector), kSectorWords);
}

void FlashImage::SetAsErased(std::uint32_t first, std::uint32_t last, bool wholeSectors) {
    if (wholeSectors) {
        for (std::uint32_t sector = 0; sector < mSectors; ++sector) {
            const std::uint32_t start = sector * kSectorWords;
            // Both bounds are inclusive, and a sector only partly inside them keeps its flag.
            if (start >= first && start + kSectorWords - 1 <= last)
                mUsed[sector] = 0;
        }
        return;
    }
    // The counter has 64 bits because a 32-bit one would wrap to 0 and never end when last is
    // 0xFFFFFFFF. Going through Write marks the sectors touched as used.
    for (std::uint64_t word = first; word <= last; ++word)
        Write(static_cast<std::uint32_t>(word), 0xFFFF);
}

void FlashImage::SetDataErased(std::uint32_t first, std::uint32_t last) {
    SetAsErased(first, last, false);
}

void FlashImage::SetCodeErased(std::uint32_t first, std::uint32_t last) {
    SetAsErased(first + kProgramOffset, last + kProgramOffset, false);
}

bool FlashImage::read_mem(GenericPointer where, std::uint16_t count, std::uint16_t* out) {
    if (where.kind != GenericPointer::kProgram || where.address < 0)
        return false;
    // Byte address to word index: 0x100 and 0x101 both give word 0x80. If the range runs past the
    // end, out already holds the words before it.
    const std::uint32_t start = static_cast<std::uint32_t>(where.address) / 2;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (start + i >= GetTotalWords())
            return false;
        out[i] = mWords[start + i];
    }
    return true;
}

}  // namespace chiputil
