// The update step's ties to the firmware fetch and the target lists: what the controller knows goes in,
// what they find goes back to the controller and the step's views.
#include "firmware_assistant/QXFwuUIController/QXFwuUIController.h"
#include "firmware_assistant/UIAssistants/QXFwuComponentSet.h"
#include "firmware_assistant/UIAssistants/QXFwuFirmwareDownload.h"
#include "firmware_assistant/UIAssistants/QXFwuTargetLists.h"
#include "firmware_assistant/UIAssistants/QXFwuUIUpdateFirmware.h"
#include "platform/logging/logging.h"

#include <QDialog>
#include <QLabel>
#include <QProgressBar>

// Builds the download object on the first call and returns that same object afterwards, so the
// hooks below are wired once. They capture this without owning it, which holds because download_
// belongs to this step. The controller is dereferenced without a check, so the step must already
// be in its chain. The bar is handed over here once, while the callers pass the path again before
// each run.
QXFwuFirmwareDownload& QXFwuUIUpdateFirmware::firmwareDownload() {
    auto* controller = getParentController();
    if (download_)
        return *download_;
    download_ = std::make_unique<QXFwuFirmwareDownload>(*controller);
    auto& download = *download_;
    download.progressBar = progressBar;
    download.fwuOperationStarted = [this] {
        // Copied back before the step goes on, so that filePath() gives the file the fetch ended
        // with rather than the one it was given.
        setFilePath(download_->filePath);
        fwuOperationStarted();
    };
    download.removeDownloadViews = [this] {
        // Both pointers turn null when the view goes, and the summary deletes progressInfo itself.
        if (progressBar)
            progressBar->hide();
        if (progressInfo)
            progressInfo->hide();
    };
    download.bringToFront = [controller] {
        if (controller->window())
            controller->window()->activateWindow();
    };
    auto& steps = download.packageSteps;
    steps.setSelectedLanguageInfoFrom = [this, controller](const QList<QXXmlLanguageInfo>& languages) {
        // Fills in the file name and version of the language already chosen, matched by its code,
        // and hands the selection back. Without a match it returns unchanged.
        setSelectedLanguageInfoFrom(&languages);
        return controller->selectedLanguageInfo;
    };
    steps.setBuildVectorInfo = [this, controller](const QXXmlBuildVectorInfo& vector) {
        // Kept on the controller because buildTargetList reads it from there later. The two calls
        // after it complete the chosen region and tunes by regionId.
        controller->buildVectorInfo = vector;
        setSelectedRegionInfoFrom(&vector.availableRegionInfo);
        setSelectedTunesInfoFrom(&vector.availableTunesInfo, &vector.availableHSTunesInfo);
    };
    return download;
}

void QXFwuUIUpdateFirmware::downloadFirmwareFromServer() {
    auto& download = firmwareDownload();
    download.progressInfo = progressInfo;
    download.filePath = filePath();
    download.downloadFirmwareFromServer();
}

void QXFwuUIUpdateFirmware::startUpdateProcess() {
    auto& download = firmwareDownload();
    download.filePath = filePath();
    download.startUpdateProcess();
}

bool QXFwuUIUpdateFirmware::buildTargetList() {
    // Copies the controller's and the device's state into plain inputs, lets QXFwuBuildTargetList
    // decide, and writes the outcome back.
    auto* controller = getParentController();
    const auto device = controller->currentDevice;
    if (!device)
        return true;  // the start reports the missing device
    QXFwuTargetListInputs inputs;
    inputs.updateProtocol = device->updateProtocol();
    // The first product id of the list counts; 0 stands for an empty list.
    inputs.dfuProductId = controller->currentDfuPID.empty() ? 0 : controller->currentDfuPID.front();
    inputs.productID = device->productID();
    inputs.isDfuDevice = device->isDfuDevice();
    inputs.deviceType = device->deviceType();
    inputs.currentFwVersion = QString::fromStdString(device->currentFwVersion());
    inputs.firmwareVersionAvailable = QString::fromStdString(device->firmwareVersionAvailable());
    inputs.dfuFile = controller->dfuFile;
    inputs.isDfuFile = controller->isDfuFile;
    inputs.buildVector = controller->buildVectorInfo;
    inputs.subVersionInfo = controller->subVersionInfo;
    inputs.selectedRegion = controller->selectedRegionInfo;
    inputs.selectedLanguage = controller->selectedLanguageInfo;
    inputs.bootLoaderPID = controller->bootLoaderPID;
    inputs.isBootLoaderUpdateNeeded = controller->isBootLoaderUpdateNeeded;
    const auto location = device->locationID();
    // Runs when the builder calls it: the device pointer and location are fixed now, but the
    // selections and sub-versions are read from the controller at that moment.
    inputs.componentsForUpdate = [controller, device, location] {
        QXFwuComponentSetInputs set;
        set.subversions = controller->subVersionInfo;
        set.componentVersion = device->componentVersion();
        set.selectedRegion = controller->selectedRegionInfo;
        set.selectedTunes = controller->selectedTunesInfo;
        set.selectedLanguage = controller->selectedLanguageInfo;
        set.productID = device->productID();
        set.currentRegionCode = [controller, location] { return controller->getCurrentRegionCode(location); };
        set.currentLanguageCode = [controller, location] { return controller->getCurrentLanguageCode(location); };
        set.dockedHeadsetLanguageCode = [controller, location] {
            return controller->getDockedHeadsetLanguageCode(location);
        };
        return QXFwuComponentsForUpdate(set).value_or(QVariantMap());
    };
    inputs.deviceTypeBytes = [controller, location] { return controller->getDeviceType(location); };

    const auto built = QXFwuBuildTargetList(inputs);
    // Checked before anything is written back, so a refused list leaves the earlier targets and
    // the device's protocol as they were.
    if (built.alert) {
        orvik::logging::log("FWUUI.UpdateFirmware", orvik::logging::Level::critical,
                            "No update targets: " + built.reason.toStdString());
        controller->showCriticalErrorMessage(*built.alert);
        return false;
    }
    if (built.targets)
        controller->updateTargetList = *built.targets;
    // The builder may settle on another protocol than the device reported, and the summary later
    // reads it from the device to decide whether a reconnect is needed.
    device->setUpdateProtocol(built.updateProtocol);
    if (built.giveBootLoaderPID)
        controller->setFwuMgrBootLoaderPID();
    return true;
}
