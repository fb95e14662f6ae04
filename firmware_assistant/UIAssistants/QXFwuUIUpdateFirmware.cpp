#include "firmware_assistant/UIAssistants/QXFwuUIUpdateFirmware.h"

#include "dfu_library/QXFwuConfiguration.h"
#include "firmware_assistant/QXFwuUIController/QXFwuFonts.h"
#include "firmware_assistant/QXFwuUIController/QXFwuInterfaceFiles.h"
#include "firmware_assistant/QXFwuUIController/QXFwuStrings.h"
#include "firmware_assistant/QXFwuUIController/QXFwuUIController.h"
#include "firmware_assistant/UIAssistants/QXFwuFirmwareDownload.h"
#include "platform/bundle/bundle.h"
#include "platform/logging/logging.h"
#include "ui_QXFwuUIUpdateFirmware.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <algorithm>

namespace {

constexpr const char* kLog = "FWUUI.UpdateFirmware";
constexpr const char* kNib = "QXFwuUIUpdateFirmware";

// Alert codes this assistant raises.
constexpr std::int64_t kSeveralIdenticalDevices = 100;
constexpr std::int64_t kSwitchFailed = 101;
constexpr std::int64_t kUpdateFailed = 103;
constexpr std::int64_t kInvalidFirmware = 104;
constexpr std::int64_t kDeviceNotFound = 301;
constexpr std::int64_t kHeadsetUndocked = 601;
constexpr std::int64_t kDeviceLockFailed = 602;
constexpr long kOK = 1000;
constexpr long kCancel = 1001;

// Start results of the manager.
constexpr std::int32_t kStartInvalidFile = 22;
constexpr std::int32_t kStartSwitchFailed = 29;
constexpr std::int32_t kStartLockRefused = 36;

// The product variant is written after a command-line update of this DFU product id. No product of the
// shipped configuration has a variant to write: the id names none of them.
constexpr int kVariantDfuProductId = 0x0A21;

constexpr int kBarThickness = 20;

void log(orvik::logging::Level level, const QString& text) {
    orvik::logging::log(kLog, level, text.toStdString());
}

template <typename List>
bool holds(const List& list, int productId) {
    return std::find(list.begin(), list.end(), productId) != list.end();
}

QWidget* makeView(QObject* owner) {
    auto* view = new QWidget;
    Ui::QXFwuUIUpdateFirmware form;
    form.setupUi(view);
    if (auto* assistant = qobject_cast<QXFwuUIUpdateFirmware*>(owner))
        assistant->updateImageView = form.updateImageView;
    return view;
}

}  // namespace

QXFwuUIUpdateFirmware::QXFwuUIUpdateFirmware() {
    registerInterface();
    prepFwuMessageText = new QLabel;
    fwuStateText = new QLabel;
    progressBar = new QProgressBar;
    alertText = new QLabel;
    progressBar->setTextVisible(false);
    isWaitinngOperation = false;
}

QXFwuUIUpdateFirmware::~QXFwuUIUpdateFirmware() {
    if (dfuModeTimer_)
        dfuModeTimer_->invalidate();
    // Widgets never added to the view are still ours.
    for (QWidget* widget : std::initializer_list<QWidget*>{prepFwuMessageText, fwuStateText, progressBar, alertText})
        if (widget && !widget->parent())
            delete widget;
}

void QXFwuUIUpdateFirmware::registerInterface() {
    // Once: a test may take the interface away again to see the step fail to load.
    static const bool registered = (QXFwuInterfaceFiles::registerInterface(kNib, makeView), true);
    (void)registered;
}

QStringList QXFwuUIUpdateFirmware::orderedSteps() const {
    return {fwuLocalized("Firmware Update Title")};
}

QString QXFwuUIUpdateFirmware::filePath() const {
    std::lock_guard lock(filePathMutex_);
    return filePath_;
}

void QXFwuUIUpdateFirmware::setFilePath(const QString& path) {
    std::lock_guard lock(filePathMutex_);
    filePath_ = path;
}

void QXFwuUIUpdateFirmware::arrange() {
    auto* layout = view() ? qobject_cast<QVBoxLayout*>(view()->layout()) : nullptr;
    if (!layout)
        return;
    while (QLayoutItem* item = layout->takeAt(0))
        delete item;  // the widgets stay in the view
    const auto mine = [&](QWidget* widget) { return widget && widget->parent() == view(); };
    if (mine(manualDfuView)) {
        layout->addWidget(manualDfuView);
        return;
    }
    if (mine(prepFwuMessageText))
        layout->addWidget(prepFwuMessageText);
    if (updateImageView)
        layout->addWidget(updateImageView, 0, Qt::AlignHCenter);
    if (mine(fwuStateText))
        layout->addWidget(fwuStateText);
    if (mine(progressBar))
        layout->addWidget(progressBar);
    if (mine(progressInfo))
        layout->addWidget(progressInfo, 0, Qt::AlignHCenter);
    if (alertUnderState && mine(alertText))
        layout->addWidget(alertText);
    layout->addStretch(1);
    if (!alertUnderState && mine(alertText))
        layout->addWidget(alertText);
}

void QXFwuUIUpdateFirmware::addToView(QWidget* widget) {
    if (!view() || !widget)
        return;
    widget->setParent(view());
    arrange();
    widget->show();
}

void QXFwuUIUpdateFirmware::makeProgressInfo() {
    delete progressInfo.data();
    progressInfo = new QLabel;
    setLabelPropertyFor(progressInfo);
    addToView(progressInfo);
}

void QXFwuUIUpdateFirmware::setNextButton(const QString& title, bool enabled) {
    if (auto* controller = getParentController(); controller && controller->nextButton()) {
        controller->nextButton()->setText(title);
        controller->nextButton()->setEnabled(enabled);
    }
}

void QXFwuUIUpdateFirmware::setCloseButtonEnabled(bool enabled) {
    auto* controller = getParentController();
    QDialog* window = controller ? controller->window() : nullptr;
    if (!window || window->testAttribute(Qt::WA_WState_Created) == false)
        return;
    if (window->windowFlags().testFlag(Qt::WindowCloseButtonHint) == enabled)
        return;
    // Changing a window's flags hides it; it stays where it was, and keeps the keyboard it had: shown again
    // it was no longer the active window, and Return, Tab and a screen reader's focus went nowhere.
    const bool shown = window->isVisible();
    const bool active = window->isActiveWindow();
    window->setWindowFlag(Qt::WindowCloseButtonHint, enabled);
    if (shown)
        window->show();
    if (active) {
        window->activateWindow();
        // The platform window changed under the same focus window, so nothing tells the application it
        // is active again.
        QApplication::setActiveWindow(window);
    }
}

void QXFwuUIUpdateFirmware::start() {
    auto* controller = getParentController();
    if (!controller || !view())
        return;
    alertUnderState = false;
    progressBar->setFixedHeight(kBarThickness);
    for (QLabel* label : {prepFwuMessageText.data(), fwuStateText.data(), alertText.data()}) {
        addToView(label);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setWordWrap(true);
    }

    const auto bundle = orvik::Bundle::forProgram("FirmwareAssistant");
    const auto retry = bundle.info().integer("Dfu Retry Duration");
    retryDuration = retry ? double(*retry) : 15.0;

    std::optional<int> productId;
    int protocol = 0, headsetType = 0;
    if (const auto device = controller->currentDevice) {
        if (!controller->isRunningFromSDK)
            controller->cacheEqatecData();
        productId = device->productID();
        protocol = device->updateProtocol();
        headsetType = device->headsetType();
    } else if (!controller->supprtedPIDList.empty()) {
        productId = controller->supprtedPIDList.front();
        protocol = 1;
    }
    if (updateImageView) {
        updateImageView->setPixmap(QPixmap::fromImage(controller->getDeviceImage(productId, protocol, headsetType)));
        // The picture shows the device being updated: a screen reader says which.
        updateImageView->setAccessibleName(controller->currentDevice
                                               ? QString::fromStdString(controller->currentDevice->deviceName())
                                               : QStringLiteral("Device to update"));
    }

    if (controller->prevButton())
        controller->prevButton()->hide();
    if (controller->isAutomaticEnabled)
        makeProgressInfo();
    for (auto* label : view()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        if (label != updateImageView)
            setLabelPropertyFor(label);

    setNextButton(fwuLocalized("Finish"), false);
    setCloseButtonEnabled(false);
    alertText->setText(fwuLocalized("FWU Alert Text"));
    alertText->setFont(qxFwuFont(12, true));

    // A command-line run names its device; without it there is nothing to wait for and nobody to tell.
    if (controller->isRunningFromCmd && !controller->currentDevice) {
        showwNoDeviceError();
        return;
    }
    if (QXFwuConfiguration::isManualSwitchNeeded() && !controller->currentDevice) {
        showManualDfuMessage();
        isWaitinngOperation = true;
        return;
    }
    if (controller->isAutomaticEnabled) {
        if (filePath().isEmpty())
            prepFwuMessageText->setText(fwuLocalized("Download Firmware From Server"));
        // Literal on purpose: the user may quit while the firmware comes down.
        setNextButton("Cancel", true);
        addToView(progressBar);
        progressBar->setRange(0, 0);
        if (controller->isRunningFromSDK) {
            isDownloadStarted = false;
            updateAssistant(controller->attachedDeviceList);
        } else {
            isDownloadStarted = true;
            downloadFirmwareFromServer();
        }
        return;
    }
    if (!controller->isRunningFromSDK)
        fwuOperationStarted();
}

void QXFwuUIUpdateFirmware::nextPressed(QObject*) {
    if (auto* controller = getParentController())
        controller->quitApplication(0);
}

bool QXFwuUIUpdateFirmware::matchDevice(const std::vector<std::shared_ptr<QXFwuUIDevice>>& devices,
                                        bool& matchedSuiteDevice) {
    auto* controller = getParentController();
    for (const auto& device : devices) {
        const int productId = device->productID();
        const bool here = device->locationID() == controller->currLocationID;
        const bool normalModeId = holds(controller->supprtedPIDList, productId);
        if (device->updateProtocol() == kConexantProtocol && normalModeId && needsDeviceRemoval) {
            onFwuOperationCompleted(kStateManifest);
            continue;
        }
        if (controller->isRunningFromSDK && here && normalModeId) {
            auto versions = controller->readComponentsVersionAt(device->locationID());
            device->setComponentVersion(versions.value_or(std::map<std::string, std::string>{}));
            controller->currentDevice = device;
            controller->isCurrDeviceSelfPowered = controller->isDeviceSelfPowered();
            controller->currDeviceproductTypeID = controller->getProductTypeId().value_or(QString());
            controller->setdfuPIDForSelectedDevice();
            device->setFirmwareVersionAvailable(controller->avlFwVersionFromZqs.toStdString());
            matchedSuiteDevice = true;
            return true;
        }
        // A command-line run may have started with the device in its update mode: after the update it ends
        // when the device at its place is back in its normal mode, whose product id the run never knew.
        const bool backFromUpdateMode =
            controller->isRunningFromCmd && currentUpdateState == kStateManifest && !device->isDfuDevice();
        if ((normalModeId || backFromUpdateMode) && here) {
            controller->currentDevice = device;
            return true;
        }
        if (holds(controller->currentDfuPID, productId) && here) {
            controller->currentDevice = device;
            if (isWaitinngOperation) {
                // The wait is over: the same device showing in its update mode again (after its reset,
                // say) must not start a second update.
                isWaitinngOperation = false;
                delete manualDfuView.data();
                // The device came in its update mode by hand: the bar and the targets were never set up
                // on this path, and a start without targets only fails.
                setUpProgress();
                onFwuOperationCompleted(kStateReconfigure);
                setNextButton(fwuLocalized("Finish"), false);
                if (buildTargetList())
                    dfuModeCompleted();
            }
            return true;
        }
    }
    return false;
}

void QXFwuUIUpdateFirmware::updateAssistant(const std::vector<std::shared_ptr<QXFwuUIDevice>>& attachedDeviceList) {
    auto* controller = getParentController();
    if (!controller)
        return;
    if (!controller->currentDevice) {
        bool suiteDevice = false;
        const bool matched = matchDevice(attachedDeviceList, suiteDevice);
        if (controller->isRunningFromSDK && controller->currentDevice)
            controller->cacheEqatecData();
        if (suiteDevice && controller->isAnotherIdenticalDeviceConnected()) {
            controller->showCriticalErrorMessage(kSeveralIdenticalDevices);
            return;
        }
        if (!matched && controller->isRunningFromSDK) {
            if (controller->window())
                controller->window()->activateWindow();
            controller->showCriticalErrorMessage(kDeviceNotFound);
            return;
        }
    }
    if (controller->isRunningFromSDK && !isDownloadStarted) {
        startDownloadAfterDeviceCheck();
        return;
    }
    endCommandLineRunWhenBack();
}

void QXFwuUIUpdateFirmware::endCommandLineRunWhenBack() {
    auto* controller = getParentController();
    if (!controller || !controller->isRunningFromCmd || !controller->currentDevice ||
        currentUpdateState != kStateManifest)
        return;
    // Back in its normal mode the device tells the version it now runs; one that shows in its update mode
    // may be on its way there (a restart goes through it) or stay (a boot loader): the while that began
    // with the end runs on.
    if (!controller->currentDevice->isDfuDevice())
        endCommandLineRun();
}

void QXFwuUIUpdateFirmware::waitForTheDeviceBack() {
    auto* controller = getParentController();
    if (!controller || !controller->isRunningFromCmd || normalModeWait_)
        return;
    normalModeWait_ =
        orvik::time::MainLoopTimer::start(kCommandLineNormalModeWait, false, [this] { endCommandLineRun(); });
}

void QXFwuUIUpdateFirmware::startDownloadAfterDeviceCheck() {
    auto* controller = getParentController();
    if (controller->isAnotherIdenticalDeviceConnected()) {
        // Raised after this report is handled, as the alert may wait for the main loop.
        QMetaObject::invokeMethod(
            this, [controller] { controller->showCriticalErrorMessage(kSeveralIdenticalDevices); },
            Qt::QueuedConnection);
        return;
    }
    isDownloadStarted = true;
    downloadFirmwareFromServer();
}

void QXFwuUIUpdateFirmware::endCommandLineRun(bool needsReconnect) {
    auto* controller = getParentController();
    // The device may show again (in its normal mode after its update mode) after the run has ended.
    if (!controller || commandLineEnded_)
        return;
    commandLineEnded_ = true;
    if (normalModeWait_)
        normalModeWait_->invalidate();
    if (!controller->currentDfuPID.empty() && controller->currentDfuPID.front() == kVariantDfuProductId)
        controller->setCurrentDeviceVariant();
    // A run that left a part unwritten did not do what it was asked: its caller hears which part.
    if (const QString missing = notWrittenText(); !missing.isEmpty()) {
        controller->endCommandLineRun(missing);
        return;
    }
    controller->finishCommandLineRun(needsReconnect);
    controller->nextPressed(this);
}

void QXFwuUIUpdateFirmware::setUpProgress() {
    // The update is about to start: writing a local or preset file keeps the machine awake as a download does.
    firmwareDownload().holdSleepBlock();
    progressBar->setRange(0, 100 * kBarSteps);
    progressBar->setValue(0);
    addToView(progressBar);
    makeProgressInfo();
}

void QXFwuUIUpdateFirmware::fwuOperationStarted() {
    auto* controller = getParentController();
    if (!controller)
        return;
    setUpProgress();
    if (!buildTargetList())
        return;
    prepFwuMessageText->setText(fwuLocalized("Preparing FWU Message"));
    const auto device = controller->currentDevice;
    if (device && device->isDfuDevice()) {
        fwuStateText->setText(fwuLocalized("Download Firmware Text"));
        dfuModeCompleted();
        return;
    }
    // The start waits for the check: an absent or undocked device never gets a start request.
    if (!prepareFirmware())
        return;
    dfuModeTimer_ =
        orvik::time::MainLoopTimer::start(std::chrono::milliseconds(1), false, [this] { dfuModeCompleted(); });
}

bool QXFwuUIUpdateFirmware::prepareFirmware() {
    auto* controller = getParentController();
    const auto device = controller->currentDevice;
    const bool conexant = device && device->updateProtocol() == kConexantProtocol;
    fwuStateText->setText(fwuLocalized(conexant ? "Download Firmware Text" : "Prepare FWU Text"));
    fwuOperationProgress(kStateReconfigure, 0, 2);
    if (controller->prevButton())
        controller->prevButton()->setEnabled(false);
    if (controller->nextButton())
        controller->nextButton()->setEnabled(false);
    dockTries_ = 0;
    while (true) {
        if (!controller->isDevicePresent()) {
            controller->QXFwuCompleted(kStateReconfigure, 3, kStartSwitchFailed);
            return false;
        }
        if (controller->isHeadsetDocked())
            return true;
        if (controller->isRunningFromCmd) {
            // Nobody answers in a command-line run: give the user a few seconds to dock, then give up.
            if (++dockTries_ >= kCommandLineDockTries) {
                log(orvik::logging::Level::critical, "The headset is not in its base; the update cannot start");
                controller->showCriticalErrorMessage(kHeadsetUndocked);
                return false;
            }
            orvik::time::sleepFor(std::chrono::seconds(1));
            continue;
        }
        const long answer = controller->showErrorMessage(kHeadsetUndocked);
        if (answer == kOK)
            continue;
        if (answer == kCancel)
            controller->quitApplication(0);
        return false;
    }
}

void QXFwuUIUpdateFirmware::dfuModeCompleted() {
    auto* controller = getParentController();
    if (!controller)
        return;
    addToView(progressInfo);
    onStartResult(controller->QXFwuStartDownload());
}

void QXFwuUIUpdateFirmware::onStartResult(std::int32_t result) {
    auto* controller = getParentController();
    switch (result) {
        case 0:
            return;
        case kStartInvalidFile:
            controller->showCriticalErrorMessage(kInvalidFirmware);
            return;
        case kStartSwitchFailed:
            controller->showCriticalErrorMessage(kSwitchFailed);
            return;
        case kStartLockRefused: {
            // The device may be in a call; a command-line run retries each second until it gives way.
            if (controller->isRunningFromCmd) {
                dfuModeTimer_ =
                    orvik::time::MainLoopTimer::start(std::chrono::seconds(1), false, [this] { dfuModeCompleted(); });
                return;
            }
            const long answer = controller->showErrorMessage(kDeviceLockFailed);
            if (answer == kOK)
                QMetaObject::invokeMethod(
                    this, [this] { dfuModeCompleted(); }, Qt::QueuedConnection);
            else if (answer == kCancel)
                controller->quitApplication(0);
            return;
        }
        default:
            controller->failedResultCode = result;
            controller->showCriticalErrorMessage(kUpdateFailed);
    }
}

void QXFwuUIUpdateFirmware::showManualDfuMessage() {
    auto* controller = getParentController();
    if (!view())
        return;
    manualDfuView = new QTextBrowser;
    // The instructions fill the page alone.
    if (updateImageView)
        updateImageView->hide();
    manualDfuView->setOpenExternalLinks(false);
    manualDfuView->setReadOnly(true);
    const auto resource = orvik::Bundle::forProgram("FirmwareAssistant").resource("dfu_instructions", "html");
    QFile file(resource ? QString::fromStdString(resource->string()) : QString());
    if (resource && file.open(QIODevice::ReadOnly))
        manualDfuView->setHtml(QString::fromUtf8(file.readAll()));
    else
        log(orvik::logging::Level::error, "The instructions dfu_instructions.html are missing");
    addToView(manualDfuView);
    if (controller) {
        growWindowToInstructions(*controller);
        setNextButton(fwuLocalized("Cancel"), true);
    }
}

void QXFwuUIUpdateFirmware::growWindowToInstructions(QXFwuUIController& controller) {
    QWidget* window = controller.window();
    if (!window)
        return;
    if (!window->isVisible()) {
        // A window not shown yet has laid nothing out, and nothing scrolls: the first step runs before the
        // window shows, so measure from the loop once it has.
        QMetaObject::invokeMethod(
            this,
            [this] {
                auto* shown = getParentController();
                if (shown && manualDfuView && shown->window() && shown->window()->isVisible())
                    growWindowToInstructions(*shown);
            },
            Qt::QueuedConnection);
        return;
    }
    // What the view scrolls by is the height it lacks; once taller it may wrap wider and need less, so
    // measure again until nothing scrolls or the screen allows no more.
    for (int round = 0; round < 3; ++round) {
        if (window->layout())
            window->layout()->activate();
        const int lacking = manualDfuView->verticalScrollBar()->maximum();
        const int before = window->height();
        controller.growWindowHeight(lacking);
        if (window->height() == before)
            return;
    }
}

void QXFwuUIUpdateFirmware::showwNoDeviceError() {
    if (auto* controller = getParentController())
        controller->showCriticalErrorMessage(kDeviceNotFound);
}
