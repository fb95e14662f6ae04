// What a command-line run tells its caller on standard error while it updates each kind of device: a line per
// step the device goes through, the share while it writes, and a last line with the versions before and after,
// the one after as the device tells it once it is back.
#include "firmware_assistant/tests/program_chain.h"
#include "firmware_assistant/tests/stderr_capture.h"

namespace {

using namespace program_chain;

TEST_F(ProgramChain, ADfuHeadsetShowsItsStepsAndTheVersionItRunsAfterItsRestart) {
    plugSolenne("1.2.3");
    // The device's own word, not the file's: the file names no version.
    solenneVersionAfterUpdate = "2.0.7";
    std::vector<std::uint8_t> image;
    const auto file = csrFile("fw.dfu", 0x4D, 5000, image);
    StderrCapture captured;
    launch({"CommandLine", QString::number(0x0A11), QString::fromStdString(file)});
    ASSERT_TRUE(runSolenne([&] { return failed(); }));
    ASSERT_EQ(quits.front(), 0);
    expectSolenneHolds(image);
    const QStringList lines = captured.linesStartingWith("orvik-firmware:");
    EXPECT_TRUE(lines.contains("orvik-firmware: writing 100%")) << lines.join('\n').toStdString();
    EXPECT_EQ(commandLineSteps(lines).join('\n').toStdString(),
              QStringList({
                              "orvik-firmware: switching the device to its update mode",
                              "orvik-firmware: writing …%",
                              "orvik-firmware: verifying the firmware",
                              "orvik-firmware: restarting the device",
                              "orvik-firmware: Solenne 20 USB updated from 1.2.3 to 2.0.7",
                          })
                  .join('\n')
                  .toStdString());
}

// The base reports each step of its engine: checked, erased, written, verified, then sent to its normal mode.
TEST_F(ProgramChain, ADectBaseShowsItsEraseAndTheVersionItRunsAfterItsRestart) {
    auto& base = plugBaseInUpdateMode(kPort);
    std::vector<std::uint8_t> image;
    const auto package = basePackage(image);
    StderrCapture captured;
    launch({"CommandLine", QString::number(0x0B21), QString::fromStdString(package)});
    bool back = false;
    ASSERT_TRUE(pumpUntil(
        [&] {
            bool mainMode = false;
            {
                std::lock_guard lock(base.mutex());
                mainMode = base.processor(1).mainMode;
            }
            if (mainMode && !back) {
                // Back in its normal mode, the base speaks its HID reports again and tells its version.
                back = true;
                unplugPort(kPort);
                settle();
                auto config = headsetConfig(0x0B20, kPort);
                config.productTypeId = 0x0B20;
                config.firmwareVersion = "5.1.3";
                config.firmwareProductId = 0x0B21;
                hid = VirtualHeadset::create(config);
                plug(hid);
                usbIdentity(kPort, 0x0B20, false);
            }
            return failed();
        },
        180s))
        << captured.linesStartingWith("orvik-firmware:").join('\n').toStdString();
    ASSERT_EQ(quits.front(), 0) << captured.linesStartingWith("").join('\n').toStdString();
    EXPECT_TRUE(flashHolds(base, image));
    const QStringList lines = captured.linesStartingWith("orvik-firmware:");
    EXPECT_EQ(commandLineSteps(lines).join('\n').toStdString(),
              QStringList({
                              "orvik-firmware: unpacking the firmware package",
                              "orvik-firmware: erasing the device's firmware",
                              "orvik-firmware: writing …%",
                              "orvik-firmware: verifying the firmware",
                              "orvik-firmware: restarting the device",
                              "orvik-firmware: Orvik product updated from an unknown version to 5.1.3",
                          })
                  .join('\n')
                  .toStdString());
}

}  // namespace
