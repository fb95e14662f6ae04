// The program's own chain, launched as FirmwareAssistant launches it (the delegate with the program's
// assistants), on the real controller and update manager over the update bench's virtual products, the
// firmware served by a local TLS update server: from the launch arguments to the device's new firmware.
#include "firmware_assistant/AppDelegate.h"
#include "firmware_assistant/QXFwuDefaultChain.h"
#include "firmware_assistant/UIAssistants/QXFwuUIDeviceSelection.h"
#include "firmware_assistant/tests/https_update_server.h"
#include "firmware_assistant/tests/selection_fixture.h"
#include "firmware_assistant/tests/update_flow.h"
#include "platform/tests/support/private_bus.h"
#include "status_menu/QXUpdateComponent.h"

#include <QApplication>
#include <QFileDialog>
#include <QTest>
#include <QTimer>

namespace {

using namespace update_flow;

class ProgramChain : public UpdateFlow {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.ready());
        configureFirmwareUrl(server.url("/solenne.xml").toStdString());
        UpdateFlow::SetUp();
    }
    void TearDown() override {
        delegate.reset();
        UpdateFlow::TearDown();
    }

    void launch(const QStringList& arguments) {
        delegate = std::make_unique<AppDelegate>(AppDelegate::Outside{
            .controller = [this]() -> QXFwuUIController& { return *controller; },
            .quit = [this](int status) { quits.push_back(status); },
            .requestQuit = [this] { return ++quitRequests > 0; },
            .addAssistants = addDefaultAssistants});
        delegate->applicationWillFinishLaunching(arguments);
        delegate->applicationDidFinishLaunching();
        settle();
        selection = std::dynamic_pointer_cast<QXFwuUIDeviceSelection>(controller->assistants().front());
        update = std::dynamic_pointer_cast<QXFwuUIUpdateFirmware>(controller->assistants().back());
    }
    // The firmware on offer for the Solenne: its information and the file it names.
    QString offer(const std::string& file, const QString& version) {
        QFile bytes(QString::fromStdString(file));
        bytes.open(QIODevice::ReadOnly);
        const QString url = server.url("/solenne-" + version + ".dfu");
        server.route("/solenne-" + version + ".dfu", bytes.readAll());
        server.route("/solenne.xml", firmwareInfo(version, url));
        return url;
    }
    bool waitForStatus(QXFwuSelectionStatus status) {
        return orvik::testing::waitUntil(
            [&] {
                settle();
                return selection->firmwareStatus() == status || failed();
            },
            std::chrono::seconds(20)) &&
               selection->firmwareStatus() == status;
    }
    void expectSolenneHolds(const std::vector<std::uint8_t>& image) {
        ASSERT_TRUE(part);
        EXPECT_EQ(part->runningImage(), image);
    }

    HttpsUpdateServer server;
    std::unique_ptr<AppDelegate> delegate;
    std::shared_ptr<QXFwuUIDeviceSelection> selection;
    int quitRequests = 0;
};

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
         {"RunningFromZqs", R"({ "LocIdKey" = "7"; "ProdIdKey" = "0x0A10"; "downloadURLKey" = "https://f.example/fw.zip"; })"},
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
    ASSERT_TRUE(runSolenne([&] { return showsSummary() || failed(); }));
    pump(5s);
    EXPECT_EQ(server.requests("/solenne-2.0.0.dfu"), 1);
    expectSolenneHolds(image);
    expectFinalSummary();
    const auto records = usageRecords();
    ASSERT_EQ(records.size(), 1);
    EXPECT_TRUE(records[0].contains(";1.2.3;2.0.0;SUCCESS;")) << records[0].toStdString();

    QTest::mouseClick(controller->nextButton(), Qt::LeftButton);
    EXPECT_EQ(quits, std::vector<int>{0});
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
    auto& base = plugBaseInUpdateMode();
    std::vector<std::uint8_t> image;
    const auto package = basePackage(image);

    // The user picks the package in the file dialog and presses its Select button.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* panel = qobject_cast<QFileDialog*>(widget);
            if (panel && panel->isVisible() && panel->objectName() == "firmwareFilePanel") {
                panel->selectFile(QString::fromStdString(package));
                static_cast<QDialog*>(panel)->accept();
            }
        }
    });
    poll.start(20);
    QTimer::singleShot(10000, [] {  // never left hanging
        if (auto* modal = QApplication::activeModalWidget())
            modal->close();
    });
    selection->manualButtonClicked(nullptr);
    poll.stop();
    settle();
    ASSERT_EQ(selection->firmwareStatus(), QXFwuSelectionStatus::manualFile) << selection->statusText().toStdString();

    QTest::mouseClick(controller->nextButton(), Qt::LeftButton);
    ASSERT_EQ(controller->currAssistantIndex(), 1u);
    ASSERT_TRUE(pumpUntil([&] { return showsSummary() || failed(); }, 180s));
    pump(5s);
    EXPECT_TRUE(flashHolds(base, image));
    expectFinalSummary();
}

}  // namespace
