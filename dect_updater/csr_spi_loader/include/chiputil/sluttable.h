// Reader of a BlueCore firmware look-up table (SLUT: fingerprint 0xD397, then key/value word pairs)
// and the firmware-identity solver built on it, reading either a chip or a flash image.
//
// Ownership: the table and solver borrow the memory reader and chip description; the caller keeps
// both alive. Threads: none; one user at a time.
// Failure: a failed read discards the table; every query answers "absent" rather than aborting, and
// the solver falls back to the raw table and finally to "Unrecognised".
// Usage: SlutTable t(&image, &chip); if (t.read_slut(SlutTable::kStack)) id = t.getValue(8);
#pragma once

#include "dect_updater/csr_spi_loader/include/chiputil/genericpointer.h"
#include "dect_updater/csr_spi_loader/include/chiputil/xaphelper.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace chiputil {

class SlutTable {
public:
    enum Kind { kRaw = 0, kLoader = 1, kStack = 2, kNone = 3 };
    static constexpr std::uint16_t kFingerprint = 0xD397;
    static constexpr std::uint16_t kShortUEnergyFingerprint = 0x7AB1;
    static constexpr std::uint16_t kOtherFingerprint = 0x793D;

    SlutTable(IMemoryReaderGP* reader, const CXapHelper* chip);

    bool read_slut(Kind kind, bool force = false);
    bool read_slut(GenericPointer pointer);
    bool entry_exists(std::uint16_t key) const { return mEntries && mEntries->count(key) != 0; }
    std::uint16_t getValue(std::uint16_t key) const;
    bool is_read() const { return mEntries.has_value(); }
    void invalidate();
    Kind kind() const { return mKind; }
    bool is_uenergy() const { return mUEnergy; }
    IMemoryReaderGP* reader() const { return mReader; }

    // Waits between header attempts; tests replace it.
    std::function<void(int milliseconds)> sleep;

    enum class Reader { BlueCore, BlueCoreLoader, BlueCoreStack, UEnergy };

private:
    bool readHeader(GenericPointer pointer, bool onlyCandidate, std::uint16_t header[3]);
    bool readAt(Reader reader, GenericPointer pointer, bool onlyCandidate);
    bool readBlueCore(GenericPointer pointer, bool onlyCandidate, Reader variant);
    bool readUEnergy(GenericPointer pointer, bool onlyCandidate);
    void add(std::uint16_t key, std::uint16_t value) { mEntries->emplace(key, value); }

    Kind mKind = kNone;
    bool mUEnergy = false;
    IMemoryReaderGP* mReader;
    const CXapHelper* mChip;
    std::optional<std::map<std::uint16_t, std::uint16_t>> mEntries;
};

struct FirmwareId {
    std::uint32_t loaderId = 0;
    std::string loaderText;
    std::uint32_t stackId = 0;
    std::string stackText;
};

class FlashIDSolver {
public:
    enum Result { kFound = 1, kNotFound = 2 };
    static constexpr std::size_t kMaxText = 200;

    FlashIDSolver(IMemoryReaderGP* reader, const CXapHelper* chip) : mReader(reader), mChip(chip) {}
    // pointer of kind 0: look for the tables where the chip keeps them.
    Result Solve(FirmwareId& out, std::size_t capacity, GenericPointer pointer = {});

    std::function<void(int milliseconds)> sleep;

private:
    bool identity(SlutTable& table, std::string& text, std::uint32_t& id, std::size_t capacity);

    IMemoryReaderGP* mReader;
    const CXapHelper* mChip;
};

}  // namespace chiputil
