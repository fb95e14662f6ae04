/*
 * Writes a list of firmware targets to one base through the DECT engine, one at a time, and
 * reports the run to the delegate. startDownloadtoDevice switches the device to its update mode
 * unless it is there already; InitiateUpdate opens a front for the current target, and from then
 * on engineStatus drives the run: a connection sends the file, step statuses become progress, and
 * the end of the engine's I/O moves to the next target or finishes. Timers bound the waits.
 * completionRelay ends the run at a failure or a manifest completion, after which late ticks,
 * statuses and progress are dropped.
 */
#include "fwu_manager/QXFwuSitelBootLoaderController.h"
#include "fwu_manager/QXFwuLog.h"

#include "dect_updater/fwu_state_machine.h"
#include "dfu_library/QXFwuDfuInterface.h"
#include "fwu_manager/QXDeviceList.h"
#include "fwu_manager/QXFwuCodes.h"
#include "fwu_manager/QXFwuPostedFront.h"
#include "fwu_manager/QXFwuRunSteps.h"
#include "hid_device_library/Sources/QXProductTable.h"
#include "platform/hid/vendor_id.h"
#include "platform/logging/logging.h"
#include "platform/workers/worker_pool.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

using namespace QXFwu;
using namespace std::chrono_literals;

namespace {

constexpr std::uint8_t kEngineMainProcessor = 3;
// Target ID that makes InitiateUpdate open the engine under bootLoaderPID_ instead of
// currentDfuPID_.
constexpr std::int32_t kBootLoaderTarget = 39;

using QXFwuControllerLog::info;
using QXFwuControllerLog::logAt;

}  // namespace

std::shared_ptr<QXFwuSitelBootLoaderController> QXFwuSitelBootLoaderController::create(
    QXFwuControllerDelegate* delegate, QXDeviceList& deviceList, QXFwuDfuInterface& dfu, int bootLoaderPID) {
    return create(delegate, deviceList, dfu, bootLoaderPID, orvik::WorkerPool::shared());
}

std::shared_ptr<QXFwuSitelBootLoaderController> QXFwuSitelBootLoaderController::create(
    QXFwuControllerDelegate* delegate, QXDeviceList& deviceList, QXFwuDfuInterface& dfu, int bootLoaderPID,
    orvik::WorkerPool& pool) {
    // A shared_ptr must own the object before a run starts: the timers and the engine's callback
    // hold weak_from_this(), which is empty without one, and their actions would then not run.
    std::shared_ptr<QXFwuSitelBootLoaderController> controller(
        new QXFwuSitelBootLoaderController(delegate, deviceList, dfu, bootLoaderPID, pool));
    QXFwuRunSteps::installAsDelegate(controller.get(), deviceList, dfu);
    return controller;
}

QXFwuSitelBootLoaderController::QXFwuSitelBootLoaderController(QXFwuControllerDelegate* delegate,
                                                               QXDeviceList& deviceList, QXFwuDfuInterface& dfu,
                                                               int bootLoaderPID, orvik::WorkerPool& pool)
    : delegate_(delegate), deviceList_(deviceList), dfu_(dfu), pool_(pool), bootLoaderPID_(bootLoaderPID) {}

QXFwuSitelBootLoaderController::~QXFwuSitelBootLoaderController() {
    stop();
}

// Ends the run without telling the delegate. The timers end first, so ended() is already true
// while the front is released and a status arriving meanwhile is dropped.
void QXFwuSitelBootLoaderController::stop() {
    timers_.end();
    closeFront();
}

void QXFwuSitelBootLoaderController::closeFront() {
    sitelInterface_.reset();
}

// Finds the product id that dfuTimerHandler waits for, or 0 when it is not an accepted one, which
// makes startDownloadtoDevice refuse. A device in DFU mode is looked up by its own product id, a
// normal one by its firmwareModePID.
int QXFwuSitelBootLoaderController::bootLoaderProductId(const QXFwuUIDevice& device) {
    int pid = device.productID();
    if (!device.isDfuDevice())
        if (const auto* normal = dynamic_cast<const QXFwuUINormalDevice*>(&device))
            pid = normal->firmwareModePID();
    // The scan goes on after a match, so later rows are compared with the id already replaced and
    // the order of the rows can matter.
    for (const auto& entry : QXProductTable::k_bootLoaderProducts)
        if (entry.productId == pid)
            pid = entry.bootLoaderProductId;
    const auto& accepted = QXProductTable::k_acceptedBootLoaderProductIds;
    return std::find(std::begin(accepted), std::end(accepted), pid) != std::end(accepted) ? pid : 0;
}

bool QXFwuSitelBootLoaderController::isLastTarget() const {
    return currentTargetIndex_ + 1 >= targetList_.size();
}

// 0 means the run is under way and its outcome comes through the delegate; a refusal found here is
// returned instead. A missing device or an empty list is turned down before timers_.begin() and
// leaves a run in progress alone, while the later refusals have already dropped it.
int QXFwuSitelBootLoaderController::startDownloadtoDevice(const std::shared_ptr<QXFwuUIDevice>& device,
                                                          const Targets& targets) {
    if (!device || targets.empty())
        return kResultInvalidArguments;
    // Every start is a run of its own: nothing of an earlier one counts.
    timers_.begin();
    closeFront();
    currentTargetIndex_ = 0;
    deviceDetectionTimerCount_ = 0;
    dummyprogress_ = 0;
    currentStatus_ = 0;
    updatedSitelPhaseCount_ = 0;
    updateTarget_.reset();

    currentUpdateDevice_ = device;
    currLocationID_ = device->locationID();
    currentDfuPID_ = bootLoaderProductId(*device);
    targetList_ = targets;
    if (currentDfuPID_ == 0)
        return kResultInvalidArguments;
    totalTargets_ = static_cast<double>(targets.size());
    // A target counts as three equal phases: erase, write and verify. With two targets a phase is
    // 100 / 2 / 3, about 16.67.
    progressPerPhase_ = 100.0 / totalTargets_ / 3.0;

    // A device already under bootLoaderPID_ needs no switch. The index moves to 1, so the list's
    // first record is passed over and counts as done in the progress: 50 percent of two targets.
    if (dfu_.isDevicePresent(std::int64_t{bootLoaderPID_}, currLocationID_)) {
        ++currentTargetIndex_;
        info("Device is already in DFU mode, setting the currentUpdateState to QXFwuDownload");
        return InitiateUpdate(currLocationID_);
    }
    deviceList_.readDectTestCommand(currLocationID_);
    info("Switching the device to DFU mode.");
    if (const int refused =
            QXFwuRunSteps::checkDeviceFree(dfu_, deviceList_, device->productID(), currLocationID_,
                                           "startDownloadtoDevice : Device is already locked for non-conexant devices"))
        return refused;
    // Any nonzero answer, the 2 for a manual switch included, reaches the caller as
    // kResultInvalidArguments.
    const int result = switchDeviceToDfuMode() == 0 ? 0 : kResultInvalidArguments;
    info("startDownloadtoDevice currentDfuPID: %d", currentDfuPID_);
    return result;
}

int QXFwuSitelBootLoaderController::switchDeviceToDfuMode() {
    count_ = 0;
    info("TrySwitchToDfuMode");
    const int result = deviceList_.switchDeviceToDFUMode(currLocationID_);
    if (result == 2) {
        logAt(orvik::logging::Level::error, "NeedsManualSwitch occured");
        return 2;
    }
    if (result != 0)
        return result;
    info("Start the timer for switching the device to DFU mode");
    // dfuTimer_ looks for the device and decides the outcome; reconfigurationTimer_ only feeds the
    // made-up progress. Both are armed after the switch was accepted, so a refused one leaves
    // nothing ticking.
    timers_.arm(dfuTimer_, 15s, true, weak_from_this(), [this] { dfuTimerHandler(); });
    timers_.arm(reconfigurationTimer_, 2s, true, weak_from_this(), [this] { reconfigurationTimerHandler(); });
    return 0;
}

void QXFwuSitelBootLoaderController::reconfigurationTimerHandler() {
    QXFwuRunSteps::modeSwitchProgressTick(dummyprogress_, reconfigurationTimer_, delegate_,
                                          {"reconfigurationTimerHandler %.2f", "reconfigurationTimerHandler done"});
}

// Gives the device three ticks to come back under its new product id: count_ becomes 1 at 15 s and
// 2 at 30 s, and if the device is still absent at 45 s the run fails.
void QXFwuSitelBootLoaderController::dfuTimerHandler() {
    info("currentDfuPID: %d", currentDfuPID_);
    if (dfu_.isDevicePresent(std::int64_t{currentDfuPID_}, currLocationID_)) {
        info("The device is switched to DFU mode");
        // Stopped before the engine opens, or the next tick would find the device again and start
        // the target over.
        QXFwuRunTimers::cancel(dfuTimer_);
        const int result = InitiateUpdate(currLocationID_);
        if (result != 0) {
            info("dfuTimerHandler : Error in device");
            completionRelay(QXFwuReconfigure, kOpReconfigureDone, result);
        }
        return;
    }
    if (count_ < 2) {
        ++count_;
        info("Device is not availble, wait for next timeout count:%d", count_);
        return;
    }
    info("The timer reaches the maximum retry count");
    QXFwuRunTimers::cancel(dfuTimer_);
    completionRelay(QXFwuReconfigure, kOpResetWait, kResultModeSwitchFailed);
}

// Opens the engine for the target at currentTargetIndex_. 0 means only that the opening was asked
// for: the file is sent once engineStatus hears that the base is connected. locationId is just
// traced; the front opens at currLocationID_.
int QXFwuSitelBootLoaderController::InitiateUpdate(std::uint64_t locationId) {
    info("InitiateUpdate: lcoationId: %ld", static_cast<long>(locationId));
    if (currentTargetIndex_ >= targetList_.size())
        return kResultTargetFailed;
    info("startupdate of target %d", static_cast<int>(currentTargetIndex_));
    updateTarget_ = targetList_[currentTargetIndex_];
    const int productId = updateTarget_->targetID() == kBootLoaderTarget ? bootLoaderPID_ : currentDfuPID_;
    closeFront();  // the engine has one open base; the last target's front goes first
    // 0 stands for no step status yet, which the disconnect case tests for once the target was
    // sent.
    currentStatus_ = 0;
    targetSent_ = false;
    std::weak_ptr<QXFwuSitelBootLoaderController> weak = weak_from_this();
    // Each front gets its own number, so a late status of a closed front is told from one of the
    // present front. The weak pointer keeps the callback from holding the controller alive.
    sitelInterface_ = QXFwuPostedFront::open(orvik::hid::makerVendorId(), productId, currLocationID_,
                                             [weak, generation = ++frontGeneration_](int status, std::uint64_t v) {
                                                 if (auto self = weak.lock())
                                                     self->engineStatus(generation, status, v);
                                             });
    info("Initiate device detection timer");
    deviceDetectionTimerCount_ = 0;
    timers_.arm(deviceDetectionTimer_, 2s, true, weak_from_this(), [this] { devicePresentTimerHandler(); });
    return 0;
}

// Runs until QXFST_DEVICE_CONNECTED cancels it; at the fifteenth tick, 30 s after InitiateUpdate,
// the run fails.
void QXFwuSitelBootLoaderController::devicePresentTimerHandler() {
    if (QXFwuRunSteps::engineDetectionTimedOut(
            deviceDetectionTimerCount_, deviceDetectionTimer_,
            {" devicePresentTimerHandler %d  ", "  devicePresentTimerHandler max retry reached  "}))
        completionRelay(QXFwuDownload, kOpDfuSeDownload, kResultDeviceSuspended);
}

// Sends the current target and does not move the index, which QXFST_IO_TERMINATED does. Without an
// open front nothing is sent and targetSent_ stays as it was.
void QXFwuSitelBootLoaderController::updateNextTarget() {
    if (!updateTarget_)
        return;
    info("updateNextTarget TargetID: %d currentPID: %d targetFile %s currentTargetIndex %d", updateTarget_->targetID(),
         currentDfuPID_, updateTarget_->targetFile().c_str(), static_cast<int>(currentTargetIndex_));
    if (sitelInterface_) {
        targetSent_ = true;
        sitelInterface_->front().SitelUpdate(kEngineMainProcessor, updateTarget_->targetFile());
    }
}

void QXFwuSitelBootLoaderController::bootNormal() {
    if (sitelInterface_)
        QXFwuPostedFront::bootNormalOn(pool_, sitelInterface_);
}

void QXFwuSitelBootLoaderController::QXFwuProgress(void*, std::uint64_t, std::uint64_t) {
    // Statuses reach this controller through its posted front, never directly.
}

void QXFwuSitelBootLoaderController::engineStatus(int generation, int status, std::uint64_t value) {
    if (generation != frontGeneration_ || timers_.ended())
        return;
    const double v = static_cast<double>(value);
    info("status %lu progress %lu updatedSitelPhaseCount:%d", static_cast<unsigned long>(status),
         static_cast<unsigned long>(value), updatedSitelPhaseCount_);
    const bool first = currentStatus_ != status;
    const auto fail = [&](int operation, int result) {
        info("QXFwuCompleted fwuResult:%d currentStatus:%d", result, currentStatus_);
        completionRelay(QXFwuDownload, operation, result);
    };
    bool restarting = false;
    // The cleared flag is what QXFST_IO_TERMINATED takes for success and what stops a reconnect
    // from sending the file again. The last target's completion goes out here in the download
    // state, which does not end the run; the manifest completion does.
    const auto targetDone = [&] {
        updateTarget_->setIsTargetNeedsUpdate(false);
        restarting = true;
        bootNormal();
        if (isLastTarget())
            completionRelay(QXFwuDownload, kOpTargetFinished, kResultSuccess);
    };
    switch (status) {
        case dect::QXFST_CHECKING:
            if (first)
                info("QXFST_CHECKING=>updatedSitelPhaseCount:%d", updatedSitelPhaseCount_);
            currentStatus_ = status;
            updatedSitelPhaseCount_ = 0;
            // A check at 100 finishes the target without an erase or a write. Phase 2 with a value
            // of 100 makes three phases, the target's full share.
            if (value == 100) {
                updatedSitelPhaseCount_ = 2;
                targetDone();
            }
            break;
        case dect::QXFST_ERASING:
            if (first) {
                info("QXFST_ERASING=> updatedSitelPhaseCount %d", updatedSitelPhaseCount_);
                // updatedSitelPhaseCount_ holds the phases done before the step: 0 at the erase, 1
                // at the write, 2 at the verification.
                updatedSitelPhaseCount_ = 0;
            }
            currentStatus_ = status;
            break;
        case dect::QXFST_WRITING:
            if (first) {
                info("QXFST_WRITING=> updatedSitelPhaseCount%d", updatedSitelPhaseCount_);
                updatedSitelPhaseCount_ = 1;
            }
            currentStatus_ = status;
            break;
        case dect::QXFST_VERIFYING:
            if (first) {
                info("QXFST_VERIFYING=>updatedSitelPhaseCount %d", updatedSitelPhaseCount_);
                updatedSitelPhaseCount_ = 2;
            }
            currentStatus_ = status;
            if (value == 100)
                targetDone();
            break;
        case dect::QXFST_NOT_READY:
            // The choice goes by index, so a run that began on a device already in boot-loader
            // mode, at index 1, gives 40 for its first file too.
            fail(kOpWriting, currentTargetIndex_ != 0 ? 40 : kResultEngineNotReady);
            return;
        case dect::QXFST_BAD_FILE:
            info("QXFST_BAD_FILE");
            fail(kOpWriting, kResultInvalidFirmware);
            return;
        case dect::QXFST_FILE_MISMATCH:
            info("QXFST_FILE_MISMATCH");
            fail(kOpWriting, kResultWrongFile);
            return;
        case dect::QXFST_VERIFY_FAILED:
            info("QXFST_VERIFY_FAILED");
            fail(kOpWriting, kResultCrcMismatch);
            return;
        case dect::QXFST_DEVICE_ERROR:
            info("QXFST_DEVICE_ERROR");
            fail(kOpWriting, kResultWriteMemory);
            return;
        case dect::QXFST_TIMEOUT:
            info("QXFST_TIMEOUT");
            fail(kOpWriting, kResultPageout);
            return;
        case dect::QXFST_REBOOTED:
            if (first)
                info("QXFST_REBOOTED currentTargetIndex:%d", static_cast<int>(currentTargetIndex_));
            currentStatus_ = status;
            return;
        case dect::QXFST_DEVICE_CONNECTED:
            // The base was found; left running, this timer would fail the run in the middle of the
            // write.
            QXFwuRunTimers::cancel(deviceDetectionTimer_);
            info("deviceDetectionTimer Invalidated");
            // Once the target was sent, the engine says this again only when the base refused its area:
            // sending it again would be refused again, without end.
            if (targetSent_ && updateTarget_ && updateTarget_->isTargetNeedsUpdate()) {
                info("QXFST_DEVICE_CONNECTED: the base refused the target's area");
                fail(kOpWriting, kResultTargetFailed);
                return;
            }
            // Success in the reconfigure state ends the mode-switch progress, not the run. It also
            // goes out when the base connects again after a finished target; the flag is then
            // clear and targetSent_ set, so no file is sent.
            completionRelay(QXFwuReconfigure, kOpReconfigureDone, kResultSuccess);
            info("QXFST_DEVICE_CONNECTED");
            // A target an earlier run already wrote (a retry with the same records) goes to the engine too: its
            // check finds it held and the base restarts as after a write, so the run goes on instead of waiting
            // for statuses that never come.
            if (updateTarget_ && (updateTarget_->isTargetNeedsUpdate() || !targetSent_))
                updateNextTarget();
            return;
        case dect::QXFST_DEVICE_DISCONNECTED:
            info("QXFST_DEVICE_DISCONNECTED=> currentstatus %d", currentStatus_);
            // Gone while a sent target waits for its first status, or in the middle of it.
            if ((currentStatus_ >= dect::QXFST_CHECKING && currentStatus_ <= dect::QXFST_VERIFYING) ||
                (targetSent_ && currentStatus_ == 0 && updateTarget_ && updateTarget_->isTargetNeedsUpdate()))
                fail(kOpWriting, kResultRemovedDuringWrite);
            return;
        case dect::QXFST_IO_TERMINATED:
            // A repeated report must not move the index twice for one target.
            if (!first)
                return;
            currentStatus_ = status;
            info("QXFST_IO_TERMINATED currentTargetIndex:%d", static_cast<int>(currentTargetIndex_));
            if (!isLastTarget()) {
                info("Inside timer");
                ++currentTargetIndex_;
                closeFront();
                // The next target opens from the loop a second later, never inside the engine's report.
                timers_.arm(nextTargetTimer_, 1s, false, weak_from_this(), [this] {
                    if (InitiateUpdate(currLocationID_) != 0)
                        completionRelay(QXFwuDownload, kOpDownloadStarted, kResultTargetFailed);
                });
            } else if (!updateTarget_->isTargetNeedsUpdate()) {
                // targetDone cleared the last target's flag, so the run succeeded, and the
                // manifest state makes completionRelay end it. A flag still set means the engine
                // closed before the target was done.
                completionRelay(QXFwuManifest, kOpWriting, kResultSuccess);
            } else {
                fail(kOpWriting, kResultFailed);
            }
            return;
        default:
            return;
    }
    // The range test relies on the order of the engine's enumerators: erasing and writing must lie
    // between checking and verifying.
    if (currentStatus_ >= dect::QXFST_CHECKING && currentStatus_ <= dect::QXFST_VERIFYING) {
        // Two targets, writing at 50: (0.5 + 1) * 16.67 = 25, out of a share of 50.
        // relayTargetProgress adds the targets before it, which gives 25 percent for the first and
        // 75 for the second.
        const double p = (v / 100.0 + updatedSitelPhaseCount_) * progressPerPhase_;
        info("QXFwuProgress fwuResult:%d, sitelUpdateProgress %f updatedSitelPhaseCount %d", 0, p,
             updatedSitelPhaseCount_);
        // The share is the whole update's; the engine's value is how far its step is.
        progressRelay(QXFwuDownload, QXFwuRunSteps::engineStepOperation(currentStatus_), kResultSuccess, p,
                      100.0 / totalTargets_, v);
    }
    // The target's end sent the base back to its normal mode: it restarts after the figures of its last step.
    if (restarting)
        progressRelay(QXFwuManifest, kOpManifestReset, kResultSuccess, 0, 0);
}

// ---- reports from the device list and the DFU library ----

void QXFwuSitelBootLoaderController::updateDeviceInfo(const std::string& name, const std::string& productID,
                                                      std::uint64_t locatonID, int deviceState) {
    // The report comes without a headset type, so it is taken from the device of the latest run,
    // or is 0 before the first. Unlike progress, this is passed on after a run has ended too.
    const int headsetType = currentUpdateDevice_ ? currentUpdateDevice_->headsetType() : 0;
    if (delegate_)
        delegate_->updateDeviceInfo(name, productID, locatonID, deviceState, headsetType);
}

// Goes to the trace only; the delegate is not told.
void QXFwuSitelBootLoaderController::updateRawDeviceInfo(const std::string& name, const std::string& productID,
                                                         std::uint64_t locatonID, int deviceState) {
    if (name.empty() || productID.empty() || locatonID == 0) {
        info("Raw Device Info is Nil");
        return;
    }
    info("UpdateRawDeviceInfo DeviceName :%s ProductId:%s LocationId:%lu DeviceState: %d", name.c_str(),
         productID.c_str(), static_cast<unsigned long>(locatonID), deviceState);
}

void QXFwuSitelBootLoaderController::startedRelay(int fwuState, int fwuOperation, int fwuResult) {
    if (delegate_ && !timers_.ended())
        delegate_->QXFwuStarted(fwuState, fwuOperation, fwuResult);
}

void QXFwuSitelBootLoaderController::progressRelay(int fwuState, int fwuOperation, int fwuResult, double fwuBytesDone,
                                                   double fwuBytesTotal, std::optional<double> stepPercent) {
    if (timers_.ended())
        return;
    // currentTargetIndex_ stands for the number of targets already done, so it must not move
    // before a target's last figures are out.
    QXFwuRunSteps::relayTargetProgress(delegate_, fwuState, fwuOperation, fwuResult, fwuBytesDone, fwuBytesTotal,
                                       static_cast<double>(currentTargetIndex_), totalTargets_,
                                       static_cast<int>(currentTargetIndex_),
                                       "SitelBootLoader current target :%d, FwuProgress %.2f", stepPercent);
}

void QXFwuSitelBootLoaderController::completionRelay(int fwuState, int fwuOperation, int fwuResult) {
    if (timers_.ended())
        return;
    info("QXFwuCompleted completed state :%d currentTargetIndex: %d", fwuState, static_cast<int>(currentTargetIndex_));
    if (fwuResult != kResultSuccess) {
        // From 15 on modeSwitchProgressTick stops its timer at the next tick instead of reporting,
        // so no made-up progress follows this completion.
        dummyprogress_ = 15;
    } else if (fwuState == QXFwuReconfigure && dummyprogress_ < 15) {
        info("Configuration completed");
        dummyprogress_ = 15;
    } else {
        info("Download completed");
    }
    // A failure and the manifest after the last target end the run: nothing of it is reported afterwards.
    if (fwuResult != kResultSuccess || fwuState == QXFwuManifest)
        stop();
    // Called after stop(), so a delegate that starts a new run from inside this call does not have
    // that run stopped on return.
    if (delegate_)
        delegate_->QXFwuCompleted(fwuState, fwuOperation, fwuResult);
}
