/*
 * Reports the outcome of a firmware update as one usage record, and deletes the firmware work
 * folder. cacheEqatecData() copies the device's name and versions while the device is still
 * selected; the record is later built from that copy, not from currentDevice. logEqatecData() then
 * creates a monitor, sends through it and drops it, so each report starts with a new one.
 */
#include "Common/QXUtilities.h"
#include "dfu_library/QXFwuConfiguration.h"
#include "firmware_assistant/QXFwuUIController/QXFwuUIController.h"
#include "platform/bundle/bundle.h"
#include "platform/logging/logging.h"
#include "platform/paths/paths.h"

#include <QSysInfo>

namespace {

constexpr const char* kLog = "FWUUI.Controller";

void log(orvik::logging::Level level, const QString& text) {
    orvik::logging::log(kLog, level, text.toStdString());
}

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

}  // namespace

void QXFwuUIController::cacheEqatecData() {
    // A fresh object each time: without a selected device the fields stay at their defaults
    // instead of showing the previous device's data.
    eqatecDeviceInfo_ = std::make_shared<QXFwuUIDevice>();
    if (currentDevice) {
        eqatecDeviceInfo_->setDeviceName(currentDevice->deviceName());
        eqatecDeviceInfo_->setCurrentFwVersion(currentDevice->currentFwVersion());
        eqatecDeviceInfo_->setFirmwareVersionAvailable(currentDevice->firmwareVersionAvailable());
    }
    log(orvik::logging::Level::info,
        QString("EQATEC_FWU: Eqatec Data is set- Device Name:%1 CurrentFwVersion:%2 NewFwVersion:%3")
            .arg(text(eqatecDeviceInfo_->deviceName()), text(eqatecDeviceInfo_->currentFwVersion()),
                 text(eqatecDeviceInfo_->firmwareVersionAvailable())));
}

void QXFwuUIController::logEqatecData(const std::optional<QString>& cause) {
    // Only the exact text "TRUE" enables reporting. A missing setting reads as empty text and
    // disables it before a monitor is created.
    if (QXUtilities::getValueFromUserDefaultForKey("OrvikDataCheck").toString() != "TRUE") {
        log(orvik::logging::Level::info, "EQATEC_FWU: Logging Eqatec Data is disabled");
        return;
    }
    // The order matters, since sendFwUpgradeData() returns silently when no monitor exists. That
    // is also how a bundle without a product id ends: nothing is sent.
    initializeEQATEC();
    sendFwUpgradeData(cause);
}

void QXFwuUIController::initializeEQATEC() {
    const auto bundle = orvik::Bundle::forProgram("FirmwareAssistant");
    const auto productId = bundle.infoString("AnalyticsProductId");
    if (!productId)
        return;
    analyticsMonitor_ = std::make_unique<orvik::analytics::Monitor>(
        *productId, bundle.infoString("CFBundleShortVersionString").value_or(std::string()));
    analyticsMonitor_->start();
}

QString QXFwuUIController::usageRecord(const std::optional<QString>& cause) {
    // Tests for null, not empty: progress that was never set is reported as "0", while an empty
    // text stays empty. The member itself changes, so later readers see "0" too.
    if (progressInfo.isNull())
        progressInfo = "0";
    const auto device = eqatecDeviceInfo_ ? eqatecDeviceInfo_ : std::make_shared<QXFwuUIDevice>();
    const QString startMode = isRunningFromSDK ? "Running from ZQS" : "Running from FWU";
    const QString system =
        QString("%1;%2").arg(QSysInfo::prettyProductName(), text(QXFwuConfiguration::getMachineModel()));
    // For a device "X" going from 1.0 to 1.2 without a cause this gives
    // "Device.X;1.0;1.2;SUCCESS;0;Running from FWU;" followed by the system name and machine
    // model. The single arg() call fills all places in one pass, so a "%1" inside a device name
    // isn't replaced.
    return QString("%1.%2;%3;%4;%5;%6;%7;%8")
        .arg("Device", text(device->deviceName()), text(device->currentFwVersion()),
             text(device->firmwareVersionAvailable()), cause.value_or("SUCCESS"), progressInfo, startMode, system);
}

void QXFwuUIController::sendFwUpgradeData(const std::optional<QString>& cause) {
    if (!analyticsMonitor_)
        return;
    log(orvik::logging::Level::info, cause
                                         ? "EQATEC_FWU: Sending DFU_EQATEC Info: Failed Firmware Upgrade Info..."
                                         : "EQATEC_FWU: Sending DFU_EQATEC Info: Successfull Firmware Upgrade Info...");
    analyticsMonitor_->trackFeature(usageRecord(cause).toStdString());
    // Dropping the monitor means a second call sends nothing until initializeEQATEC() has run
    // again.
    analyticsMonitor_.reset();
}

std::filesystem::path QXFwuUIController::firmwareWorkFolder() {
    return orvik::paths::userApplicationSupport() / "Firmware";
}

void QXFwuUIController::cleanUpFwFiles() {
    const auto folder = firmwareWorkFolder();
    std::error_code error;
    // The overloads with an error code don't throw. If the query itself fails, exists() gives
    // false and the folder is treated as absent.
    if (!std::filesystem::exists(folder, error)) {
        log(orvik::logging::Level::info, "Firmware folder doesn't exist, Skip the deleting of folder");
        return;
    }
    // Deletes the folder with everything in it. A failure is only logged, so callers can't tell
    // that files were left behind.
    std::filesystem::remove_all(folder, error);
    if (error)
        log(orvik::logging::Level::critical,
            QString("Failed to delete the folder: Firmware (%1)").arg(QString::fromStdString(error.message())));
}
