// Description of a CSR chip identified from its version registers (0xFF9A chip version, 0xFE81 chip
// identity, 0xFF7D analogue version), answered from a fixed chip table.
//
// Ownership: a plain value; whoever builds one owns it. Threads: none of its own; not shared.
// Failure: register values come from the chip and are outside input, so nothing here aborts on them.
// An unidentified chip leaves the description unready (IsReadyForUse() false); the flash path checks
// that before it asks anything else, and the queries of an unready description answer as for the
// "Unknown device" row (family 0, no flash, no loader).
// Usage: CXapHelper chip(ff9a, fe81); if (chip.IsReadyForUse()) log(chip.GetDisplayName());
#pragma once

#include <cstdint>
#include <string>

namespace chiputil {

enum class ChipFamily { Unknown = 0, BlueCore = 1, UniFi = 2, UEnergy = 3, Multi = 4 };

// Generation used to choose a boot program and describe a flash: BlueCore before BC7, UniFi, BC7+.
enum class ChipGeneration { PreBc7 = 0, UniFi = 1, Bc7OrLater = 2 };

// From the two identity registers: a chip version of at least 256 is a BlueCore before BC7; otherwise
// any of bits 5-7 of the chip identity marks a BC7 or later chip, else a UniFi.
ChipGeneration ChipGenerationOf(std::uint16_t ff9a, std::uint16_t fe81);

class CXapHelper {
public:
    static constexpr std::uint16_t kUnknownVersion = 0x00FF;
    static constexpr std::uint16_t XAP_PCH = 0xFFE9;
    static constexpr std::uint16_t XAP_PCL = 0xFFEA;

    CXapHelper() = default;
    CXapHelper(std::uint16_t ff9a, std::uint16_t fe81);

    void SetFF9A(std::uint16_t ff9a);
    void SetFE81(std::uint16_t fe81);
    void SetFF9AWithAnaVersion(std::uint16_t ff9a, std::uint16_t anaVersion);
    void ClearVersion();
    void SetChipType(std::uint16_t identity, std::uint16_t anaVersion);
    void AllowUnknownChipType(bool allow) { mAllowUnknownChipType = allow; }

    bool IsReadyFor() const;
    bool IsReadyForUse() const;

    bool IsPreBc7() const;
    bool IsBc7OrLater() const { return !IsPreBc7(); }
    bool RequiresPcCheckOnStart() const { return IsBc7OrLater(); }

    int GetChipType() const { return mChipType; }
    ChipFamily GetChipFamily() const;
    int GetFamilyRecord() const;
    const char* GetDisplayName();
    const char* GetChipName() const;
    const char* GetChipAbbreviation() const;
    int HasFlash() const;
    bool IsMulti() const { return GetChipFamily() == ChipFamily::Multi; }
    bool RequiresStepWithStop() const { return !IsMulti(); }
    bool RequiresStartAfterReset() const { return mChipType > 22; }
    bool IsSharedChipId() const { return mChipType == 10 || mChipType == 11; }
    std::uint32_t GetChipId() const;
    std::uint16_t GetFF9A() const { return mFF9A; }
    std::uint16_t GetFE81() const { return mFE81; }
    std::uint16_t GetAnaVersion() const { return mAnaVersion; }

    bool IsEmulator() const;
    // Rule 0 (an unknown chip) answers false instead of aborting.
    bool RequiresRegulatorEnablesOnReset() const;
    // An undefined loader rule (an unknown chip) answers false.
    bool CanHaveLoader() const;
    bool IsValidProcSelect(int value) const;

    std::uint32_t GetProgBase() const;
    std::uint16_t GetRamBase() const;
    std::uint32_t MapRamToProg(std::uint32_t ramAddress) const;
    std::uint16_t MapProgToRam(std::uint32_t progAddress) const;

    // BC7 and later only; 0 for an older chip (no such register).
    std::uint16_t MMU_SPI_GW1_CONFIG() const;
    std::uint16_t MMU_SPI_GW2_CONFIG() const;
    std::uint16_t MMU_PROC_GW1_CONFIG() const;
    std::uint16_t MMU_PROC_GW2_CONFIG() const;

private:
    std::uint16_t mFF9A = kUnknownVersion;
    std::uint16_t mFE81 = kUnknownVersion;
    std::uint16_t mAnaVersion = 0;
    std::string mDisplayName;
    bool mAllowUnknownChipType = false;
    int mChipType = 0;
    bool mAnaVersionKnown = false;
};

}  // namespace chiputil
