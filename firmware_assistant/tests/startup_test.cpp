/*
 * Launches the application delegate inside the test process and checks what each argument list
 * leaves on the controller, the launch record, the alerts and the recorded ways out. launch()
 * builds a fresh delegate over the fixture's callbacks, which hand out a controller made on demand
 * and write quits into the fixture instead of ending the process. Tests then read that shared
 * state, or call the controller and delegate further to play a run's end. launch() does not clear
 * quits, requests or alerts, so they add up over several launches unless a test clears them.
 */
#include "dfu_library/tests/dfu_file_builders.h"
#include "firmware_assistant/AppDelegate.h"
#include "firmware_assistant/tests/scripted_alerts.h"
#include "firmware_assistant/tests/stderr_capture.h"
#include "platform/logging/logging.h"
#include "platform/paths/paths.h"
#include "platform/tests/support/scoped_env.h"
#include "platform/tests/support/temp_dir.h"
#include "status_menu/QXUpdateComponent.h"

#include <gtest/gtest.h>
#include <spdlog/logger.h>
#include <QActionGroup>
#include <QDialog>
#include <QMenuBar>
#include <csignal>
#include <fstream>

namespace {

// The assistant the launch's set-up would add: a plain page, so the chain can run.
class PlainAssistant : public QXFwuUIBaseAssistant {
public:
    std::int32_t prepareAssistant() override {
        // setView comes first because the next line resizes the page through view().
        setView(new QWidget);
        view()->resize(400, 300);
        return 0;
    }
};

// One launch of the application delegate against a controller of the test's, in scratch data folders,
// with the ways out recorded.
struct StartupTest : ::testing::Test {
    // The callbacks capture this, so the fixture has to outlive the delegate; it does, as the
    // delegate is a member. quit records its status and returns, so code after a quit still runs
    // here. requestQuit uses the comma operator to count the call and then answer true.
    AppDelegate::Outside outside() {
        // The return type is spelled out because a lambda without it would deduce a plain value
        // and try to copy the controller.
        return {.controller = [this]() -> QXFwuUIController& { return controller(); },
                .anotherInstanceRuns = [this] { return anotherInstance; },
                .quit = [this](int status) { quits.push_back(status); },
                .requestQuit = [this] { return ++requests, true; },
                .addAssistants = [](const QXFwuLaunchRecord&,
                                    QXFwuUIController& c) { c.addAssistant(std::make_shared<PlainAssistant>()); }};
    }
    // Made on the first ask, so controller_ stays null after a launch that ended before it wanted
    // a controller.
    QXFwuUIController& controller() {
        if (!controller_)
            controller_ = std::make_unique<QXFwuUIController>();
        return *controller_;
    }
    // A new launch, on a new controller.
    AppDelegate& launch(const QStringList& arguments) {
        // The old delegate goes before the controller it was lent. controller_ is then left null,
        // so the new delegate gets a new controller without values from the launch before.
        // References a test kept to the old delegate or controller dangle from here on.
        delegate.reset();
        controller_.reset();
        delegate = std::make_unique<AppDelegate>(outside());
        delegate->applicationWillFinishLaunching(arguments);
        delegate->applicationDidFinishLaunching();
        return *delegate;
    }
    // A file of a download in the firmware work folder.
    std::filesystem::path workFile() {
        const auto folder = QXFwuUIController::firmwareWorkFolder();
        std::filesystem::create_directories(folder);
        // The stream is a temporary: it is closed at the end of this statement, so the content is
        // on file before the path is returned.
        std::ofstream(folder / "fw.dfu") << "firmware";
        return folder / "fw.dfu";
    }

    // Declared before data, whose initialiser reads scratch.path(); members are built in the order
    // of declaration.
    orvik::testing::TempDir scratch;
    orvik::testing::ScopedEnv data{"XDG_DATA_HOME", (scratch.path() / "data").string()};
    ScriptedAlerts alerts;
    std::unique_ptr<QXFwuUIController> controller_;
    std::unique_ptr<AppDelegate> delegate;  // after the controller: it goes first
    bool anotherInstance = false;
    std::vector<int> quits;
    // Counted apart from quits because this way out carries no status.
    int requests = 0;
};

// Each component goes through firmwareAssistantArguments and then through the delegate's own
// parsing, so a change to the argument format on one side alone fails here.
TEST_F(StartupTest, TheUpdateSheetsArgumentsReachTheController) {
    // Components as DeviceHub hands them to the menu bar item, started through the sheet's arguments.
    QXXmlBuildVectorInfo vector;
    vector.firmwareFileNames.insert("headsetFirmwareFilename", "hs.dfu");
    struct Case {
        const char* what;
        QVariantMap component;
        std::uint64_t location;
        std::uint32_t product;
        bool dfuFile;
        // The rows expect 0 for a DFU file, 2 for a package with a region alone and 4 for one with
        // language and region.
        std::int32_t configType;
    };
    // The location is decimal text and the product is hexadecimal after its QX prefix: "QX0A1B" is
    // expected as 0x0A1B, while the location "-1" comes out as 0.
    const Case cases[] = {
        {"a DFU file",
         {{"LocIdKey", "337641472"},
          {"ProdIdKey", "QX0A1B"},
          {"downloadURLKey", "https://fw.example/hs.dfu"},
          {"AvailableVersionKey", "2.38.0"}},
         337641472,
         0x0A1B,
         true,
         0},
        {"a package with language and region",
         {{"LocIdKey", "337641472"},
          {"ProdIdKey", "QX0A1B"},
          {"downloadURLKey", "https://fw.example/pack.zip"},
          {"AvailableVersionKey", "2.38.0"},
          {"selectedLangKey", "0x0407"},
          {"selectedRegionKey", "3"},
          {"buildVectorInfo", QVariant::fromValue(vector)}},
         337641472,
         0x0A1B,
         false,
         4},
        {"a package with a region only, a location that is no number",
         {{"LocIdKey", "-1"},
          {"ProdIdKey", "QX0A1C"},
          {"downloadURLKey", "https://fw.example/pack.zip"},
          {"selectedRegionKey", "3"},
          {"buildVectorInfo", QVariant::fromValue(vector)}},
         0,
         0x0A1C,
         false,
         2},
    };
    for (const auto& test : cases) {
        auto& delegate = launch(QXUpdateComponent::firmwareAssistantArguments(test.component));
        auto& c = controller();
        EXPECT_TRUE(c.isRunningFromSDK && c.isAutomaticEnabled) << test.what;
        EXPECT_EQ(c.currLocationID, test.location) << test.what;
        EXPECT_EQ(c.serverFilePath, test.component.value("downloadURLKey").toString()) << test.what;
        // The third row has no version, so value() gives an invalid variant, its text is empty,
        // and the controller's version must be empty too.
        EXPECT_EQ(c.avlFwVersionFromZqs, test.component.value("AvailableVersionKey").toString()) << test.what;
        EXPECT_EQ(c.isDfuFile, test.dfuFile) << test.what;
        EXPECT_EQ(c.configType, test.configType) << test.what;
        EXPECT_EQ(c.supprtedPIDList, std::vector<int>{int(test.product)}) << test.what;
        EXPECT_EQ(c.currentDevice, nullptr) << test.what << ": no device in DFU mode at that location";
        // A web address stays out of updateFilePath; the URL test below shows manualPath putting a
        // local file there.
        EXPECT_FALSE(delegate.launchRecord().updateFilePath) << test.what;
        EXPECT_TRUE(c.window() && c.window()->isVisible()) << test.what;
    }
    // Read after the loop, this covers all three launches, since nothing cleared the records in
    // between.
    EXPECT_TRUE(quits.empty());
    EXPECT_TRUE(alerts.shown.empty());
}

TEST_F(StartupTest, AUrlOfOurSchemeCarriesTheSuitesDictionary) {
    auto& delegate =
        launch({"orvikfwu://update?LocIdKey=337641472&ProdIdKey=0x0A1B&downloadURLKey=%2Fhome%2Fu%2Ffw.dfu"
                "&manualPath=1&junk=a=b"});
    EXPECT_TRUE(controller().isRunningFromSDK);
    EXPECT_EQ(controller().currLocationID, 337641472u);
    // Five pairs go in and four remain: junk=a=b is dropped.
    EXPECT_EQ(delegate.launchRecord().suiteDictionary->size(), 4);
    // The slashes arrive as %2F, so this also checks that the value is percent-decoded.
    EXPECT_EQ(delegate.launchRecord().updateFilePath, "/home/u/fw.dfu") << "manualPath: the location is a local file";
}

TEST_F(StartupTest, CommandLineAndHeadsetModesSetWhatTheAssistantsRead) {
    // The reference is good until the next launch() destroys this delegate; the same holds for
    // full below.
    auto& bare = launch({"CommandLine"});
    EXPECT_TRUE(controller().isRunningFromCmd);
    EXPECT_TRUE(controller().isAutomaticEnabled);
    EXPECT_TRUE(controller().manualFilePath.isEmpty());
    EXPECT_FALSE(bare.launchRecord().dfuPidFromCmd);
    EXPECT_EQ(controller().window(), nullptr) << "no window on the command line";

    // The file is checked before the run: it must be there and be a whole DFU file.
    const auto file = scratch.path() / "fw.dfu";
    // 0xB00B is 45067, the number given on the command line below, so the file and the argument
    // agree.
    const auto bytes = dfu_test::withSuffix({'f', 'i', 'r', 'm', 'w', 'a', 'r', 'e'}, 0x0000, 0xB00B, 0x0100);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    auto& full = launch({"CommandLine", "45067", QString::fromStdString(file.string())});
    // With a file named the run is no longer automatic, whereas the bare "CommandLine" above was.
    EXPECT_FALSE(controller().isAutomaticEnabled);
    EXPECT_EQ(controller().manualFilePath, QString::fromStdString(file.string()));
    EXPECT_EQ(full.launchRecord().dfuPidFromCmd, 45067);
    EXPECT_FALSE(controller().isRunningFromSDK);

    auto& headset = launch({"UpdateForHeadset", "Solenne 20"});
    EXPECT_TRUE(headset.launchRecord().isUpdateForHS);
    EXPECT_EQ(headset.launchRecord().headsetName, "Solenne 20");
    EXPECT_FALSE(controller().isRunningFromCmd || controller().isRunningFromSDK);
    EXPECT_TRUE(alerts.shown.empty());
    EXPECT_TRUE(quits.empty());
}

TEST_F(StartupTest, ASecondCopyQuitsWithStatusOneAndLeavesTheFirstCopysFilesAlone) {
    // Written before the launch, as the first copy's download would be, so that its survival can
    // be checked after this copy terminates.
    const auto download = workFile();
    anotherInstance = true;
    for (const QStringList& arguments : {QStringList{}, QStringList{"CommandLine"}}) {
        // launch() keeps old records, so both are emptied here to judge each way of starting
        // alone.
        alerts.shown.clear();
        quits.clear();
        auto& delegate = launch(arguments);
        EXPECT_EQ(quits, std::vector<int>{1});
        // Reads the member directly, since controller() would create the object whose absence is
        // being checked.
        EXPECT_EQ(controller_, nullptr) << "the controller is not made";
        // In a normal run this call removes the work folder, as the next test shows; a second copy
        // must skip that.
        delegate.applicationWillTerminate();
        EXPECT_TRUE(std::filesystem::exists(download));
        if (arguments.isEmpty()) {
            // An ASSERT, because the lines after it index the first alert.
            ASSERT_EQ(alerts.shown.size(), 1u);
            EXPECT_EQ(alerts.shown[0].message, "Orvik Firmware Assistant is already running.");
            EXPECT_TRUE(alerts.shown[0].informative.isEmpty());
            EXPECT_EQ(alerts.shown[0].buttons, QStringList{"OK"});
        } else {
            EXPECT_TRUE(alerts.shown.empty()) << "no alert on the command line";
        }
    }
}

TEST_F(StartupTest, ACommandLineRunEndsWithItsOutcome) {
    auto& delegate = launch({"CommandLine"});
    EXPECT_EQ(delegate.terminationStatus(), 1) << "a command-line run ended before its update completed failed";
    EXPECT_EQ(delegate.terminationStatus(SIGTERM), 1);
    // 130 is 128 plus SIGINT's number 2, the usual shell status for an interrupted program.
    // SIGTERM above gives the plain failure status 1.
    EXPECT_EQ(delegate.terminationStatus(SIGINT), 130) << "an interrupted run is no success";

    // The chain's end (after the update's completion) asks to quit, with status 0; the quit removes the
    // firmware work folder.
    const auto download = workFile();
    // The chain holds the one PlainAssistant the fixture added, so asking for the next one reaches
    // its end and requests a quit.
    controller().runNextAssistant();
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(delegate.terminationStatus(), 0);
    EXPECT_EQ(delegate.terminationStatus(SIGINT), 0) << "an interrupt after the update's end takes nothing away";
    delegate.applicationWillTerminate();
    EXPECT_FALSE(std::filesystem::exists(download));

    // A failure ends the run through the same way out, with status 1.
    controller().showCriticalErrorMessage(301);
    // One entry for the whole test, so the successful end above went through requests and left
    // quits alone.
    EXPECT_EQ(quits, std::vector<int>{1});
}

// A run has one last line and one way out: a device that shows again once the run has ended, a late
// success or an interrupt while the quit is on its way say nothing more and quit nothing more.
TEST_F(StartupTest, ACommandLineRunHasOneLastLine) {
    launch({"CommandLine", "2577"});
    // Capture starts after the launch, so the launch's own output is not among the lines compared.
    StderrCapture captured;
    // The first ending wins: its text is printed with the note on the old firmware, and the three
    // calls after it add neither a line nor a quit.
    controller().endCommandLineRun("no device");
    controller().endCommandLineRun("the device showed again");
    controller().finishCommandLineRun();
    controller().reportCommandLineInterrupt();
    EXPECT_EQ(captured.linesStartingWith("orvik-firmware:"),
              QStringList{"orvik-firmware: no device; the device still holds its old firmware"});
    EXPECT_EQ(quits, std::vector<int>{1});
}

TEST_F(StartupTest, TheLogMenuMovesItsCheckMarkAndSetsEveryComponentsLevel) {
    auto& delegate = launch({});
    const auto items = delegate.enableLog()->actions();
    ASSERT_EQ(items.size(), 2);
    EXPECT_TRUE(items[0]->isChecked());
    // One choice of two: drawn as radio items, and choosing the checked one again leaves it checked.
    ASSERT_TRUE(items[0]->actionGroup() && items[0]->actionGroup() == items[1]->actionGroup());
    EXPECT_TRUE(items[0]->actionGroup()->isExclusive());
    // Triggers the item that is already checked; without an exclusive group this would clear its
    // mark.
    items[0]->trigger();
    EXPECT_TRUE(items[0]->isChecked());
    // 10485760 is 10 * 1024 * 1024.
    EXPECT_EQ(delegate.logSize(), 10485760) << "\"Log Size\" of Info.plist";
    const auto* bar = controller().window()->findChild<QMenuBar*>();
    ASSERT_TRUE(bar && bar->isVisible());
    struct Case {
        int item;
        std::int32_t level;
        spdlog::level::level_enum spdlogLevel;
    };
    // Starts with item 1 because item 0 is checked at launch, then goes back and forth, so each
    // step is a real change of level.
    for (const auto& test :
         {Case{1, 4, spdlog::level::info}, Case{0, 0, spdlog::level::off}, Case{1, 4, spdlog::level::info}}) {
        items[test.item]->trigger();
        EXPECT_EQ(delegate.level(), test.level);
        for (const char* component : {"FWUUI", "FWUUI.Controller", "FWUMGR", "FWULIBDFU.Interface"})
            EXPECT_EQ(orvik::logging::get(component)->level(), test.spdlogLevel) << component;
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(items[i]->isChecked(), i == test.item);
            EXPECT_TRUE(items[i]->isEnabled()) << "both choices stay open";
        }
    }
}

TEST_F(StartupTest, TheLogFileStaysUnderTheHomeFolder) {
    const auto home = orvik::paths::home();
    // The fallback lies under the data folder that the fixture's XDG_DATA_HOME points to.
    const auto fallback = scratch.path() / "data/orvik/FirmwareAssistant.log";
    struct Case {
        orvik::plist::Dictionary info;
        std::filesystem::path file;
    };
    // The setting starts with a slash yet is taken below the home folder; joining it with the path
    // operator as it stands would replace home altogether. A setting that climbs out with ".."
    // gets the fallback, as does an absent one.
    const Case cases[] = {
        {{{"Trace File Location", "/.local/state/orvik/FirmwareAssistant.log"}},
         home / ".local/state/orvik/FirmwareAssistant.log"},
        {{{"Trace File Location", "/../../etc/cron.d/orvik"}}, fallback},
        {{}, fallback},
    };
    for (const auto& test : cases)
        EXPECT_EQ(AppDelegate::logFile(orvik::plist::Value(test.info)), test.file);
}

}  // namespace
