/*
 * Checks how CXapHelper turns two register values, and sometimes an analogue version, into a chip
 * identity, and which addresses and capabilities follow from it. A table-driven test covers
 * identification, including ambiguous, unknown and contradictory inputs. The remaining tests build
 * chips directly and check their answers, address arithmetic and generation.
 */
#include "dect_updater/csr_spi_loader/include/chiputil/xaphelper.h"

#include <gtest/gtest.h>

#include <string>

namespace chiputil {
namespace {

struct ChipCase {
    // Becomes the test's name suffix, so it must be unique in the table and hold only letters,
    // digits or underscores.
    const char* name;
    std::uint16_t ff9a;
    std::uint16_t fe81;
    int ana;  // -1: analogue version not read
    bool ready;
    int type;
    std::string display;
    ChipFamily family;
    // True in exactly the rows with a non-zero ff9a, even when the chip itself is unknown.
    bool preBc7;
};

class ChipIdentity : public ::testing::TestWithParam<ChipCase> {};

TEST_P(ChipIdentity, IdentifiesFromRegisters) {
    const ChipCase& c = GetParam();
    CXapHelper chip(c.ff9a, c.fe81);
    // Zero still counts as a version that was read; only a negative value skips the second step.
    if (c.ana >= 0)
        chip.SetFF9AWithAnaVersion(c.ff9a, static_cast<std::uint16_t>(c.ana));
    EXPECT_EQ(chip.IsReadyForUse(), c.ready);
    EXPECT_EQ(chip.GetChipType(), c.type);
    EXPECT_EQ(chip.GetDisplayName(), c.display);
    EXPECT_EQ(chip.GetChipFamily(), c.family);
    EXPECT_EQ(chip.IsPreBc7(), c.preBc7);
}

// The value 0x1000 is shared: analogue version 0x1B selects type 11 and 0x11 selects type 10.
// Without one, type 10 is reported but the chip is not ready. 0x0700 and 0x0028 are each
// recognised alone, yet together they give an unknown device.
INSTANTIATE_TEST_SUITE_P(
    Table, ChipIdentity,
    ::testing::Values(
        ChipCase{"Csra6500ByAnalogue", 0x1000, 0, 0x1B, true, 11, "CSRA6500 (clp)", ChipFamily::BlueCore, true},
        ChipCase{"Bc5MmByAnalogue", 0x1000, 0, 0x11, true, 10, "BC5-MM (elv)", ChipFamily::BlueCore, true},
        ChipCase{"SharedIdWithoutAnalogueNotReady", 0x1000, 0, -1, false, 10, "BC5-MM (elv)", ChipFamily::BlueCore,
                 true},
        ChipCase{"Csr8670", 0, 0x0028, -1, true, 27, "CSR8670 (gdn)", ChipFamily::BlueCore, false},
        ChipCase{"Bc4AudioFlash", 0x0F41, 0, 0x41, true, 9, "BC4 Audio Flash (jjk)", ChipFamily::BlueCore, true},
        ChipCase{"UniFi", 0, 0x0001, -1, true, 20, "UF1050/1052 (bft)", ChipFamily::UniFi, false},
        ChipCase{"UnknownBc7Identity", 0, 0x0077, -1, false, 0, "Unknown device ()", ChipFamily::Unknown, false},
        ChipCase{"UnknownVersionIdentity", 0x1F00, 0, 0, false, 0, "Unknown device ()", ChipFamily::Unknown, true},
        ChipCase{"IdentityContradictsVersion", 0x0700, 0x0028, -1, false, 0, "Unknown device ()", ChipFamily::Unknown,
                 true},
        ChipCase{"NothingRead", 0, 0, -1, false, 0, "Unknown device ()", ChipFamily::Unknown, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChipModel, UnknownChipAnswersWithoutAborting) {
    CXapHelper chip(0, 0x0077);
    EXPECT_FALSE(chip.CanHaveLoader());
    EXPECT_FALSE(chip.RequiresRegulatorEnablesOnReset());
    EXPECT_FALSE(chip.IsValidProcSelect(2));
    EXPECT_EQ(chip.HasFlash(), 0);
}

TEST(ChipModel, AddressMaps) {
    CXapHelper bc5(0x1000, 0);
    bc5.SetFF9AWithAnaVersion(0x1000, 0x11);
    // The offset into RAM is added to the program base: 0xC670 - 0xA000 = 0x2670, giving 0x542670.
    EXPECT_EQ(bc5.MapRamToProg(0xC670), 0x542670u);
    EXPECT_EQ(bc5.GetRamBase(), 0xA000);
    CXapHelper bc3(0x0700, 0);
    EXPECT_EQ(bc3.GetProgBase(), 0x140000u);
    EXPECT_EQ(bc3.MapRamToProg(0xC670), 0x14C670u - 0xA000u);
    CXapHelper bc6(0x1400, 0);
    EXPECT_EQ(bc6.GetRamBase(), 0x9000);
    CXapHelper csr8670(0, 0x0028);
    EXPECT_EQ(csr8670.GetRamBase(), 0x8000);
    // The reverse mapping subtracts the RAM base: 0x9000 - 0x8000 = 0x1000.
    EXPECT_EQ(csr8670.MapProgToRam(0x9000), 0x1000);
    // The fe81 value sits in the upper 16 bits of the id.
    EXPECT_EQ(csr8670.GetChipId(), 0x0028u << 16);
    EXPECT_EQ(csr8670.MMU_SPI_GW2_CONFIG(), 0xF8FA);
    EXPECT_EQ(bc5.MMU_SPI_GW2_CONFIG(), 0);
    EXPECT_TRUE(csr8670.CanHaveLoader());
    EXPECT_TRUE(csr8670.RequiresRegulatorEnablesOnReset());
    EXPECT_TRUE(csr8670.RequiresStartAfterReset());
    EXPECT_TRUE(bc5.CanHaveLoader());
}

TEST(ChipModel, Generation) {
    EXPECT_EQ(ChipGenerationOf(0x1000, 0), ChipGeneration::PreBc7);
    EXPECT_EQ(ChipGenerationOf(0, 0x0028), ChipGeneration::Bc7OrLater);
    EXPECT_EQ(ChipGenerationOf(0, 0x0001), ChipGeneration::UniFi);
}

}  // namespace
}  // namespace chiputil
