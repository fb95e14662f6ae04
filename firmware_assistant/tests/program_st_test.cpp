// The program's chain for a product written from DfuSe files: the user picks the file for the device
// waiting in its update mode and follows the update to its summary.
#include "dfu_library/tests/dfu_file_builders.h"
#include "firmware_assistant/tests/program_chain.h"
#include "firmware_assistant/tests/stderr_capture.h"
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

// A DfuSe device erases each page as the writing reaches it, and one that comes back in its update mode has
// no normal mode to tell its version from: the caller hears so, not the file's version as if read.
TEST_F(ProgramChain, ACommandLineRunOfADfuSeDeviceShowsItsStepsAndSaysItsNewVersionIsUntold) {
    orvik::usb::VirtualDfuSeDevice::Config config;
    config.vendorId = orvik::hid::makerVendorId();
    config.productId = kArdelUpdateMode;
    config.runtimeProductId = 0x0E30;
    config.returnInDfuMode = true;
    auto device = dfuSePartAt(kPort, config);
    settle();
    const auto element = pattern(6000, 0x2C);
    const auto file = scratch / "ardel.dfu";
    dect::testing::writeFile(file, dfu_test::dfuseFile({{0x08000000, element}}, kArdelUpdateMode));

    StderrCapture captured;
    launch({"CommandLine", QString::number(kArdelUpdateMode), QString::fromStdString(file.string())});
    ASSERT_TRUE(pumpUntil([&] { return failed(); }, 120s));
    ASSERT_EQ(quits.front(), 0);
    EXPECT_EQ(device->read(0x08000000, element.size()), element);
    const QStringList lines = captured.linesStartingWith("orvik-firmware:");
    EXPECT_TRUE(lines.contains("orvik-firmware: erasing and writing 100%")) << lines.join('\n').toStdString();
    EXPECT_EQ(
        commandLineSteps(lines).join('\n').toStdString(),
        QStringList({"orvik-firmware: erasing and writing …%", "orvik-firmware: restarting the device",
                     "orvik-firmware: Virtual DfuSe device updated from an unknown version; the device does not tell "
                     "its new version"})
            .join('\n')
            .toStdString());
}

}  // namespace
