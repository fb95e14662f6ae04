#pragma once
// The program's own chain, launched as FirmwareAssistant launches it (the delegate with the program's
// assistants), on the real controller and update manager over the update bench's virtual products, with a
// local TLS update server for firmware information and files. Main thread; one launch per test, or one per
// row after the controller's reset.
//
//     plugSolenne("1.2.3"); launch({"CommandLine", "2577", file}); ASSERT_TRUE(runSolenne([&] { return failed(); }));

#include "Common/QXUrlLoader.h"
#include "firmware_assistant/AppDelegate.h"
#include "firmware_assistant/QXFwuDefaultChain.h"
#include "firmware_assistant/UIAssistants/QXFwuUIDeviceSelection.h"
#include "firmware_assistant/tests/https_update_server.h"
#include "firmware_assistant/tests/selection_fixture.h"
#include "firmware_assistant/tests/update_flow.h"
#include "platform/tests/support/private_bus.h"

#include <QApplication>
#include <QFileDialog>
#include <QRegularExpression>
#include <QTimer>

namespace program_chain {

using namespace update_flow;

// A command-line run's lines with each step's figures taken as one line ("writing …%"), after checking that
// the figures within a step only grow.
inline QStringList commandLineSteps(const QStringList& lines) {
    static const QRegularExpression share("^(orvik-firmware: .+) (\\d+)%$");
    QStringList out;
    int last = -1;
    for (const auto& line : lines) {
        const auto match = share.match(line);
        if (!match.hasMatch()) {
            out << line;
            continue;
        }
        const QString step = match.captured(1) + " …%";
        const int figure = match.captured(2).toInt();
        if (out.isEmpty() || out.last() != step)
            out << step;
        else
            EXPECT_GE(figure, last) << line.toStdString();
        last = figure;
    }
    return out;
}

class ProgramChain : public UpdateFlow {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.ready());
        configureFirmwareUrl(server.url("/solenne.xml").toStdString());
        // Built now, as a running program has it after its first fetch: under the sanitizers beside builds,
        // parsing the machine's certificates took 18 to 28 s, longer than the fetches the tests wait for.
        ASSERT_TRUE(orvik::testing::TestTls::buildFetchTrustStore());
        UpdateFlow::SetUp();
    }
    void TearDown() override {
        delegate.reset();
        UpdateFlow::TearDown();
    }

    void launch(const QStringList& arguments) {
        delegate = std::make_unique<AppDelegate>(
            AppDelegate::Outside{.controller = [this]() -> QXFwuUIController& { return *controller; },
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
    // A status that follows the firmware information comes once its fetch has ended, at the latest at the
    // fetch's own time-out: the wait gives the fetch that long, and only ends a run that never gets there.
    bool waitForStatus(QXFwuSelectionStatus status) {
        return orvik::testing::waitUntil(
                   [&] {
                       settle();
                       return selection->firmwareStatus() == status || failed();
                   },
                   QXUrlLoader::kDocumentTimeout + std::chrono::seconds(10)) &&
               selection->firmwareStatus() == status;
    }
    // The user picks a file in the firmware file dialog and presses its Select button. The page's manual
    // button is enabled only once a device is listed and chosen: the user can press it no sooner, and a
    // device listed after the choice starts the automatic check of its own.
    void chooseInFileDialog(const std::string& path) {
        ASSERT_TRUE(orvik::testing::waitUntil(
            [&] {
                settle();
                return controller->currentDevice != nullptr;
            },
            std::chrono::seconds(20)))
            << "no device listed to choose a file for";
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* panel = qobject_cast<QFileDialog*>(widget);
                if (panel && panel->isVisible() && panel->objectName() == "firmwareFilePanel")
                    answerFileDialog(panel, QString::fromStdString(path));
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

}  // namespace program_chain
