#pragma once
// FirmwareAssistant's application delegate: the launch mode from the arguments (or a URL of our scheme),
// the settings it hands the main controller, the launch record the set-up of the assistants reads, the
// vended "FirmwareUpdateServer", the log menu, a second copy's refusal, a command line's refusal (its
// arguments are checked before the run waits for anything), and what quitting asks and does.
//
// Main thread only. What lies outside the delegate (the controller, other running copies, the ways out,
// the assistants' set-up) comes in through Outside, so tests put their own in place; the program wires
// the real ones. Quitting waits while the controller's update runs. The delegate lives until the
// program's clean-up has run.
//
//     AppDelegate delegate(outside);
//     delegate.applicationWillFinishLaunching(QCoreApplication::arguments().mid(1));
//     delegate.applicationDidFinishLaunching();

#include "firmware_assistant/QXFwuCommandLineCheck.h"
#include "firmware_assistant/QXFwuLaunchRecord.h"
#include "firmware_assistant/QXFwuUIController/QXFwuUIController.h"
#include "firmware_assistant/QXFwuUpdateServer.h"
#include "platform/ipc/service.h"
#include "platform/plist/plist.h"

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

class QMenuBar;

class AppDelegate : public QObject {
    Q_OBJECT
public:
    struct Outside {
        // The process's one controller; made at launch, after the check for another copy.
        std::function<QXFwuUIController&()> controller = []() -> QXFwuUIController& {
            return QXFwuUIController::assistant();
        };
        std::function<bool()> anotherInstanceRuns = [] { return false; };
        // End the program with a status whatever else runs, and ask to end it (the user's wish).
        std::function<void(int status)> quit{};
        std::function<bool()> requestQuit{};
        // Builds the chain of assistants from the launch record, just before the chain runs.
        std::function<void(const QXFwuLaunchRecord&, QXFwuUIController&)> addAssistants{};
    };

    explicit AppDelegate(Outside outside);
    ~AppDelegate() override;

    // Reads the arguments after the program's name: the mode and its settings.
    void applicationWillFinishLaunching(const QStringList& arguments);
    // A URL of our scheme: its query is the suite's dictionary; suite mode.
    void handleGetURLEvent(const QString& url);
    void applicationDidFinishLaunching();
    // Whether a quit the user or the system asks for may go ahead: not while an update runs.
    bool applicationShouldTerminate();
    // The exit status of such a quit, asked for by `signal` (0: not a signal): a command-line run ends
    // with 0 only after a completed update, that is once its chain has reached its end (failures end it
    // before, with status 1); cut short, with 1, or 130 when interrupted (SIGINT), as shells report it.
    int terminationStatus(int signal = 0) const;
    // The clean-up of every quit but a second copy's: the firmware work folder goes.
    void applicationWillTerminate();

    // The log menu: item 0 switches logging off, item 1 on; choosing one moves the check mark.
    QMenu* enableLog() const { return enableLog_.get(); }
    void enableLogging(QAction* item);

    bool enabled() const { return enabled_; }
    std::int32_t level() const { return level_; }
    std::int64_t logSize() const { return logSize_; }
    const QXFwuLaunchRecord& launchRecord() const { return record_; }
    QXFwuUIController* mainController() const { return mainController_; }
    QXFwuUpdateServer& updateServer() { return server_; }

    // The application's log file: "Trace File Location" under the home folder, else
    // FirmwareAssistant.log in the application data folder.
    static std::filesystem::path logFile(const orvik::plist::Value& info);

private:
    void applySuiteDictionary(QXFwuUIController& controller);
    void addMenuBar();
    bool isSecondInstance();

    Outside outside_;
    bool enabled_ = false;
    QPointer<QXFwuUIController> mainController_;
    std::unique_ptr<QMenu> enableLog_;
    QPointer<QMenuBar> menuBar_;
    std::int32_t level_ = 0;
    std::int64_t logSize_ = 0;
    QXFwuLaunchRecord record_;
    QXFwuUpdateServer server_;
    orvik::ipc::Registration connection_;
    bool chainFinished_ = false;
    std::optional<QXFwuCommandLineRefusal> refusal_;
};
