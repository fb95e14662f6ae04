/*
 * Updates an office base built from several parts: Sitel parts go through the DECT engine, the
 * BlueCore chip and the docked headset through the DFU library. For a target it asks the base for
 * a permission, waits until the part shows at the same location id in its update mode, writes it,
 * and takes the base's return in normal mode as the cue for the next target. Remaining Sitel parts
 * follow one another through one engine front. After the last target the base is rebooted, and the
 * result of that reboot ends the run. Device events, engine statuses and timers share the target
 * index, the target in hand and the current product id, and the handlers ignore what arrives after
 * the run has ended.
 */
#include "fwu_manager/QXFwuTandrilOfficeController.h"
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
#include <cstdlib>

using namespace QXFwu;
using namespace std::chrono_literals;
namespace table = QXProductTable;

namespace {

using QXFwuControllerLog::info;

bool isBaseId(int productId) {
    return std::find(std::begin(table::k_tandrilBaseProductIds), std::end(table::k_tandrilBaseProductIds), productId) !=
           std::end(table::k_tandrilBaseProductIds);
}
// Normal-mode devices are told apart by their product id text, because updateDeviceInfo reads such
// a text as the number 0. A text that does not parse is no base.
bool isBaseText(const std::string& productID) {
    std::uint16_t id = 0;
    return table::QXProductTable_ParseProductIdText(productID, id) && isBaseId(id);
}
bool isHeadsetText(const std::string& productID) {
    std::uint16_t id = 0;
    return table::QXProductTable_ParseProductIdText(productID, id) && id == table::k_tandrilHeadsetProductId;
}

}  // namespace

std::shared_ptr<QXFwuTandrilOfficeController> QXFwuTandrilOfficeController::create(QXFwuControllerDelegate* delegate,
                                                                                   QXDeviceList& deviceList,
                                                                                   QXFwuDfuInterface& dfu) {
    return create(delegate, deviceList, dfu, orvik::WorkerPool::shared());
}

std::shared_ptr<QXFwuTandrilOfficeController> QXFwuTandrilOfficeController::create(QXFwuControllerDelegate* delegate,
                                                                                   QXDeviceList& deviceList,
                                                                                   QXFwuDfuInterface& dfu,
                                                                                   orvik::WorkerPool& pool) {
    // The timers and the engine callback use weak_from_this, so the controller has to be held by a
    // shared_ptr before anything is armed; that is why create is the way to make one.
    std::shared_ptr<QXFwuTandrilOfficeController> controller(
        new QXFwuTandrilOfficeController(delegate, deviceList, dfu, pool));
    QXFwuRunSteps::installAsDelegate(controller.get(), deviceList, dfu);
    return controller;
}

QXFwuTandrilOfficeController::QXFwuTandrilOfficeController(QXFwuControllerDelegate* delegate, QXDeviceList& deviceList,
                                                           QXFwuDfuInterface& dfu, orvik::WorkerPool& pool)
    : delegate_(delegate), deviceList_(deviceList), dfu_(dfu), pool_(pool) {}

QXFwuTandrilOfficeController::~QXFwuTandrilOfficeController() {
    // Ends the run without a report; the delegate hears nothing from a controller that is
    // destroyed.
    stop();
}

void QXFwuTandrilOfficeController::stop() {
    // Ending the timers is also what marks the run as over: the event handlers, the engine
    // statuses and the relays all test timers_.ended() first. The front goes after that, so
    // whatever it still delivers is dropped.
    timers_.end();
    sitelInterface_.reset();
}

bool QXFwuTandrilOfficeController::isSitelPart(std::int32_t targetID) const {
    // Both bounds belong to the range. An id inside it is handed to the engine unchanged as its
    // target number, so the constants have to match the engine's own numbering.
    return targetID >= kTargetTandrilSitelFirst && targetID <= kTargetTandrilSitelLast;
}

int QXFwuTandrilOfficeController::startDownloadtoDevice(std::int32_t productId, std::uint64_t locationId,
                                                        const Targets& targets) {
    // Tested before timers_.begin(), so a start with bad arguments leaves a run in progress as it
    // was.
    if (locationId == 0 || productId == 0 || targets.empty()) {
        info("Invalid parameters");
        return kResultInvalidArguments;
    }
    // Every start is a run of its own.
    timers_.begin();
    // A front left over from an earlier run is let go here; updateNextTarget opens a new one when
    // the Sitel base shows, and a kept front would make it write without waiting for the engine to
    // connect.
    sitelInterface_.reset();
    currentTargetIndex_ = 0;
    isHeadsetNeeded_ = false;
    headsetPermissionRetryCount_ = 0;
    dfuRetryCount_ = 0;
    dummyprogress_ = 0;
    configurationReported_ = false;
    remaingingSitelTargets_ = 0;
    updatedSitelPhaseCount_ = 0;
    currentStatus_ = 0;
    sitelTargetRunning_ = false;
    isErrorExecuted_ = false;
    baseReturn_ = BaseReturn::none;
    updateTarget_.reset();

    // Until a target is prepared, the awaited id equals the present one. prepareNextVantorTarget
    // then sets currentDfuPID_ to the id the part has in its update mode, and the device events
    // keep currentProductID_ at what is really attached.
    currentProductID_ = productId;
    currentDfuPID_ = productId;
    currLocationID_ = locationId;
    targetList_ = targets;
    totalTargets_ = static_cast<double>(targets.size());
    if (const int refused =
            QXFwuRunSteps::checkDeviceFree(dfu_, deviceList_, productId, locationId,
                                           "startDownloadtoDevice : Device is already locked for non-conexant devices"))
        return refused;
    info("***** Tandril office update started for location id %ld *****", static_cast<long>(locationId));
    updateTotalSitelTargetCount();
    if (isBaseId(productId)) {
        // Gives the caller progress while the base changes mode, when no bytes flow yet.
        timers_.arm(reconfigurationTimer_, 2s, true, weak_from_this(), [this] { reconfigurationTimerHandler(); });
        // A type that is missing or shorter than two bytes leaves isHeadsetNeeded_ false: a
        // headset that cannot be reached is then skipped rather than ending the run.
        const auto type = deviceList_.getDeviceType(locationId);
        if (!type || type->size() < 2)
            return prepareNextVantorTarget();
        info("devicetype %1.3x", (*type)[1]);
        if ((*type)[0] == 0x00 && (*type)[1] == 0x43) {
            // With this set, a refused headset permission ends the run, and so does the base
            // showing twice in place of the headset.
            isHeadsetNeeded_ = true;
            deviceList_.getVantorAdvancedPermission(locationId, "SYSTEM_FIRMWARE_UPDATE_PERMISSION");
        }
        return prepareNextVantorTarget();
    }
    // The chip is attached in its update mode already, so no attach event will come to begin the
    // write. The first target is therefore prepared and started here in one go.
    if (productId == table::k_tandrilBlueCoreDfuProductId) {
        info("Device is in DFU mode");
        const int result = prepareNextVantorTarget();
        if (result == 0) {
            info("prepareNextVantorTarget successful");
            updateNextTarget();
        }
        return result;
    }
    // Only the base and its chip in its update mode start a run: a start answered 0 with nothing begun would
    // never end.
    info("Nothing to start for product id %d", productId);
    return kResultTargetFailed;
}

void QXFwuTandrilOfficeController::updateTotalSitelTargetCount() {
    // Counts only the Sitel parts still to be written. updateNextTarget takes one off as a part
    // goes to the engine, and sitelFollowUp reads the rest to decide between the next part and the
    // normal boot.
    for (const auto& target : targetList_)
        if (target->targetProtocol() == kProtocolSitelHid && target->isTargetNeedsUpdate())
            ++remaingingSitelTargets_;
    info(" updateTotalSitelTargetCount remaingingSitelTargets:%d", remaingingSitelTargets_);
}

void QXFwuTandrilOfficeController::reconfigurationTimerHandler() {
    // The tick moves dummyprogress_ on and is given the timer as well. completionRelay sets the
    // same counter to 15 when the configuration is done or the run fails.
    QXFwuRunSteps::modeSwitchProgressTick(dummyprogress_, reconfigurationTimer_, delegate_,
                                          {"reconfigurationTimerHandler %.2f", "reconfigurationTimerHandler done"});
}

// Takes the next target, asks the base to bring that part into its update mode and arms the watch
// for it. Returns 0 when the part is on its way or there already, kResultFailed when a permission
// was refused, and kResultTargetFailed when no target is left or the target does not fit the
// present mode. Callers must keep the last two apart, since prepareOnEvent ends the run on the
// first and reboots the base on the second.
int QXFwuTandrilOfficeController::prepareNextVantorTarget() {
    if (allTargetsTaken()) {
        info("prepareNextVantorTarget index out of range");
        return kResultTargetFailed;
    }
    // From here on the index names the target after the one in hand. With three targets, taking
    // the first leaves updateTarget_ at entry 0 and the index at 1; progressRelay and the headset
    // retry both subtract one for this reason.
    updateTarget_ = targetList_[currentTargetIndex_++];
    const std::int32_t id = updateTarget_->targetID();
    info("prepareNextVantorTarget currentTargetIndex: %d updateTargetID %d", static_cast<int>(currentTargetIndex_), id);
    // The time between two looks of the watch, which gives up on the third: about 30 seconds at
    // 10s, and about 12 at the 4s of a Sitel part.
    orvik::time::Duration interval = 10s;
    if (isSitelPart(id)) {
        info("preapare VANTOR_ADV_SITEL_BASE");
        if (currentProductID_ == table::k_tandrilSitelBaseUpdateProductId)
            return kResultTargetFailed;
        // The permission calls answer 0 when granted. The write does not start here: it begins in
        // updateRawDeviceInfo, once the base attaches under the update-mode id set below.
        if (deviceList_.getVantorAdvancedPermission(currLocationID_, "BASE_STM32_FIRMWARE_UPDATE_PERMISSION") != 0) {
            info("Failed to get headset permission");
            return kResultFailed;
        }
        currentDfuPID_ = table::k_tandrilSitelBaseUpdateProductId;
        interval = 4s;
    } else if (id == kTargetTandrilBlueCore) {
        info("preapare VANTOR_ADV_BLUECORE");
        if (currentProductID_ == table::k_tandrilBlueCoreDfuProductId) {
            info("Already in dfu mode");
            // Zero means that the part is in place and no watch is armed.
            interval = orvik::time::Duration::zero();
        } else if (deviceList_.getVantorAdvancedPermission(currLocationID_,
                                                           "BASE_BLUECORE_FIRMWARE_UPDATE_PERMISSION") != 0) {
            info("Failed to get headset permission");
            return kResultFailed;
        }
        currentDfuPID_ = table::k_tandrilBlueCoreDfuProductId;
    } else if (id == kTargetTandrilHeadset) {
        info("preapare VANTOR_ADV_HEADSET");
        if (currentProductID_ == table::k_tandrilHeadsetProductId)
            return kResultTargetFailed;
        if (deviceList_.getVantorAdvancedPermission(currLocationID_, "DOCKED_HEADSET_FIRMWARE_UPDATE_PERMISSION") !=
            0) {
            // A refusal is fatal only where the headset is needed. Otherwise the call goes on to
            // the next target; the recursion ends because each pass moves the index on, at the
            // latest with kResultTargetFailed at the end of the list.
            if (isHeadsetNeeded_) {
                info("Failed to get headset permission");
                return kResultFailed;
            }
            info("Skip headset target as device is in recovery mode");
            return prepareNextVantorTarget();
        }
        currentDfuPID_ = table::k_tandrilHeadsetDfuProductId;
    } else {
        return kResultTargetFailed;
    }
    // Looks are counted per part, so those spent on an earlier part do not shorten this wait.
    dfuRetryCount_ = 0;
    // A part already in its update mode is not watched for: it is there, and its download ends the run. A
    // watch at once would look three times in a row, and fail a run whose part was written and reset before
    // its first look.
    if (interval == orvik::time::Duration::zero())
        return 0;
    info("Retry Timer is set %f", std::chrono::duration<double>(interval).count());
    armPartWatch(dfuTimer_, interval);
    return 0;
}

void QXFwuTandrilOfficeController::armPartWatch(QXFwuRunTimers::Timer& timer, orvik::time::Duration interval) {
    // The callback holds the timer by reference in order to cancel it, so only a timer member of
    // this controller may be passed in.
    timers_.arm(timer, interval, true, weak_from_this(), [this, &timer] { dfuTimerHandler(timer); });
}

// Bounds the wait for the base after a part written through the DFU library. It fails the run at
// the third look, about 30 seconds in. The looks test nothing themselves: it is the base attaching
// in normal mode that cancels the timer, in updateDeviceInfo. The timer is shared with the watch
// that follows a written headset.
void QXFwuTandrilOfficeController::armReturnWatch() {
    returnLooks_ = 0;
    timers_.arm(headsetDetachTimer_, 10s, true, weak_from_this(), [this] {
        info("The base did not show after its written part, look %d", returnLooks_ + 1);
        if (++returnLooks_ < 3)
            return;
        QXFwuRunTimers::cancel(headsetDetachTimer_);
        completionRelay(QXFwuDownload, kOpDownloadStarted, kResultTargetNotInDfuMode);
    });
}

void QXFwuTandrilOfficeController::dfuTimerHandler(QXFwuRunTimers::Timer& timer) {
    info("dfuTimerHandler currentProductID %d, currentDfuPID %d dfuRetryCount %d", currentProductID_, currentDfuPID_,
         dfuRetryCount_);
    // The raw attach event normally cancels dfuTimer_ before this is seen; the test here covers a
    // watch still running while the part is present.
    if (currentProductID_ == currentDfuPID_) {
        info("Required Dfu Device found");
        QXFwuRunTimers::cancel(timer);
        return;
    }
    // The first two looks only count. The third ends the run, so a part has three intervals in
    // which to show.
    if (++dfuRetryCount_ >= 3) {
        info("The timer reaches the maximum retry count");
        QXFwuRunTimers::cancel(timer);
        completionRelay(QXFwuDownload, kOpDownloadStarted, kResultTargetNotInDfuMode);
    }
}

// Starts the write of the target in hand if the attached device is that part in its update mode;
// any other pairing ends the run with kResultTargetPidMismatch. A Sitel part takes two passes: the
// first opens the engine front, and the second, made when the engine reports the base connected,
// sends the file.
void QXFwuTandrilOfficeController::updateNextTarget() {
    if (!updateTarget_ || timers_.ended())
        return;
    const std::int32_t id = updateTarget_->targetID();
    info("updateNextTarget TargetID: %d currentPID: %d targetFile %s currentTargetIndex %d", id, currentProductID_,
         updateTarget_->targetFile().c_str(), static_cast<int>(currentTargetIndex_));
    if (isSitelPart(id) && currentProductID_ == table::k_tandrilSitelBaseUpdateProductId) {
        if (sitelInterface_) {
            // While this is set, a connected status from the engine means a refused part and a
            // disconnected one means removal during the write.
            sitelTargetRunning_ = true;
            sitelInterface_->front().SitelUpdate(static_cast<std::uint8_t>(id), updateTarget_->targetFile());
            // Counted when the part is handed over, not when it is done. With two Sitel parts the
            // count is 1 while the first is written, so another follows, and 0 during the second,
            // so the normal boot comes next.
            --remaingingSitelTargets_;
            return;
        }
        info("  Create Sitel Interface");
        // The controller owns the front and the front calls back into the controller; a strong
        // pointer in the callback would keep both alive for good.
        std::weak_ptr<QXFwuTandrilOfficeController> weak = weak_from_this();
        sitelInterface_ = QXFwuPostedFront::open(orvik::hid::makerVendorId(), currentProductID_, currLocationID_,
                                                 [weak](int status, std::uint64_t value) {
                                                     if (auto self = weak.lock())
                                                         self->engineStatus(status, value);
                                                 });
        if (!sitelInterface_) {
            completionRelay(QXFwuDownload, kOpDownloadStarted, kResultFailed);
            return;
        }
        // A base the engine never finds ends the run as the other controllers' detection does.
        timers_.arm(engineDetectionTimer_, kEngineDetectionBound, false, weak_from_this(), [this] {
            info("The engine did not find the Sitel base");
            completionRelay(QXFwuDownload, kOpDfuSeDownload, kResultDeviceSuspended);
        });
        return;
    }
    // The target id alone is not enough: the chip or headset must also be attached under its
    // update-mode id, or the file would be sent to a device not ready for it.
    const bool blueCore = id == kTargetTandrilBlueCore && currentProductID_ == table::k_tandrilBlueCoreDfuProductId;
    const bool headset = id == kTargetTandrilHeadset && currentProductID_ == table::k_tandrilHeadsetDfuProductId;
    if (blueCore || headset) {
        if (dfu_.startDownload(updateTarget_->targetFile().c_str(), currLocationID_)) {
            info(blueCore ? "Blucore startDownload success" : "Headset startDownload success");
            // Cleared as soon as the download starts, not when it completes, so that another raw
            // attach of the same part does not start it again.
            updateTarget_->setIsTargetNeedsUpdate(false);
            // Lets completionRelay arm the return watch when the block transfer is reported
            // complete. An attach seen by updateDeviceInfo before that report clears it, since the
            // part or base is back already.
            partAwaitsReturn_ = true;
        } else {
            info(blueCore ? "  BLUECORE startDownload Failed" : "  HEADSET startDownload Failed");
            completionRelay(QXFwuDownload, kOpDownloadStarted, kResultTandrilDfuStart);
        }
        return;
    }
    info("  updateNextTarget Failed");
    completionRelay(QXFwuDownload, kOpDownloadStarted, kResultTargetPidMismatch);
}

void QXFwuTandrilOfficeController::prepareOnEvent() {
    // During an event there is no caller to take the result code, so a refused permission becomes
    // a completion and an exhausted list becomes the reboot. On 0 nothing is left to do here, as
    // the next raw attach or the watch carries on.
    const int result = prepareNextVantorTarget();
    if (result == kResultFailed)
        completionRelay(QXFwuDownload, kOpDownloadStarted, kResultFailed);
    else if (result == kResultTargetFailed)
        scheduleReboot();
}

void QXFwuTandrilOfficeController::scheduleReboot() {
    info("Rebooting the device currentTargetIndex: %d totalTargets :%ld", static_cast<int>(currentTargetIndex_),
         static_cast<long>(totalTargets_));
    // The reboot waits 10 seconds and goes to the location id held when the timer fires.
    timers_.arm(rebootTimer_, 10s, false, weak_from_this(), [this] { rebootTandrilOffice(currLocationID_); });
}

void QXFwuTandrilOfficeController::rebootTandrilOffice(std::uint64_t locationId) {
    info("Reboote after delay VANTOR_CSR_PROGRESS_TIMER");
    // This call answers true for success, unlike the permission and mode-switch calls, where 0 is
    // success.
    if (deviceList_.rebootVarnokDevice(locationId)) {
        info("Reboot Tandril : Success");
        // Has to come before finish, which ends the run and makes progressRelay drop what follows.
        progressRelay(QXFwuManifest, kOpManifestReset, kResultSuccess, 0, 0);
        finish(QXFwuManifest, kOpBlockTransfer, kResultSuccess);
    } else {
        info("Reboot Tandril : Failed");
        finish(QXFwuManifest, kOpBlockTransfer, kResultFailed);
    }
}

// ---- device events ----

void QXFwuTandrilOfficeController::updateDeviceInfo(const std::string& name, const std::string& productID,
                                                    std::uint64_t locatonID, int deviceState) {
    info("updateDeviceInfo DeviceName :%s ProductId:%s LocationId:%lu DeviceState: %d", name.c_str(), productID.c_str(),
         static_cast<unsigned long>(locatonID), deviceState);
    // Events for other devices, and events after the end, must not touch currentProductID_ or the
    // target in hand.
    if (locatonID != currLocationID_ || timers_.ended()) {
        info("Need not handle this device");
        return;
    }
    currentProductID_ = std::atoi(productID.c_str());  // a normal-mode text ("QX...") reads as 0
    if (deviceState == kDeviceRemoved) {
        currentProductID_ = 0;
        info("updateDeviceInfo QXDeviceDisconnected [updateTarget]:%d  needs update %d",
             updateTarget_ ? updateTarget_->targetID() : 0, updateTarget_ ? updateTarget_->isTargetNeedsUpdate() : 0);
        return;
    }
    if (deviceState != kDeviceAttached)
        return;
    // Something is attached at the location again, so a block transfer report that arrives late
    // must not arm the return watch.
    partAwaitsReturn_ = false;
    if (!updateTarget_)
        return;
    // A written headset that was the last part: the base coming back is the end of the parts, not a
    // headset that failed to show.
    const bool headsetDone = updateTarget_->targetID() == kTargetTandrilHeadset &&
                             !updateTarget_->isTargetNeedsUpdate() && isBaseText(productID);
    if (updateTarget_->targetID() == kTargetTandrilHeadset && !headsetDone) {
        // The headset shows here twice: first in normal mode, to be switched to its update mode,
        // and again after the write, when its needs-update mark is cleared.
        if (isHeadsetText(productID)) {
            if (updateTarget_->isTargetNeedsUpdate()) {
                currentDfuPID_ = table::k_tandrilHeadsetDfuProductId;
                info("Switch Device to DFU Mode");
                // 0 means that the switch was accepted. The headset then attaches as a raw device,
                // and updateRawDeviceInfo starts its download.
                if (deviceList_.switchDeviceToDFUMode(locatonID) != 0) {
                    // Never told to switch, the headset will not come back in its update mode to be waited for.
                    info("Failed to put the headset into DFU mode ");
                    completionRelay(QXFwuDownload, kOpDownloadStarted, kResultTandrilPart);
                }
                return;
            }
            info("Start Update for next Target no. :%d", static_cast<int>(currentTargetIndex_));
            // The headset is done, so its bus is detached to bring the base back. The watch below
            // ends the run after three looks unless the base attaches first and cancels it.
            deviceList_.detachVantorHeadsetBus(locatonID);
            dfuRetryCount_ = 0;
            armPartWatch(headsetDetachTimer_, 10s);
            // Puts the next target in hand without moving the index, so that the returning base is
            // not taken for a missing headset. With the headset as the first of two, the index
            // stays 1 and prepareNextVantorTarget takes entry 1 again when the base is back. If
            // the headset was last, it stays in hand and headsetDone leads to the reboot.
            if (!allTargetsTaken())
                updateTarget_ = targetList_[currentTargetIndex_];
            return;
        }
        if (isBaseText(productID)) {
            info("Base detected instead of headset, hence try to get the headset againretryCount %d",
                 headsetPermissionRetryCount_);
            if (isHeadsetNeeded_) {
                // The first time the base shows instead of the headset, the permission is asked
                // for once more; the second time ends the run.
                if (++headsetPermissionRetryCount_ >= 2) {
                    info("Failed to put the headset into DFU mode ");
                    completionRelay(QXFwuDownload, kOpDownloadStarted, kResultTandrilPart);
                    return;
                }
                // The index is already past the headset, so one step back makes
                // prepareNextVantorTarget take the headset again.
                --currentTargetIndex_;
                prepareOnEvent();
                return;
            }
            info("Device was in recovery hence skip headset target current index %d",
                 static_cast<int>(currentTargetIndex_));
            // Without the step back, the target after the headset is taken.
            prepareOnEvent();
        }
        return;
    }
    if (!isBaseText(productID))
        return;
    // The base is back in normal mode, which ends the waits for its return: the bound after a
    // Sitel boot and the watch after a DFU part. Left running, either would fail the run while the
    // next part is being prepared.
    baseReturn_ = BaseReturn::none;
    QXFwuRunTimers::cancel(baseReturnTimer_);
    QXFwuRunTimers::cancel(headsetDetachTimer_);
    info("headsetDetachTimer is invalidated updateTarget %d, currentTargetIndex %d", updateTarget_->targetID(),
         static_cast<int>(currentTargetIndex_));
    // With the last target written only the reboot remains; otherwise the next target is prepared.
    if (allTargetsTaken() && !updateTarget_->isTargetNeedsUpdate())
        scheduleReboot();
    else
        prepareOnEvent();
}

void QXFwuTandrilOfficeController::updateRawDeviceInfo(const std::string& name, const std::string& productID,
                                                       std::uint64_t locatonID, int deviceState) {
    info("updateRawDeviceInfo DeviceName :%s ProductId:%s LocationId:%lu DeviceState: %d", name.c_str(),
         productID.c_str(), static_cast<unsigned long>(locatonID), deviceState);
    if (locatonID != currLocationID_ || timers_.ended()) {
        info("Need not handle this device");
        return;
    }
    if (deviceState == kDeviceRemoved) {
        // With the id at 0 no update-mode id matches, so nothing is written until the next attach.
        currentProductID_ = 0;
        info("updateRawDeviceInfo [updateTarget]:%d  needs update %d", updateTarget_ ? updateTarget_->targetID() : 0,
             updateTarget_ ? updateTarget_->isTargetNeedsUpdate() : 0);
        baseLeftOrCameBack(deviceState);
        return;
    }
    if (deviceState != kDeviceAttached)
        return;
    // Must be set before baseLeftOrCameBack, which compares this id with the Sitel update-mode id.
    currentProductID_ = std::atoi(productID.c_str());
    baseLeftOrCameBack(deviceState);
    // The part showed: its watch is done, also when the part is written and gone before the next tick.
    if (currentProductID_ == currentDfuPID_ && dfuTimer_) {
        info("Required Dfu Device found");
        QXFwuRunTimers::cancel(dfuTimer_);
    }
    if (!updateTarget_)
        return;
    info("Current TargetID: %d, NeedsUpdate: %d", updateTarget_->targetID(), updateTarget_->isTargetNeedsUpdate());
    // A part already written is not started again when it attaches once more. If
    // baseLeftOrCameBack has just ended the run, updateNextTarget returns at once.
    if (updateTarget_->isTargetNeedsUpdate())
        updateNextTarget();
}

// ---- engine statuses ----

void QXFwuTandrilOfficeController::QXFwuProgress(void*, std::uint64_t, std::uint64_t) {}

void QXFwuTandrilOfficeController::engineError(int operation, int result) {
    // Only the first call in a run gets through, so a series of engine errors gives one
    // completion. The restart status comes here with kResultSuccess and uses up that one call too.
    if (isErrorExecuted_)
        return;
    isErrorExecuted_ = true;
    info("QXFwuCompleted fwuResult:%d currentStatus:%d", result, currentStatus_);
    completionRelay(QXFwuDownload, operation, result);
}

void QXFwuTandrilOfficeController::engineStatus(int status, std::uint64_t value) {
    if (timers_.ended())
        return;
    info("SitelProgress: status %lu , progress %lu", static_cast<unsigned long>(status),
         static_cast<unsigned long>(value));
    // One target's share of the whole update, split over erase, write and verification. With two
    // targets the share is 50 and a step about 16.7; writing at 50 percent gives 16.7 * (0.5 + 1),
    // about 25 of 50.
    const double x = 100.0 / totalTargets_ / 3.0;
    const double share = 100.0 / totalTargets_;
    const double v = static_cast<double>(value);
    // Each report names the engine's step, so the caller can tell the base's erase, write and verification apart.
    const auto progress = [&] {
        // Goes by currentStatus_, not by the status just received, so each case sets it before
        // calling. Outside the steps from checking to verifying, a value is not a percentage of a
        // step and is not relayed.
        if (currentStatus_ < dect::QXFST_CHECKING || currentStatus_ > dect::QXFST_VERIFYING)
            return;
        const double p = x * (v / 100.0 + updatedSitelPhaseCount_);
        info("QXFwuProgress fwuResult:%d, sitelUpdateProgress %f updatedSitelPhaseCount %d", 0, p,
             updatedSitelPhaseCount_);
        // The share is the whole update's; the engine's value is how far its step is.
        progressRelay(QXFwuDownload, QXFwuRunSteps::engineStepOperation(currentStatus_), kResultSuccess, p, share, v);
    };
    // Taken before the cases change currentStatus_: true only for the report that opens a step, so
    // the phase count is set once per step.
    const bool first = currentStatus_ != status;
    switch (status) {
        case dect::QXFST_CHECKING:
            info("QXFST_CHECKING=> updatedSitelPhaseCount :%d", updatedSitelPhaseCount_);
            currentStatus_ = status;
            updatedSitelPhaseCount_ = 0;
            // Checking that reaches 100 means the part is up to date already: it counts as done
            // with its full share, and erase and write are left out.
            if (value != 100) {
                progress();
                return;
            }
            updatedSitelPhaseCount_ = 2;
            sitelTargetRunning_ = false;
            updateTarget_->setIsTargetNeedsUpdate(false);
            progressRelay(QXFwuDownload, kOpReconfigureDone, 4, 3 * x, share);
            sitelFollowUp(true);
            return;
        case dect::QXFST_ERASING:
            if (first) {
                updatedSitelPhaseCount_ = 0;
                info("QXFST_ERASING=>updatedSitelPhaseCount:%d", updatedSitelPhaseCount_);
                currentStatus_ = status;
            }
            progress();
            return;
        case dect::QXFST_WRITING:
            if (first) {
                info("QXFST_WRITING=>updatedSitelPhaseCount:%d ", updatedSitelPhaseCount_);
                updatedSitelPhaseCount_ = 1;
                currentStatus_ = status;
            }
            progress();
            return;
        case dect::QXFST_VERIFYING:
            if (first) {
                info("QXFST_VERIFYING=>updatedSitelPhaseCount:%d ", updatedSitelPhaseCount_);
                currentStatus_ = status;
                updatedSitelPhaseCount_ = 2;
            }
            if (value != 100) {
                progress();
                return;
            }
            // Cleared before the follow-up, which may send the next part and set it again. Left
            // set, the base connecting again would be read as a refused part.
            sitelTargetRunning_ = false;
            updateTarget_->setIsTargetNeedsUpdate(false);
            progressRelay(QXFwuDownload, kOpManifest, kResultSuccess, 3 * x, share);
            sitelFollowUp(false);
            return;
        case dect::QXFST_NOT_READY:
            info("QXFST_NOT_READY=>currentStatus %d:", currentStatus_);
            // A failure here ends the run, so the progress call after it reaches no delegate.
            engineError(kOpNone, kResultEngineNotReady);
            progress();
            return;
        case dect::QXFST_BAD_FILE:
        case dect::QXFST_FILE_MISMATCH:
        case dect::QXFST_VERIFY_FAILED:
        case dect::QXFST_DEVICE_ERROR:
        case dect::QXFST_TIMEOUT: {
            static const char* const names[] = {"QXFST_BAD_FILE", "QXFST_FILE_MISMATCH", "QXFST_VERIFY_FAILED",
                                                "QXFST_DEVICE_ERROR", "QXFST_TIMEOUT"};
            static const int results[] = {kResultInvalidFirmware, kResultWrongFile, kResultCrcMismatch,
                                          kResultWriteMemory, kResultPageout};
            // Both tables are indexed by the distance from QXFST_BAD_FILE, so the five codes must
            // be consecutive in the engine's numbering and both tables must keep that order.
            const int i = status - dect::QXFST_BAD_FILE;
            info("%s: %ld currentstate:%d", names[i], static_cast<long>(value), currentStatus_);
            engineError(kOpEngineFailure, results[i]);
            progress();
            return;
        }
        case dect::QXFST_REBOOTED:
            if (first) {
                info("QXFST_REBOOTED=>currentStatus %d:", currentStatus_);
                currentStatus_ = status;
                engineError(kOpNone, kResultSuccess);
                // Moving from asked to rebooted stops the callback of the boot request from arming
                // the bound as well, should it run later than this status.
                if (baseReturn_ == BaseReturn::asked) {
                    baseReturn_ = BaseReturn::rebooted;
                    boundBaseReturn();
                }
            }
            progress();
            return;
        case dect::QXFST_DEVICE_CONNECTED:
            // The engine has found the base, so the bound set when the front was opened no longer
            // applies.
            QXFwuRunTimers::cancel(engineDetectionTimer_);
            // While a part runs the engine says this only when the base refused the part's area: sent again
            // it would be refused again, without end.
            if (sitelTargetRunning_) {
                info("QXFST_DEVICE_CONNECTED: the base refused the part's area");
                engineError(kOpEngineFailure, kResultTargetFailed);
                return;
            }
            info("QXFST_DEVICE_CONNECTED ==> Update first target");
            // Reported as the end of the configuration; completionRelay lets this through once per
            // run. The front exists now, so updateNextTarget sends the file this time.
            completionRelay(QXFwuReconfigure, kOpNone, kResultSuccess);
            updateNextTarget();
            progress();
            return;
        case dect::QXFST_DEVICE_DISCONNECTED:
            info("QXFST_DEVICE_DISCONNECTED=> currentStatus %d", currentStatus_);
            // A disconnect counts as an error only during a part or one of its steps. After the
            // restart status currentStatus_ is outside that range, because the base is then
            // expected to leave.
            if (sitelTargetRunning_ ||
                (currentStatus_ >= dect::QXFST_CHECKING && currentStatus_ <= dect::QXFST_VERIFYING))
                engineError(kOpNone, kResultRemovedDuringWrite);
            return;
        default:
            progress();
            return;
    }
}

void QXFwuTandrilOfficeController::sitelFollowUp(bool afterChecking) {
    // Another Sitel part goes out at once through the open front, with no new permission. The next
    // list entry is taken whatever its kind, so Sitel parts have to stand together in the list: a
    // different part here would end the run with kResultTargetPidMismatch.
    if (remaingingSitelTargets_ != 0 && !allTargetsTaken()) {
        info("target UPTODATE, initiating next target %d currentTargetIndex %d",
             targetList_[currentTargetIndex_]->targetID(), static_cast<int>(currentTargetIndex_));
        updateTarget_ = targetList_[currentTargetIndex_++];
        updateNextTarget();
        return;
    }
    info(afterChecking ? "All targets done" : "QXFST_VERIFYING All targets done,initiate Timer");
    // Only the base back in normal mode ends this wait: the update-mode id is what a base shows whose new
    // image did not start. A second pass here (the engine found the base again) does not extend the bound.
    const bool firstAsk = baseReturn_ == BaseReturn::none;
    if (firstAsk) {
        baseReturn_ = BaseReturn::asked;
        // Only a departure after the request counts. Without this reset an earlier one would make
        // the next attach in update mode look like a failed image.
        baseLeft_ = false;
        // Told to boot normally, the base restarts with its new image.
        progressRelay(QXFwuManifest, kOpManifestReset, kResultSuccess, 0, 0);
    }
    if (afterChecking)
        info("Timer Initiated");
    // The request may reach the base only after a wait for a worker: the bound starts once it has gone,
    // unless the engine's word that the base restarts came first.
    std::function<void()> sent;
    if (firstAsk)
        sent = [weak = weak_from_this()] {
            if (auto self = weak.lock(); self && self->baseReturn_ == BaseReturn::asked)
                self->boundBaseReturn();
        };
    if (sitelInterface_)
        QXFwuPostedFront::bootNormalOn(pool_, sitelInterface_, std::move(sent));
}

void QXFwuTandrilOfficeController::boundBaseReturn() {
    // Armed when the boot request has gone, and armed again when the engine reports the restart
    // after that, so the base gets the full bound from its restart.
    timers_.arm(baseReturnTimer_, kBaseReturnBound, false, weak_from_this(), [this] { baseReturnOverdue(); });
}

void QXFwuTandrilOfficeController::baseReturnOverdue() {
    // The two waits differ only in the log; the caller gets the same result for both.
    info(baseReturn_ == BaseReturn::rebooted ? "The Sitel base did not come back in normal mode after its restart"
                                             : "The Sitel base did not confirm its restart");
    completionRelay(QXFwuDownload, kOpDownloadStarted, kResultDeviceSuspended);
}

void QXFwuTandrilOfficeController::baseLeftOrCameBack(int deviceState) {
    // Outside the wait for the normal boot, a base leaving or showing in update mode is part of
    // the ordinary course.
    if (baseReturn_ == BaseReturn::none)
        return;
    if (deviceState == kDeviceRemoved) {
        baseLeft_ = true;
        return;
    }
    // The base must have left first: an attach event without a removal does not prove that it
    // restarted.
    if (baseLeft_ && currentProductID_ == table::k_tandrilSitelBaseUpdateProductId) {
        info("The Sitel base came back in its update mode: its new image did not start");
        completionRelay(QXFwuDownload, kOpDownloadStarted, kResultTandrilPart);
    }
}

// ---- the controller's own relays ----

void QXFwuTandrilOfficeController::startedRelay(int fwuState, int fwuOperation, int fwuResult) {
    if (delegate_ && !timers_.ended())
        delegate_->QXFwuStarted(fwuState, fwuOperation, fwuResult);
}

void QXFwuTandrilOfficeController::progressRelay(int fwuState, int fwuOperation, int fwuResult, double fwuBytesDone,
                                                 double fwuBytesTotal, std::optional<double> stepPercent) {
    // With two targets and the second in hand the index is 2, so 2 - 1 = 1 finished target is
    // added to the share of the current one.
    if (timers_.ended())
        return;
    // The index has moved past the part being written when its bytes come.
    QXFwuRunSteps::relayTargetProgress(delegate_, fwuState, fwuOperation, fwuResult, fwuBytesDone, fwuBytesTotal,
                                       static_cast<double>(currentTargetIndex_) - 1, totalTargets_,
                                       static_cast<int>(currentTargetIndex_),
                                       "TandrilController current target :%d, FwuProgress %.2f", stepPercent);
}

// Filters what the delegate hears. A failure ends the run at once. A success is passed on for a
// download only when no target is left, and for the configuration only once; with two targets, the
// first one's completion stays inside. A success does not end the run, as the reboot is still to
// come.
void QXFwuTandrilOfficeController::completionRelay(int fwuState, int fwuOperation, int fwuResult) {
    if (timers_.ended())
        return;
    info("QXFwuCompleted completed state :%d currentTargetIndex: %d", fwuState, static_cast<int>(currentTargetIndex_));
    if (fwuResult != kResultSuccess) {
        dummyprogress_ = 15;
        finish(fwuState, fwuOperation, fwuResult);
        return;
    }
    // A written DFU part resets, and only the base showing again (or the written headset, in its normal mode)
    // goes on: a base that stays away must end the run as a part that never shows does.
    if (fwuState == QXFwuDownload && fwuOperation == kOpBlockTransfer && partAwaitsReturn_) {
        // Cleared so that one written part arms one watch, even if the completion is reported
        // again.
        partAwaitsReturn_ = false;
        armReturnWatch();
    }
    if (fwuState == QXFwuDownload && allTargetsTaken()) {
        info("Download completed");
    } else if (fwuState == QXFwuReconfigure && !configurationReported_ && dummyprogress_ < 15) {
        info("Configuration completed");
        configurationReported_ = true;
        dummyprogress_ = 15;
    } else {
        return;
    }
    if (delegate_)
        delegate_->QXFwuCompleted(fwuState, fwuOperation, kResultSuccess);
}

void QXFwuTandrilOfficeController::finish(int phase, int operation, int result) {
    if (timers_.ended())
        return;
    // The run is ended before the delegate is called, so anything raised during that call finds
    // the run over and no second terminal completion follows.
    stop();
    if (delegate_)
        delegate_->QXFwuCompleted(phase, operation, result);
}
