/*
 * Tracks the state of each chip behind an optional SPI multiplexer while a downloaded program runs
 * on one or several of them. Construction stops the chips and sorts them into active, absent or
 * failed; later steps touch active ones only. A command is written to each active chip, then
 * polling marks those that halt with a cleared command word as finished, and the wait turns
 * finished back into active for the next command. Failed chips drop out of later rounds and can be
 * read as a bit mask.
 */
#include "dect_updater/csr_spi_loader/include/chiputil/chipstate.h"

#include "dect_updater/csr_spi_loader/include/chiputil/pttransport.h"
#include "dect_updater/csr_spi_loader/include/chiputil/stop_watch.h"

#include <string>

namespace chiputil {

// Single-chip form: with no multiplexer and mask 1, only chip 0 becomes active and the other slots
// are skipped as absent.
ChipsState::ChipsState(Sink sink, bool suppressReset)
    : ChipsState(std::move(sink), Settings{PTTRANS_STREAM_INVALID, false, suppressReset, 1, true}, false) {}

// Multiplexed form: bit i of the mask stands for chip i, and a mask of 0 means all of them.
ChipsState::ChipsState(Sink sink, std::uint32_t chipMask, bool maskedChipsOnly, bool suppressReset)
    : ChipsState(std::move(sink), Settings{PTTRANS_STREAM_INVALID, true, suppressReset, chipMask, maskedChipsOnly},
                 false) {}

ChipsState::ChipsState(Sink sink, const Settings& settings, bool streamGiven)
    : sink_(std::move(sink)), settings_(settings) {
    // Filled before the early return, so an object refused for its stream reports no usable chip
    // instead of holding undefined states.
    state_.fill(CHIP_ABSENT);
    if (streamGiven && PTTRANS_STREAMS_EQUAL(settings.stream, PTTRANS_STREAM_INVALID))
        return;  // a caller naming a stream must name a real one
    Init();
}

// The transport lock is held over the whole scan, because selecting a chip and stopping it must
// not be split by other traffic. Leave through the end of the function so that the lock is
// released.
void ChipsState::Init() {
    pttrans_lock();
    for (int i = 0; i < kChips; ++i) {
        const bool inMask = settings_.chipMask == 0 || (settings_.chipMask & (1u << i)) != 0;
        state_[i] = inMask ? CHIP_ACTIVE : CHIP_ABSENT;
    }
    // The transport reports core type 2, so the UniFi clock start-up is never needed here.
    bool anyFound = false;
    for (int chip = 0; chip < kChips; ++chip) {
        SelectChip(chip);
        if (settings_.maskedChipsOnly && state_[chip] == CHIP_ABSENT) {
            if (settings_.multiplexed)
                message(CSM_STOPPED_UNUSED, chip, false);
            continue;
        }
        // A chip outside the mask is stopped as well unless maskedChipsOnly is set, though its
        // state stays absent.
        const int stopped = settings_.suppressReset ? pttrans_xap_stop() : pttrans_xap_reset_and_stop();
        if (stopped != 0) {
            if (!settings_.multiplexed) {
                // Without a multiplexer a chip that will not stop stays active; the operation finds out later.
                message(CSM_COULD_NOT_STOP, -1, true);
            } else if (settings_.chipMask == 0) {
                // With mask 0 the scan is a search, so a chip that does not stop merely counts as
                // absent. The flag is raised only at the last slot, and only when no earlier chip
                // was found.
                state_[chip] = CHIP_ABSENT;
                message(CSM_FAILED_TO_STOP, chip, chip == kChips - 1 && !anyFound);
            } else {
                // Here the caller named the chips, so one that does not stop is a failure and
                // shows up in GetFailedChips.
                state_[chip] = CHIP_FAILED;
                message(CSM_FAILED_TO_STOP, chip, true);
            }
            continue;
        }
        if (!settings_.multiplexed)
            continue;
        if (state_[chip] == CHIP_ACTIVE) {
            anyFound = true;
            message(CSM_STOPPED_USED, chip, false);
        } else {
            message(CSM_STOPPED_UNUSED, chip, false);
        }
    }
    pttrans_unlock();
}

// The choice stays in the transport until changed, so it must precede any access meant for one
// chip. Without a multiplexer, or for a number out of range, nothing is sent.
void ChipsState::SelectChip(int chip) const {
    if (!settings_.multiplexed || chip < 0 || chip >= kChips)
        return;
    HiResClockSleepMilliSec(20);
    pttrans_setvar("SPIMUL", std::to_string(chip).c_str());
}

void ChipsState::SelectBroadcast(int delay) const {
    if (!settings_.multiplexed)
        return;
    HiResClockSleepMilliSec(20);
    pttrans_setvar("SPIMUL", std::to_string(kBroadcast).c_str());
    pttrans_setvar("SPI_DELAY", std::to_string(delay).c_str());
}

// A negative number asks whether at least one chip is active.
bool ChipsState::ChipOk(int chip) const {
    if (chip >= 0)
        return chip < kChips && state_[chip] == CHIP_ACTIVE;
    for (ChipState s : state_) {
        if (s == CHIP_ACTIVE)
            return true;
    }
    return false;
}

void ChipsState::ChangeAll(ChipState from, ChipState to) {
    for (ChipState& s : state_) {
        if (s == from)
            s = to;
    }
}

// Chips 1 and 3 failed give 0b1010, that is 0xA.
std::uint32_t ChipsState::GetFailedChips() const {
    std::uint32_t mask = 0;
    for (int i = 0; i < kChips; ++i) {
        if (state_[i] == CHIP_FAILED)
            mask |= 1u << i;
    }
    return mask;
}

// Failed chips count as detected; only absent ones are left out.
std::uint32_t ChipsState::GetDetectedChips() const {
    std::uint32_t mask = 0;
    for (int i = 0; i < kChips; ++i) {
        if (state_[i] != CHIP_ABSENT)
            mask |= 1u << i;
    }
    return mask;
}

// The command word is written before the chip runs, and GetActiveChips later reads the same word
// for the result.
void ChipsState::CommandChip(const boot_prog_base& program, std::uint16_t command) {
    for (int chip = 0; chip < kChips; ++chip) {
        if (state_[chip] != CHIP_ACTIVE)
            continue;
        SelectChip(chip);
        if (pttrans_write_verify(program.command, command) != 0) {
            message(CSM_SPI_ERROR, chip, true);
            FailChip(chip);
        }
        pttrans_xap_go();
    }
}

// One poll without waiting. A chip that is still running keeps its active state and is looked at
// again next time.
void ChipsState::GetActiveChips(const boot_prog_base& program) {
    for (int chip = 0; chip < kChips; ++chip) {
        if (state_[chip] != CHIP_ACTIVE)
            continue;
        SelectChip(chip);
        const int stopped = pttrans_xap_stopped();
        if (stopped == 1) {
            std::uint16_t command = 0;
            if (pttrans_read_verify(program.command, &command) != 0) {
                message(CSM_SPI_ERROR, chip, true);
            } else if (command == 0) {
                // A halted program that has cleared its command word is done; any other value
                // means that it stopped early.
                state_[chip] = CHIP_FINISHED;
            } else {
                message(CSM_BOOT_HALTED, chip, true);
                FailChip(chip);
            }
        } else if (stopped == -1) {
            message(CSM_SPI_ERROR, chip, true);
            FailChip(chip);
        }
    }
}

// Even a timeout of 0 gives one poll. The result is true when at least one chip finished, so a
// partial failure has to be read from GetFailedChips.
bool ChipsState::WaitForChips(const boot_prog_base& program, int timeoutMs, bool report) {
    const StopWatch watch;
    while (ChipOk(-1)) {
        // A chip is given up only on a poll made once its time was over: a host that was late to
        // look must not take a finished chip for a silent one.
        const bool late = watch.duration() >= timeoutMs;
        GetActiveChips(program);
        if (!ChipOk(-1) || late)
            break;
        HiResClockSleepMilliSec(1);
        if (report)
            message(CSM_PROGRESS, -1, false, static_cast<std::uint32_t>(watch.duration()),
                    static_cast<std::uint32_t>(timeoutMs));
    }
    // This must run before finished chips become active again, or they would be failed as timed
    // out. If chip 0 finished and chip 2 stayed silent, chip 2 fails, chip 0 is active again and
    // the result is true.
    for (int chip = 0; chip < kChips; ++chip) {
        if (state_[chip] == CHIP_ACTIVE) {
            FailChip(chip);
            message(CSM_TIMEOUT, chip, true);
        }
    }
    ChangeAll(CHIP_FINISHED, CHIP_ACTIVE);
    return ChipOk(-1);
}

// Absent chips are left alone in masked-only mode unless force is set.
void ChipsState::RestartChip(int chip, bool force) {
    if (force || !settings_.maskedChipsOnly || state_[chip] != CHIP_ABSENT) {
        SelectChip(chip);
        message(pttrans_xap_reset_and_go() == 0 ? CSM_RESTARTED : CSM_RESTART_FAILED, chip, true);
    } else {
        message(CSM_NOT_RESTARTED, chip, true);
    }
}

}  // namespace chiputil
