/*
 * Turns two version words, FF9A and FE81, into a row of a fixed chip table and answers questions
 * about the chip from that row. The setters store a word and call SetChipType, which leaves the
 * row index in mChipType; the getters then index the tables with it, and row 0 stands for an
 * unknown chip. An identity in bits 8-12 of FF9A picks the row by itself, while zero there leaves
 * the choice to FE81. Two chips share one identity and also need mAnaVersion, so IsReadyForUse
 * tells whether enough is known to rely on the row.
 */
#include "dect_updater/csr_spi_loader/include/chiputil/xaphelper.h"

#include <array>
#include <cstdio>

namespace chiputil {
namespace {

struct ChipRow {
    std::uint16_t identity;
    int anaVersion;  // -1: any
    const char* name;
    const char* abbreviation;
    int familyRecord;
    int family;
    int flash;
    int loaderRule;
    int regulatorRule;
};

// Row order carries meaning: mChipType is an index into this table, and GetProgBase and GetRamBase
// compare it with 10 and 14. A row inserted near the top would shift those limits, while one
// appended at the end leaves them alone.
constexpr std::array<ChipRow, 39> kChips{{
    {0xFF, -1, "Unknown device", "", 0, 0, 0, 0, 0},
    {0x05, -1, "BC3 MM", "kal", 1, 1, 3, 1, 2},
    {0x06, -1, "BC3 ROM", "nnk", 1, 1, 1, 1, 2},
    {0x07, -1, "BC3 Audio Flash", "pdw", 1, 1, 3, 1, 2},
    {0x08, -1, "BC4-EXT", "cyt", 1, 1, 3, 1, 2},
    {0x09, -1, "BC4-ROM", "odj", 1, 1, 1, 1, 2},
    {0x0C, -1, "BC4 Headset", "pug", 1, 1, 1, 1, 2},
    {0x0D, -1, "BC4 Headset", "sly", 1, 1, 1, 1, 2},
    {0x0E, -1, "BC5-ROM", "zbd", 1, 1, 1, 1, 2},
    {0x0F, -1, "BC4 Audio Flash", "jjk", 1, 1, 3, 1, 2},
    {0x10, 0x11, "BC5-MM", "elv", 1, 1, 3, 1, 2},
    {0x10, 0x1B, "CSRA6500", "clp", 1, 1, 3, 1, 2},
    {0x11, -1, "BC5-FM-ROM", "jpl", 1, 1, 1, 1, 2},
    {0x12, -1, "", "php", 1, 1, 1, 1, 2},
    {0x13, -1, "", "hrb", 1, 1, 3, 1, 2},
    {0x14, -1, "BC6 Headset", "frg", 1, 1, 1, 1, 2},
    {0x15, -1, "BC6-ROM", "sgl", 1, 1, 1, 1, 2},
    {0x16, -1, "", "mtk", 1, 1, 1, 1, 2},
    {0x17, -1, "", "akr", 1, 1, 1, 1, 2},
    {0x18, -1, "CSR6140", "gbo", 1, 1, 1, 1, 2},
    {0x01, -1, "UF1050/1052", "bft", 3, 2, 1, 1, 2},
    {0x20, -1, "CSR1302", "dsh", 3, 2, 1, 1, 2},
    {0x21, -1, "CSR7820/7888", "jem", 2, 1, 1, 1, 2},
    {0x22, -1, "CSR60xx", "cin", 3, 2, 1, 1, 2},
    {0x23, -1, "", "ana", 3, 2, 1, 1, 2},
    {0x24, -1, "", "lpc", 2, 1, 1, 1, 2},
    {0x27, -1, "CSR9830", "oxy", 2, 1, 1, 1, 2},
    {0x28, -1, "CSR8670", "gdn", 2, 1, 3, 2, 1},
    {0x29, -1, "", "gem", 2, 1, 1, 1, 2},
    {0x2A, -1, "CSR8820", "nut", 2, 1, 1, 1, 2},
    {0x2B, -1, "", "rob", 4, 3, 1, 1, 2},
    {0x2D, -1, "", "leo", 2, 1, 1, 1, 2},
    {0x30, -1, "", "pur", 2, 1, 1, 1, 2},
    {0x31, -1, "", "vga", 2, 1, 1, 1, 2},
    {0x32, -1, "", "dal", 2, 1, 1, 1, 1},
    {0x33, -1, "", "vul", 2, 1, 1, 1, 1},
    {0x41, -1, "", "ss5", 3, 2, 1, 1, 2},
    {0x43, -1, "", "wal", 5, 4, 1, 1, 2},
    {0x44, -1, "", "amb", 5, 4, 1, 1, 2},
}};

// Family records 0-5: family, loader rule (0 undefined, 1 no loader, 2 can have one).
struct FamilyRecord {
    ChipFamily family;
    int loaderRule;
};
constexpr std::array<FamilyRecord, 6> kFamilies{{
    {ChipFamily::Unknown, 0},
    {ChipFamily::BlueCore, 2},
    {ChipFamily::BlueCore, 1},
    {ChipFamily::UniFi, 2},
    {ChipFamily::UEnergy, 1},
    {ChipFamily::Multi, 1},
}};

// Five bits hold identities up to 0x1F, so 0x1043 gives 0x10. The larger identities in the table
// are matched from the low byte of FE81.
std::uint16_t versionIdentity(std::uint16_t ff9a) {
    return (ff9a >> 8) & 0x1F;
}

}  // namespace

// A nonzero high byte in FF9A settles the answer. Otherwise bits 5-7 of FE81 decide: 0x28 & 0xE0
// is 0x20, so BC7 or later, while 0x01 & 0xE0 is 0, so UniFi.
ChipGeneration ChipGenerationOf(std::uint16_t ff9a, std::uint16_t fe81) {
    if (ff9a >= 256)
        return ChipGeneration::PreBc7;
    return (fe81 & 0xE0) != 0 ? ChipGeneration::Bc7OrLater : ChipGeneration::UniFi;
}

CXapHelper::CXapHelper(std::uint16_t ff9a, std::uint16_t fe81) {
    // SetFE81 consults mFF9A to see whether the two words conflict, so FF9A has to be stored
    // first.
    mFF9A = ff9a;
    SetChipType(versionIdentity(ff9a), 0);
    SetFE81(fe81);
}

void CXapHelper::SetFF9A(std::uint16_t ff9a) {
    // A version noted for the previous chip must not make IsReadyForUse accept this one.
    mAnaVersion = 0;
    mAnaVersionKnown = false;
    mFF9A = ff9a;
    SetChipType(versionIdentity(ff9a), 0);
}

void CXapHelper::SetFE81(std::uint16_t fe81) {
    mFE81 = fe81;
    // A chip that shows its identity in the chip version reads 0 here; anything else contradicts it,
    // so the chip counts as unknown rather than as one of the two guesses.
    if (fe81 != 0 && mFF9A != 0 && mFF9A != 0xFFFF && !mAllowUnknownChipType) {
        mChipType = 0;
        return;
    }
    // A low byte of zero keeps the row found from FF9A, because SetChipType returns early on
    // identity 0. With FF9A zero and FE81 0x0028, row 27 (CSR8670) is chosen.
    SetChipType(fe81 & 0xFF, 0);
}

void CXapHelper::SetFF9AWithAnaVersion(std::uint16_t ff9a, std::uint16_t anaVersion) {
    mFF9A = ff9a;
    mAnaVersion = anaVersion;
    mAnaVersionKnown = true;
    SetChipType(versionIdentity(ff9a), anaVersion & 0xFF);
}

void CXapHelper::ClearVersion() {
    mFF9A = kUnknownVersion;
    mFE81 = kUnknownVersion;
    mChipType = 0;
}

void CXapHelper::SetChipType(std::uint16_t identity, std::uint16_t anaVersion) {
    if (identity == 0)
        return;
    for (std::size_t row = 1; row < kChips.size(); ++row) {
        const ChipRow& chip = kChips[row];
        if (chip.identity != identity)
            continue;
        // Version 0 means not known and accepts the first matching row: identity 0x10 then gives
        // row 10 (BC5-MM), whereas version 0x1B skips it and gives row 11 (CSRA6500). A version
        // that fits neither row ends as unknown.
        if (anaVersion != 0 && chip.anaVersion >= 0 && chip.anaVersion != anaVersion)
            continue;
        mChipType = static_cast<int>(row);
        return;
    }
    mChipType = 0;
}

bool CXapHelper::IsReadyFor() const {
    if (mAllowUnknownChipType)
        return mFF9A != kUnknownVersion;
    return IsReadyForUse();
}

bool CXapHelper::IsReadyForUse() const {
    if (mChipType == 0 || mFF9A == kUnknownVersion)
        return false;
    // FF9A names no chip here, so the answer depends on FE81, which must have been read as well.
    if (versionIdentity(mFF9A) == 0 && mFE81 == kUnknownVersion)
        return false;
    if (IsSharedChipId())
        return mAnaVersionKnown;
    return true;
}

bool CXapHelper::IsPreBc7() const {
    return versionIdentity(mFF9A) != 0;
}

int CXapHelper::GetFamilyRecord() const {
    return kChips[static_cast<std::size_t>(mChipType)].familyRecord;
}

ChipFamily CXapHelper::GetChipFamily() const {
    return static_cast<ChipFamily>(kChips[static_cast<std::size_t>(mChipType)].family);
}

const char* CXapHelper::GetChipName() const {
    return kChips[static_cast<std::size_t>(mChipType)].name;
}

const char* CXapHelper::GetChipAbbreviation() const {
    return kChips[static_cast<std::size_t>(mChipType)].abbreviation;
}

// The pointer refers to mDisplayName, so it holds until the next call or the end of this object.
const char* CXapHelper::GetDisplayName() {
    char text[256];
    std::snprintf(text, sizeof text, "%s (%s)", GetChipName(), GetChipAbbreviation());
    mDisplayName = text;
    return mDisplayName.c_str();
}

int CXapHelper::HasFlash() const {
    return kChips[static_cast<std::size_t>(mChipType)].flash;
}

// FE81 goes into the upper half, which keeps a nonzero one apart from the 16-bit FF9A ids: 0x0028
// becomes 0x00280000.
std::uint32_t CXapHelper::GetChipId() const {
    return mFF9A != 0 ? mFF9A : static_cast<std::uint32_t>(mFE81) << 16;
}

bool CXapHelper::IsEmulator() const {
    return mFF9A == 0 && (mFE81 & 0x0F00) == 0x0F00;
}

bool CXapHelper::RequiresRegulatorEnablesOnReset() const {
    switch (kChips[static_cast<std::size_t>(mChipType)].regulatorRule) {
        case 1:
            return !IsEmulator();
        default:
            return false;
    }
}

// Rule 1 defers to the family record, and rule 2 is a yes for the chip itself. CSR8670 sits in
// record 2, whose rule is 1, yet its own rule 2 gives true; BC3 MM has rule 1 and gets true from
// record 1.
bool CXapHelper::CanHaveLoader() const {
    int rule = kChips[static_cast<std::size_t>(mChipType)].loaderRule;
    if (rule == 1)
        rule = kFamilies[static_cast<std::size_t>(GetFamilyRecord())].loaderRule;
    return rule == 2;
}

bool CXapHelper::IsValidProcSelect(int value) const {
    switch (GetFamilyRecord()) {
        case 1:
        case 2:
            return value == 2;
        case 3:
            return value < 4;
        default:
            return false;
    }
}

std::uint32_t CXapHelper::GetProgBase() const {
    return mChipType < 10 ? 0x140000u : 0x540000u;
}

std::uint16_t CXapHelper::GetRamBase() const {
    if (GetFamilyRecord() == 1)
        return mChipType < 14 ? 0xA000 : 0x9000;
    return 0x8000;
}

// With RAM base 0xA000 and program base 0x140000, 0xA010 becomes 0x14A010 and then 0x140010.
// MapProgToRam goes back by adding the RAM base and keeping the low 16 bits.
std::uint32_t CXapHelper::MapRamToProg(std::uint32_t ramAddress) const {
    return (ramAddress | GetProgBase()) - GetRamBase();
}

std::uint16_t CXapHelper::MapProgToRam(std::uint32_t progAddress) const {
    return static_cast<std::uint16_t>(progAddress + GetRamBase());
}

// Zero means the chip is not BC7 or later and has no address to offer, here and in the next three
// methods, so callers must test for it before use.
std::uint16_t CXapHelper::MMU_SPI_GW1_CONFIG() const {
    if (!IsBc7OrLater())
        return 0;
    return IsMulti() ? 0xF955 : 0xF8F9;
}
std::uint16_t CXapHelper::MMU_SPI_GW2_CONFIG() const {
    if (!IsBc7OrLater())
        return 0;
    return IsMulti() ? 0xF957 : 0xF8FA;
}
std::uint16_t CXapHelper::MMU_PROC_GW1_CONFIG() const {
    if (!IsBc7OrLater())
        return 0;
    return IsMulti() ? 0x0065 : 0xF8DD;
}
std::uint16_t CXapHelper::MMU_PROC_GW2_CONFIG() const {
    if (!IsBc7OrLater())
        return 0;
    return IsMulti() ? 0x0067 : 0xF8DE;
}

}  // namespace chiputil
