// The program's chain for a product written from DfuSe files: the user picks the file for the device
// waiting in its update mode and follows the update to its summary.
#include "dfu_library/tests/dfu_file_builders.h"
#include "firmware_assistant/tests/program_chain.h"
#include "fwu_manager/tests/srecord_lines.h"

#include <QTest>

namespace {

using namespace program_chain;

constexpr std::uint16_t kArdelUpdateMode = 0x0E31;

TEST_F(ProgramChain, ADfuSeDeviceInItsUpdateModeGetsTheChosenFileToTheSummary) {
    launch({});
    orvik::usb::VirtualDfuSeDevice::Config config;
    config.vendorId = orvik::hid::makerVendorId();
    config.productId = kArdelUpdateMode;
    config.runtimeProductId = 0x0E30;
    auto device = dfuSePartAt(kPort, config);
    settle();
    const auto element = pattern(6000, 0x2B);
    const auto file = scratch / "ardel.dfu";
    dect::testing::writeFile(file, dfu_test::dfuseFile({{0x08000000, element}}, kArdelUpdateMode));

    chooseInFileDialog(file.string());
    ASSERT_EQ(selection->firmwareStatus(), QXFwuSelectionStatus::manualFile) << selection->statusText().toStdString();
    QTest::mouseClick(controller->nextButton(), Qt::LeftButton);
    ASSERT_EQ(controller->currAssistantIndex(), 1u);
    ASSERT_TRUE(pumpUntil([&] { return showsSummary() || failed(); }, 120s));
    pump(5s);
    EXPECT_EQ(device->read(0x08000000, element.size()), element);
    expectFinalSummary();
}

}  // namespace
