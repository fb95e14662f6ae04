// A simulated BlueCore chip as the DECT base reaches it: it answers the base's BlueCore-access
// requests (primitives 6-21, group 0x0F) on a 64K-word XAP space. Running, its firmware has a
// look-up table with the BCCMD control block and kick word and a persistent store; a boot program
// loaded and started is recognised by its addresses and start PC (not its code) and runs the flash
// commands 1, 3, 4, 6-9 on a flash of N sectors of 4096 words. Faults are switched per test.
//
// Ownership: tests own it. Threads: handle() may be called from any one thread at a time (guarded).
// Usage: VirtualBlueCore chip(config); auto reply = chip.handle(request);  // empty: no answer
#pragma once

#include "platform/time/clock.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <vector>

namespace chiputil::testing {

struct BlueCoreConfig {
    std::uint16_t ff9a = 0x1000;  // BC5-MM (with analogue version 0x11)
    std::uint16_t fe81 = 0;
    std::uint16_t ff7d = 0x11;
    // Run control by the base's primitives (0x50E1) or by the debug registers (0x1138).
    bool baseRunControl = true;
    std::uint16_t slutLocation = 0x0100;  // where the firmware's look-up-table fingerprint is
    std::uint32_t sectors = 64;           // 0: no flash answers
    std::uint16_t flashType = 1;
    std::uint16_t manufacturer = 0x00BF;
    std::uint16_t device = 0x234B;
    bool sizeWord = false;  // the program reports the sector count directly
    bool cfi = true;
    // The persistent store as a chip keeps it: a read of store 1 (implementation) or 2 (factory) finds that
    // store's keys only, one of the default store (0) looks in 1 then 2, and a write to it goes to 1.
    // Without it a read falls back from 1 to 0 and back, and a write keeps the store it names.
    bool storesApart = false;
};

struct BlueCoreFaults {
    bool noAnswer = false;
    bool refuseAll = false;
    bool wontStop = false;
    bool wontReset = false;
    bool wontRestart = false;    // takes the reset that stops it, but refuses the one that would run it again
    int failAfterMessages = -1;  // unplugged after this many requests
    std::map<std::uint32_t, int> burnCorrupt;  // sector -> programs that come out wrong
    std::set<std::uint32_t> eraseFails;
    std::set<std::uint32_t> eraseLeavesData;     // sector erases that report success but leave the sector as it was
    std::map<std::uint16_t, int> refusedWrites;  // XAP address -> write requests the base refuses
    bool programWontStart = false;               // a loaded boot program never runs: the firmware goes on
    std::map<std::uint32_t, int> readCorrupt;    // sector -> reads (command 4) whose CRC comes out wrong
    int chipEraseStuckWord = -1;                 // a flash word the chip erase (command 9) leaves as it was
    bool commandNeverFinishes = false;
    std::uint16_t hangOnCommand = 0;         // this one command (by number) is never finished
    int busyPolls = 0;                       // after each command the chip reads as running this many times
    std::map<std::uint16_t, int> commandMs;  // command -> how long (suite's clock) it runs before the chip stops
    bool commandHalts = false;
    bool bcCmdErrorStatus = false;
    bool bcCmdStuck = false;      // the control block never leaves state 5
    bool psWriteRefused = false;  // a key write answers an error status, the store left as it was
};

class VirtualBlueCore {
public:
    explicit VirtualBlueCore(BlueCoreConfig config);

    // One request frame in, its reply out (empty when the chip/base gives none).
    std::vector<std::uint8_t> handle(std::span<const std::uint8_t> request);

    BlueCoreFaults faults;
    std::map<std::pair<int, std::uint16_t>, std::vector<std::uint16_t>> psStore;  // (store, key)

    std::vector<std::uint16_t> flash;  // sectors x 4096 words
    std::uint16_t& word(std::uint16_t address) { return mem_[address]; }
    bool stopped() const { return stopped_; }
    int messages() const { return messages_; }
    int sectorsErased() const { return erased_; }
    int sectorsProgrammed() const { return programmed_; }
    std::vector<std::uint8_t> primitivesSeen() const { return seen_; }
    // Chunk sizes (bytes) of the block requests seen, in order.
    std::vector<std::uint16_t> chunkSizes() const { return chunks_; }

private:
    struct Program {
        std::uint32_t startPc;
        std::uint16_t command, result, flashAddress, offset, bufferA, bufferB, sizeExp, size, type;
    };

    void write(std::uint16_t address, std::uint16_t value);
    std::uint16_t read(std::uint16_t address);
    bool stoppedNow();
    void stop();
    void reset();
    void go();
    void runCommand(const Program& p);
    void bcCmdKick();
    void bcCmdCommand(std::uint16_t buffer);
    void installFirmware();
    const Program* startedProgram() const;

    BlueCoreConfig config_;
    std::vector<std::uint16_t> mem_;
    std::mutex mutex_;
    bool stopped_ = false;
    bool resetPending_ = false;
    int busyLeft_ = 0;                    // stopped queries still to answer "running" for the last command
    orvik::time::TimePoint busyUntil_{};  // the last command runs until then
    const Program* program_ = nullptr;    // running boot program
    int messages_ = 0;
    int erased_ = 0;
    int programmed_ = 0;
    std::vector<std::uint8_t> seen_;
    std::vector<std::uint16_t> chunks_;
};

}  // namespace chiputil::testing
