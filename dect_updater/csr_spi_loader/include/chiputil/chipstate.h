// The chips a flash operation works on (up to sixteen behind an optional SPI multiplexer; in this
// system one, reached through the base) and their state through the steps of the operation.
//
// Ownership: owned by the flash engine, recreated by each initialisation; the message sink is
// borrowed. Threads: the flash worker thread only.
// Failure: transport failures become chip-state messages and state changes; nothing aborts.
// Usage: ChipsState chips(sink, suppressReset); chips.CommandChip(prog, 1); chips.WaitForChips(prog, 2000, false);
#pragma once

#include "dect_updater/csr_spi_loader/include/chiputil/boot_prog.h"

#include <array>
#include <cstdint>
#include <functional>

namespace chiputil {

enum chip_state_mess {
    CSM_SPI_ERROR = 0,
    CSM_TIMEOUT = 1,
    CSM_NOT_RESTARTED = 2,
    CSM_RESTARTED = 3,
    CSM_RESTART_FAILED = 4,
    CSM_STOPPED_UNUSED = 5,
    CSM_STOPPED_USED = 6,
    CSM_FAILED_TO_STOP = 7,
    CSM_COULD_NOT_STOP = 8,
    CSM_BOOT_HALTED = 9,
    CSM_NONE = 10,
    CSM_PROGRESS = 11,
};

enum ChipState { CHIP_ABSENT = 0, CHIP_ACTIVE = 1, CHIP_FINISHED = 2, CHIP_DISABLED = 3, CHIP_FAILED = 4 };

class ChipsState {
public:
    static constexpr int kChips = 16;
    // (message, chip, a, b, is error)
    using Sink = std::function<void(chip_state_mess, int, std::uint32_t, std::uint32_t, bool)>;

    // One chip, no multiplexer: chip mask 1, masked chips only. Stops (or resets and stops) it.
    ChipsState(Sink sink, bool suppressReset);

    bool ChipOk(int chip) const;
    void FailChip(int chip) { state_[chip] = CHIP_FAILED; }
    void DisableChip(int chip) { state_[chip] = CHIP_DISABLED; }
    void EnableChips() { ChangeAll(CHIP_DISABLED, CHIP_ACTIVE); }
    void ChangeAll(ChipState from, ChipState to);
    std::uint32_t GetFailedChips() const;
    std::uint32_t GetDetectedChips() const;
    void SelectChip(int) const {}  // no multiplexer in this system
    void SelectBroadcast(int) const {}

    void CommandChip(const boot_prog_base& program, std::uint16_t command);
    bool WaitForChips(const boot_prog_base& program, int timeoutMs, bool report);
    void GetActiveChips(const boot_prog_base& program);
    void RestartChip(int chip, bool force);

private:
    void message(chip_state_mess m, int chip, bool error, std::uint32_t a = 0, std::uint32_t b = 0) {
        if (sink_)
            sink_(m, chip, a, b, error);
    }

    Sink sink_;
    std::array<ChipState, kChips> state_{};
    bool maskedOnly_ = true;
};

}  // namespace chiputil
