// The chips a flash operation works on (up to sixteen behind an optional SPI multiplexer; in this
// system one, reached through the base) and their state through the steps of the operation.
//
// Ownership: owned by the flash engine, recreated by each initialisation; the message sink is
// borrowed. Threads: the flash worker thread only.
// Failure: transport failures become chip-state messages and state changes; nothing aborts.
// The multiplexer is chosen through the transport's "SPIMUL" variable, which one link through the
// base does not keep: behind the base every selection reaches the one chip.
// Usage: ChipsState chips(sink, suppressReset); chips.CommandChip(prog, 1); chips.WaitForChips(prog, 2000, false);
#pragma once

#include "dect_updater/csr_spi_loader/include/chiputil/boot_prog.h"
#include "dect_updater/csr_spi_loader/include/chiputil/pttransport.h"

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
    static constexpr int kBroadcast = 16;  // the multiplexer's channel for all chips at once
    // (message, chip, a, b, is error)
    using Sink = std::function<void(chip_state_mess, int, std::uint32_t, std::uint32_t, bool)>;

    struct Settings {
        int stream = PTTRANS_STREAM_INVALID;  // the default stream
        bool multiplexed = false;
        bool suppressReset = false;
        std::uint32_t chipMask = 1;  // bit i selects chip i; 0 means all sixteen
        bool maskedChipsOnly = true;
    };

    // One chip, no multiplexer (chip mask 1, masked chips only), on the default stream.
    ChipsState(Sink sink, bool suppressReset);
    // Chips behind a multiplexer: the mask's chips, or all sixteen with mask 0.
    ChipsState(Sink sink, std::uint32_t chipMask, bool maskedChipsOnly, bool suppressReset);
    // Any settings; a stream given as the default-stream marker is refused: no chip is active then.
    ChipsState(Sink sink, const Settings& settings, bool streamGiven);

    bool ChipOk(int chip) const;
    void FailChip(int chip) { state_[chip] = CHIP_FAILED; }
    void DisableChip(int chip) { state_[chip] = CHIP_DISABLED; }
    void EnableChips() { ChangeAll(CHIP_DISABLED, CHIP_ACTIVE); }
    void ChangeAll(ChipState from, ChipState to);
    std::uint32_t GetFailedChips() const;
    std::uint32_t GetDetectedChips() const;
    bool multiplexed() const { return settings_.multiplexed; }
    // Multiplexed only: routes the SPI to one chip, or to all with the broadcast delay.
    void SelectChip(int chip) const;
    void SelectBroadcast(int delay) const;

    void CommandChip(const boot_prog_base& program, std::uint16_t command);
    bool WaitForChips(const boot_prog_base& program, int timeoutMs, bool report);
    void GetActiveChips(const boot_prog_base& program);
    void RestartChip(int chip, bool force);

private:
    void Init();
    void message(chip_state_mess m, int chip, bool error, std::uint32_t a = 0, std::uint32_t b = 0) {
        if (sink_)
            sink_(m, chip, a, b, error);
    }

    Sink sink_;
    Settings settings_;
    std::array<ChipState, kChips> state_{};
};

}  // namespace chiputil
