// The program's chain from its launch arguments to the device's new firmware: the set-up of each launch,
// the user's run with fetched firmware and with a package, the menu bar item's sheet and the command line.
#include "firmware_assistant/tests/program_chain.h"
#include "firmware_assistant/tests/stderr_capture.h"
#include "status_menu/QXUpdateComponent.h"

#include <QApplication>
#include <QRegularExpression>
#include <QTest>
#include <iostream>

namespace {

using namespace program_chain;

TEST_F(ProgramChain, EachLaunchSetsUpTheDeviceSelectionAndTheUpdateStep) {
    const QString package = QString::fromStdString((scratch / "suite.zip").string());
    struct Case {
        const char* what;
        QStringList arguments;
        bool forHeadset;
        QString headsetName;
        std::optional<int> dfuPid;
        QString updateFile;
    };
    const Case cases[] = {
        {"interactive", {}, false, {}, {}, {}},
        {"a headset by name", {"UpdateForHeadset", "Solenne 20"}, true, "Solenne 20", {}, {}},
        {"a headset without a name", {"UpdateForHeadset"}, true, {}, {}, {}},
        {"the suite's download",
         {"RunningFromZqs",
          R"({ "LocIdKey" = "7"; "ProdIdKey" = "0x0A10"; "downloadURLKey" = "https://f.example/fw.zip"; })"},
         false,
         {},
         {},
         {}},
        {"the suite's local package",
         {"RunningFromZqs",
          QString(R"({ "LocIdKey" = "7"; "ProdIdKey" = "0x0A10"; "downloadURLKey" = "%1"; "manualPath" = "1"; })")
              .arg(package)},
         false,
         {},
         {},
         package},
        {"a suite URL with a local package",
         {"orvikfwu://update?LocIdKey=7&ProdIdKey=0x0A10&manualPath=&downloadURLKey=" + package},
         false,
         {},
         {},
         package},
        {"the command line's product id", {"CommandLine", "2577"}, false, {}, 2577, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        controller->isRunningFromSDK = controller->isRunningFromCmd = false;
        launch(c.arguments);
        ASSERT_EQ(controller->assistants().size(), 2u);
        ASSERT_TRUE(selection && update);
        EXPECT_EQ(selection->isUpdateForHS, c.forHeadset);
        EXPECT_EQ(selection->headsetName, c.headsetName);
        EXPECT_EQ(selection->dfuPidFromCmd, c.dfuPid);
        EXPECT_EQ(update->filePath(), c.updateFile);
        EXPECT_TRUE(selection->makeConfigureAssistant && selection->makeConfigureAssistant());
        EXPECT_TRUE(quits.empty());
        controller->reset();
    }
}

// What the suite chose stays chosen: the update takes it, and no configure step asks again.
TEST_F(ProgramChain, TheSuitesLanguageAndRegionChoicesAreKept) {
    struct Case {
        const char* what;
        QString location;
        QString choices;
        std::int32_t configType;
        std::optional<QString> language, region;
    };
    const Case cases[] = {
        {"both", "https://f.example/fw.zip", R"("selectedLangKey" = "040C"; "selectedRegionKey" = "3";)", 4, "040C",
         "3"},
        {"a region only", "https://f.example/fw.zip", R"("selectedRegionKey" = "7";)", 2, {}, "7"},
        {"a language only", "https://f.example/fw.zip", R"("selectedLangKey" = "0407";)", 1, "0407", {}},
        {"a bare firmware file has no choices",
         "https://f.example/fw.dfu",
         R"("selectedLangKey" = "040C"; "selectedRegionKey" = "3";)",
         0,
         {},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        controller->isRunningFromSDK = false;
        controller->configType = 0;
        controller->selectedLanguageInfo.reset();
        controller->selectedRegionInfo.reset();
        launch(
            {"RunningFromZqs", QString(R"({ "LocIdKey" = "7"; "ProdIdKey" = "0x0A10"; "downloadURLKey" = "%1"; %2 })")
                                   .arg(c.location, c.choices)});
        EXPECT_EQ(controller->configType, c.configType);
        EXPECT_EQ(controller->selectedLanguageInfo ? std::optional(controller->selectedLanguageInfo->languageCode)
                                                   : std::nullopt,
                  c.language);
        EXPECT_EQ(
            controller->selectedRegionInfo ? std::optional(controller->selectedRegionInfo->regionId) : std::nullopt,
            c.region);
        controller->reset();
    }
}

TEST_F(ProgramChain, TheUserUpdatesAPluggedHeadsetFromItsFetchedFirmwareToFinish) {
    launch({});
    ASSERT_EQ(controller->assistants().size(), 2u);
    ASSERT_TRUE(selection && update);
    ASSERT_TRUE(controller->window());
    std::vector<std::uint8_t> image;
    const QString url = offer(csrFile("fw.dfu", 0x3C, 5000, image), "2.0.0");

    plugSolenne("1.2.3");
    ASSERT_TRUE(waitForStatus(QXFwuSelectionStatus::newFirmware)) << selection->statusText().toStdString();
    QTest::mouseClick(controller->nextButton(), Qt::LeftButton);
    ASSERT_EQ(controller->currAssistantIndex(), 1u);
    // The window cannot be closed while the headset is written; on the summary it can again.
    EXPECT_FALSE(controller->window()->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    ASSERT_TRUE(runSolenne([&] { return showsSummary() || failed(); }));
    pump(5s);
    EXPECT_EQ(server.requests("/solenne-2.0.0.dfu"), 1);
    expectSolenneHolds(image);
    expectFinalSummary();
    EXPECT_TRUE(controller->window()->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(controller->window()->isVisible());
    const auto records = usageRecords();
    ASSERT_EQ(records.size(), 1);
    EXPECT_TRUE(records[0].contains(";1.2.3;2.0.0;SUCCESS;")) << records[0].toStdString();

    // Presses closer together than a double click count as one, as they would for a user; the pumps above
    // run on the test's clock, so the real interval since the first press may not have passed yet.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    QTest::mouseClick(controller->nextButton(), Qt::LeftButton);
    EXPECT_EQ(quits, std::vector<int>{0});
}

// A fetch cut short leaves the bar and the figure under it where the download stopped while its alert
// shows, and the device selection comes back; Next there fetches the firmware again and updates the headset.
TEST_F(ProgramChain, AFetchCutShortShowsHowFarItCameAndNextFetchesItAgain) {
    launch({});
    ASSERT_TRUE(selection && update);
    std::vector<std::uint8_t> image;
    const auto file = csrFile("fw.dfu", 0x3D, 5000, image);
    offer(file, "2.0.0");
    // The server announces 0.20 MB and closes the connection after half of it.
    server.route("/solenne-2.0.0.dfu", orvik::testing::FirmwareServer::cutMidBody(QByteArray(204800, '\x5A')));
    struct Shown {
        int maximum, value;
        QString figure;
    };
    std::optional<Shown> shown;
    alerts.whileShowing = [&](const QXFwuAlert&) {
        if (!shown)
            shown = Shown{update->progressBar->maximum(), update->progressBar->value(),
                          update->progressInfo ? update->progressInfo->text() : QString()};
    };

    plugSolenne("1.2.3");
    ASSERT_TRUE(waitForStatus(QXFwuSelectionStatus::newFirmware)) << selection->statusText().toStdString();
    QTest::mouseClick(controller->nextButton(), Qt::LeftButton);
    ASSERT_TRUE(orvik::testing::waitUntil(
        [&] {
            settle();
            return !alerts.shown.empty() || failed();
        },
        QXUrlLoader::kDocumentTimeout + 10s));
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].code, 10);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->maximum, 100);
    EXPECT_EQ(shown->value, 50);
    EXPECT_EQ(shown->figure, "0.10 of 0.20 MB");
    EXPECT_EQ(controller->currAssistantIndex(), 0u);
    EXPECT_TRUE(quits.empty());
    EXPECT_TRUE(part == nullptr) << "nothing was written";

    alerts.shown.clear();
    offer(file, "2.0.0");
    // Presses closer together than a double click count as one.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    QTest::mouseClick(controller->nextButton(), Qt::LeftButton);
    ASSERT_EQ(controller->currAssistantIndex(), 1u);
    ASSERT_TRUE(runSolenne([&] { return showsSummary() || failed(); }));
    pump(5s);
    EXPECT_EQ(server.requests("/solenne-2.0.0.dfu"), 2);
    expectSolenneHolds(image);
    expectFinalSummary();
    // The step's firmware is the file it fetched.
    EXPECT_EQ(update->filePath(),
              QString::fromStdString((QXFwuUIController::firmwareWorkFolder() / "Device.dfu").string()));
}

TEST_F(ProgramChain, ACommandLineRunWithItsProductIdAndFileEndsWithStatus0) {
    plugSolenne("1.2.3");
    std::vector<std::uint8_t> image;
    const auto file = csrFile("fw.dfu", 0x4D, 5000, image);
    launch({"CommandLine", QString::number(0x0A11), QString::fromStdString(file)});
    EXPECT_EQ(controller->window(), nullptr);
    ASSERT_TRUE(selection && update);
    EXPECT_EQ(selection->dfuPidFromCmd, 0x0A11);

    ASSERT_TRUE(runSolenne([&] { return failed(); }));
    EXPECT_EQ(quits.front(), 0);
    expectSolenneHolds(image);
    EXPECT_TRUE(alerts.shown.empty());
    EXPECT_EQ(server.requests("/solenne.xml"), 0);
}

// The device wait is the selection's alone: a run whose update waits longer for a headset held in a call
// (retried each second) still ends with the update's own status.
TEST_F(ProgramChain, ACommandLineRunHeldPastItsDeviceWaitEndsWithStatus0) {
    plugSolenne("1.2.3");
    std::vector<std::uint8_t> image;
    const auto file = csrFile("fw.dfu", 0x4F, 5000, image);
    offer(file, "2.0.0");
    holdDevice(table, location(kPort), true);
    launch({"CommandLine", QString::number(0x0A11)});
    ASSERT_TRUE(selection && update);
    // The firmware information comes in real time: the page's wait has begun and the clock stands still.
    ASSERT_TRUE(orvik::testing::waitUntil(
        [&] {
            settle();
            return controller->currAssistantIndex() == 1 || failed();
        },
        QXUrlLoader::kDocumentTimeout + 10s));
    pump(QXFwuUIDeviceSelection::kCommandLineDeviceWait + 2s);
    EXPECT_EQ(controller->currAssistantIndex(), 1u);
    EXPECT_FALSE(controller->isUpdateInProgress());
    EXPECT_TRUE(quits.empty());

    holdDevice(table, location(kPort), false);
    ASSERT_TRUE(runSolenne([&] { return failed(); }));
    EXPECT_EQ(quits.front(), 0);
    expectSolenneHolds(image);
    EXPECT_TRUE(alerts.shown.empty());
}

// With nothing attached no device list ever comes to judge: the run would never end.
TEST_F(ProgramChain, ACommandLineRunWithNothingAttachedEndsWithStatus1AfterItsWait) {
    std::vector<std::uint8_t> image;
    const auto file = QString::fromStdString(csrFile("fw.dfu", 0x4E, 5000, image));
    launch({"CommandLine", QString::number(0x0A11), file});
    pump(QXFwuUIDeviceSelection::kCommandLineDeviceWait - 1s);
    EXPECT_TRUE(quits.empty());
    pump(2s);
    EXPECT_EQ(quits, std::vector<int>{1});
    EXPECT_TRUE(alerts.shown.empty());
}

TEST_F(ProgramChain, TheMenuBarItemsUpdateSheetLaunchesTheUpdateOfItsDevice) {
    plugSolenne("1.2.3");
    std::vector<std::uint8_t> image;
    const QString url = offer(csrFile("fw.dfu", 0x5E, 5000, image), "2.0.0");
    const QVariantMap component{{"LocIdKey", QString::number(location(kPort))},
                                {"ProdIdKey", "QX0A10"},
                                {"downloadURLKey", url},
                                {"AvailableVersionKey", "2.0.0"},
                                {"componentNameKey", "Solenne 20"}};
    launch(QXUpdateComponent::firmwareAssistantArguments(component));
    ASSERT_TRUE(delegate->launchRecord().isRunningFromSDK);
    ASSERT_TRUE(controller->currentDevice);

    ASSERT_TRUE(waitForStatus(QXFwuSelectionStatus::newFirmware)) << selection->statusText().toStdString();
    QTest::mouseClick(controller->nextButton(), Qt::LeftButton);
    ASSERT_TRUE(runSolenne([&] { return showsSummary() || failed(); }));
    pump(5s);
    expectSolenneHolds(image);
    expectFinalSummary();
}

TEST_F(ProgramChain, AManualPackageChosenInTheFileDialogIsUnpackedAndFlashed) {
    launch({});
    auto& base = plugBaseInUpdateMode(kPort);
    std::vector<std::uint8_t> image;
    const auto package = basePackage(image);

    chooseInFileDialog(package);
    ASSERT_TRUE(waitForStatus(QXFwuSelectionStatus::manualFile)) << selection->statusText().toStdString();
    // Later word about the devices (a device's facts updated, another one plugged) leaves the choice standing.
    selection->updateAssistant(controller->attachedDeviceList);
    settle();
    ASSERT_EQ(selection->firmwareStatus(), QXFwuSelectionStatus::manualFile) << selection->statusText().toStdString();

    QTest::mouseClick(controller->nextButton(), Qt::LeftButton);
    ASSERT_EQ(controller->currAssistantIndex(), 1u);
    ASSERT_TRUE(pumpUntil([&] { return showsSummary() || failed(); }, 180s));
    pump(5s);
    EXPECT_TRUE(flashHolds(base, image));
    expectFinalSummary();
}

// A part of the package that never reached the device is no success, though every other part was written:
// the caller hears which part, and that the device may need the update again.
TEST_F(ProgramChain, ACommandLineRunThatLeftAPartUnwrittenEndsWithStatus1NamingIt) {
    VarnokProduct product(*this);
    product.writesHeadset = false;
    product.showsStm = false;
    product.stmTargets = 0;
    product.showBase();
    settle();
    const auto blueCoreImage = dfu_test::csrImage("CSR-dfu2", 2, 104, "bt", {}, std::vector<std::uint8_t>(3000, 0x30));
    const auto package = varnokPackage(pattern(3000, 0x31), blueCoreImage, "0E02");

    StderrCapture captured;
    launch({"CommandLine", QString::number(kVarnokBlueCoreDfu), QString::fromStdString(package)});
    ASSERT_TRUE(pumpUntil(
        [&] {
            product.step();
            return failed();
        },
        300s));
    EXPECT_EQ(product.blueCoreImage, blueCoreImage);
    EXPECT_EQ(quits.front(), 1);
    EXPECT_EQ(captured.linesStartingWith("orvik-firmware:").last().toStdString(),
              ("orvik-firmware: " + fwuLocalized("Part Not Written Text").arg(fwuLocalized("Base Part")) +
               "; the firmware on the device may be incomplete: update it again")
                  .toStdString());
    std::cerr << captured.linesStartingWith("orvik-firmware:").join('\n').toStdString() << "\n";
    EXPECT_TRUE(
        captured.linesStartingWith("orvik-firmware:").contains("orvik-firmware: unpacking the firmware package"));
}

// Command-line runs: each ends within its bound, with the exit status its caller reads and, when it failed,
// the reason on standard error (the log is off unless asked for).
struct CommandLineCase {
    const char* name;
    enum class Attached { nothing, solenne, foreignProduct } attached;
    QStringList arguments;  // "<file>": the Solenne's firmware; "<foreign>": another product's
    bool playsSolenne;      // the headset goes through its switch and update
    int status;
    QString stderrLine;  // empty: nothing said
};

class CommandLineRun : public ProgramChain, public ::testing::WithParamInterface<CommandLineCase> {};

TEST_P(CommandLineRun, EndsWithItsStatusAndSaysWhyOnStandardError) {
    const auto& c = GetParam();
    std::vector<std::uint8_t> image;
    const QString file = QString::fromStdString(csrFile("fw.dfu", 0x4F, 5000, image));
    const auto foreign = scratch / "foreign.dfu";
    dect::testing::writeFile(foreign, dfu_test::withSuffix(dfu_test::csrImage("CSR-dfu2", 2, 104, "x", {},
                                                                              std::vector<std::uint8_t>(100, 1)),
                                                           orvik::hid::makerVendorId(), 0x0B54, 0x0100));
    if (c.attached == CommandLineCase::Attached::solenne)
        plugSolenne("1.2.3");
    if (c.attached == CommandLineCase::Attached::foreignProduct) {
        // A product of ours that this updater does not offer.
        auto config = headsetConfig(0x0B55, kPort);
        config.productTypeId = 0x0B55;
        config.firmwareProductId = 0x0B54;
        hid = VirtualHeadset::create(config);
        plug(hid);
        settle();
    }
    QStringList arguments = c.arguments;
    arguments.replaceInStrings("<file>", file);
    arguments.replaceInStrings("<foreign>", QString::fromStdString(foreign.string()));

    StderrCapture captured;
    launch(arguments);
    // A run without a file asks the server first, in real time: the clock may not run on to the page's
    // bound before the answer is in.
    if (c.arguments.size() == 2)
        waitForStatus(QXFwuSelectionStatus::failed);
    if (c.playsSolenne)
        ASSERT_TRUE(runSolenne([&] { return failed(); }));
    else
        ASSERT_TRUE(pumpUntil([&] { return failed(); }, 120s));
    EXPECT_EQ(quits.front(), c.status);
    // A failed run's last line says why, once; the lines before it are its phases.
    const QStringList said = captured.linesStartingWith("orvik-firmware:");
    const QStringList failures = said.filter(QRegularExpression("; the (device still|firmware on the device)"));
    if (c.stderrLine.isEmpty()) {
        EXPECT_TRUE(failures.isEmpty()) << failures.join('\n').toStdString();
    } else {
        ASSERT_FALSE(said.isEmpty());
        EXPECT_EQ(said.last().toStdString(), c.stderrLine.toStdString());
        EXPECT_EQ(failures.size(), 1) << said.join('\n').toStdString();
    }
    EXPECT_TRUE(alerts.shown.empty());
    if (c.playsSolenne) {
        // The phases as they came, the share written as plain lines (standard error is no terminal here),
        // and a last line with the device and its versions.
        const QStringList progress = captured.linesStartingWith("orvik-firmware:");
        ASSERT_GE(progress.size(), 4) << progress.join('\n').toStdString();
        EXPECT_EQ(progress.first(), "orvik-firmware: switching the device to its update mode");
        EXPECT_TRUE(progress.contains("orvik-firmware: writing 0%")) << progress.join('\n').toStdString();
        EXPECT_TRUE(progress.contains("orvik-firmware: writing 100%")) << progress.join('\n').toStdString();
        EXPECT_TRUE(progress.last().contains(QRegularExpression("^orvik-firmware: .+ updated from 1\\.2\\.3 to .+$")))
            << progress.last().toStdString();
    }
}

const QString kOldFirmware = "the device still holds its old firmware";

const CommandLineCase kCommandLineCases[] = {
    {"NothingAttached",
     CommandLineCase::Attached::nothing,
     {"CommandLine", "2577", "<file>"},
     false,
     1,
     "orvik-firmware: Selected device is not present! Exiting the app... (product id 2577); " + kOldFirmware},
    {"AnotherProductIdThanTheAttached",
     CommandLineCase::Attached::solenne,
     {"CommandLine", "4660", "<file>"},
     false,
     1,
     "orvik-firmware: Selected device is not present! Exiting the app... (product id 4660); " + kOldFirmware},
    {"AProductNotUpdatedHere",
     CommandLineCase::Attached::foreignProduct,
     {"CommandLine", "2900"},
     false,
     1,
     "orvik-firmware: This device cannot be updated here.; " + kOldFirmware},
    {"NoFirmwareInformation",
     CommandLineCase::Attached::solenne,
     {"CommandLine", "2577"},
     false,
     1,
     "orvik-firmware: the firmware information was not fetched; " + kOldFirmware},
    {"AFileForAnotherProduct",
     CommandLineCase::Attached::solenne,
     {"CommandLine", "2577", "<foreign>"},
     false,
     1,
     "orvik-firmware: the firmware may not go onto the device: The firmware is not valid for this device. (104); " +
         kOldFirmware},
    {"AHeadsetThatNeverSwitches",
     CommandLineCase::Attached::solenne,
     {"CommandLine", "2577", "<file>"},
     false,
     1,
     "orvik-firmware: The device could not be put into its firmware update mode. (101); " + kOldFirmware},
    {"AnUpdateToItsEnd", CommandLineCase::Attached::solenne, {"CommandLine", "2577", "<file>"}, true, 0, {}},
};

INSTANTIATE_TEST_SUITE_P(Launches, CommandLineRun, ::testing::ValuesIn(kCommandLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
