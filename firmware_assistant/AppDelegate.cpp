/*
 * Carries one launch from its arguments to its exit status. applicationWillFinishLaunching only
 * fills record_ and refusal_; applicationDidFinishLaunching acts on them, so it has to come
 * second. It leaves early for a second copy or a refused command line, and otherwise copies the
 * record's settings into the controller, lets the assistants be added and runs the chain.
 * mainController_ stays null on both early ways out, which the quit methods read as no update to
 * wait for and nothing to clean up.
 */
#include "firmware_assistant/AppDelegate.h"

#include "firmware_assistant/QXFwuUIController/QXFwuAlertPresenter.h"
#include "firmware_assistant/QXFwuUIController/QXFwuStrings.h"
#include "firmware_assistant/QXFwuUIController/QXFwuTerminalProgress.h"
#include "platform/bundle/bundle.h"
#include "platform/logging/logging.h"
#include "platform/paths/paths.h"

#include <QActionGroup>
#include <QDialog>
#include <QKeySequence>
#include <QLayout>
#include <QMenuBar>
#include <QUrl>
#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>

namespace {

constexpr const char* kLog = "FWUUI";

void log(orvik::logging::Level level, const QString& text) {
    orvik::logging::log(kLog, level, text.toStdString());
}

void info(const QString& text) {
    log(orvik::logging::Level::info, text);
}

// Entries come out in the order the dictionary iterates them: a = 1 and then b = 2 give "{a = 1; b
// = 2;}", and an empty dictionary gives "{}". Both texts go into one arg call, so a "%1" inside a
// key or value stays as it is.
QString describe(const QXFwuSuiteDictionary& dictionary) {
    QStringList pairs;
    for (auto it = dictionary.begin(); it != dictionary.end(); ++it)
        pairs << QString("%1 = %2;").arg(it.key(), it.value());
    return "{" + pairs.join(' ') + "}";
}

orvik::Bundle bundle() {
    return orvik::Bundle::forProgram("FirmwareAssistant");
}

}  // namespace

AppDelegate::AppDelegate(Outside outside) : outside_(std::move(outside)), enableLog_(std::make_unique<QMenu>()) {
    enableLog_->setTitle(fwuLocalized("Log"));
    // Off or On: one choice of two, drawn as such.
    auto* choice = new QActionGroup(enableLog_.get());
    choice->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
    // The order of the keys matters: enableLogging takes the level from an item's index, 0 for off
    // and 1 for on.
    for (const char* key : {"Log Off", "Log On"}) {
        auto* item = enableLog_->addAction(fwuLocalized(key));
        item->setCheckable(true);
        choice->addAction(item);
        // triggered fires on the user's choice and not on setChecked, so the setChecked calls here
        // and in enableLogging do not call back into it.
        connect(item, &QAction::triggered, this, [this, item] { enableLogging(item); });
    }
    enableLog_->actions().at(0)->setChecked(true);
}

AppDelegate::~AppDelegate() = default;

std::filesystem::path AppDelegate::logFile(const orvik::plist::Value& info) {
    if (auto location = info.string("Trace File Location")) {
        // Written as "/relative/path" below the home folder; a path that climbs out of it is not taken.
        std::string relative = *location;
        // Every leading slash goes, so "//Logs/fwu.log" becomes "Logs/fwu.log". When underHome
        // gives no path for the rest, the default below is used.
        while (!relative.empty() && relative.front() == '/')
            relative.erase(relative.begin());
        if (auto path = orvik::paths::underHome(relative))
            return *path;
    }
    return orvik::paths::userApplicationSupport() / "FirmwareAssistant.log";
}

void AppDelegate::applicationWillFinishLaunching(const QStringList& arguments) {
    const auto launch = readLaunchArguments(arguments);
    refusal_ = checkCommandLine(launch);
    record_.mode = launch.mode;
    record_.isRunningFromCmd = launch.isRunningFromCmd;
    record_.isRunningFromSDK = launch.isRunningFromSDK;
    record_.isUpdateForHS = launch.isUpdateForHS;
    record_.headsetName = launch.headsetName;
    if (launch.isRunningFromCmd) {
        // An id that cannot be read leaves dfuPidFromCmd untouched; checkCommandLine has refused
        // such a line by then, so the run does not get as far as using it.
        if (launch.cmdLineDfuPid)
            if (const auto id = readCommandLineProductId(*launch.cmdLineDfuPid))
                record_.dfuPidFromCmd = *id;
        record_.manualFilePath = launch.cmdLineDFUFilePath;
    }
    // A URL launch takes its dictionary from the query, so it returns before
    // launch.suiteDictionary would overwrite it. QUrl gives the scheme in lower case however it
    // was typed.
    if (!arguments.isEmpty() && QUrl(arguments.first()).scheme() == kFwuUrlScheme) {
        handleGetURLEvent(arguments.first());
        return;
    }
    record_.suiteDictionary = launch.suiteDictionary;
    if (record_.suiteDictionary)
        info(QString("Disctionary from ZQS %1").arg(describe(*record_.suiteDictionary)));
}

// Writes to the record alone; the controller gets these settings in applicationDidFinishLaunching,
// so the call has to come before that.
void AppDelegate::handleGetURLEvent(const QString& url) {
    record_.isRunningFromSDK = true;
    record_.suiteDictionary = readUrlQuery(url);
    info(QString("handleGetURLEvent parameters %1").arg(describe(*record_.suiteDictionary)));
}

bool AppDelegate::isSecondInstance() {
    if (!outside_.anotherInstanceRuns())
        return false;
    // The name the user knows the program by, as its menu entry shows it.
    const QString name = fwuLocalized("Orvik Firmware Assistant");
    const QString message = QString("%1 is already running.").arg(name);
    log(orvik::logging::Level::warning, message);
    if (record_.isRunningFromCmd) {
        // The caller of a command-line run reads why it ended here.
        std::fprintf(stderr, "%s%s\n", QXFwuTerminalProgress::kPrefix, qPrintable(message));
    } else {
        QXFwuAlert alert;
        alert.style = QXFwuAlert::Style::warning;
        alert.title = name;
        alert.message = message;
        alert.buttons = {"OK"};
        QXFwuAlertPresenter::current().present(alert, nullptr);
    }
    return true;
}

void AppDelegate::applicationDidFinishLaunching() {
    connection_ = server_.registerName();
    enabled_ = true;
    if (isSecondInstance()) {
        // Nothing here is the first copy's: its firmware work folder stays as it is.
        outside_.quit(1);
        return;
    }
    // Comes after the check for another copy, so when both apply the caller gets status 1 and not
    // the refusal's own, which is 2 for a malformed line.
    if (refusal_) {
        log(orvik::logging::Level::critical, "Result:Failed; " + refusal_->message);
        std::fprintf(stderr, "%s%s\n", QXFwuTerminalProgress::kPrefix, qPrintable(refusal_->message));
        std::fflush(stderr);
        outside_.quit(refusal_->status);
        return;
    }

    auto& controller = outside_.controller();
    mainController_ = &controller;
    server_.setController(&controller);
    connect(&controller, &QXFwuUIController::posted, this, [this](const QString& name, QObject*) {
        if (name == QXFwuUIController::kDidFinishNotification)
            enabled_ = true;
        // Set before requestQuit below, because terminationStatus reads it: a command-line run
        // whose chain was only dismissed keeps false and ends with 1.
        if (name == QXFwuUIController::kFinishedNotification)
            chainFinished_ = true;
        if (name == QXFwuUIController::kFinishedNotification || name == QXFwuUIController::kWasDismissedNotification)
            outside_.requestQuit();
    });
    controller.quitApplication = outside_.quit;
    if (record_.isRunningFromCmd)
        controller.isRunningFromCmd = true;

    level_ = 0;
    logSize_ = bundle().info().integer("Log Size").value_or(0);
    controller.setLogLevel(level_, logSize_);

    // Suite mode wins when both flags are set: the command line's file path is then not handed
    // over.
    if (record_.isRunningFromSDK) {
        controller.isRunningFromSDK = true;
        controller.isAutomaticEnabled = true;
        if (record_.suiteDictionary)
            applySuiteDictionary(controller);
    } else if (record_.isRunningFromCmd) {
        if (record_.manualFilePath) {
            info("set all required files path");
            controller.isAutomaticEnabled = false;
            controller.manualFilePath = *record_.manualFilePath;
        } else {
            info("Command line for auto check update");
            controller.isAutomaticEnabled = true;
            controller.manualFilePath.clear();
        }
    }
    // addDefaultAssistants reads updateFilePath, which applySuiteDictionary fills above, so this
    // cannot move further up.
    if (outside_.addAssistants)
        outside_.addAssistants(record_, controller);

    if (!controller.run()) {
        // A run with nothing to show would linger with no window and no way to quit it.
        log(orvik::logging::Level::critical, "The assistant could not start");
        if (record_.isRunningFromCmd)
            std::fprintf(stderr, "%sthe assistant could not start\n", QXFwuTerminalProgress::kPrefix);
        outside_.quit(1);
        return;
    }
    addMenuBar();
    // The launch set the level to 0, so the check mark returns to "Log Off" whatever was chosen
    // before; the exclusive group clears the other item.
    enableLog_->actions().at(0)->setChecked(true);
    enableLog_->actions().at(0)->setEnabled(true);
}

// The caller must have checked that suiteDictionary is set, as it is dereferenced without a test.
void AppDelegate::applySuiteDictionary(QXFwuUIController& controller) {
    const auto settings = readSuiteDictionary(*record_.suiteDictionary);
    record_.suite = settings;
    controller.currLocationID = settings.locationID.value_or(0);
    controller.serverFilePath = settings.serverFilePath;
    controller.supprtedPIDList = {int(settings.productID)};
    controller.avlFwVersionFromZqs = settings.availableVersion;
    controller.currentDevice = controller.getDFUDeviceAt();
    if (controller.currentDevice) {
        info("EQATEC_FWU: Running from ZQS..Cache the Eqatec data for Recoverable Device Update");
        controller.cacheEqatecData();
        controller.isCurrDeviceSelfPowered = controller.isDeviceSelfPowered();
    }
    controller.isDfuFile = settings.isDfuFile;
    if (settings.configType != 0)
        controller.configType = settings.configType;
    // The user chose these in the suite already: the package's own names and versions are filled in once
    // it is read, and the configure step is not offered again.
    if (settings.languageCode) {
        QXXmlLanguageInfo language;
        language.languageCode = *settings.languageCode;
        controller.selectedLanguageInfo = language;
    }
    if (settings.regionID) {
        QXXmlBuildVectorRegionInfo region;
        region.regionId = *settings.regionID;
        controller.selectedRegionInfo = region;
    }
    // The one path serves two readers: the controller gets it as serverFilePath in either case,
    // and with manualPath the update step gets it too, as a local file, through the record.
    if (settings.manualPath)
        record_.updateFilePath = settings.serverFilePath;
}

void AppDelegate::addMenuBar() {
    QDialog* window = mainController_ ? mainController_->window() : nullptr;
    if (!window || !window->layout() || menuBar_)
        return;
    menuBar_ = new QMenuBar(window);
    auto* application = menuBar_->addMenu(fwuLocalized("Orvik Firmware Assistant"));
    auto* quit = application->addAction(fwuLocalized("Quit Orvik Firmware Assistant"));
    quit->setShortcut(QKeySequence::Quit);
    connect(quit, &QAction::triggered, this, [this] { outside_.requestQuit(); });
    // addMenu does not take the menu over: enableLog_ still owns it, while the bar belongs to the
    // window.
    menuBar_->addMenu(enableLog_.get());
    window->layout()->setMenuBar(menuBar_);
    menuBar_->show();
    // The assistants keep the room they were sized for; the menu bar comes on top.
    window->resize(window->width(), window->height() + menuBar_->sizeHint().height());
}

void AppDelegate::enableLogging(QAction* item) {
    const auto items = enableLog_->actions();
    const auto index = items.indexOf(item);
    if (index < 0)
        return;
    // Both choices stay open: the user must be able to switch logging back.
    for (auto* each : items) {
        each->setChecked(each == item);
        each->setEnabled(true);
    }
    // Item 0 gives level 0 and item 1 gives 4. With no controller yet only level_ changes, and the
    // launch sets that back to 0.
    level_ = index != 0 ? 4 : 0;
    if (mainController_)
        mainController_->setLogLevel(level_, logSize_);
}

bool AppDelegate::applicationShouldTerminate() {
    if (mainController_ && mainController_->isUpdateInProgress()) {
        log(orvik::logging::Level::warning, "Quit refused: the firmware update is running");
        // An interrupt from the terminal gets its answer where it was typed.
        if (record_.isRunningFromCmd)
            std::fprintf(stderr, "%snot quitting while the firmware update runs\n", QXFwuTerminalProgress::kPrefix);
        return false;
    }
    return true;
}

int AppDelegate::terminationStatus(int signal) const {
    // A finished chain wins over the signal: SIGINT after it still gives 0. Before it, SIGINT
    // gives 128 + 2 = 130 and another signal, or none, gives 1.
    if (!record_.isRunningFromCmd || chainFinished_)
        return 0;
    if (mainController_ && signal != 0)
        mainController_->reportCommandLineInterrupt();
    return signal == SIGINT ? 128 + SIGINT : 1;
}

void AppDelegate::applicationWillTerminate() {
    if (mainController_)
        mainController_->cleanUpFwFiles();
}
