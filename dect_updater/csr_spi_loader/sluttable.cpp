/*
 * Finds a small key-to-value table in the chip's memory and uses it to look up the firmware's
 * identity text and number. Solve() reads a loader and a stack table, or one table at a given
 * pointer, and turns to a raw table in data memory when these yield no identity. read_slut() picks
 * candidate addresses from what is known of the chip, readAt() fetches and parses one, and
 * identity() follows the stored addresses to the text and id. A table's kind must match the memory
 * it came from, because identity() chooses the address space by it.
 */
#include "dect_updater/csr_spi_loader/include/chiputil/sluttable.h"

#include "dect_updater/csr_spi_loader/include/chiputil/stop_watch.h"

#include <algorithm>
#include <vector>

namespace chiputil {
namespace {

// A place to try, with the parser that fits it. Addresses here are twice the word address, so
// 0x200 is word 0x0100.
struct Candidate {
    SlutTable::Reader reader;
    GenericPointer pointer;
};

const Candidate raw_prebc7{SlutTable::Reader::BlueCore, {GenericPointer::kData, 0x200}};
const Candidate raw_bc7plus{SlutTable::Reader::BlueCore, {GenericPointer::kData, 0x100}};
const Candidate raw_uenergy{SlutTable::Reader::UEnergy, {GenericPointer::kData, 0x13FB8}};
const Candidate loader_prebc7{SlutTable::Reader::BlueCore, {GenericPointer::kProgram, 0x200}};
const Candidate loader_bc7plus{SlutTable::Reader::BlueCoreLoader, {GenericPointer::kProgram, 0x100}};
const Candidate stack_prebc7{SlutTable::Reader::BlueCore, {GenericPointer::kProgram, 0x8200}};
// Shares address 0x100 with loader_bc7plus, so the two need different readers: key 9 tells which
// table was found there.
const Candidate stack_bc7plus_monolithic{SlutTable::Reader::BlueCoreStack, {GenericPointer::kProgram, 0x100}};
const Candidate stack_bc7plus{SlutTable::Reader::BlueCore, {GenericPointer::kProgram, 0x8100}};

// Tables in the upper half of program memory give addresses relative to a window 0x4000 lower.
std::uint16_t relocation(GenericPointer pointer) {
    return pointer.kind == GenericPointer::kProgram && pointer.address >= 0x8000 ? 0x4000 : 0;
}

void clockSleep(int milliseconds) {
    HiResClockSleepMilliSec(milliseconds);
}

}  // namespace

SlutTable::SlutTable(IMemoryReaderGP* reader, const CXapHelper* chip) : mReader(reader), mChip(chip) {}

std::uint16_t SlutTable::getValue(std::uint16_t key) const {
    if (!mEntries)
        return 0;
    const auto it = mEntries->find(key);
    return it == mEntries->end() ? 0 : it->second;
}

void SlutTable::invalidate() {
    mEntries.reset();
    mKind = kNone;
}

bool SlutTable::readHeader(GenericPointer pointer, bool onlyCandidate, std::uint16_t header[3]) {
    // A lone candidate has no other address to fall back on and gets more attempts. Each miss is
    // followed by 100 ms of sleep, the last one too, so an absent table costs 400 ms alone or 200
    // ms as one of several.
    const int attempts = onlyCandidate ? 4 : 2;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (mReader->read_mem(pointer, 3, header) &&
            (header[0] == kFingerprint || header[0] == kShortUEnergyFingerprint || header[0] == kOtherFingerprint)) {
            return true;
        }
        (sleep ? sleep : clockSleep)(100);
    }
    return false;
}

bool SlutTable::readBlueCore(GenericPointer pointer, bool onlyCandidate, Reader variant) {
    mUEnergy = false;
    std::uint16_t header[3] = {};
    if (!readHeader(pointer, onlyCandidate, header) || header[0] != kFingerprint)
        return false;
    const std::uint16_t shift = relocation(pointer);
    // header[1] is the word address of the first pair, wrapped to 16 bits after the shift. For a
    // table at 0x8200, a stored 0x0300 becomes word 0x4300 and is read at 0x8600.
    const std::uint32_t table = static_cast<std::uint16_t>(header[1] + shift);
    mEntries.emplace();
    constexpr std::uint16_t kBlock = 56;
    bool ended = false;
    // Reads at most five blocks, at offsets 0, 56, 112, 168 and 224, which is 140 pairs. A key of
    // 0 ends the table sooner; without one the pairs read so far are still accepted.
    for (std::uint32_t done = 0; !ended && done <= 255; done += kBlock) {
        std::uint16_t words[kBlock];
        if (!mReader->read_mem({pointer.kind, static_cast<int>((table + done) * 2)}, kBlock, words)) {
            // Drops the pairs of earlier blocks, so that a half-read table is not taken for a held
            // one.
            mEntries.reset();
            return false;
        }
        for (std::uint16_t i = 0; i + 1 < kBlock; i += 2) {
            const std::uint16_t key = words[i];
            if (key == 0) {
                ended = true;
                break;
            }
            std::uint16_t value = words[i + 1];
            // These three keys hold addresses, two or more of which identity() follows, so they
            // need the same shift as the table; other values are kept as stored.
            if (key == 7 || key == 8 || key == 13)
                value = static_cast<std::uint16_t>(value + shift);
            add(key, value);
        }
    }
    const bool hasBcCmd = entry_exists(9);
    if ((variant == Reader::BlueCoreLoader && hasBcCmd) || (variant == Reader::BlueCoreStack && !hasBcCmd)) {
        mEntries.reset();
        return false;
    }
    return true;
}

bool SlutTable::readUEnergy(GenericPointer pointer, bool onlyCandidate) {
    std::uint16_t header[3] = {};
    if (!readHeader(pointer, onlyCandidate, header))
        return false;
    if (header[0] == kFingerprint) {
        // The pairs follow two header words in the same read, at most 14 of them. A key above 13
        // ends the list.
        std::uint16_t words[30];
        if (!mReader->read_mem(pointer, 30, words))
            return false;
        mEntries.emplace();
        for (int i = 2; i + 1 < 30 && words[i] <= 13; i += 2)
            add(words[i], words[i + 1]);
    } else if (header[0] == kShortUEnergyFingerprint) {
        std::uint16_t words[4];
        if (!mReader->read_mem(pointer, 4, words))
            return false;
        mEntries.emplace();
        // The short form stores values without keys: the position is the key, so words[1] to
        // words[3] become keys 1 to 3.
        for (std::uint16_t key = 1; key <= 3; ++key)
            add(key, words[key]);
    } else {
        return false;
    }
    mUEnergy = true;
    return true;
}

bool SlutTable::readAt(Reader reader, GenericPointer pointer, bool onlyCandidate) {
    mEntries.reset();
    if (reader == Reader::UEnergy)
        return readUEnergy(pointer, onlyCandidate);
    return readBlueCore(pointer, onlyCandidate, reader);
}

bool SlutTable::read_slut(GenericPointer pointer) {
    if (mChip == nullptr || !mChip->IsReadyForUse())
        return false;
    bool read = false;
    switch (mChip->GetChipFamily()) {
        case ChipFamily::UEnergy:
            read = readAt(Reader::UEnergy, pointer, true);
            break;
        case ChipFamily::BlueCore:
            read = readAt(Reader::BlueCore, pointer, true);
            break;
        default:
            return false;
    }
    // The kind follows the memory space, so that identity() reads the text and id from the same
    // space as the table.
    mKind = read ? (pointer.kind == GenericPointer::kData ? kRaw : kStack) : kNone;
    return read;
}

bool SlutTable::read_slut(Kind kind, bool force) {
    if (!force && mEntries && mKind == kind)
        return true;
    const bool known = mChip != nullptr && mChip->IsReadyForUse();
    const ChipFamily family = known ? mChip->GetChipFamily() : ChipFamily::Unknown;
    const bool blueCore = family == ChipFamily::BlueCore;
    const bool preBc7 = blueCore && mChip->IsPreBc7();
    std::vector<Candidate> candidates;
    switch (kind) {
        case kRaw:
            if (family == ChipFamily::UEnergy)
                candidates = {raw_uenergy};
            else if (blueCore)
                candidates = {preBc7 ? raw_prebc7 : raw_bc7plus};
            else
                candidates = {raw_prebc7, raw_bc7plus};
            break;
        case kLoader:
            if (known && !mChip->CanHaveLoader())
                return false;
            if (blueCore)
                candidates = {preBc7 ? loader_prebc7 : loader_bc7plus};
            else
                candidates = {loader_prebc7, loader_bc7plus};
            break;
        case kStack:
            if (preBc7)
                candidates = {stack_prebc7};
            else if (blueCore && mChip->CanHaveLoader())
                candidates = {stack_bc7plus, stack_bc7plus_monolithic};
            else if (blueCore)
                candidates = {stack_bc7plus_monolithic};
            else
                candidates = {stack_prebc7, stack_bc7plus_monolithic, stack_bc7plus};
            break;
        default:
            return false;
    }
    // The first table that parses wins, so the order matters. At 0x100 a loader table without key
    // 9 is turned down by the BlueCoreStack reader instead of being reported as the stack.
    for (const Candidate& candidate : candidates) {
        if (readAt(candidate.reader, candidate.pointer, candidates.size() == 1)) {
            mKind = kind;
            return true;
        }
    }
    invalidate();
    return false;
}

bool FlashIDSolver::identity(SlutTable& table, std::string& text, std::uint32_t& id, std::size_t capacity) {
    const bool uEnergy = table.is_uenergy();
    std::uint16_t textKey = uEnergy ? 4 : (table.entry_exists(13) ? 13 : 7);
    const std::uint16_t idKey = uEnergy ? 3 : 8;
    if (!table.entry_exists(idKey))
        return false;
    const std::uint16_t textAddress = table.getValue(textKey);
    const std::uint16_t idAddress = table.getValue(idKey);
    if (textAddress == 0 || idAddress == 0)
        return false;
    const int kind = uEnergy || table.kind() == SlutTable::kRaw ? GenericPointer::kData : GenericPointer::kProgram;
    capacity = std::min(capacity, FlashIDSolver::kMaxText);
    text.clear();
    int address = textAddress * 2;
    bool ended = false;
    // Each read brings 64 words, or 128 address steps. A read that fails ends the text but keeps
    // what came before it; the id read below still decides success.
    while (!ended && text.size() < capacity) {
        std::uint16_t words[64];
        if (!mReader->read_mem({kind, address}, 64, words))
            break;
        for (std::uint16_t w : words) {
            // BlueCore text uses only the low byte of a word, uEnergy text both, low byte first:
            // 0x4241 gives "A" or "AB".
            const char chars[2] = {static_cast<char>(w & 0xFF), static_cast<char>(w >> 8)};
            for (int c = 0; c < (uEnergy ? 2 : 1); ++c) {
                if (chars[c] == '\0' || text.size() >= capacity) {
                    ended = true;
                    break;
                }
                text.push_back(chars[c]);
            }
            if (ended)
                break;
        }
        address += 128;
    }
    if (text.size() >= kMaxText)
        text.resize(kMaxText - 1);
    std::uint16_t idWords[2] = {};
    if (!mReader->read_mem({kind, idAddress * 2}, uEnergy ? 2 : 1, idWords))
        return false;
    // A uEnergy id takes two words, low word first: 0x5678, 0x1234 becomes 0x12345678.
    id = uEnergy ? (static_cast<std::uint32_t>(idWords[1]) << 16 | idWords[0]) : idWords[0];
    return true;
}

FlashIDSolver::Result FlashIDSolver::Solve(FirmwareId& out, std::size_t capacity, GenericPointer pointer) {
    out = FirmwareId{};
    SlutTable loader(mReader, mChip);
    SlutTable stack(mReader, mChip);
    loader.sleep = stack.sleep = sleep;
    const bool atPointer = pointer.kind != GenericPointer::kNone;
    const bool haveLoader = atPointer ? false : loader.read_slut(SlutTable::kLoader);
    const bool haveStack = atPointer ? stack.read_slut(pointer) : stack.read_slut(SlutTable::kStack);
    bool found = false;
    if (haveLoader)
        found = identity(loader, out.loaderText, out.loaderId, capacity) || found;
    // identity() stands before "|| found" so that it runs for the stack even when the loader
    // already gave a result.
    if (haveStack)
        found = identity(stack, out.stackText, out.stackId, capacity) || found;
    // The raw table's identity goes into the stack fields, also when a pointer was given.
    if (!found) {
        SlutTable raw(mReader, mChip);
        raw.sleep = sleep;
        found = raw.read_slut(SlutTable::kRaw) && identity(raw, out.stackText, out.stackId, capacity);
    }
    if (!found) {
        // Replaces any text left by an identity() call that failed at the id.
        out.loaderText = "Unrecognised";
        out.stackText = "Unrecognised";
        return kNotFound;
    }
    return kFound;
}

}  // namespace chiputil
