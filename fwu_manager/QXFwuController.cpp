/*
 * Drives a firmware update from the start call to its last report, and keeps the list of attached
 * devices that the update relies on. Device reports and sub-controller callbacks are posted before
 * they touch any state. A start picks a route, InitiateUpdate and updateNextTarget begin one
 * target after another, and engine statuses or completions move the run on. completionRelay
 * advances the phase, and forward ends the run before the delegate hears its last report.
 * currentTargetIndex_, currentUpdateState_ and currentDfuPID_ are shared by these steps, so the
 * order in which they change matters.
 */
#include "fwu_manager/QXFwuController.h"
#include "fwu_manager/QXFwuLog.h"

#include "Common/QXNumericText.h"
#include "dect_updater/fwu_state_machine.h"
#include "dfu_library/QXFwuDfuInterface.h"
#include "fwu_manager/QXDeviceList.h"
#include "fwu_manager/QXFwuCodes.h"
#include "fwu_manager/QXFwuConextantController/QXFwuConexantController.h"
#include "fwu_manager/QXFwuMainLoopReports.h"
#include "fwu_manager/QXFwuPostedFront.h"
#include "fwu_manager/QXFwuRunSteps.h"
#include "fwu_manager/QXFwuSitelBootLoaderController.h"
#include "fwu_manager/QXFwuTandrilOfficeController.h"
#include "hid_device_library/Sources/QXProductTable.h"
#include "platform/hid/vendor_id.h"
#include "platform/logging/logging.h"
#include "platform/main_loop/main_loop.h"
#include "platform/workers/worker_pool.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

using namespace QXFwu;
using namespace std::chrono_literals;
namespace table = QXProductTable;

namespace {

using QXFwuControllerLog::error;
using QXFwuControllerLog::info;
using QXFwuControllerLog::logAt;

// Compares the id as text against the table's strings, so another spelling of the same number does
// not match. The rule in rebootAfterAllTargets therefore sees the id exactly as the device report
// gave it.
bool isRebootAfterAllTargets(const std::string& productID) {
    return std::any_of(std::begin(table::k_varnokProductIds), std::end(table::k_varnokProductIds),
                       [&](const char* id) { return productID == id; });
}
// Membership decides how far engineStatus moves the target index when target 1 is skipped for a
// missing headset: two list entries for these products, one for the others.
bool isHeadsetAndTunesDfu(int productId) {
    return std::find(std::begin(table::k_headsetAndTunesDfuProductIds), std::end(table::k_headsetAndTunesDfuProductIds),
                     productId) != std::end(table::k_headsetAndTunesDfuProductIds);
}
// Engine targets inside the docked headset: its main image, BlueCore, USB processor and voice prompts.
bool isHeadsetTarget(int targetId) {
    return targetId == 1 || targetId == 13 || targetId == 14 || targetId == 16 || targetId == 28;
}

}  // namespace

// The controller has to be owned by a shared_ptr: posted work, timers and the engine callback all
// start from weak_from_this(), which is still empty while the constructor runs.
std::shared_ptr<QXFwuController> QXFwuController::create(QXFwuControllerDelegate* delegate,
                                                         std::unique_ptr<QXDeviceList> deviceList,
                                                         orvik::WorkerPool& pool) {
    std::shared_ptr<QXFwuController> controller(new QXFwuController(delegate, std::move(deviceList), pool));
    return controller;
}

QXFwuController::QXFwuController(QXFwuControllerDelegate* delegate, std::unique_ptr<QXDeviceList> deviceList,
                                 orvik::WorkerPool& pool)
    : delegate_(delegate), pool_(pool) {
    // A list handed in by the caller was not built with this controller, so its delegate is set on
    // the next line for both cases. Without that, an injected list would not be told where to send
    // its reports.
    deviceList_ = deviceList ? std::move(deviceList) : std::make_unique<QXDeviceList>(this);
    deviceList_->setControllerDelegate(this);
    dfu_ = std::make_unique<QXFwuDfuInterface>(this);
}

QXFwuController::~QXFwuController() {
    // Ending the run comes first because endRun calls into both deviceList_ and dfu_; with either
    // of them already reset it would go through a null pointer.
    endRun();
    deviceList_.reset();  // no report reaches a controller that is going
    dfu_.reset();
}

// The callers' lambdas capture a bare this, so they depend on the weak reference passed here.
// Queueing them by another way would need its own check that the controller still exists.
void QXFwuController::post(std::function<void()> work) {
    qxPostWhileAlive(weak_from_this(), std::move(work));
}

void QXFwuController::setDeviceVariant(std::uint64_t locationId) {
    deviceList_->setDeviceVariant(static_cast<std::int64_t>(locationId));
}

void QXFwuController::enableLogs(int level, std::int64_t logSize) {
    info("FWUController: enableLogs ");
    dfu_->enableLogs(level, logSize);
}

// ---- the attached-device list ----

std::shared_ptr<QXFwuUIDevice> QXFwuController::findDeviceAt(std::uint64_t locationId) const {
    info("findDeviceAt %ld", static_cast<long>(locationId));
    // The first record at the location wins. During a mode switch a normal-mode and an update-mode
    // record can stand there together, so the order in which they were attached decides which one
    // is returned.
    for (const auto& device : attachedDeviceList_)
        if (device->locationID() == locationId) {
            info("Device Found with PID %d", device->productID());
            return device;
        }
    return nullptr;
}

// Answers for the first record at the location, like findDeviceAt, and gives 0 when there is none.
// The first record may still be the normal-mode one, which is why dfuTimerHandler searches the
// list itself as well.
std::uint32_t QXFwuController::getCurrentDevicePIDAt(std::uint64_t locationId) const {
    info("getCurrentDevicePIDAt locationID: %ld", static_cast<long>(locationId));
    for (const auto& device : attachedDeviceList_)
        if (device->locationID() == locationId) {
            info("Device Found ");
            return static_cast<std::uint32_t>(device->productID());
        }
    info("Device not found");
    return 0;
}

// Used by rawModeReport to drop a repeated attach report. The mode of the record is not compared:
// a record with the same id and location counts whichever kind it is.
bool QXFwuController::isDevListedWithProdId(std::int64_t productId, std::uint64_t locationId) const {
    for (const auto& device : attachedDeviceList_)
        if (device->productID() == productId && device->locationID() == locationId) {
            info("isDeviceAlreadyListedWithProdId : Device is already connected");
            return true;
        }
    info("isDeviceAlreadyListedWithProdId : Device need to be added");
    return false;
}

// A removal takes the first record of its own kind at the location (in update mode also of its id), so
// that a normal-mode removal never takes the update-mode record the run is waiting for.
bool QXFwuController::removeFirst(std::uint64_t locationId, bool dfuMode, std::optional<int> productId) {
    const auto found = std::find_if(attachedDeviceList_.begin(), attachedDeviceList_.end(), [&](const auto& d) {
        return d->locationID() == locationId && d->isDfuDevice() == dfuMode &&
               (!productId || d->productID() == *productId);
    });
    if (found == attachedDeviceList_.end())
        return false;
    attachedDeviceList_.erase(found);
    return true;
}

void QXFwuController::updateDeviceInfo(const std::string& name, const std::string& productID, std::uint64_t locatonID,
                                       int deviceState) {
    // The strings are captured by copy, since the references passed in may be gone by the time the
    // work runs.
    post([=, this] { normalModeReport(name, productID, locatonID, deviceState); });
}

// A sub-controller's normal-mode report is handled as the device list's.
void QXFwuController::updateDeviceInfo(const std::string& name, const std::string& productID, std::uint64_t locatonID,
                                       int deviceState, int) {
    post([=, this] { normalModeReport(name, productID, locatonID, deviceState); });
}

void QXFwuController::updateRawDeviceInfo(const std::string& name, const std::string& productID,
                                          std::uint64_t locatonID, int deviceState) {
    post([=, this] { rawModeReport(name, productID, locatonID, deviceState); });
}

bool QXFwuController::rebootAfterAllTargets(const std::string& productID, std::uint64_t locationId) {
    // Once, for the multi-part product coming back at the updated location after its targets were written.
    if (!runActive() || rebootRuleUsed_ || !isRebootAfterAllTargets(productID) || locationId != currLocationID_ ||
        currentDfuPID_ != table::k_varnokBlueCoreDfuProductId ||
        (currentUpdateState_ != QXFwuIdle && currentUpdateState_ != QXFwuManifest) ||
        currentTargetIndex_ < targetList_.size())
        return false;
    // Set before forward, because the delegate may start a new run from inside its callback. That
    // start clears the flag, and setting it afterwards would switch the rule off for the new run.
    rebootRuleUsed_ = true;
    error("All varnok target is updated, now switch to NOrmal mode");
    // Both outcomes are forwarded as manifest completions, which forward treats as terminal, so
    // the run ends here whether or not the reboot worked.
    if (deviceList_->rebootVarnokDevice(locationId)) {
        info("Varnok rebooted");
        forward(QXFwuManifest, kOpDone, kResultSuccess);
    } else {
        info("Failed to reboot Varnok device");
        forward(QXFwuManifest, kOpDone, kResultFailed);
    }
    return true;
}

void QXFwuController::normalModeReport(const std::string& name, const std::string& productID, std::uint64_t locationId,
                                       int state) {
    error("updateDeviceInfo DeviceName :%s ProductId:%s LocationId:%lu DeviceState: %d", name.c_str(),
          productID.c_str(), static_cast<unsigned long>(locationId), state);
    // Tested before the list is touched: a report that sets off the closing reboot is used up
    // here. It is neither recorded in attachedDeviceList_ nor passed on to the delegate.
    if (rebootAfterAllTargets(productID, locationId))
        return;
    if (name.empty() || productID.empty() || locationId == 0) {
        error("Device Info is Nil");
        return;
    }
    // The id text goes through a different parser here than in rawModeReport. The two must not be
    // swapped, because the resulting numbers are compared with each other and with the product
    // table.
    const unsigned productId = qxHexProductId(QString::fromStdString(productID));
    if (productId == 0) {
        error("productIDNumber is 0");
        return;
    }
    // Stays 0 for a removal, so the delegate gets a headset type other than 0 only with an attach
    // report.
    int headsetType = 0;
    if (state == kDeviceRemoved) {
        info("Device is disconnected removed from the attachedDeviceList");
        if (removeFirst(locationId, false, std::nullopt))
            info("Device with location id: %lu is removed from attached device list",
                 static_cast<unsigned long>(locationId));
    } else if (state == kDeviceAttached) {
        info("New device is connected added to the attachedDeviceList");
        auto device = std::make_shared<QXFwuUINormalDevice>();
        device->setLocationID(locationId);
        device->setDeviceName(name);
        device->setProductID(static_cast<int>(productId));
        device->setIsDfuDevice(false);
        device->setUpdateProtocol(
            deviceList_->getFirmwareUpdateProtocol(productID, static_cast<std::int64_t>(locationId)));
        // Asked for while the device is still in normal mode. startDownloadtoDevice later copies
        // this id into currentDfuPID_, and dfuTimerHandler waits for a device that carries it.
        device->setFirmwareModePID(deviceList_->getFirmwareModeProductID(locationId));
        info("getFirmwareModeProductID:%d", device->firmwareModePID());
        device->setCurrentFwVersion(deviceList_->getFirmwareVersion(locationId).value_or(""));
        headsetType = deviceList_->getHeadsetType(locationId);
        device->setHeadsetType(headsetType);
        attachedDeviceList_.push_back(device);
    }
    error("FWUController: updateDeviceInfo : deviceName = %s productID = %s locatonID = %ld deviceState = %d",
          name.c_str(), productID.c_str(), static_cast<long>(locationId), state);
    // The delegate is told after the list has changed, so a start made from inside this callback
    // already finds the new device, or no longer finds the removed one.
    if (delegate_)
        delegate_->updateDeviceInfo(name, productID, locationId, state, headsetType);
    info("End of UpdateDeviceInfo");
}

void QXFwuController::rawModeReport(const std::string& name, const std::string& productID, std::uint64_t locationId,
                                    int state) {
    error("UpdateRawDeviceInfo DeviceName :%s ProductId:%s LocationId:%lu DeviceState: %d", name.c_str(),
          productID.c_str(), static_cast<unsigned long>(locationId), state);
    if (name.empty() || productID.empty() || locationId == 0) {
        error("Raw Device Info is Nil");
        return;
    }
    const int productId = static_cast<int>(qxLeadingInteger(QString::fromStdString(productID)));
    if (state == kDeviceRemoved) {
        info("Raw Device is disconnected removed from the attachedDeviceList");
        if (removeFirst(locationId, true, productId)) {
            info("Raw Device with location id: %lu is removed from attached device list",
                 static_cast<unsigned long>(locationId));
            // The device went away while the run was still reconfiguring, which fails the run. The
            // delegate hears that completion first and the removal itself afterwards, from the
            // call at the end of this method. Removals at other locations, or in a later phase,
            // leave the run alone here.
            if (runActive() && currentUpdateState_ == QXFwuReconfigure && locationId == currLocationID_)
                completionRelay(QXFwuReconfigure, kOpDfuSeDownload, kResultRemovedInFirmwareMode);
        }
    } else if (state == kDeviceAttached) {
        // A repeated attach ends here without a second record, and the delegate is not told again
        // either.
        if (isDevListedWithProdId(productId, locationId))
            return;
        info("New Raw device is connected added to the attachedDeviceList");
        auto device = std::make_shared<QXFwuUIDfuDevice>();
        device->setLocationID(locationId);
        device->setDeviceName(name);
        device->setProductID(productId);
        device->setIsDfuDevice(true);
        device->setUpdateProtocol(
            deviceList_->getFirmwareUpdateProtocol(productID, static_cast<std::int64_t>(locationId)));
        device->setCurrentFwVersion("Unknown");
        device->setHeadsetType(deviceList_->getHeadsetType(locationId));
        attachedDeviceList_.push_back(device);
    }
    info("End of UpdateRawDeviceInfo");
    if (delegate_)
        delegate_->updateRawDeviceInfo(name, productID, locationId, state);
}

// ---- start and switch ----

int QXFwuController::startDownloadtoDevice(std::uint64_t locationId, const Targets& targets) {
    auto device = findDeviceAt(locationId);
    // Checked before endRun, so a call with bad arguments is refused without disturbing a run that
    // is already going.
    if (locationId == 0 || !device || targets.empty()) {
        info("startDownloadtoDevice Invalid arguments");
        return kResultInvalidArguments;
    }
    // Every start is a run of its own: nothing of the last one counts.
    endRun();
    // Must follow endRun, which ends the timers of the run before. The fields below are reset by
    // hand for the same reason: engineStatus and the timer handlers would otherwise read counts
    // left by that run.
    timers_.begin();
    running_ = true;
    ++runNumber_;
    // The index names the next target to begin. InitiateUpdate raises it when a target starts, so
    // while the first target is being written it is already 1, and an index equal to the list's
    // size means the last target is under way.
    currentTargetIndex_ = 0;
    deviceDetectionTimerCount_ = 0;
    dummyprogress_ = 2.0;
    currentStatus_ = 0;
    updatedSitelPhaseCount_ = 0;
    rebootRuleUsed_ = false;
    skippedTargets_.clear();
    updateTarget_.reset();

    currentUpdateDevice_ = device;
    targetList_ = targets;
    currLocationID_ = locationId;
    totalTargets_ = static_cast<double>(targets.size());
    // A target has three phases: erasing, writing and verifying. With two targets each is worth 50
    // of the 100 and each phase about 16.67. The division is defined because an empty target list
    // was refused above.
    progressPerPhase_ = 100.0 / totalTargets_ / 3.0;

    int result = 0;
    // The order of the tests matters. A set bootLoaderPID_ wins over whatever protocol the device
    // has, then the combined protocol gets its own controller. Of the rest, a normal-mode device
    // that is not Conexant has to switch mode first, while the others start their first target at
    // once.
    if (bootLoaderPID_) {
        sitelBootLoaderController_ =
            QXFwuSitelBootLoaderController::create(this, *deviceList_, *dfu_, *bootLoaderPID_, pool_);
        result = sitelBootLoaderController_->startDownloadtoDevice(device, targets);
    } else if (device->updateProtocol() == kProtocolCsrDfuStmHid) {
        tandrilOfcFwuController_ = QXFwuTandrilOfficeController::create(this, *deviceList_, *dfu_, pool_);
        result = tandrilOfcFwuController_->startDownloadtoDevice(device->productID(), locationId, targets);
    } else if (device->updateProtocol() != kProtocolConexant && !device->isDfuDevice()) {
        info("Switching the device to DFU mode.");
        const auto* normal = dynamic_cast<const QXFwuUINormalDevice*>(device.get());
        // A record that is not a QXFwuUINormalDevice has no id to wait for and gives 0.
        currentDfuPID_ = normal ? static_cast<std::uint32_t>(normal->firmwareModePID()) : 0;
        result = QXFwuRunSteps::checkDeviceFree(*dfu_, *deviceList_, device->productID(), locationId,
                                                "startDownloadtoDevice : Device is already locked for non-conexant "
                                                "devices");
        if (result == 0) {
            const int switched = switchDeviceToDfuMode();
            // A switch result of 4 becomes the undocked-headset result. Any other failure,
            // including the 2 for a switch that has to be made by hand, reaches the caller as
            // kResultInvalidArguments.
            result = switched == 0 ? 0 : switched == 4 ? kResultHeadsetNotDocked : kResultInvalidArguments;
        }
    } else {
        info("Device is already in DFU mode, setting the currentUpdateState to QXFwuDownload");
        // A Conexant device arrives here in normal mode, as it is written without a mode switch,
        // so it still needs the check that nobody else holds it. A device already in update mode
        // goes straight on.
        if (!device->isDfuDevice())
            result = QXFwuRunSteps::checkDeviceFree(*dfu_, *deviceList_, device->productID(), locationId,
                                                    "startDownloadtoDevice : Device is already locked for conexant "
                                                    "devices");
        if (result == 0) {
            currentUpdateState_ = QXFwuDownload;
            currentDfuPID_ = static_cast<std::uint32_t>(device->productID());
            result = InitiateUpdate(locationId);
        }
    }
    if (result != 0)
        endRun();  // a start that failed leaves no run behind: no timer, no report
    return result;
}

int QXFwuController::switchDeviceToDfuMode() {
    // Counts the unsuccessful ticks of dfuTimerHandler for this switch. It is cleared here because
    // a later run needs its full number of tries again.
    count_ = 0;
    currentUpdateState_ = QXFwuReconfigure;
    info("TrySwitchToDfuMode");
    const int result = deviceList_->switchDeviceToDFUMode(currLocationID_);
    if (result == 4) {
        // Reported by the start's result alone: a completion as well would tell the caller twice.
        error("For Varnok only : Headset undocked error");
        error("Varnok HS is undocked before dfu mode");
        return 4;
    }
    if (result == 2) {
        error("NeedsManualSwitch occured");
        return 2;
    }
    if (result != 0)
        return result;
    info("Start the timer for switching the device to DFU mode");
    // Armed only once the switch request was accepted. The first two ticks without the device may
    // repeat the request and the third gives up, so a device that does not return fails the run
    // after about 45 seconds.
    timers_.arm(dfuTimer_, 15s, true, weak_from_this(), [this] { dfuTimerHandler(); });
    timers_.arm(reconfigurationTimer_, 2s, true, weak_from_this(), [this] { reconfigurationTimerHandler(); });
    return 0;
}

void QXFwuController::dfuTimerHandler() {
    const std::uint32_t pid = getCurrentDevicePIDAt(currLocationID_);
    info(" currentDfuPID: %d, dfuPIDAtCurrentLocation: %d", currentDfuPID_, pid);
    // The update-mode record, wherever it stands among the records at the location.
    const bool back = std::any_of(attachedDeviceList_.begin(), attachedDeviceList_.end(), [&](const auto& d) {
        return d->locationID() == currLocationID_ && d->isDfuDevice() &&
               static_cast<std::uint32_t>(d->productID()) == currentDfuPID_;
    });
    // Either test is enough: the first record at the location has the awaited id, or an
    // update-mode record with that id stands behind a normal-mode record that has not been removed
    // yet.
    if (pid == currentDfuPID_ || back) {
        info("The device is switched to DFU mode");
        // Cancelled before the target starts, since another tick would find the device again and
        // begin the next target on top of this one.
        QXFwuRunTimers::cancel(dfuTimer_);
        const int result = InitiateUpdate(currLocationID_);
        // The start call returned 0 long ago, so a target that cannot begin now has to be reported
        // as a completion, which also ends the run.
        if (result != 0) {
            error("dfuTimerHandler : Error in device");
            completionRelay(QXFwuReconfigure, kOpReconfigureDone, result);
        }
    } else if (count_ < 2) {
        // The request is repeated only while a record with the original product id is still
        // listed, meaning the device has not left yet. If it has gone it may be on its way back,
        // and the tick just counts. The result of the repeated request is logged and not acted on.
        const bool stillThere = std::any_of(attachedDeviceList_.begin(), attachedDeviceList_.end(), [&](const auto& d) {
            return d->locationID() == currLocationID_ && d->productID() == currentUpdateDevice_->productID();
        });
        ++count_;
        if (stillThere) {
            info("Device is available");
            const int status = deviceList_->switchDeviceToDFUMode(currLocationID_);
            info("Retrying Count Value: %d switchToDfuMode status:%d", count_, status);
        } else {
            info("Device is not availble, wait for next timeout count:%d", count_);
        }
    } else {
        error("The timer reaches the maximum retry count");
        QXFwuRunTimers::cancel(dfuTimer_);
        completionRelay(QXFwuReconfigure, kOpResetWait, kResultModeSwitchFailed);
    }
    info("End of DfuTimerHandler");
}

void QXFwuController::reconfigurationTimerHandler() {
    // The tick works on dummyprogress_, which completionRelay sets to 15 when a reconfigure
    // completion passes through. Other code that changes this value changes what the tick shows.
    QXFwuRunSteps::modeSwitchProgressTick(dummyprogress_, reconfigurationTimer_, delegate_,
                                          {" reconfigurationTimerHandler %.2f ", " reconfigurationTimerHandler done "});
}

int QXFwuController::InitiateUpdate(std::uint64_t locationId) {
    info("InitiateUpdate: lcoationId: %ld", static_cast<long>(locationId));
    // With no target left there is nothing to start, and the caller gets a failure. Callers for
    // which an exhausted list is a normal end, such as skipToNextTarget, test the index before
    // they call.
    if (currentTargetIndex_ >= targetList_.size())
        return kResultTargetFailed;
    info("startupdate of target %d", static_cast<int>(currentTargetIndex_));
    updateTarget_ = targetList_[currentTargetIndex_];
    // The first Sitel target takes two passes. This one only opens the engine and leaves the index
    // where it is. When QXFST_DEVICE_CONNECTED arrives, engineStatus calls this method again;
    // sitelInterface_ is then set, so the same target goes on to updateNextTarget. engineStatus
    // tells the first connection from later ones by the index still being 0, so raising it here
    // would turn a normal connection into a failure.
    if (updateTarget_->targetProtocol() == kProtocolSitelHid && !sitelInterface_) {
        totalTargets_ = static_cast<double>(targetList_.size());
        progressPerPhase_ = 100.0 / totalTargets_ / 3.0;
        info("updateNextTarget :Initialise Sitel library");
        // The controller owns the engine handle, so a strong pointer in the handle's callback
        // could keep the controller alive through its own member.
        std::weak_ptr<QXFwuController> weak = weak_from_this();
        sitelInterface_ = QXFwuPostedFront::open(orvik::hid::makerVendorId(), static_cast<std::int32_t>(currentDfuPID_),
                                                 currLocationID_, [weak](int status, std::uint64_t value) {
                                                     if (auto self = weak.lock())
                                                         self->engineStatus(status, value);
                                                 });
        info("Initiate device detection timer");
        // Limits the wait for the engine's first connection, since no status may come at all.
        // QXFST_DEVICE_CONNECTED cancels it; otherwise devicePresentTimerHandler fails the run.
        timers_.arm(deviceDetectionTimer_, 2s, true, weak_from_this(), [this] { devicePresentTimerHandler(); });
        return 0;
    }
    // Raised before the target starts because updateNextTarget can come back here through
    // skipToNextTarget. With the old index it would pick the same missing part again without end.
    ++currentTargetIndex_;
    return updateNextTarget();
}

void QXFwuController::devicePresentTimerHandler() {
    // True means the waiting is over. The completion carries a failure, so completionRelay passes
    // it to forward, which ends the run and drops the engine handle.
    if (QXFwuRunSteps::engineDetectionTimedOut(
            deviceDetectionTimerCount_, deviceDetectionTimer_,
            {" devicePresentTimerHandler %d ", " devicePresentTimerHandler max retry reached "}))
        completionRelay(QXFwuDownload, kOpDfuSeDownload, kResultDeviceSuspended);
}

// ---- targets ----

int QXFwuController::skipToNextTarget() {
    if (currentTargetIndex_ >= targetList_.size()) {
        // Nothing left after the skip: the run ends as after its last target.
        finishAfterLastTarget();
        return 0;
    }
    // A next target that cannot start is its caller's to report, once: the start answers it as its result
    // (the run never started), the switch watch and the next-part step as a completion.
    return InitiateUpdate(currLocationID_);
}

void QXFwuController::skipAfterEngineStatus() {
    // The engine's statuses answer nobody: a next target that cannot start ends the run here.
    if (const int result = skipToNextTarget(); result != 0)
        completionRelay(QXFwuDownload, kOpReconfigureDone, result);
}

void QXFwuController::finishAfterLastTarget() {
    // With the engine open, the download completion is not the last report: it moves the state to
    // manifest, and the engine's QXFST_REBOOTED status then closes the run.
    if (updateTarget_ && updateTarget_->targetProtocol() == kProtocolSitelHid && sitelInterface_) {
        QXFwuPostedFront::bootNormalOn(pool_, sitelInterface_);
        completionRelay(QXFwuDownload, kOpManifest, kResultSuccess);
        return;
    }
    // Two completions in a row: the first moves the state to manifest, the second is the terminal
    // one for most products. For the multi-part product the second only sets the state to idle,
    // and the run stays open until rebootAfterAllTargets sees the product return.
    completionRelay(QXFwuDownload, kOpBlockTransfer, kResultSuccess);
    completionRelay(QXFwuManifest, kOpDone, kResultSuccess);
}

int QXFwuController::updateNextTarget() {
    const int protocol = updateTarget_->targetProtocol();
    const int id = updateTarget_->targetID();
    const std::string file = updateTarget_->targetFile();
    info("updateNextTarget : protocol :%d", protocol);
    // Parts are found by product id alone, at whatever location they are attached. The download
    // below is therefore given the part's own location and not currLocationID_.
    const auto findPart = [&](int productId) -> std::shared_ptr<QXFwuUIDevice> {
        for (const auto& d : attachedDeviceList_)
            if (d->productID() == productId)
                return d;
        return nullptr;
    };
    switch (protocol) {
        case kProtocolCsrDfu:
            info("CSR_DFU");
            // startDownload answers true for a start, the reverse of the result codes used here,
            // where 0 means started; hence the mapping. startDfuseDownload's result is passed on
            // as it is.
            return dfu_->startDownload(file.c_str(), currLocationID_) ? 0 : kResultTargetFailed;
        case kProtocolStDfu:
            info("updateNextTarget :Start Download for STM Device");
            return startDfuSe(file, currentDfuPID_, currLocationID_, 35);
        case kProtocolCsrStDfu: {
            info("Update Request is for Varnokd target with target file %s", file.c_str());
            totalTargets_ = static_cast<double>(targetList_.size());
            if (id == kTargetVarnokHeadset || id == kTargetVarnokBlueCore) {
                const int partId = id == kTargetVarnokHeadset ? table::k_varnokHeadsetDfuProductId
                                                              : table::k_varnokBlueCoreDfuProductId;
                if (auto part = findPart(partId)) {
                    info("Update Request is for prod Id  %d", part->productID());
                    if (dfu_->startDownload(file.c_str(), part->locationID())) {
                        info("Updating succes");
                        return 0;
                    }
                    error("Updating Fail");
                    return kResultTargetFailed;
                }
                // A missing headset part is an error only if the run began from a normal-mode
                // device. If the device was already in update mode when the update was started,
                // the target is noted as skipped and the next one begins.
                if (id == kTargetVarnokHeadset && !currentUpdateDevice_->isDfuDevice()) {
                    error("CSR Headset NOt found in the list");
                    error(" Varnok Head set removed after dfu mode");
                    completionRelay(QXFwuReconfigure, kOpDfuSeDownload, kResultHeadsetNotDocked);
                    // The failure has just been reported and the run is over. A result other than
                    // 0 would make the caller report it a second time.
                    return 0;
                }
                info("Update next sub target");
                skippedTargets_.push_back(id);
                // Skipping calls back into InitiateUpdate and this method. The index grows by one
                // each time, so the calls end at the latest when the list is used up.
                return skipToNextTarget();
            }
            if (id >= kTargetVarnokStmFirst && id <= kTargetVarnokStmLast) {
                if (auto part = findPart(table::k_varnokStmDfuProductId)) {
                    info("Update Request is for STM Target prod Id  %d", part->productID());
                    return startDfuSe(file, part->productID(), part->locationID(), id);
                }
                error("ST_DFU NOt found in the list");
                skippedTargets_.push_back(id);
                return skipToNextTarget();
            }
            return 0;
        }
        case kProtocolSitelHid:
            sitelTarget();
            return 0;
        case kProtocolConexant: {
            info("CONEXANT update");
            // This route has no mode switch, so the reconfigure step is reported as done right
            // away. It goes through forward and not completionRelay, so the state set by the start
            // stays as it is; a successful reconfigure report does not end the run.
            forward(QXFwuReconfigure, kOpDone, kResultSuccess);
            conexant_ = std::make_shared<QXFwuConexantController>(*deviceList_, this, pool_);
            const int result =
                conexant_->startConexantDownload(file, currentUpdateDevice_->productID(), currLocationID_);
            info("CONEXANT update status %d", result);
            return result;
        }
        default:
            return 0;
    }
}

int QXFwuController::startDfuSe(const std::string& file, std::int64_t productId, std::uint64_t locationId,
                                int targetId) {
    return dfu_->startDfuseDownload(file.c_str(), productId, locationId, this, targetId);
}

void QXFwuController::sitelTarget() {
    // Other targets are started directly, and how they fare comes back through engineStatus. Only
    // the BlueCore target is preceded by a question to the device.
    if (updateTarget_->targetID() != kTargetSitelBlueCore) {
        sitelInterface_->front().SitelUpdate(static_cast<std::uint8_t>(updateTarget_->targetID()),
                                             updateTarget_->targetFile());
        return;
    }
    // Whether a BlueCore chip answers is an engine exchange: asked on a worker, answered on the loop.
    auto front = sitelInterface_;
    auto weak = weak_from_this();
    // The worker holds its own reference to the engine handle, so the exchange can finish even if
    // endRun resets sitelInterface_ meanwhile. The controller is held weakly, so a slow answer
    // does not prolong its life.
    pool_.submit([front, weak] {
        const bool present = front->front().isBluetoothPresent(kTargetSitelBlueCore);
        orvik::postToMainLoop([weak, front, present] {
            auto self = weak.lock();
            // The answer may come after its run has ended, or even during a later one. Comparing
            // the handles catches that second case: a new run opens a handle of its own, and an
            // old answer must not start a target on it.
            if (!self || !self->runActive() || self->sitelInterface_ != front)
                return;
            info("updateNextTarget Bluetooth=%d ", present);
            if (!present) {
                info("updateNextTarget Blueotooth target is absent currentIndex %d",
                     static_cast<int>(self->currentTargetIndex_));
                self->skipAfterEngineStatus();
                return;
            }
            front->front().SitelUpdate(kTargetSitelBlueCore, self->updateTarget_->targetFile());
        });
    });
}

// ---- DECT engine statuses, on the main loop in arrival order ----

void QXFwuController::engineStatus(int status, std::uint64_t value) {
    // Statuses that arrive after the run has ended are dropped. The counters and updateTarget_
    // used below belong to a run, and a late status must not produce another report.
    if (!runActive())
        return;
    info("status %lu progress %lu updatedSitelPhaseCount:%d", static_cast<unsigned long>(status),
         static_cast<unsigned long>(value), updatedSitelPhaseCount_);
    const double v = static_cast<double>(value);
    // Has to be taken before a case stores the new status. It marks the first report of a step,
    // the one that carries the step's operation code; later reports of the same step carry
    // kOpNone.
    const bool first = currentStatus_ != status;
    const double share = 100.0 / totalTargets_;
    // The index is already one past the target being written, so reaching the list's size means
    // that this target is the last.
    const bool lastTarget = currentTargetIndex_ >= targetList_.size();
    // Reads currentStatus_, so a case must store the status before it calls this, or the first
    // report of a step would be judged by the step before. Outside checking to verifying nothing
    // is sent. Example with two targets, writing half done: (50 / 100 + 1) * 16.67 gives 25 out of
    // a share of 50.
    const auto progress = [&](int operation) {
        if (currentStatus_ < dect::QXFST_CHECKING || currentStatus_ > dect::QXFST_VERIFYING)
            return;
        // The share is the whole update's; the engine's value is how far its step is.
        progressRelay(QXFwuDownload, operation, kResultSuccess,
                      (v / 100.0 + updatedSitelPhaseCount_) * progressPerPhase_, share, v);
    };
    // Reports under the phase held at the moment of the call. That phase decides whether a success
    // ends the run, since forward closes it on manifest and not on download; the cases below set
    // the state first where that matters.
    const auto complete = [&](int operation, int result) {
        info("QXFwuCompleted currentUpdateState:%d fwuResult:%d currentStatus:%d", currentUpdateState_, result,
             currentStatus_);
        completionRelay(currentUpdateState_, operation, result);
    };
    switch (status) {
        case dect::QXFST_CHECKING: {
            const int o = first ? kOpReconfigureDone : kOpNone;
            if (first)
                info("QXFST_CHECKING=>updatedSitelPhaseCount:%d", updatedSitelPhaseCount_);
            currentStatus_ = status;
            updatedSitelPhaseCount_ = 0;
            // A check that reaches 100 settles the target without erasing or writing: the device
            // already has this firmware. The run then moves to the next target, or finishes if
            // this was the last.
            if (value != 100) {
                progress(o);
            } else {
                updatedSitelPhaseCount_ = 2;
                if (lastTarget) {
                    info("All targets are uptodate");
                    progressRelay(QXFwuManifest, kOpManifestReset, kResultSuccess, 0, 0);
                    // Requested before complete, which may end the run; endRun drops
                    // sitelInterface_, and there would be no handle left to ask for the reboot.
                    QXFwuPostedFront::bootNormalOn(pool_, sitelInterface_);
                    complete(o, kResultSuccess);
                } else {
                    skipAfterEngineStatus();
                }
            }
            return;
        }
        case dect::QXFST_ERASING:
        case dect::QXFST_WRITING: {
            int o = kOpNone;
            if (first) {
                // The number of phases already behind this target, which progress adds to the
                // engine's percentage: none while erasing, one while writing, two while verifying.
                updatedSitelPhaseCount_ = status == dect::QXFST_ERASING ? 0 : 1;
                if (status == dect::QXFST_ERASING)
                    currentUpdateState_ = QXFwuDownload;
                o = status == dect::QXFST_ERASING ? kOpDownloadStarted : kOpWriting;
                info(status == dect::QXFST_ERASING ? "QXFST_ERASING=>currentUpdateState:%d updatedSitelPhaseCount %d"
                                                   : "QXFST_WRITING=>currentUpdateState:%d updatedSitelPhaseCount%d",
                     currentUpdateState_, updatedSitelPhaseCount_);
            }
            currentStatus_ = status;
            progress(o);
            return;
        }
        case dect::QXFST_VERIFYING: {
            int o = kOpNone;
            if (first) {
                updatedSitelPhaseCount_ = 2;
                o = kOpManifest;
                info("QXFST_VERIFYING=>currentUpdateState:%d updatedSitelPhaseCount %d", currentUpdateState_,
                     updatedSitelPhaseCount_);
            }
            currentStatus_ = status;
            if (value != 100) {
                progress(o);
                return;
            }
            // The finished target fills its whole share: with two targets, (2 + 1) * 16.67 is 50
            // of 50. It is sent directly because the step's own percentage is left out here.
            progressRelay(QXFwuDownload, o, kResultSuccess, (updatedSitelPhaseCount_ + 1) * progressPerPhase_, share);
            if (lastTarget) {
                info("All targets done");
                progressRelay(QXFwuManifest, kOpManifestReset, kResultSuccess, 0, 0);
                QXFwuPostedFront::bootNormalOn(pool_, sitelInterface_);
                // The verification's end, whichever of its reports reached 100.
                complete(kOpManifest, kResultSuccess);
            } else {
                // The index is within the list here because lastTarget was false, and it already
                // names the target to come.
                info("target UPTODATE, initiating next target %d currentTargetIndex %d",
                     targetList_[currentTargetIndex_]->targetID(), static_cast<int>(currentTargetIndex_));
                skipAfterEngineStatus();
            }
            return;
        }
        case dect::QXFST_NOT_READY:
        case dect::QXFST_BAD_FILE:
        case dect::QXFST_FILE_MISMATCH:
        case dect::QXFST_VERIFY_FAILED:
        case dect::QXFST_DEVICE_ERROR:
        case dect::QXFST_TIMEOUT: {
            // Indexed by the distance from QXFST_NOT_READY, so the entries must stand in the order
            // of the status values, and those six values must follow one another without a gap. A
            // status added between them needs an entry at the same place.
            static const int results[] = {kResultEngineNotReady, kResultInvalidFirmware, kResultWrongFile,
                                          kResultCrcMismatch,    kResultWriteMemory,     kResultPageout};
            if (status != dect::QXFST_NOT_READY)
                info("Timeout/badfile etc status: %ld currentstate:%d", static_cast<long>(status), currentUpdateState_);
            // Failures of the engine are reported under the download phase, whatever phase the run
            // had reached. The result is not a success, so the completion ends the run.
            currentUpdateState_ = QXFwuDownload;
            complete(kOpEngineFailure, results[status - dect::QXFST_NOT_READY]);
            return;
        }
        case dect::QXFST_REBOOTED:
            // Only the first of repeated reboot statuses counts, or the phase would advance twice.
            // After the last target the state is already manifest, so this completion is terminal
            // and closes the run.
            if (first) {
                currentStatus_ = status;
                info("QXFST_REBOOTED=>currentUpdateState:%d", currentUpdateState_);
                complete(kOpManifest, kResultSuccess);
            }
            return;
        case dect::QXFST_DEVICE_CONNECTED:
            info("QXFST_DEVICE_CONNECTED=>currentUpdateState:%d", currentUpdateState_);
            // The base has answered, so the detection timer must not go on to fail a run that is
            // working.
            QXFwuRunTimers::cancel(deviceDetectionTimer_);
            info("deviceDetectionTimer Invalidated");
            if (currentTargetIndex_ != 0) {
                // After the first connection the engine says this only when the base refused the running
                // target's area (it is idle again): nothing of the target will be written.
                error("QXFST_DEVICE_CONNECTED during target %d: its area was refused", updateTarget_->targetID());
                currentUpdateState_ = QXFwuDownload;
                complete(kOpEngineFailure, value == 0 && isHeadsetTarget(updateTarget_->targetID())
                                               ? kResultHeadsetNotDocked
                                               : kResultTargetFailed);
                return;
            }
            // The connection completes the reconfigure phase: completionRelay moves the state to
            // download and the delegate is told before the first target starts.
            completionRelay(QXFwuReconfigure, kOpNone, kResultSuccess);
            if (value == 0 && (updateTarget_->targetID() == 1 || updateTarget_->targetID() == 14)) {
                // The same undocked headset has two outcomes. For a device chosen in normal mode
                // the run fails. For one already in update mode the headset's targets are passed
                // over and the rest is written.
                if (!currentUpdateDevice_->isDfuDevice()) {
                    error("QXFST_DEVICE_CONNECTED, Headset not connected error ");
                    complete(kOpEngineFailure, kResultHeadsetNotDocked);
                    return;
                }
                info("For Dfu device, Skipping the Headset target, as it is not connected");
                if (updateTarget_->targetID() == 14) {
                    // The jump is by list position, not by target id: from index 0 it lands on
                    // entry 3. It relies on the headset's targets standing together at the head of
                    // the list; another order would skip the wrong ones.
                    currentTargetIndex_ += 3;
                    info("skip headset currentTargetIndex %d,totalTargets %f", static_cast<int>(currentTargetIndex_),
                         totalTargets_);
                } else {
                    currentTargetIndex_ += isHeadsetAndTunesDfu(static_cast<int>(currentDfuPID_)) ? 2 : 1;
                    info("skip headset and headset tunes pack currentTargetIndex %d,totalTargets %f",
                         static_cast<int>(currentTargetIndex_), totalTargets_);
                }
                progressPerPhase_ = 100.0 / totalTargets_ / 3.0;
                // A list of headset targets only leaves nothing to write: InitiateUpdate refuses the empty
                // rest, and the run fails rather than reporting a success that wrote nothing.
            }
            // The engine is open now, so this call starts the target and raises the index above 0.
            // From then on another connected status is read as a refusal by the branch above.
            if (const int result = InitiateUpdate(currLocationID_); result != 0)
                completionRelay(QXFwuDownload, kOpReconfigureDone, result);
            progress(kOpNone);
            return;
        case dect::QXFST_DEVICE_DISCONNECTED:
            info("QXFST_DEVICE_DISCONNECTED=>currentUpdateState:%d currentstatus %d", currentUpdateState_,
                 currentStatus_);
            // What a disconnection means depends on the last status seen. In the middle of a step
            // the target is half written, and the run fails.
            if (currentStatus_ >= dect::QXFST_CHECKING && currentStatus_ <= dect::QXFST_VERIFYING) {
                currentUpdateState_ = QXFwuDownload;
                complete(kOpNone, kResultRemovedDuringWrite);
            } else if (currentStatus_ == dect::QXFST_REBOOTED && currentUpdateState_ == QXFwuDownload) {
                // After a reboot the device is expected to go away. Setting the phase to manifest
                // first makes this success the terminal report, while under download it would
                // leave the run open.
                currentUpdateState_ = QXFwuManifest;
                complete(kOpNone, kResultSuccess);
            } else if (currentTargetIndex_ != 0 && currentStatus_ != dect::QXFST_REBOOTED) {
                // Gone after the base was found but before its target's first status: no status follows.
                currentUpdateState_ = QXFwuDownload;
                complete(kOpNone, kResultRemovedDuringWrite);
            } else {
                // Before the first connection the detection timer ends the run.
                progress(kOpNone);
            }
            return;
        case dect::QXFST_IO_TERMINATED:
            if (first)
                info("QXFST_IO_TERMINATED currentTargetIndex:%d", static_cast<int>(currentTargetIndex_));
            progress(kOpNone);
            return;
        default:
            progress(kOpNone);
            return;
    }
}

// ---- relays ----

void QXFwuController::QXFwuStarted(int fwuState, int fwuOperation, int fwuResult) {
    // Whether a run is active is tested when the posted work runs, not when it is queued, so a
    // report overtaken by the end of its run is dropped.
    post([=, this] {
        if (runActive() && delegate_)
            delegate_->QXFwuStarted(fwuState, fwuOperation, fwuResult);
    });
}

void QXFwuController::QXFwuProgress(int fwuState, int fwuOperation, int fwuResult, double fwuBytesDone,
                                    double fwuBytesTotal) {
    post([=, this] { progressRelay(fwuState, fwuOperation, fwuResult, fwuBytesDone, fwuBytesTotal); });
}

void QXFwuController::QXFwuCompleted(int fwuState, int fwuOperation, int fwuResult) {
    post([=, this] { completionRelay(fwuState, fwuOperation, fwuResult); });
}

void QXFwuController::QXFwuStepProgress(int fwuOperation, double percent) {
    post([=, this] { stepRelay(fwuOperation, percent); });
}

void QXFwuController::progressRelay(int fwuState, int fwuOperation, int fwuResult, double fwuBytesDone,
                                    double fwuBytesTotal, std::optional<double> stepPercent) {
    if (!runActive() || !delegate_)
        return;
    // In these runs a sub-controller sequences the targets and currentTargetIndex_ is not advanced
    // by the start, so the index cannot place the numbers within the whole update. They are passed
    // on unscaled.
    if ((currentUpdateDevice_ && currentUpdateDevice_->updateProtocol() == kProtocolCsrDfuStmHid) ||
        sitelBootLoaderController_) {
        delegate_->QXFwuProgress(fwuState, fwuOperation, fwuResult, fwuBytesDone, fwuBytesTotal);
        return;
    }
    // The index has moved past the target being written when its bytes come.
    QXFwuRunSteps::relayTargetProgress(delegate_, fwuState, fwuOperation, fwuResult, fwuBytesDone, fwuBytesTotal,
                                       static_cast<double>(currentTargetIndex_) - 1, totalTargets_,
                                       static_cast<int>(currentTargetIndex_),
                                       "QXFwuProgress current target :%d, FwuProgress %.2f", stepPercent);
}

void QXFwuController::stepRelay(int fwuOperation, double percent) {
    if (runActive() && delegate_)
        delegate_->QXFwuStepProgress(fwuOperation, percent);
}

void QXFwuController::completionRelay(int fwuState, int fwuOperation, int fwuResult) {
    if (!runActive())
        return;
    info("QXFwuCompleted comepled state :%d", fwuState);
    if (fwuState == QXFwuReconfigure)
        dummyprogress_ = 15;
    // A failure leaves the phase as it is and goes out under the phase it was reported with;
    // forward then ends the run.
    if (fwuResult != kResultSuccess) {
        info("QXFwuCompleted next state :%d", fwuState);
        forward(fwuState, fwuOperation, fwuResult);
        return;
    }
    // The next phase follows from the phase reported, not from the one held before: reconfigure
    // leads to download, download to manifest, manifest to idle. It is set before the delegate is
    // called, because a new run started from that callback sets its own state, which a later
    // assignment would overwrite.
    if (fwuState == 3 || fwuState == QXFwuDownload)
        currentUpdateState_ = QXFwuManifest;
    else if (fwuState == QXFwuReconfigure)
        currentUpdateState_ = QXFwuDownload;
    else if (fwuState == QXFwuManifest)
        currentUpdateState_ = QXFwuIdle;
    // For the multi-part product the targets are chained below. With two targets, the first one's
    // download success is not passed on, and its manifest success sets idle and starts the second,
    // raising the index to 2. The second one's download success reaches the delegate, and its
    // manifest success leaves the state idle with nothing left to start.
    if (currentDfuPID_ != table::k_varnokBlueCoreDfuProductId) {
        forward(fwuState, fwuOperation, kResultSuccess);
        return;
    }
    // The multi-part product: the controller sequences its targets itself.
    if (currentUpdateState_ == QXFwuManifest) {
        // The download success of a target with others after it is not reported. To the delegate
        // the whole product is one update, and that target's manifest completion is still to come.
        if (currentTargetIndex_ >= targetList_.size()) {
            info("Updation completed for last target");
            // Its closing report comes from the reboot rule once the product is back in normal mode.
            if (delegate_)
                delegate_->QXFwuCompleted(fwuState, fwuOperation, kResultSuccess);
        }
    } else if (currentUpdateState_ == QXFwuDownload) {
        forward(fwuState, fwuOperation, kResultSuccess);
    } else if (currentUpdateState_ == QXFwuIdle && currentTargetIndex_ < targetList_.size()) {
        info("Start Update for next Target no. :%d", static_cast<int>(currentTargetIndex_));
        // updateTarget_ still names the target that has just finished, since InitiateUpdate has
        // not replaced it yet. The release therefore has to come before that call.
        if (dfu_->dfuseController && updateTarget_ && updateTarget_->targetID() == kTargetVarnokStmFirst) {
            info("Releasing the DFUse");
            dfu_->dfuseController.reset();
        }
        // This recursion is one level deep: the result is a failure, so the inner call forwards it
        // and ends the run without starting another target.
        if (const int result = InitiateUpdate(currLocationID_); result != 0)
            completionRelay(QXFwuDownload, kOpReconfigureDone, result);
    }
}

// Sends a completion to the delegate; a failure or a phase-5 completion is the run's last report.
void QXFwuController::forward(int fwuState, int fwuOperation, int fwuResult) {
    if (!runActive())
        return;
    const bool terminal = fwuResult != kResultSuccess || fwuState == QXFwuManifest;
    // The run is ended before the delegate is called, as the delegate may start the next one from
    // inside the callback and ending it afterwards would tear that new run down. It also keeps
    // this report the last one, since later calls fail the test at the top.
    if (terminal)
        endRun();
    if (delegate_)
        delegate_->QXFwuCompleted(fwuState, fwuOperation, fwuResult);
}

void QXFwuController::releaseSubController() {
    // The delegates of the device list and the DFU interface are pointed back here before the
    // sub-controller is stopped and released, so neither is left with a pointer to an object that
    // is gone. With no sub-controller in place the method does nothing, which lets endRun call it
    // each time.
    if (tandrilOfcFwuController_) {
        deviceList_->setControllerDelegate(this);
        dfu_->setControllerDelegate(this);
        tandrilOfcFwuController_->stop();
        tandrilOfcFwuController_.reset();
        info("releasing the vantor advanced controller");
    }
    if (sitelBootLoaderController_) {
        deviceList_->setControllerDelegate(this);
        dfu_->setControllerDelegate(this);
        sitelBootLoaderController_->stop();
        sitelBootLoaderController_.reset();
        info("releasing the bootloader controller");
    }
}

void QXFwuController::endRun() {
    // Also called by the start and the destructor, so it has to work when no run is active. The
    // timers go first, then running_ is cleared so that the relays drop whatever the steps below
    // might still set off.
    timers_.end();
    running_ = false;
    releaseSubController();
    // A run can end before the DFU download it started has ended: a Varnok base is done once it is back in
    // normal mode, whatever the watch for its last part's return still waits for.
    dfu_->abandonRun();
    // A worker still asking for the BlueCore chip keeps its own reference to the handle. Its
    // answer is turned away later, when it no longer matches this member.
    sitelInterface_.reset();
    // Stopped explicitly, because giving up this reference does not end the download if the
    // controller object is still held elsewhere.
    if (conexant_)
        conexant_->stop();
    conexant_.reset();
}
