#include "firmware_assistant/QXFwuUIController/QXFwuAlertTables.h"
#include "firmware_assistant/QXFwuUIController/QXFwuStrings.h"
#include "firmware_assistant/QXFwuUIController/QXFwuUIController.h"
#include "platform/logging/logging.h"

#include <unistd.h>
#include <QThread>
#include <cstdio>
#include <future>

namespace {

constexpr const char* kLog = "FWUUI.Controller";

void log(orvik::logging::Level level, const QString& text) {
    orvik::logging::log(kLog, level, text.toStdString());
}

QString messageFor(QXFwuAlert::Style style) {
    switch (style) {
        case QXFwuAlert::Style::critical:
            return fwuLocalized("Error");
        case QXFwuAlert::Style::informational:
            return fwuLocalized("Info");
        case QXFwuAlert::Style::warning:
            return fwuLocalized("Warning");
    }
    return {};
}

constexpr long kFirst = QXFwuAlertPresenter::kFirstButton;
constexpr long kSecond = QXFwuAlertPresenter::kSecondButton;

}  // namespace

QXFwuTerminalProgress* QXFwuUIController::terminalProgress() {
    if (!isRunningFromCmd)
        return nullptr;
    if (!terminal_)
        terminal_ = std::make_unique<QXFwuTerminalProgress>(STDERR_FILENO);
    return terminal_.get();
}

bool QXFwuUIController::takeCommandLineEnd() {
    // A run has one last line: a device that shows again while the quit is on its way ends nothing more.
    if (!isRunningFromCmd || commandLineRunEnded_)
        return false;
    commandLineRunEnded_ = true;
    return true;
}

void QXFwuUIController::printCommandLineFailure(const QString& why) {
    if (!takeCommandLineEnd())
        return;
    // The caller needs to know whether the device can be used as it was, or must be updated again.
    const bool written = terminal_ && terminal_->hasChangedTheDevice();
    std::fflush(stderr);
    if (auto* terminal = terminalProgress())
        terminal->finish(QString("%1%2; %3")
                             .arg(QXFwuTerminalProgress::kPrefix, why,
                                  written ? "the firmware on the device may be incomplete: update it again"
                                          : "the device still holds its old firmware"));
}

void QXFwuUIController::endCommandLineRun(const QString& why) {
    if (commandLineRunEnded_)
        return;
    log(orvik::logging::Level::critical, QString("Result:Failed; %1").arg(why));
    printCommandLineFailure(why);
    quitApplication(1);
}

void QXFwuUIController::noteCommandLineAlert(std::int64_t code, const QString& key) {
    lastCommandLineAlert_ =
        QString("%1 (%2)").arg(fwuLocalized(key.isEmpty() ? "Generic Error" : key.toUtf8().constData())).arg(code);
}

void QXFwuUIController::reportCommandLineInterrupt() {
    printCommandLineFailure(QStringLiteral("interrupted before the update ended"));
}

void QXFwuUIController::finishCommandLineRun(bool needsReconnect) {
    auto* terminal = terminalProgress();
    if (!terminal || !takeCommandLineEnd())
        return;
    // The name and version as they were at the start; the version after as the device itself tells it now
    // that it is back in its normal mode. A device back in its update mode tells none, and the file's
    // version is no proof of what the device runs.
    const auto started = eqatecDeviceInfo_ ? eqatecDeviceInfo_ : currentDevice;
    const auto known = [](const std::string& version) {
        return version == "Unknown" ? QString() : QString::fromStdString(version);
    };
    const QString name = started ? QString::fromStdString(started->deviceName()) : QString();
    const QString before = started ? known(started->currentFwVersion()) : QString();
    const QString offered = started ? known(started->firmwareVersionAvailable()) : QString();
    // A device that never left still tells the version it ran before.
    const QString after = !needsReconnect && currentDevice && !currentDevice->isDfuDevice()
                              ? known(currentDevice->currentFwVersion())
                              : QString();
    const QString filesVersion = offered.isEmpty() ? QString() : QString(" (the file's version: %1)").arg(offered);
    QString line = QString("%1%2 updated from %3")
                       .arg(QXFwuTerminalProgress::kPrefix, name.isEmpty() ? QString("the device") : name,
                            before.isEmpty() ? QString("an unknown version") : before);
    if (needsReconnect)
        line += "; unplug the device and plug it in again to finish the update" + filesVersion;
    else if (!after.isEmpty())
        line += " to " + after;
    else
        line += "; the device does not tell its new version" + filesVersion;
    terminal->finish(line);
}

QString QXFwuUIController::getDeviceBasedErrorMessage() const {
    return powerSourceKey(isCurrDeviceSelfPowered, currDeviceproductTypeID);
}

QString QXFwuUIController::getEqatecErrorMessageforFailedCode() const {
    return updateResultKey(failedResultCode);
}

long QXFwuUIController::showAlertNow(const QXFwuAlert& alert) {
    alertShowing_ = true;
    const long answer = QXFwuAlertPresenter::current().present(alert, window_);
    alertShowing_ = false;
    selectedAlertButton = answer;
    // What waited for this alert runs next, from the main loop, never from inside this call's frame.
    if (!alertsWaiting_.empty())
        QMetaObject::invokeMethod(this, &QXFwuUIController::runNextWaitingAlert, Qt::QueuedConnection);
    return answer;
}

void QXFwuUIController::runNextWaitingAlert() {
    if (alertShowing_ || alertsWaiting_.empty())
        return;
    auto next = std::move(alertsWaiting_.front());
    alertsWaiting_.pop_front();
    next();
}

void QXFwuUIController::whenNoAlertIsShowing(std::function<void()> job) {
    if (!alertShowing_ && alertsWaiting_.empty())
        job();
    else
        alertsWaiting_.push_back(std::move(job));
}

long QXFwuUIController::presentAlertInTurn(const QXFwuAlert& alert) {
    if (QThread::currentThread() != thread()) {
        // Alerts live on the main thread; a worker waits, holding nothing, until its alert has been answered.
        auto answer = std::make_shared<std::promise<long>>();
        auto answered = answer->get_future();
        QMetaObject::invokeMethod(
            this,
            [this, alert, answer] {
                whenNoAlertIsShowing([this, alert, answer] { answer->set_value(showAlertNow(alert)); });
            },
            Qt::QueuedConnection);
        return answered.get();
    }
    if (alertShowing_) {
        // Only code running inside an alert's loop gets here (the window takes no input meanwhile), and it
        // needs its answer now: the alert goes on top rather than deadlock the one below it.
        log(orvik::logging::Level::warning, QString("Alert %1 shown over another alert").arg(alert.code));
    }
    return showAlertNow(alert);
}

long QXFwuUIController::runAlert(std::int64_t code, QXFwuAlert::Style style, const QString& key,
                                 const QString& secondButton, const QString& message) {
    QXFwuAlert alert;
    alert.code = code;
    alert.style = style;
    alert.title = fwuLocalized("Orvik Firmware Assistant");
    alert.message = message.isEmpty() ? messageFor(style) : message;
    // A code without a key of its own still tells the user that the update could not go on.
    alert.informative = fwuLocalized(key.isEmpty() ? "Generic Error" : key.toUtf8().constData());
    alert.buttons = {fwuLocalized("OK")};
    if (!secondButton.isEmpty())
        alert.buttons << fwuLocalized(secondButton.toUtf8().constData());
    // Same version and downgrade: Return must not go ahead with an update the user did not ask for.
    if ((code == 201 || code == 202) && alert.buttons.size() > 1)
        alert.defaultButton = 1;
    return presentAlertInTurn(alert);
}

long QXFwuUIController::showErrorMessage(std::int64_t code) {
    log(orvik::logging::Level::info, QString("showErrorMessage ErrorCode: %1").arg(code));
    const auto keys = alertKeys(code, QXFwuAlertKind::error);
    if (isRunningFromCmd) {
        log(orvik::logging::Level::info, QString("Error withn error code: %1 and return with OK button").arg(code));
        noteCommandLineAlert(code, keys.key);
        return kFirst;
    }
    // The user can go on after this failure: the milder picture, the worse one kept for the failures that
    // end the program.
    return runAlert(code, QXFwuAlert::Style::warning, keys.key, keys.secondButton, fwuLocalized("Error"));
}

void QXFwuUIController::showCriticalErrorMessage(std::int64_t code) {
    if (QThread::currentThread() == thread() && alertShowing_) {
        // A failure raised while another alert is up (a device gone, an update's end) takes its turn after
        // that alert has been answered; nothing waits for its answer.
        alertsWaiting_.push_back([this, code] { showCriticalErrorMessage(code); });
        return;
    }
    log(orvik::logging::Level::critical, QString("showCriticalErrorMessage  ErrorCode: %1").arg(code));
    const QString key = code == 103 ? getDeviceBasedErrorMessage() : alertKeys(code, QXFwuAlertKind::critical).key;
    if (isRunningFromCmd) {
        // A command-line run that cannot go on ends, with a failure status and the reason its caller can see.
        log(orvik::logging::Level::critical, QString("Result:Failed %1").arg(code));
        printCommandLineFailure(QString("%1 (%2)")
                                    .arg(key.isEmpty() ? QString("alert") : fwuLocalized(key.toUtf8().constData()))
                                    .arg(code));
    } else {
        logEqatecData(code == 103 ? getEqatecErrorMessageforFailedCode() : key);
        // The program ends on this failure: it shows as the worst kind, above a failure the user can retry.
        runAlert(code, QXFwuAlert::Style::critical, key, QString(), fwuLocalized("Error"));
    }
    log(orvik::logging::Level::info, "Cleaning up the Firmware folder");
    cleanUpFwFiles();
    quitApplication(1);
}

long QXFwuUIController::showWarningMessage(std::int64_t code) {
    log(orvik::logging::Level::warning, QString("showWarningMessage ErrorCode: %1").arg(code));
    const auto keys = alertKeys(code, QXFwuAlertKind::warning);
    if (isRunningFromCmd) {
        log(orvik::logging::Level::info, QString("Warning with code: %1 and return with OK button").arg(code));
        noteCommandLineAlert(code, keys.key);
        return kFirst;
    }
    const long answer = runAlert(code, QXFwuAlert::Style::warning, keys.key, keys.secondButton);
    if (code == 203 && answer == kSecond)
        quitApplication(0);
    return answer;
}
