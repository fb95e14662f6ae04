// What a command-line run tells its caller on standard error while it updates each kind of device: a line per
// step the device goes through, the share while it writes, and a last line with the versions before and after,
// the one after as the device tells it once it is back.
#include "firmware_assistant/tests/program_chain.h"
#include "firmware_assistant/tests/stderr_capture.h"

namespace {

using namespace program_chain;

int shownFigure(const QString& line) {
    return line.section(' ', -1).chopped(1).toInt();
}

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
    // The write's own figure, from its start to its end: the erase before it and the verification after it
    // are the base's other steps, not a part of the write.
    const QStringList written = lines.filter(QRegularExpression("^orvik-firmware: writing \\d+%$"));
    ASSERT_FALSE(written.isEmpty()) << lines.join('\n').toStdString();
    EXPECT_LT(shownFigure(written.first()), 10) << written.join('\n').toStdString();
    EXPECT_EQ(written.last(), "orvik-firmware: writing 100%") << written.join('\n').toStdString();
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

// The base's Sitel part goes through the engine's steps and restarts, then its BlueCore is written as a DFU
// part; the base reboots at the end and tells its new version.
TEST_F(ProgramChain, ATandrilOfficeBaseShowsTheStepsOfEachOfItsParts) {
    TandrilProduct product(*this);
    product.deviceType = {0x00, 0x44};  // no docked headset needed
    product.showBase();
    settle();
    std::vector<std::uint8_t> sitelImage, blueCoreImage;
    const auto package = tandrilPackage(sitelImage, blueCoreImage, "0B52");
    StderrCapture captured;
    launch({"CommandLine", QString::number(kSitelUpdate), QString::fromStdString(package)});
    product.firmwareVersion = "6.0.0";
    ASSERT_TRUE(pumpUntil(
        [&] {
            product.step();
            return failed();
        },
        300s))
        << captured.linesStartingWith("orvik-firmware:").join('\n').toStdString();
    ASSERT_EQ(quits.front(), 0) << captured.linesStartingWith("").join('\n').toStdString();
    EXPECT_EQ(product.sitelImage, sitelImage);
    EXPECT_EQ(product.blueCoreImage, blueCoreImage);
    EXPECT_EQ(product.reboots, 1);
    // The base switches itself once asked for its part's permission: whether the made-up figure of the switch
    // shows before its Sitel part answers is a matter of time, not of the steps.
    QStringList lines = captured.linesStartingWith("orvik-firmware:");
    lines.removeAll("orvik-firmware: switching the device to its update mode");
    EXPECT_EQ(commandLineSteps(lines).join('\n').toStdString(),
              QStringList({
                              "orvik-firmware: unpacking the firmware package",
                              "orvik-firmware: erasing the device's firmware",
                              "orvik-firmware: writing …%",
                              "orvik-firmware: verifying the firmware",
                              "orvik-firmware: restarting the device",
                              "orvik-firmware: writing …%",
                              "orvik-firmware: verifying the firmware",
                              "orvik-firmware: restarting the device",
                              "orvik-firmware: TandrilOffice base updated from 1.2.3 to 6.0.0",
                          })
                  .join('\n')
                  .toStdString());
    product.unplug();
    settle();
}

// The chip is written in place and runs its new firmware once plugged in again: nothing of the device comes
// and goes to end the run, which ends with the write and says what is left to do.
TEST_F(ProgramChain, AConexantHeadsetEndsWithItsWriteAndAsksToBePluggedInAgain) {
    auto chip = plugConexant();
    // Its package: a bare S-record file is no firmware the version rules let onto a device.
    QFile records(QString::fromStdString(conexantFile()));
    ASSERT_TRUE(records.open(QIODevice::ReadOnly));
    const QByteArray info = R"(<?xml version="1.0" encoding="UTF-8"?>
<buildVector version="3.0.0">
    <usbPid>0A30</usbPid>
    <files>
        <file name="chip.s3" content="firmware" target="headset" version="3.0.0"/>
    </files>
</buildVector>
)";
    const auto package = scratch / "serel.zip";
    ASSERT_TRUE(package_testing::writeZip(package, {{"info.xml", info}, {"chip.s3", records.readAll()}}));
    StderrCapture captured;
    launch({"CommandLine", QString::number(0x0A30), QString::fromStdString(package.string())});
    ASSERT_TRUE(pumpUntil(
        [&] {
            pool.waitIdle();
            return failed();
        },
        60s))
        << captured.linesStartingWith("orvik-firmware:").join('\n').toStdString();
    ASSERT_EQ(quits.front(), 0) << captured.linesStartingWith("").join('\n').toStdString();
    expectConexantMemory(*chip);
    const QStringList lines = captured.linesStartingWith("orvik-firmware:");
    EXPECT_EQ(commandLineSteps(lines).join('\n').toStdString(),
              QStringList({
                              "orvik-firmware: unpacking the firmware package",
                              "orvik-firmware: writing …%",
                              "orvik-firmware: Serel 30 USB updated from 1.2.3; unplug the device and plug it in "
                              "again to finish the update (the file's version: 3.0.0)",
                          })
                  .join('\n')
                  .toStdString());
}

}  // namespace
