/*
 * Checks the small value rules that update code relies on: a new target's defaults, protocol names
 * turned into numbers, and product ids written as text and read back.
 */
#include "Common/QXNumericText.h"
#include "fwu_manager/QXFwuCodes.h"
#include "fwu_manager/QXFwuRecords.h"

#include <gtest/gtest.h>

namespace {

TEST(FwuRecords, TargetDefaults) {
    QXFwuTarget plain;
    EXPECT_TRUE(plain.isTargetNeedsUpdate());
    EXPECT_EQ(plain.targetProtocol(), 0);
    QXFwuTarget sitel(QXFwu::kProtocolSitelHid);
    EXPECT_TRUE(sitel.isTargetNeedsUpdate());
    EXPECT_EQ(sitel.targetProtocol(), 4);
    EXPECT_EQ(sitel.targetID(), 0);
    EXPECT_TRUE(sitel.targetFile().empty());
}

TEST(FwuRecords, ProtocolNames) {
    // Names match by exact case, so csr_dfu gives 0, as does an empty name.
    const std::pair<const char*, int> cases[] = {
        {"CSR_DFU", 1},  {"ST_DFU", 2},          {"CSR_ST_DFU", 3}, {"SITEL_HID", 4},
        {"CONEXANT", 7}, {"CSR_DFU_STM_HID", 8}, {"csr_dfu", 0},    {"", 0},
    };
    for (const auto& [name, number] : cases)
        EXPECT_EQ(QXFwu::updateProtocolNumber(name), number) << name;
}

TEST(FwuRecords, ProductIdTextsBothWays) {
    EXPECT_EQ(QXFwu::normalModeProductIdText(0x0A1F), "QX0A1F");
    // The prefix is accepted in mixed case, reading stops at the first character that is not a hex
    // digit, and text without digits gives 0.
    const std::pair<const char*, unsigned> cases[] = {
        {"QX0A1F", 0x0A1F}, {"QXFFFF", 0xFFFF}, {"QX", 0}, {"", 0}, {"Qx12", 0x12}, {"QX12zz", 0x12},
    };
    for (const auto& [text, id] : cases)
        EXPECT_EQ(qxHexProductId(QString::fromLatin1(text)), id) << text;
    for (unsigned id : {0x0001u, 0x1234u, 0xBEEFu})
        EXPECT_EQ(qxHexProductId(QString::fromStdString(QXFwu::normalModeProductIdText(id))), id);
}

}  // namespace
