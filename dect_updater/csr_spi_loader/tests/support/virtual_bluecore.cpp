/*
 * Answers a programmer's request frames as a chip behind its base would, using a 64K-word memory
 * and a separate flash array. handle() decodes a frame and either changes the run state or moves
 * words through read() and write(), which give a few addresses side effects. go() looks in that
 * memory for a loaded boot program, then carries out the command in its parameter block each time
 * the stopped chip is let go. While the firmware runs instead, a zero written to the kick word
 * advances a control block that reads and writes the persistent store. Faults are consulted along
 * the way to make individual steps fail.
 */
#include "dect_updater/csr_spi_loader/tests/support/virtual_bluecore.h"

#include "dect_updater/csr_spi_loader/include/chiputil/flashcrc.h"

#include <algorithm>
#include <array>

namespace chiputil::testing {
namespace {

constexpr std::uint8_t kGroupFwu = 0x0F;
// Takes the place of the group byte in a refused reply, so a refusal still arrives as a frame,
// while an empty reply means no answer came.
constexpr std::uint8_t kGroupRefused = 0xFE;
constexpr std::uint32_t kSector = 4096;
constexpr std::uint16_t kTable = 0x0200;
// Word 0 here is the handshake state and word 2 receives the address of the command buffer.
constexpr std::uint16_t kIcb = 0x0300;
constexpr std::uint16_t kKick = 0x0310;
constexpr std::uint16_t kBcCmdBuffer = 0x0400;

// The programs the chip knows, by start PC: kind 0 is matched after mapping (below).
struct Layout {
    std::uint32_t startPc;
    std::uint16_t base;  // parameter block: command at base, type +1, offset +2, test +3, ...
    // Start addresses of the two data buffers. In each row b is a + 0x1000, exactly one sector of
    // words, so a full sector in the first ends where the second begins.
    std::uint16_t a, b;
};
// Row order matters: startedProgram() treats index 0 specially and computes its start PC from the
// chip's registers, so the 0 stored there is not compared.
constexpr std::array<Layout, 4> kLayouts{{
    {0, 0xC000, 0xA000, 0xB000},         // kind 0, start 0xC670 mapped to program space
    {0x100001, 0xA000, 0x8000, 0x9000},  // kind 1
    {0xC00001, 0xB000, 0x9000, 0xA000},  // kinds 2-4
    {0x000005, 0x6500, 0x4500, 0x5500},  // kind 5
}};

}  // namespace

// The flash starts fully erased and the memory zeroed. The flash member is declared before
// config_, so its size has to come from the constructor's parameter, not from the member.
VirtualBlueCore::VirtualBlueCore(BlueCoreConfig config)
    : flash(static_cast<std::size_t>(config.sectors) * kSector, 0xFFFF), config_(config), mem_(0x10000, 0) {
    installFirmware();
}

// Puts back just what the firmware provides: the fingerprint word, a pointer to the table, and
// key/value pairs ended by a zero pair. Other memory is left as it is, so words loaded earlier
// survive a reset. Clearing program_ makes the next go() look for a boot program again.
void VirtualBlueCore::installFirmware() {
    mem_[config_.slutLocation] = 0xD397;
    mem_[config_.slutLocation + 1] = kTable;
    const std::uint16_t table[] = {1, 0x1234, 9, kIcb, 11, kKick, 0, 0};
    std::copy(std::begin(table), std::end(table), mem_.begin() + kTable);
    mem_[kIcb] = 0;
    program_ = nullptr;
}

const VirtualBlueCore::Program* VirtualBlueCore::startedProgram() const {
    static thread_local Program program;
    // The PC is split over two words, high half first: 0x0010 and 0x0001 give 0x100001, the start
    // of kind 1.
    const std::uint32_t pc = static_cast<std::uint32_t>(mem_[0xFFE9]) << 16 | mem_[0xFFEA];
    const std::uint32_t progBase = (config_.ff9a & 0x1000) ? 0x540000 : 0x140000;
    const std::uint32_t ramBase = (config_.ff9a & 0x1F00) <= 0x1200 ? 0xA000 : 0x9000;
    for (std::size_t k = 0; k < kLayouts.size(); ++k) {
        const Layout& l = kLayouts[k];
        // With ff9a 0x1000 the program base is 0x540000 and the RAM base 0xA000, so kind 0 is
        // expected at 0x54C670 - 0xA000 = 0x542670.
        const std::uint32_t expected = k == 0 ? (0xC670 | progBase) - ramBase : l.startPc;
        if (pc != expected)
            continue;
        // The kind-0 stub runs only with the crystal patch for 26 MHz in place.
        if (k == 0 && (mem_[0xC670] != 0x6F10 || mem_[0xC672] != 0x0E10))
            return nullptr;
        // The values are positional and must keep the field order of Program in the header. For
        // base 0xC000 the command is at 0xC000, the result at 0xC00A and the flash address at
        // 0xC008.
        program = Program{expected,
                          l.base,
                          static_cast<std::uint16_t>(l.base + 0x0A),
                          static_cast<std::uint16_t>(l.base + 0x08),
                          static_cast<std::uint16_t>(l.base + 0x02),
                          l.a,
                          l.b,
                          static_cast<std::uint16_t>(l.base + 0x0D),
                          static_cast<std::uint16_t>(l.base + 0x10),
                          static_cast<std::uint16_t>(l.base + 0x01)};
        return &program;
    }
    return nullptr;
}

void VirtualBlueCore::stop() {
    if (!faults.wontStop)
        stopped_ = true;
}

// Leaves the chip running its firmware. The pending flag stays set from then on, so 0xF82F keeps
// answering that a reset took place.
void VirtualBlueCore::reset() {
    if (faults.wontReset)
        return;
    stopped_ = false;
    resetPending_ = true;
    installFirmware();
}

// Has an effect only on a stopped chip. The first call after a reset decides between boot program
// and firmware; later ones reuse the program found. A command is completed inside this call and
// stopped_ stays true, while stoppedNow() hides that for as long as the command is meant to run.
void VirtualBlueCore::go() {
    if (!stopped_)
        return;
    if (program_ == nullptr && !faults.programWontStart)
        program_ = startedProgram();
    if (program_ == nullptr) {
        stopped_ = false;  // the firmware runs
        return;
    }
    const Program& p = *program_;
    if (mem_[p.command] == 0)
        return;  // started: ready at once, stays stopped
    // The command word is left set and the chip counts as running, so a caller that polls sees no
    // end until it stops or resets the chip. A hangOnCommand of 0 means no command is singled out.
    if (faults.commandNeverFinishes || (faults.hangOnCommand != 0 && mem_[p.command] == faults.hangOnCommand)) {
        stopped_ = false;
        return;
    }
    if (faults.commandHalts)
        return;  // stopped with the command still set
    // A command without an entry takes 0 ms, which makes the deadline now, and the next stopped
    // query is not held back by it.
    const auto running = faults.commandMs.find(mem_[p.command]);
    busyUntil_ =
        orvik::time::now() + std::chrono::milliseconds(running == faults.commandMs.end() ? 0 : running->second);
    runCommand(p);
    busyLeft_ = faults.busyPolls;
}

// Serves both the base's query and register 0xF831. The time limit is tested first, so busy polls
// are not used up until it has passed: with busyPolls 2, two further queries answer running and
// the third answers stopped.
bool VirtualBlueCore::stoppedNow() {
    if (stopped_ && orvik::time::now() < busyUntil_)
        return false;
    if (stopped_ && busyLeft_ > 0) {
        --busyLeft_;
        return false;
    }
    return stopped_;
}

// Takes its parameters from the program's block in memory and leaves its answer there too.
// Clearing the command word is part of finishing: go() would otherwise run the same command again.
void VirtualBlueCore::runCommand(const Program& p) {
    const std::uint16_t command = mem_[p.command];
    const std::uint32_t address = static_cast<std::uint32_t>(mem_[p.flashAddress]) << 16 | mem_[p.flashAddress + 1];
    // Addresses count words and are rounded down to their sector, so 0x5010 falls in sector 5.
    const std::uint32_t sector = address / kSector;
    const bool inFlash = sector < config_.sectors;
    std::uint32_t result = 0;
    auto sectorCrc = [&](std::uint32_t s) { return FlashCrc32(&flash[s * kSector], kSector); };
    switch (command) {
        case 1: {
            // The exponent is the smallest power of two that holds the flash in bytes: 64 sectors
            // give 64 * 4096 * 2 = 524288, hence 19.
            const std::uint32_t bytes = config_.sectors * kSector * 2;
            std::uint16_t exponent = 0;
            while (bytes != 0 && (1u << exponent) < bytes)
                ++exponent;
            mem_[p.type] = config_.flashType;
            mem_[p.sizeExp] = exponent;
            mem_[p.size] = static_cast<std::uint16_t>(config_.sectors);
            // Clears what an earlier command left in the buffer, so that with cfi off the query
            // words read as zero.
            std::fill(mem_.begin() + p.bufferA, mem_.begin() + p.bufferA + 80, 0);
            mem_[p.bufferA] = config_.manufacturer;
            mem_[p.bufferA + 1] = config_.device;
            if (config_.cfi) {
                mem_[p.bufferA + 16] = 'Q';
                mem_[p.bufferA + 17] = 'R';
                mem_[p.bufferA + 18] = 'Y';
                mem_[p.bufferA + 19] = 2;  // AMD/Fujitsu standard command set
                mem_[p.bufferA + 40] = 2;  // x8 and x16
            }
            break;
        }
        case 3: {
            // The flags are copied first because the results go into the same buffer at two words
            // per sector: the CRC of sector 0 already overwrites the flags of sectors 0 and 1.
            std::vector<std::uint16_t> wanted(mem_.begin() + p.bufferA, mem_.begin() + p.bufferA + config_.sectors);
            for (std::uint32_t s = 0; s < config_.sectors; ++s) {
                const std::uint32_t crc = wanted[s] ? sectorCrc(s) : 0;
                mem_[p.bufferA + 2 * s] = static_cast<std::uint16_t>(crc >> 16);
                mem_[p.bufferA + 2 * s + 1] = static_cast<std::uint16_t>(crc);
            }
            result = config_.sectors;
            break;
        }
        case 4:
            if (!inFlash)
                break;
            // The CRC is taken from the flash, not from the buffer, so a word damaged in the
            // buffer disagrees with it and the reader can notice. The count drops with each bad
            // read, after which a retry succeeds.
            std::copy_n(flash.begin() + sector * kSector, kSector, mem_.begin() + p.bufferA);
            result = sectorCrc(sector);
            if (auto bad = faults.readCorrupt.find(sector); bad != faults.readCorrupt.end() && bad->second > 0) {
                --bad->second;
                mem_[p.bufferA + 3] ^= 0x0100;  // a bit lost on the way into the buffer
            }
            break;
        case 6:
        case 7: {
            if (!inFlash)
                break;
            const std::uint16_t buffer = command == 6 ? p.bufferA : p.bufferB;
            const std::uint16_t kept = flash[sector * kSector + 7];
            // Programming can clear bits but not set them: 0xFF00 over 0x00FF leaves 0x0000. A
            // sector therefore has to be erased before new data takes.
            for (std::uint32_t i = 0; i < kSector; ++i)
                flash[sector * kSector + i] &= mem_[buffer + i];
            auto corrupt = faults.burnCorrupt.find(sector);
            if (corrupt != faults.burnCorrupt.end() && corrupt->second > 0) {
                --corrupt->second;
                flash[sector * kSector + 7] = kept;  // one word did not take; programming it again may
            }
            ++programmed_;
            // Computed from what the flash now holds, so a word that did not take shows up as a
            // CRC different from the caller's data.
            result = sectorCrc(sector);
            break;
        }
        case 8:
            // Result 1 reports failure and 0 success; a sector beyond the flash counts as a
            // failure too.
            if (!inFlash || faults.eraseFails.count(sector)) {
                result = 1;
                break;
            }
            if (faults.eraseLeavesData.count(sector) == 0)
                std::fill_n(flash.begin() + sector * kSector, kSector, 0xFFFF);
            ++erased_;
            break;
        case 9: {
            // A stuck word that already reads 0xFFFF causes no failure. Otherwise word 5 gives
            // result 6; adding one lets a stuck word 0 be told from the 0 of success.
            const int stuck = faults.chipEraseStuckWord;
            const std::uint16_t kept = stuck >= 0 ? flash[static_cast<std::size_t>(stuck)] : 0xFFFF;
            std::fill(flash.begin(), flash.end(), 0xFFFF);
            if (kept != 0xFFFF) {
                flash[static_cast<std::size_t>(stuck)] = kept;
                result = static_cast<std::uint32_t>(stuck) + 1;  // first word not reading 0xFFFF, plus one
            }
            break;
        }
        default:
            result = 0xFFFFFFFF;
    }
    mem_[p.result] = static_cast<std::uint16_t>(result >> 16);
    mem_[p.result + 1] = static_cast<std::uint16_t>(result);
    mem_[p.command] = 0;
}

// One step of the handshake per kick, and just while the firmware runs. The host sets state 1 and
// gets 2 with the buffer address, fills the buffer and sets 4, finds the answer at 6, then sets 7
// to return to 0. The state must be written before the kick; a kick in another state changes
// nothing.
void VirtualBlueCore::bcCmdKick() {
    if (stopped_ || program_ != nullptr)
        return;
    std::uint16_t& state = mem_[kIcb];
    switch (state) {
        case 1:
            mem_[kIcb + 2] = kBcCmdBuffer;
            state = 2;
            break;
        case 4:
            if (faults.bcCmdStuck) {
                state = 5;
                break;
            }
            bcCmdCommand(kBcCmdBuffer);
            state = 6;
            break;
        case 7:
            state = 0;
            break;
        default:
            break;
    }
}

// Works in place on the buffer: word 0 is the type (0 read, 2 write), 3 the variable, 4 the
// status, 5 the key, 6 the length, 7 the store and 8 onwards the data.
void VirtualBlueCore::bcCmdCommand(std::uint16_t buffer) {
    std::uint16_t* m = &mem_[buffer];
    const std::uint16_t type = m[0];
    const std::uint16_t variable = m[3];
    std::uint16_t status = 0;
    // The length query 0x3006 takes no store from the buffer and searches as if store 1 had been
    // named.
    const int store = variable == 0x7003 ? m[7] : 1;
    auto find = [&](std::uint16_t key) {
        if (config_.storesApart && store != 0)
            return psStore.find({store, key});
        auto it = psStore.find({config_.storesApart ? 1 : store, key});
        if (it == psStore.end())
            it = psStore.find({config_.storesApart ? 2 : store == 1 ? 0 : 1, key});
        return it;
    };
    if (faults.bcCmdErrorStatus) {
        status = 3;
    } else if (variable == 0x3006 && type == 0) {
        const auto it = find(m[5]);
        if (it == psStore.end())
            status = 5;
        else
            m[6] = static_cast<std::uint16_t>(it->second.size());
    } else if (variable == 0x7003 && type == 0) {
        const auto it = find(m[5]);
        if (it == psStore.end()) {
            status = 5;
        } else {
            // Copies no more than was asked for but reports the full length: asking for 4 words of
            // a 10-word key copies 4 and sets word 6 to 10.
            const std::size_t n = std::min<std::size_t>(m[6], it->second.size());
            std::copy_n(it->second.begin(), n, m + 8);
            m[6] = static_cast<std::uint16_t>(it->second.size());
        }
    } else if (variable == 0x7003 && type == 2 && faults.psWriteRefused) {
        status = 3;
    } else if (variable == 0x7003 && type == 2) {
        psStore[{config_.storesApart && m[7] == 0 ? 1 : m[7], m[5]}] = std::vector<std::uint16_t>(m + 8, m + 8 + m[6]);
    } else {
        status = 1;
    }
    m[0] = 1;  // response
    m[4] = status;
}

void VirtualBlueCore::write(std::uint16_t address, std::uint16_t value) {
    // With run control by the base, both debug addresses fall through and are stored as plain
    // memory.
    if (!config_.baseRunControl && address == 0xF81D) {
        if (value == 2 || value == 3)
            stop();
        if (value == 1)
            go();
        mem_[address] = value;
        return;
    }
    if (!config_.baseRunControl && address == 0xF82F) {
        if (value == 1)
            reset();
        return;
    }
    mem_[address] = value;
    // Storing comes first, and a nonzero value in the kick word starts nothing.
    if (address == kKick && value == 0)
        bcCmdKick();
}

std::uint16_t VirtualBlueCore::read(std::uint16_t address) {
    switch (address) {
        case 0xFF9A:
            return config_.ff9a;
        case 0xFE81:
            return config_.fe81;
        case 0xFF7D:
            return config_.ff7d;
        case 0xF831:
            return stoppedNow() ? 1 : 0;
        case 0xF82F:
            if (faults.wontReset)
                return 1;
            return resetPending_ ? 0xDEAF : 0;
        // The window closes once a boot program runs, because kind 1 keeps its first buffer at
        // 0x8000 and must read back RAM there. With 2 in word 0x0073, address 0x8010 shows flash
        // word 0x2010.
        default:
            // A chip before BC7 shows 4096 flash words at 0x8000, the window chosen by word 0x0073.
            if (address >= 0x8000 && address < 0x9000 && (config_.ff9a >> 8) != 0 && program_ == nullptr) {
                const std::uint32_t word = (mem_[0x0073] & 0xFu) * kSector + (address - 0x8000u);
                return word < flash.size() ? flash[word] : 0xFFFF;
            }
            return mem_[address];
    }
}

std::vector<std::uint8_t> VirtualBlueCore::handle(std::span<const std::uint8_t> request) {
    // The lock covers this call alone. The public members and accessors take none, so tests should
    // touch them between requests.
    std::lock_guard lock(mutex_);
    ++messages_;
    // Requests are counted before this check: with failAfterMessages 3 the fourth is the first to
    // go unanswered, and with 0 none is answered.
    if (faults.noAnswer || (faults.failAfterMessages >= 0 && messages_ > faults.failAfterMessages))
        return {};
    if (request.size() < 6 || request[4] != kGroupFwu)
        return {};
    const std::uint8_t primitive = request[5];
    seen_.push_back(primitive);
    std::vector<std::uint8_t> reply{0, request[0], 0, 0, kGroupFwu, primitive};
    auto refuse = [&] {
        reply[4] = kGroupRefused;
        return reply;
    };
    if (faults.refuseAll)
        return refuse();
    if (primitive >= 6 && primitive <= 10) {
        if (!config_.baseRunControl || (faults.wontRestart && primitive == 9))
            return refuse();
        switch (primitive) {
            case 6:
                stop();
                break;
            case 7:
                go();
                break;
            case 8:
                // The order matters: reset() sets the chip running, so stop() has to come after
                // it.
                reset();
                stop();
                break;
            case 9:
                reset();
                break;
            case 10:
                reply.push_back(stoppedNow() ? 1 : 2);
                break;
        }
        // Refused after the fact: with wontStop set, primitive 8 has still carried out its reset
        // by now.
        if (faults.wontStop && (primitive == 6 || primitive == 8))
            return refuse();
        if (faults.wontReset && (primitive == 8 || primitive == 9))
            return refuse();
        return reply;
    }
    if (request.size() < 10)
        return refuse();
    std::uint16_t address = static_cast<std::uint16_t>(request[6] | request[7] << 8);
    const std::uint16_t bytes = static_cast<std::uint16_t>(request[8] | request[9] << 8);
    // Sizes of reads and writes share this list, and a block request refused further down is
    // recorded as well.
    chunks_.push_back(bytes);
    const bool isRead = primitive == 11 || primitive == 13 || primitive == 18 || primitive == 20;
    const bool isWrite = primitive == 12 || primitive == 14 || primitive == 19 || primitive == 21;
    if (isRead) {
        reply.push_back(static_cast<std::uint8_t>(bytes));
        reply.push_back(static_cast<std::uint8_t>(bytes >> 8));
        for (std::uint16_t i = 0; i < bytes / 2; ++i) {
            const std::uint16_t w = read(static_cast<std::uint16_t>(address + i));
            reply.push_back(static_cast<std::uint8_t>(w));
            reply.push_back(static_cast<std::uint8_t>(w >> 8));
        }
        return reply;
    }
    if (isWrite) {
        if (request.size() < 10u + bytes)
            return refuse();
        // Matched against the first address of the request. Nothing is stored when it is refused,
        // and the count drops so that a later retry gets through.
        if (auto refused = faults.refusedWrites.find(address);
            refused != faults.refusedWrites.end() && refused->second > 0) {
            --refused->second;
            return refuse();
        }
        // Words go through write() in ascending order, so one block can trigger register side
        // effects midway. An odd last byte is dropped.
        for (std::uint16_t i = 0; i + 1 < bytes; i += 2) {
            write(address++, static_cast<std::uint16_t>(request[10 + i] | request[11 + i] << 8));
        }
        return reply;
    }
    return refuse();
}

}  // namespace chiputil::testing
