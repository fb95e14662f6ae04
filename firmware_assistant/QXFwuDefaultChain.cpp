/*
 * Turns the launch record into the two steps the controller runs. addDefaultAssistants makes both,
 * sets them from the record while it still holds them, then hands them over through add, which
 * logs a refusal and carries on. The order of the two add calls is the order of the chain.
 */
#include "firmware_assistant/QXFwuDefaultChain.h"

#include "firmware_assistant/QXFwuUIController/QXFwuUIController.h"
#include "firmware_assistant/UIAssistants/QXFwuUIConfigureFirmware.h"
#include "firmware_assistant/UIAssistants/QXFwuUIDeviceSelection.h"
#include "firmware_assistant/UIAssistants/QXFwuUIUpdateFirmware.h"
#include "platform/logging/logging.h"

namespace {

void add(QXFwuUIController& controller, QXFwuUIController::Assistant assistant, const char* what) {
    // Any result but 0 is a refusal; the other step is still added.
    if (const auto result = controller.addAssistant(std::move(assistant)); result != 0)
        orvik::logging::log(
            "FWUUI", orvik::logging::Level::error,
            std::string("The ") + what + " step was not taken into the chain: " + std::to_string(result));
}

}  // namespace

void addDefaultAssistants(const QXFwuLaunchRecord& record, QXFwuUIController& controller) {
    auto update = std::make_shared<QXFwuUIUpdateFirmware>();
    auto selection = std::make_shared<QXFwuUIDeviceSelection>();
    selection->makeConfigureAssistant = [] { return std::make_shared<QXFwuUIConfigureFirmware>(); };

    // In suite mode the command line's product id and the headset settings are not looked at, even
    // if the record holds them.
    if (record.isRunningFromSDK) {
        // The suite found the firmware already; with "manualPath" its location is a file here.
        if (record.updateFilePath)
            update->setFilePath(*record.updateFilePath);
    } else {
        selection->isUpdateForHS = false;
        if (record.isRunningFromCmd && record.dfuPidFromCmd)
            selection->dfuPidFromCmd = *record.dfuPidFromCmd;
        if (record.isUpdateForHS) {
            selection->isUpdateForHS = true;
            if (record.headsetName)
                selection->headsetName = *record.headsetName;
        }
    }
    add(controller, std::move(selection), "device selection");
    add(controller, std::move(update), "update");
}
