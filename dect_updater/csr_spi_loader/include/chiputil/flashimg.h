// A BlueCore flash image in memory: a fixed number of 4096-word sectors, each with a used flag.
// Word 0 to 0xFFFF hold the data part (.xdv file), word 0x10000 onward the program part (.xpv file).
//
// Ownership: the caller owns the image; it owns its arrays. Threads: none; one user at a time.
// Failure: an access outside the image, or a read of an unused sector, sets error code 1 and never
// touches memory outside the arrays; the caller checks GetError().
// Usage: FlashImage img(1025); img.Write(0x10000, 0x1234); if (img.GetError()) ...
#pragma once

#include "dect_updater/csr_spi_loader/include/chiputil/genericpointer.h"

#include <cstdint>
#include <vector>

namespace chiputil {

class FlashImage : public IMemoryReaderGP {
public:
    static constexpr std::uint32_t kSectorWords = 4096;
    static constexpr std::uint32_t kProgramOffset = 0x10000;
    static constexpr std::uint32_t kErasedSectorCrc = 0x4BD6CBCA;

    explicit FlashImage(std::uint32_t sectors);
    FlashImage(const FlashImage& other);
    FlashImage& operator=(const FlashImage& other);

    void Write(std::uint32_t word, std::uint16_t value);
    std::uint16_t Read(std::uint32_t word);
    bool IsUsed(std::uint32_t word) const;
    bool IsSectorUsed(std::uint32_t sector) const { return sector < mSectors && mUsed[sector] != 0; }
    void SetSectorUsed(std::uint32_t sector, bool used);
    void ClearAll();
    bool GetError() const { return mError != 0; }
    void ClearError() { mError = 0; }
    int GetErrorCode() const { return mError; }
    void SetError() { mError = 1; }

    std::uint32_t GetSectors() const { return mSectors; }
    std::uint32_t GetTotalWords() const { return mSectors * kSectorWords; }
    std::uint32_t GetTotalSize() const;
    bool IsEraseImg() const;
    bool IsWrapped() const;
    // The words of one sector (4096 of them); sector must be below GetSectors().
    const std::uint16_t* SectorWords(std::uint32_t sector) const { return &mWords[sector * kSectorWords]; }
    std::uint32_t SectorCrc(std::uint32_t sector) const;

    void SetAsErased(std::uint32_t first, std::uint32_t last, bool wholeSectors);
    void SetDataErased(std::uint32_t first, std::uint32_t last);
    void SetCodeErased(std::uint32_t first, std::uint32_t last);

    void SetMemoryPointer(GenericPointer pointer) { mPointer = pointer; }
    GenericPointer GetMemoryPointer() const { return mPointer; }
    bool read_mem(GenericPointer where, std::uint16_t count, std::uint16_t* out) override;

private:
    std::uint32_t mSectors;
    std::vector<std::uint8_t> mUsed;
    std::vector<std::uint16_t> mWords;
    GenericPointer mPointer;
    int mError = 0;
};

}  // namespace chiputil
