/*
 * Gathers the controller's state into inputs for the target list builder, runs it and stores the
 * outcome in the controller and its device. The component set is worked out by a callback, so its
 * questions to the device wait until the builder asks for it. The callbacks hold the controller by
 * reference, so the inputs must not outlive it.
 */
#include "firmware_assistant/UIAssistants/QXFwuUpdateTargets.h"

#include "firmware_assistant/QXFwuUIController/QXFwuUIController.h"
#include "firmware_assistant/UIAssistants/QXFwuComponentSet.h"
#include "platform/logging/logging.h"

std::optional<QVariantMap> QXFwuComponentsForUpdate(QXFwuUIController& controller, const QVariantMap& subversions) {
    const auto device = controller.currentDevice;
    if (!device || subversions.isEmpty())
        return std::nullopt;
    const std::uint64_t location = device->locationID();
    QXFwuComponentSetInputs inputs;
    inputs.subversions = subversions;
    // Versions and product id come from the device, the choices from the controller. The three
    // code lookups stay callbacks, bound to the location read above.
    inputs.componentVersion = device->componentVersion();
    inputs.selectedRegion = controller.selectedRegionInfo;
    inputs.selectedTunes = controller.selectedTunesInfo;
    inputs.selectedLanguage = controller.selectedLanguageInfo;
    inputs.productID = device->productID();
    inputs.currentRegionCode = [&controller, location] { return controller.getCurrentRegionCode(location); };
    inputs.currentLanguageCode = [&controller, location] { return controller.getCurrentLanguageCode(location); };
    inputs.dockedHeadsetLanguageCode = [&controller, location] {
        return controller.getDockedHeadsetLanguageCode(location);
    };
    return QXFwuComponentsForUpdate(inputs);
}

QXFwuTargetListInputs QXFwuTargetListInputsFrom(QXFwuUIController& controller) {
    QXFwuTargetListInputs in;
    const auto device = controller.currentDevice;
    // Without a device these fields keep their defaults, while the package and selection fields
    // below are still filled.
    if (device) {
        in.updateProtocol = device->updateProtocol();
        in.productID = device->productID();
        in.isDfuDevice = device->isDfuDevice();
        in.deviceType = device->deviceType();
        in.currentFwVersion = QString::fromStdString(device->currentFwVersion());
        in.firmwareVersionAvailable = QString::fromStdString(device->firmwareVersionAvailable());
    }
    in.dfuProductId = controller.currentDfuPID.empty() ? 0 : controller.currentDfuPID.front();
    in.dfuFile = controller.dfuFile;
    in.isDfuFile = controller.isDfuFile;
    in.buildVector = controller.buildVectorInfo;
    in.subVersionInfo = controller.subVersionInfo;
    in.selectedRegion = controller.selectedRegionInfo;
    in.selectedLanguage = controller.selectedLanguageInfo;
    in.bootLoaderPID = controller.bootLoaderPID;
    in.isBootLoaderUpdateNeeded = controller.isBootLoaderUpdateNeeded;
    in.componentsForUpdate = [&controller] {
        // No component set becomes an empty map, since the builder's callback has no way to return
        // none.
        return QXFwuComponentsForUpdate(controller, controller.subVersionInfo).value_or(QVariantMap{});
    };
    const std::uint64_t location = device ? device->locationID() : 0;
    in.deviceTypeBytes = [&controller, location] { return controller.getDeviceType(location); };
    return in;
}

bool QXFwuBuildUpdateTargets(QXFwuUIController& controller) {
    // An alert ends the function before the device's protocol, the manager or the target list is
    // touched.
    const auto built = QXFwuBuildTargetList(QXFwuTargetListInputsFrom(controller));
    if (built.alert) {
        orvik::logging::log("FWUUI.UpdateFirmware", orvik::logging::Level::critical,
                            QString("The firmware cannot be written: %1").arg(built.reason).toStdString());
        controller.showCriticalErrorMessage(*built.alert);
        return false;
    }
    // The inputs can be gathered without a device, so the protocol is written back when there is
    // one to take it.
    if (controller.currentDevice)
        controller.currentDevice->setUpdateProtocol(built.updateProtocol);
    if (built.giveBootLoaderPID)
        controller.setFwuMgrBootLoaderPID();
    // A result with neither alert nor targets still counts as success and keeps the previous list.
    if (built.targets)
        controller.updateTargetList = *built.targets;
    return true;
}
