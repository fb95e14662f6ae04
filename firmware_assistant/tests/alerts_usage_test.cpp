/*
 * Drives a real controller with no window run and no device attached, and checks what the user is
 * told, how the program is asked to end and which usage records reach the disk. Alerts go to a
 * scripted presenter that keeps what it was asked to show and hands back prepared answers.
 * Requests to quit are collected as exit statuses instead of ending the process. Preferences and
 * data live in folders of the test's own, so consent, records and the firmware work folder can be
 * checked there as files.
 */
#include "Common/QXUtilities.h"
#include "Common/tests/preference_sandbox.h"
#include "firmware_assistant/QXFwuUIController/QXFwuStrings.h"
#include "firmware_assistant/QXFwuUIController/QXFwuUIController.h"
#include "firmware_assistant/tests/scripted_alerts.h"
#include "firmware_assistant/tests/stderr_capture.h"
#include "fwu_manager/QXDeviceList.h"
#include "fwu_manager/QXFwuManager.h"
#include "platform/workers/worker_pool.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <fstream>
#include <thread>

namespace {

using Style = QXFwuAlert::Style;
// These are the values an alert returns for its buttons. They are separate from the defaultButton
// numbers in the table below, which count from 0: there 1 means Cancel.
constexpr long kOk = QXFwuAlertPresenter::kFirstButton;
constexpr long kCancel = QXFwuAlertPresenter::kSecondButton;

// Each test has its own preference and data folders, and sees how the application was asked to end.
struct AlertsTest : ::testing::Test {
    // The quit recorder is in place before a test body can raise an alert that ends the program.
    // It appends each status, so a test can tell no request (empty) from a request with status 0,
    // and one request from two.
    AlertsTest() {
        preferences.writeUser({});
        controller.quitApplication = [this](int status) { quits.push_back(status); };
    }
    // Consent is stored as the text "TRUE" or "FALSE", and a test sets it before the step that
    // would write a record.
    void consent(const char* value) { QXUtilities::saveUserDefaultsValueWithKey("OrvikDataCheck", value); }
    // The usage records written so far.
    QStringList records() {
        // Keeps the lines that carry a "feature" field between tabs and drops their first two
        // fields, so "x, feature, Device.A" parted by tabs yields "Device.A". Iterating a folder
        // that does not exist throws, so a test that expects no record checks for the folder
        // itself instead of calling this.
        QStringList lines;
        for (const auto& entry :
             std::filesystem::directory_iterator(QXFwuUIController::firmwareWorkFolder().parent_path() / "analytics")) {
            QFile file(QString::fromStdString(entry.path().string()));
            file.open(QIODevice::ReadOnly);
            for (const auto& line : QString::fromUtf8(file.readAll()).split('\n'))
                if (line.contains("\tfeature\t"))
                    lines << line.section('\t', 2);
        }
        return lines;
    }

    // Declaration order matters: the data path is taken from the sandbox's folder, and both must
    // stand before the controller is constructed. Destruction runs the other way, so the
    // controller goes while they still stand.
    orvik::testing::PreferenceSandbox preferences;
    orvik::testing::ScopedEnv data{"XDG_DATA_HOME", (preferences.dir().path() / "data").string()};
    ScriptedAlerts alerts;
    QXFwuUIController controller;
    std::vector<int> quits;
};

TEST_F(AlertsTest, EachKindOfAlertShowsItsKeyButtonsAndDefault) {
    struct Case {
        const char* what;
        std::function<long(QXFwuUIController&)> raise;
        long answer;
        Style style;
        QString description;
        int buttons;
        int defaultButton;
        // Error rows leave this out and take the default; warning rows must spell out "Warning".
        QString message = "Error";
    };
    const Case cases[] = {
        {"error 601 with Cancel", [](auto& c) { return c.showErrorMessage(601); }, kCancel, Style::warning,
         "The headset was taken out of its base. Put it back to continue.", 2, 0},
        {"error without a key of its own still says the update could not go on",
         [](auto& c) { return c.showErrorMessage(999); }, kOk, Style::warning,
         "The firmware update could not go on. Unplug the device, plug it in again, then retry.", 1, 0},
        // Raised when the firmware does not come down from the server: the device is not to blame.
        {"error 10 names the server", [](auto& c) { return c.showErrorMessage(10); }, kOk, Style::warning,
         "The firmware could not be downloaded from the update server. Check the connection to the internet and "
         "try again.",
         1, 0},
        {"warning 201 defaults to Cancel", [](auto& c) { return c.showWarningMessage(201); }, kOk, Style::warning,
         "The device already has this firmware version. Install it again?", 2, 1, "Warning"},
        // OK stays to choose another file, Cancel ends the program: the alert asks the question they answer.
        {"warning 203 asks whether to go on", [](auto& c) { return c.showWarningMessage(203); }, kOk, Style::warning,
         "The device's firmware is up to date. Choose another firmware file?", 2, 0, "Warning"},
        {"warning 703 has OK only", [](auto& c) { return c.showWarningMessage(703); }, kOk, Style::warning,
         "This device cannot go back to an older firmware version.", 1, 0, "Warning"},
    };
    for (const auto& test : cases) {
        // One controller and one presenter serve every row, so the list is emptied for the size
        // check and index 0 to speak of this row alone.
        alerts.shown.clear();
        alerts.answers = {test.answer};
        EXPECT_EQ(test.raise(controller), test.answer) << test.what;
        ASSERT_EQ(alerts.shown.size(), 1u) << test.what;
        const auto& alert = alerts.shown[0];
        EXPECT_EQ(alert.style, test.style) << test.what;
        EXPECT_EQ(alert.message, test.message) << test.what;
        EXPECT_EQ(alert.informative, test.description) << test.what;
        EXPECT_EQ(alert.buttons.size(), test.buttons) << test.what;
        EXPECT_EQ(alert.buttons.first(), "OK") << test.what;
        EXPECT_EQ(alert.defaultButton, test.defaultButton) << test.what;
        EXPECT_EQ(alert.title, "Orvik Firmware Assistant") << test.what;
        // The answer is kept in the controller as well as returned.
        EXPECT_EQ(controller.selectedAlertButton, test.answer) << test.what;
    }
    // Cancel on error 601 does not end the program, and 203 is answered with OK here; its Cancel
    // is the next test's subject.
    EXPECT_TRUE(quits.empty());
}

// The two answers are used up in order. Cancel still returns to the caller after asking for an end
// with status 0, since the user chose to stop and nothing failed.
TEST_F(AlertsTest, UpToDateAnsweredWithCancelQuitsAndWithOkGoesOn) {
    alerts.answers = {kOk, kCancel};
    EXPECT_EQ(controller.showWarningMessage(203), kOk);
    EXPECT_TRUE(quits.empty());
    EXPECT_EQ(controller.showWarningMessage(203), kCancel);
    EXPECT_EQ(quits, std::vector<int>{0});
}

TEST_F(AlertsTest, PowerFailureNamesTheDeviceSupplyAndReportsTheResultCause) {
    consent("TRUE");
    struct Case {
        bool selfPowered;
        QString productType;
        std::int32_t result;
        QString key;
        QString cause;
    };
    // The supply decides first, then the product type: "000D" has a text of its own, while "0002"
    // gets the general self-powered one. Result 99 has no cause of its own here and falls back to
    // the general download failure.
    const Case cases[] = {
        {false, "0001", 16, "FW UpdateFailed NonSelfPoweredDevice", "CRC Mismatch Error"},
        {true, "000D", 43, "FW UpdateFailed SelfPoweredDeviceVespera", "Device is Removed in Firmware Mode"},
        {true, "0002", 99, "FW UpdateFailed SelfPoweredDevice", "Firmware Download Failed Error"},
    };
    // The last row's values stay in the controller, so the record checked further down carries the
    // cause for result 99.
    for (const auto& test : cases) {
        controller.isCurrDeviceSelfPowered = test.selfPowered;
        controller.currDeviceproductTypeID = test.productType;
        controller.failedResultCode = test.result;
        EXPECT_EQ(controller.getDeviceBasedErrorMessage(), test.key);
        EXPECT_EQ(controller.getEqatecErrorMessageforFailedCode(), test.cause);
    }
    // Made beforehand so that its absence at the end shows that the critical failure removed it.
    std::filesystem::create_directories(QXFwuUIController::firmwareWorkFolder());
    controller.showCriticalErrorMessage(103);
    ASSERT_EQ(alerts.shown.size(), 1u);
    // A failure that ends the program shows as the worst kind, not as the failure a user can retry.
    EXPECT_EQ(alerts.shown[0].style, Style::critical);
    EXPECT_EQ(alerts.shown[0].message, "Error");
    EXPECT_EQ(alerts.shown[0].buttons, QStringList{"OK"});
    ASSERT_EQ(records().size(), 1);
    // Failed before any progress: the progress field is "0".
    EXPECT_TRUE(records()[0].startsWith("Device.;;;Firmware Download Failed Error;0;Running from FWU;"))
        << records()[0].toStdString();
    EXPECT_FALSE(std::filesystem::exists(QXFwuUIController::firmwareWorkFolder()));
    EXPECT_EQ(quits, std::vector<int>{1});
}

TEST_F(AlertsTest, CommandLineRunsShowNothingAndACriticalFailureEndsWithStatusOne) {
    // In this mode an alert is answered with its first button without reaching the presenter, so
    // 203 counts as OK and does not quit.
    controller.isRunningFromCmd = true;
    EXPECT_EQ(controller.showErrorMessage(601), kOk);
    EXPECT_EQ(controller.showWarningMessage(203), kOk);
    EXPECT_TRUE(quits.empty());
    {
        // The log is off unless asked for: the caller reads the reason where it started the run.
        StderrCapture captured;
        controller.showCriticalErrorMessage(301);
        EXPECT_EQ(captured.linesStartingWith("orvik-firmware:"),
                  QStringList{"orvik-firmware: The device was not found. Attach it and start again. (301); the device "
                              "still holds its old firmware"});
    }
    EXPECT_TRUE(alerts.shown.empty());
    EXPECT_EQ(quits, std::vector<int>{1});
}

TEST_F(AlertsTest, AnAlertAskedForWhileAnotherIsUpWaitsItsTurn) {
    QStringList order;
    // The callback runs while the alert counts as being up, so the loop inside it stands in for
    // the user's wait.
    alerts.whileShowing = [&](const QXFwuAlert& alert) {
        order << QString("show %1").arg(alert.code);
        if (alert.code == 201) {
            // The user's loop runs while the warning is up: an update completion asks for a critical alert.
            QTimer::singleShot(0, [&] { controller.showCriticalErrorMessage(101); });
            // Fifty milliseconds let the zero timer fire while 201 is still up. A critical alert
            // shown at once would put "show 101" ahead of "answer 201" in the order.
            QEventLoop user;
            QTimer::singleShot(50, &user, &QEventLoop::quit);
            user.exec();
            order << "answer 201";
        }
    };
    controller.showWarningMessage(201);
    // Gives an alert that was put off time to appear before the order is checked.
    QEventLoop rest;
    QTimer::singleShot(50, &rest, &QEventLoop::quit);
    rest.exec();
    EXPECT_EQ(order, (QStringList{"show 201", "answer 201", "show 101"}));
    EXPECT_EQ(quits, std::vector<int>{1});
}

TEST_F(AlertsTest, AWorkerThreadsAlertIsShownOnTheMainThread) {
    std::thread::id shownOn;
    alerts.whileShowing = [&](const QXFwuAlert&) { shownOn = std::this_thread::get_id(); };
    // Cancel rather than the first button, so that a default answer could not pass for the one
    // given on the main thread.
    alerts.answers = {kCancel};
    long answer = 0;
    bool done = false;
    std::thread worker([&] {
        answer = controller.showErrorMessage(602);
        done = true;
    });
    // The main thread has to run its loop here: the worker waits for an alert that is shown on
    // this thread, so joining it straight away would block both.
    QEventLoop main;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done)
            main.quit();
    });
    poll.start(5);
    QTimer::singleShot(5000, &main, &QEventLoop::quit);
    main.exec();
    worker.join();
    EXPECT_EQ(answer, kCancel);
    EXPECT_EQ(shownOn, std::this_thread::get_id());
}

TEST_F(AlertsTest, UsageIsRecordedOnlyWithConsentAndCarriesTheCachedFacts) {
    auto device = std::make_shared<QXFwuUIDevice>();
    device->setDeviceName("Solenne 20 USB");
    device->setCurrentFwVersion("2.37.1");
    device->setFirmwareVersionAvailable("2.38.0");
    controller.currentDevice = device;
    // Takes the versions as they are now. The record below must therefore show 2.37.1 as the
    // installed version, although the device says 2.38.0 by then.
    controller.cacheEqatecData();
    device->setCurrentFwVersion("2.38.0");  // the update changed the device; the report keeps the facts before

    consent("FALSE");
    controller.logEqatecData(std::nullopt);
    // Without consent not even the folder is made.
    EXPECT_FALSE(std::filesystem::exists(QXFwuUIController::firmwareWorkFolder().parent_path() / "analytics"));

    consent("TRUE");
    controller.isRunningFromSDK = true;
    controller.progressInfo = QString::number(100.0, 'f', 2);
    controller.logEqatecData(std::nullopt);
    ASSERT_EQ(records().size(), 1);
    EXPECT_TRUE(records()[0].startsWith("Device.Solenne 20 USB;2.37.1;2.38.0;SUCCESS;100.00;Running from ZQS;"))
        << records()[0].toStdString();
    // Seven separators make eight fields. The prefix above covers the first six; the last two are
    // only counted.
    EXPECT_EQ(records()[0].count(';'), 7);
    EXPECT_EQ(controller.analyticsMonitor(), nullptr);
}

TEST_F(AlertsTest, CleaningUpTwiceFindsNothingTheSecondTime) {
    const auto folder = QXFwuUIController::firmwareWorkFolder();
    std::filesystem::create_directories(folder / "package");
    // A file in a subfolder shows that the clean-up removes nested content too.
    std::ofstream(folder / "package" / "info.xml") << "<x/>";
    controller.cleanUpFwFiles();
    EXPECT_FALSE(std::filesystem::exists(folder));
    controller.cleanUpFwFiles();
    // The parent must survive, as the analytics folder lies in it beside the work folder.
    EXPECT_TRUE(std::filesystem::exists(folder.parent_path()));
}

// A device list that did not start (here for want of its device configuration) is said to the user at
// start, once, and the assistant goes on: devices in update mode can still be updated.
TEST_F(AlertsTest, ADeviceListThatDidNotStartIsSaidAtStart) {
    // Declared before the assistant, so the pool outlives the manager that is given a reference to
    // it.
    orvik::WorkerPool pool;
    auto list = std::make_unique<QXDeviceList>(
        nullptr, QXDeviceList::ServiceFiles{std::nullopt, preferences.dir().path() / "DeviceSettings.xml"});
    // A count of -1 marks a list that did not start, as opposed to 0 for one without devices.
    ASSERT_EQ(list->getNormalModeDevicesCount(), -1);
    // The factory moves the list into the manager, so it can serve only one call.
    QXFwuUIController assistant([&](QXFwuControllerDelegate* delegate) {
        return std::make_unique<QXFwuManager>(delegate, std::move(list), pool);
    });
    assistant.quitApplication = [this](int status) { quits.push_back(status); };
    EXPECT_TRUE(alerts.shown.empty());  // not from inside the constructor: the launch sets the mode first
    QCoreApplication::processEvents();
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].code, QXFwuUIController::kDeviceListFailedAlert);
    // Equality alone would also hold if the lookup gave back its own key, hence the second check.
    EXPECT_EQ(alerts.shown[0].informative, fwuLocalized("Device List Failed"));
    EXPECT_NE(alerts.shown[0].informative, "Device List Failed");  // the string table has its text
    EXPECT_TRUE(quits.empty());
    // A further round of events shows that the alert does not come again.
    QCoreApplication::processEvents();
    EXPECT_EQ(alerts.shown.size(), 1u);
}

}  // namespace
