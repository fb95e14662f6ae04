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

// Each write's figures as "<step> <first>…<last>%": how far the lines took it, from where it started.
QStringList writeSpans(const QStringList& lines) {
    static const QRegularExpression share("^(orvik-firmware: .+) (\\d+)%$");
    QStringList spans;
    QString step, first, last;
    const auto close = [&] {
        if (!step.isEmpty())
            spans << QString("%1 %2…%3%").arg(step, first, last);
        step.clear();
    };
    for (const auto& line : lines) {
        const auto match = share.match(line);
        if (!match.hasMatch() || match.captured(1) != step)
            close();
        if (!match.hasMatch())
            continue;
        if (step.isEmpty()) {
            step = match.captured(1);
            first = match.captured(2);
        }
        last = match.captured(2);
    }
    close();
    return spans;
}

class CommandLineProgress : public ProgramChain {
protected:
    // Launches the program with these arguments and plays the devices' part after each step of the clock
    // until the run quits, within bound; the run must end with status 0. Its lines for the caller (those
    // starting "orvik-firmware:") come back in `lines`.
    void runToEnd(const QStringList& arguments, const std::function<void()>& play, std::chrono::seconds bound,
                  QStringList& lines) {
        StderrCapture captured;
        launch(arguments);
        ASSERT_TRUE(pumpUntil(
            [&] {
                play();
                return failed();
            },
            bound))
            << captured.linesStartingWith("orvik-firmware:").join('\n').toStdString();
        ASSERT_EQ(quits.front(), 0) << captured.linesStartingWith("").join('\n').toStdString();
        lines = captured.linesStartingWith("orvik-firmware:");
    }
};

TEST_F(CommandLineProgress, ADfuHeadsetShowsItsStepsAndTheVersionItRunsAfterItsRestart) {
    plugSolenne("1.2.3");
    // The device's own word, not the file's: the file names no version.
    solenneVersionAfterUpdate = "2.0.7";
    std::vector<std::uint8_t> image;
    const auto file = csrFile("fw.dfu", 0x4D, 5000, image);
    QStringList lines;
    ASSERT_NO_FATAL_FAILURE(
        runToEnd({"CommandLine", QString::number(0x0A11), QString::fromStdString(file)}, solenneSwitch(), 180s, lines));
    expectSolenneHolds(image);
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
TEST_F(CommandLineProgress, ADectBaseShowsItsEraseAndTheVersionItRunsAfterItsRestart) {
    auto& base = plugBaseInUpdateMode(kPort);
    std::vector<std::uint8_t> image;
    const auto package = basePackage(image);
    bool back = false;
    // Back in its normal mode, the base speaks its HID reports again and tells its version.
    const auto comeBack = [&] {
        bool mainMode = false;
        {
            std::lock_guard lock(base.mutex());
            mainMode = base.processor(1).mainMode;
        }
        if (!mainMode || back)
            return;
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
    };
    QStringList lines;
    ASSERT_NO_FATAL_FAILURE(
        runToEnd({"CommandLine", QString::number(0x0B21), QString::fromStdString(package)}, comeBack, 180s, lines));
    EXPECT_TRUE(flashHolds(base, image));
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
TEST_F(CommandLineProgress, ATandrilOfficeBaseShowsTheStepsOfEachOfItsParts) {
    TandrilProduct product(*this);
    product.deviceType = {0x00, 0x44};  // no docked headset needed
    product.showBase();
    settle();
    std::vector<std::uint8_t> sitelImage, blueCoreImage;
    const auto package = tandrilPackage(sitelImage, blueCoreImage, "0B52");
    product.firmwareVersion = "6.0.0";
    QStringList lines;
    ASSERT_NO_FATAL_FAILURE(runToEnd(
        {"CommandLine", QString::number(kSitelUpdate), QString::fromStdString(package)}, [&] { product.step(); }, 300s,
        lines));
    EXPECT_EQ(product.sitelImage, sitelImage);
    EXPECT_EQ(product.blueCoreImage, blueCoreImage);
    EXPECT_EQ(product.reboots, 1);
    // The base switches itself once asked for its part's permission: whether the made-up figure of the switch
    // shows before its Sitel part answers is a matter of time, not of the steps.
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
    // Each part's write from its own start to its own end, the BlueCore's too, though it is the second half
    // of the update.
    const QStringList spans = writeSpans(lines);
    ASSERT_EQ(spans.size(), 2) << lines.join('\n').toStdString();
    EXPECT_TRUE(spans[0].endsWith("…100%")) << spans[0].toStdString();
    EXPECT_EQ(spans[1].toStdString(), "orvik-firmware: writing 0…100%");
    product.unplug();
    settle();
}

// The base's STM32 part (a DfuSe part, erased page by page as it is written) and then its BlueCore part:
// each write shows its own figure from 0 to 100, not its half of the whole update.
TEST_F(CommandLineProgress, AVarnokBaseShowsEachPartsWriteFromItsStartToItsEnd) {
    VarnokProduct product(*this);
    product.writesHeadset = false;
    product.showBase();
    settle();
    const auto stmImage = pattern(3000, 0x31);
    product.stmBytes = stmImage.size();
    const auto blueCoreImage = dfu_test::csrImage("CSR-dfu2", 2, 104, "bt", {}, std::vector<std::uint8_t>(3000, 0x30));
    const auto package = varnokPackage(stmImage, blueCoreImage, "0E02");
    QStringList lines;
    ASSERT_NO_FATAL_FAILURE(runToEnd(
        {"CommandLine", QString::number(kVarnokBlueCoreDfu), QString::fromStdString(package)}, [&] { product.step(); },
        300s, lines));
    EXPECT_EQ(product.stmFlash, stmImage);
    EXPECT_EQ(product.blueCoreImage, blueCoreImage);
    // The DfuSe part tells its first figure after its first block.
    const QStringList spans = writeSpans(lines);
    ASSERT_EQ(spans.size(), 2) << lines.join('\n').toStdString();
    EXPECT_TRUE(spans[0].contains(QRegularExpression("^orvik-firmware: erasing and writing \\d+…100%$")))
        << spans[0].toStdString();
    EXPECT_EQ(spans[1].toStdString(), "orvik-firmware: writing 0…100%") << lines.join('\n').toStdString();
}

// The chip is written in place and runs its new firmware once plugged in again: nothing of the device comes
// and goes to end the run, which ends with the write and says what is left to do.
TEST_F(CommandLineProgress, AConexantHeadsetEndsWithItsWriteAndAsksToBePluggedInAgain) {
    auto chip = plugConexant();
    // Its package: a bare S-record file is no firmware the version rules let onto a device.
    QFile records(QString::fromStdString(conexantFile()));
    ASSERT_TRUE(records.open(QIODevice::ReadOnly));
    const QByteArray info = package_testing::serelPackageInfo();
    const auto package = scratch / "serel.zip";
    ASSERT_TRUE(package_testing::writeZip(package, {{"info.xml", info}, {"chip.s3", records.readAll()}}));
    QStringList lines;
    ASSERT_NO_FATAL_FAILURE(runToEnd(
        {"CommandLine", QString::number(0x0A30), QString::fromStdString(package.string())}, [&] { pool.waitIdle(); },
        60s, lines));
    expectConexantMemory(*chip);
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
