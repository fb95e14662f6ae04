#include "dect_updater/csr_spi_loader/include/chiputil/chipstate.h"

#include "dect_updater/csr_spi_loader/include/chiputil/pttransport.h"
#include "dect_updater/csr_spi_loader/include/chiputil/stop_watch.h"

namespace chiputil {

ChipsState::ChipsState(Sink sink, bool suppressReset) : sink_(std::move(sink)) {
    state_.fill(CHIP_ABSENT);
    state_[0] = CHIP_ACTIVE;
    const int stopped = suppressReset ? pttrans_xap_stop() : pttrans_xap_reset_and_stop();
    // Without a multiplexer a chip that will not stop stays active; the operation finds out later.
    if (stopped != 0)
        message(CSM_COULD_NOT_STOP, -1, true);
}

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

std::uint32_t ChipsState::GetFailedChips() const {
    std::uint32_t mask = 0;
    for (int i = 0; i < kChips; ++i) {
        if (state_[i] == CHIP_FAILED)
            mask |= 1u << i;
    }
    return mask;
}

std::uint32_t ChipsState::GetDetectedChips() const {
    std::uint32_t mask = 0;
    for (int i = 0; i < kChips; ++i) {
        if (state_[i] != CHIP_ABSENT)
            mask |= 1u << i;
    }
    return mask;
}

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

bool ChipsState::WaitForChips(const boot_prog_base& program, int timeoutMs, bool report) {
    const StopWatch watch;
    while (ChipOk(-1) && watch.duration() < timeoutMs) {
        GetActiveChips(program);
        if (ChipOk(-1))
            HiResClockSleepMilliSec(1);
        if (report)
            message(CSM_PROGRESS, -1, false, static_cast<std::uint32_t>(watch.duration()),
                    static_cast<std::uint32_t>(timeoutMs));
    }
    for (int chip = 0; chip < kChips; ++chip) {
        if (state_[chip] == CHIP_ACTIVE) {
            FailChip(chip);
            message(CSM_TIMEOUT, chip, true);
        }
    }
    ChangeAll(CHIP_FINISHED, CHIP_ACTIVE);
    return ChipOk(-1);
}

void ChipsState::RestartChip(int chip, bool force) {
    if (force || !maskedOnly_ || state_[chip] != CHIP_ABSENT) {
        SelectChip(chip);
        message(pttrans_xap_reset_and_go() == 0 ? CSM_RESTARTED : CSM_RESTART_FAILED, chip, true);
    } else {
        message(CSM_NOT_RESTARTED, chip, true);
    }
}

}  // namespace chiputil
