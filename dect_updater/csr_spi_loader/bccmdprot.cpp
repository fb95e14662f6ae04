/*
 * Carries BCCMD requests to a chip through a control block in its memory, using the transport's
 * reads and writes. BcCmdInit must run first: it selects the target and looks up the addresses of
 * the control block and of the kick word. The persistent-store calls then lay out a message and
 * pass it to BcCmdRequest, which takes the block through its states and brings the answer back in
 * the same message. Addresses and target are kept in file-wide variables without a lock, so calls
 * must not overlap, and a new BcCmdInit redirects later ones.
 */
#include "dect_updater/csr_spi_loader/include/chiputil/bccmdprot.h"

#include "dect_updater/csr_spi_loader/include/chiputil/pttransport.h"
#include "dect_updater/csr_spi_loader/include/chiputil/stop_watch.h"
#include "dect_updater/engine_log.h"

#include <algorithm>
#include <vector>

namespace chiputil {
namespace {

constexpr std::uint16_t kUnknown = 0xFFFF;
constexpr std::uint16_t kFingerprint = 0xD397;
constexpr int kStateReads = 20;  // the bound of every wait on the control block

// Both sides use the same word. This code writes ALLOC_REQ, COMMAND and DONE; the chip is expected
// to replace them with ALLOC_OK, then IN_PROGRESS or RESP, and at last IDLE.
enum CmdState : std::uint16_t {
    CMD_IDLE = 0,
    CMD_ALLOC_REQ = 1,
    CMD_ALLOC_OK = 2,
    CMD_COMMAND = 4,
    CMD_IN_PROGRESS = 5,
    CMD_RESP = 6,
    CMD_DONE = 7,
};
constexpr std::uint16_t BCCMD_ICB_PBUF_OFFSET = 2;

bool initialized = false;
std::uint16_t _slutTable = kUnknown;
std::uint16_t _bcCmdIcb = kUnknown;
std::uint16_t _kick = kUnknown;
std::uint8_t mainProcId = 0;
int pauseMs = 200;

int verifyRead(std::uint16_t address, std::uint16_t words, std::uint16_t* out) {
    return pttrans_read_block_verify_slow(mainProcId, address, words, out);
}

bool BcCmdState(std::uint16_t& state) {
    if (_bcCmdIcb == kUnknown)
        return false;
    return verifyRead(_bcCmdIcb, 1, &state) == 0;
}

bool BcCmdKick() {
    const std::uint16_t zero = 0;
    if (_kick == kUnknown || pttrans_write_block_verify_slow(_kick, 1, &zero) != 0) {
        dect::LogPrintf("ERROR: BcCmdKick failed");
        return false;
    }
    dect::LogPrintf("INFO: BcCmdKick succeeded");
    return true;
}

// The command is written before the kick, so that it is in place when the chip is told to look.
// True means only that the word no longer holds the command; what it changed to is for the caller
// to read.
bool BcCmdCmdWait(std::uint16_t command) {
    if (pttrans_write_block_slow(_bcCmdIcb, 1, &command) != 0) {
        dect::LogPrintf("ERROR: pttrans_write_block_slow() call in BcCmdCmdWait() failed");
        return false;
    }
    if (!BcCmdKick()) {
        dect::LogPrintf("ERROR: BcCmdKick() call in BcCmdCmdWait() failed");
        return false;
    }
    for (int read = 0; read < kStateReads; ++read) {
        std::uint16_t state = 0;
        if (!BcCmdState(state)) {
            dect::LogPrintf("ERROR: BcCmdState() call in BcCmdCmdWait() failed");
            return false;
        }
        if (state != command)
            return true;
    }
    dect::LogPrintf("ERROR: BcCmdState() retries exceeded in BcCmdCmdWait()");
    return false;
}

// Reads the state until it leaves `from` (or, with `until`, reaches it), at most kStateReads times.
bool waitState(std::uint16_t& state, bool leave, std::uint16_t value, const char* failure) {
    for (int read = 0; read < kStateReads; ++read) {
        if (leave ? state != value : state == value)
            return true;
        if (!BcCmdState(state)) {
            dect::LogPrintf(failure, state);
            return false;
        }
    }
    // The last read of the loop has not been compared yet.
    if (leave ? state != value : state == value)
        return true;
    dect::LogPrintf(failure, state);
    return false;
}

// Hands the chip a command, waits until it took it, then reads the state it answered; each failure logged
// with its own line.
bool commandTaken(std::uint16_t command, std::uint16_t& state, const char* notTaken, const char* noState) {
    if (!BcCmdCmdWait(command)) {
        dect::LogPrintf("%s", notTaken);
        return false;
    }
    if (!BcCmdState(state)) {
        dect::LogPrintf(noState, state);
        return false;
    }
    return true;
}

// A persistent-store key's request: the key, its length in words and its store, then room for its words.
std::vector<std::uint16_t> psKeyMessage(std::uint16_t key, std::uint16_t store, std::uint16_t count) {
    // Words 0 to 4 are left for BcCmdRequest to fill in, 5 to 7 describe the key, and its data
    // starts at word 8. A key of 3 words makes a message of 11.
    std::vector<std::uint16_t> message(count + 8u, 0);
    message[5] = key;
    message[6] = count;
    message[7] = store;
    return message;
}

bool checkCount(std::uint16_t count) {
    // The message length, count + 8, has to fit in 16 bits: 65527 words is the most, giving 65535.
    return count != 0 && count <= 0xFFFF - 8;
}

}  // namespace

void BcCmdSetPauseMs(int milliseconds) {
    pauseMs = milliseconds;
}

bool BcCmdInit(std::uint8_t target) {
    initialized = false;
    // Forgets the earlier target's addresses, so that a failed lookup can't leave requests going
    // to them.
    _slutTable = _bcCmdIcb = _kick = kUnknown;
    mainProcId = target;
    pttrans_set_qx_target(target);
    const std::uint16_t location = (target == 0 || target == 2 || target == 3) ? 0x0100 : 0x0080;
    int attempt = 0;
    for (; attempt < 200; ++attempt) {
        std::uint16_t header[2] = {};
        if (verifyRead(location, 2, header) != 0) {
            // A failed read at 0x0100 ends the search at once; at 0x0080 it is tried again, within
            // the 200 attempts.
            if (location == 0x0100)
                break;
            continue;
        }
        // One successful read of the header is enough for the result to be true. The addresses may
        // still be unknown then, and BcCmdRequest refuses to run without the control block's.
        initialized = true;
        if (header[0] == kFingerprint) {
            _slutTable = header[1];
            // The table is pairs of an id and an address, read five pairs at a time and 20 at
            // most. Id 9 gives the control block, 11 the kick word, and 0 ends the table.
            for (int block = 0; block < 4 && (_bcCmdIcb == kUnknown || _kick == kUnknown); ++block) {
                std::uint16_t entries[10] = {};
                if (verifyRead(static_cast<std::uint16_t>(_slutTable + block * 10), 10, entries) != 0)
                    break;
                bool ended = false;
                for (int e = 0; e < 10 && !ended; e += 2) {
                    if (entries[e] == 0)
                        ended = true;
                    else if (entries[e] == 9)
                        _bcCmdIcb = entries[e + 1];
                    else if (entries[e] == 11)
                        _kick = entries[e + 1];
                }
                if (ended)
                    break;
            }
            if (_bcCmdIcb != kUnknown && _kick != kUnknown)
                break;
        }
        // Half a result is dropped, so the next attempt has to find both addresses itself.
        _bcCmdIcb = _kick = kUnknown;
        dect::LogPrintf("WARNING: Unable to get the look-up table fingerprint 0x%x != 0x%x", header[0], kFingerprint);
    }
    if (initialized) {
        if (_bcCmdIcb != kUnknown && _kick != kUnknown) {
            dect::LogPrintf("BcCmdInit(%d) - kick=0x%x bcCmdIcb=0x%x (retry=%d)", target, _kick, _bcCmdIcb, attempt);
        } else {
            dect::LogPrintf("WARNING: Unable to obtain SLUT in BcCmdInit(%d) - kick=0x%x bcCmdIcb=0x%x (retry=%d)",
                            target, _kick, _bcCmdIcb, attempt);
        }
    }
    return initialized;
}

// `buffer` holds `length` words, at least five, and is both request and answer: the chip's reply
// overwrites it. Callers here pass type 0 to read and 2 to change something.
bool BcCmdRequest(std::uint16_t type, std::uint16_t length, std::uint16_t variable, std::uint16_t* buffer) {
    if (_bcCmdIcb == kUnknown) {
        dect::LogPrintf("ERORR: bcCmdIcb has an invalid address");
        return false;
    }
    std::uint16_t state = 0;
    if (!BcCmdState(state)) {
        dect::LogPrintf("ERROR: 1st BcCmdState() call in BcCmdRequest() failed, state is: %d", state);
        return false;
    }
    // An earlier request that failed midway may have left the block in another state; DONE ends
    // it, and IDLE must be seen before a new one starts.
    if (state != CMD_IDLE) {
        if (!BcCmdCmdWait(CMD_DONE)) {
            dect::LogPrintf("ERROR: second BcCmdState() call in BcCmdRequest() failed, state is: %d", state);
            return false;
        }
        if (!BcCmdState(state) ||
            !waitState(state, false, CMD_IDLE, "ERROR: 3rd BcCmdState() call in BcCmdRequest() failed, state is: %d")) {
            return false;
        }
    }
    dect::LogPrintf("1:BcCmdRequest returned state %d", 0);
    // The length must stand in the word after the state before ALLOC_REQ is sent, as it is the
    // size being asked for.
    if (pttrans_write_block_slow(static_cast<std::uint16_t>(_bcCmdIcb + 1), 1, &length) != 0) {
        dect::LogPrintf("ERROR: Allocate a buffer for request in BcCmdRequest() failed");
        return false;
    }
    if (!commandTaken(CMD_ALLOC_REQ, state, "ERROR: BcCmdCmdWait(CMD_ALLOC_REQ) call in BcCmdRequest() failed",
                      "ERROR: 4th BcCmdState() call in BcCmdRequest() failed, state is: %d")) {
        return false;
    }
    dect::LogPrintf("2:BcCmdRequest returned state %d", state);
    if (state != CMD_ALLOC_OK) {
        dect::LogPrintf("ERROR: state != CMD_ALLOC_OK in BcCmdRequest()");
        return false;
    }
    std::uint16_t bufferAddress = 0;
    if (verifyRead(static_cast<std::uint16_t>(_bcCmdIcb + BCCMD_ICB_PBUF_OFFSET), 1, &bufferAddress) != 0) {
        dect::LogPrintf("ERROR: A Read of BCCMD_ICB_PBUF_OFFSET in BcCmdRequest() failed");
        return false;
    }
    buffer[0] = type;
    buffer[1] = length;
    buffer[2] = 0;
    buffer[3] = variable;
    // Cleared so that the status checked at the end is the chip's own.
    buffer[4] = 0;
    if (pttrans_write_block_slow(bufferAddress, length, buffer) != 0) {
        dect::LogPrintf("ERROR: Write the command to allocated buffer in BcCmdRequest() failed");
        return false;
    }
    if (!commandTaken(CMD_COMMAND, state, "ERROR: BcCmdCmdWait(CMD_COMMAND) call in BcCmdRequest() failed",
                      "ERROR: 5th BcCmdState() call in BcCmdRequest() failed, state is: %d")) {
        return false;
    }
    if (!waitState(state, true, CMD_IN_PROGRESS,
                   "ERROR: 5th BcCmdState() call in BcCmdRequest() failed, state is: %d")) {
        return false;
    }
    if (state != CMD_RESP) {
        dect::LogPrintf("ERROR: state != CMD_RESP in BcCmdRequest()");
        return false;
    }
    if (pttrans_read_block_slow(bufferAddress, length, buffer) != 0) {
        dect::LogPrintf("ERROR: A Read of %d in BcCmdRequest() failed", bufferAddress);
        return false;
    }
    // Sent only after the answer has been copied out, because it closes the exchange. The status
    // is looked at later still, so a refused request is closed as well.
    if (!BcCmdCmdWait(CMD_DONE)) {
        dect::LogPrintf("ERROR: BcCmdCmdWait(CMD_DONE) call in BcCmdRequest() failed");
        return false;
    }
    HiResClockSleepMilliSec(pauseMs);
    if (buffer[4] != 0) {
        dect::LogPrintf("ERROR: BCCMD 0x%x answered status %d", variable, buffer[4]);
        return false;
    }
    return true;
}

// Zero means that the request failed or that the key is empty; callers can't tell which.
std::uint16_t BcCmdGetPSKeySize(std::uint16_t key) {
    std::uint16_t message[9] = {};
    message[5] = key;
    if (!BcCmdRequest(0, 9, 0x3006, message))
        return 0;
    return message[6];
}

// `count` is the room in `out` on entry and the words copied on return: with room for 8 and a
// reported length of 3 it becomes 3. It stays as it was when the request fails.
bool BcCmdReadPSKey(std::uint16_t key, std::uint16_t store, std::uint16_t& count, std::uint16_t* out) {
    if (!checkCount(count))
        return false;
    std::vector<std::uint16_t> message = psKeyMessage(key, store, count);
    if (!BcCmdRequest(0, static_cast<std::uint16_t>(count + 8), 0x7003, message.data()))
        return false;
    // The chip tells how long the key is; never copy more than the caller's buffer holds.
    count = std::min(count, message[6]);
    std::copy_n(message.begin() + 8, count, out);
    return true;
}

bool BcCmdWritePSKey(std::uint16_t key, std::uint16_t store, std::uint16_t count, const std::uint16_t* data) {
    if (!checkCount(count))
        return false;
    std::vector<std::uint16_t> message = psKeyMessage(key, store, count);
    std::copy_n(data, count, message.begin() + 8);
    return BcCmdRequest(2, static_cast<std::uint16_t>(count + 8), 0x7003, message.data());
}

bool BcCmdDeletePSKey(std::uint16_t key, std::uint16_t store) {
    std::uint16_t message[9] = {};
    message[5] = key;
    // Here the store follows the key directly, in the word where psKeyMessage puts the length.
    message[6] = store;
    return BcCmdRequest(2, 9, 0x500C, message);
}

bool BcCmdDefragReset() {
    std::uint16_t message[9] = {};
    return BcCmdRequest(2, 9, 0x400F, message);
}

}  // namespace chiputil
