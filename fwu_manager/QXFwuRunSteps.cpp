/*
 * Shared steps of an update run, as functions that keep no state of their own: each controller
 * passes in its progress, tick count, timer handle and delegate. They check that the device is
 * there and unlocked, tick through the mode switch, bound the wait for the engine and turn a
 * writer's bytes into a percentage. Without a delegate the reports are left out, while counters,
 * timers and answers behave the same.
 */
#include "fwu_manager/QXFwuRunSteps.h"

#include "dect_updater/fwu_state_machine.h"
#include "dfu_library/QXFwuDfuInterface.h"
#include "fwu_manager/QXDeviceList.h"
#include "fwu_manager/QXFwuCodes.h"
#include "fwu_manager/QXFwuLog.h"
#include "platform/logging/logging.h"

using namespace QXFwu;

namespace {

constexpr double kModeSwitchSteps = 15;
constexpr int kEngineDetectionTicks = 15;

using QXFwuControllerLog::info;

}  // namespace

namespace QXFwuRunSteps {

void installAsDelegate(QXFwuCSRDelegate* controller, QXDeviceList& deviceList, QXFwuDfuInterface& dfu) {
    deviceList.setControllerDelegate(controller);
    dfu.setControllerDelegate(controller);
}

// Presence is asked first, so a device that has gone gives kResultModeSwitchFailed and its lock is
// not asked for. A lock answer other than kResultDeviceLocked counts as free.
int checkDeviceFree(QXFwuDfuInterface& dfu, QXDeviceList& deviceList, std::int64_t productId, std::uint64_t locationId,
                    const char* lockedTrace) {
    if (!dfu.isDevicePresent(productId, locationId)) {
        info("-- Current Device is removed --");
        return kResultModeSwitchFailed;
    }
    if (deviceList.isDeviceLockAt(locationId) == kResultDeviceLocked) {
        info(lockedTrace);
        return kResultDeviceLocked;
    }
    return kResultSuccess;
}

void modeSwitchProgressTick(double& progress, QXFwuRunTimers::Timer& timer, QXFwuControllerDelegate* delegate,
                            const TickTraces& traces) {
    info(traces.tick, progress);
    // Starting from 0, the delegate hears 0 to 14 and the sixteenth tick stops the timer. A
    // controller that sets progress to 15 itself stops it at the next tick.
    if (progress >= kModeSwitchSteps) {
        info(traces.done);
        QXFwuRunTimers::cancel(timer);
    } else if (delegate) {
        delegate->QXFwuProgress(QXFwuReconfigure, kOpModeSwitch, kResultSuccess, progress, kModeSwitchSteps);
    }
    progress += 1;
}

bool engineDetectionTimedOut(int& ticks, QXFwuRunTimers::Timer& timer, const TickTraces& traces) {
    info(traces.tick, ticks);
    // The count is compared before it grows: calls one to fourteen see 0 to 13, the fifteenth sees
    // 14 and gives up. ticks must be 0 when the timer is armed.
    if (ticks++ < kEngineDetectionTicks - 1)
        return false;
    QXFwuRunTimers::cancel(timer);
    info(traces.done);
    return true;
}

int engineStepOperation(int engineStatus) {
    switch (engineStatus) {
        case dect::QXFST_ERASING:
            return kOpDownloadStarted;
        case dect::QXFST_WRITING:
            return kOpWriting;
        case dect::QXFST_VERIFYING:
            return kOpManifest;
        default:
            return kOpReconfigureDone;
    }
}

bool relayManifestStep(QXFwuControllerDelegate* delegate, int fwuState, int fwuOperation, int fwuResult) {
    if (fwuState != QXFwuManifest || (fwuOperation != kOpManifest && fwuOperation != kOpManifestReset))
        return false;
    if (delegate)
        delegate->QXFwuProgress(fwuState, fwuOperation, fwuResult, 0, 0);
    return true;
}

void relayTargetProgress(QXFwuControllerDelegate* delegate, int fwuState, int fwuOperation, int fwuResult,
                         double fwuBytesDone, double fwuBytesTotal, double targetsBefore, double totalTargets,
                         int targetIndex, const char* percentTrace, std::optional<double> stepPercent) {
    if (relayManifestStep(delegate, fwuState, fwuOperation, fwuResult))
        return;
    if (fwuState != QXFwuDownload || fwuBytesTotal == 0)
        return;
    info("QXFwuProgress bytes done:%f fwuBytesTotal bytes %f", fwuBytesDone, fwuBytesTotal);
    // With 25 of 50 done, one target before and two in all: (0.5 + 1) * 100 / 2 = 75, while the
    // step's own figure falls back to 50. totalTargets must not be 0.
    const double percent = (fwuBytesDone / fwuBytesTotal + targetsBefore) * 100.0 / totalTargets;
    info(percentTrace, targetIndex, percent);
    if (!delegate)
        return;
    // The share is the whole update's; a caller that shows the device's step shows the step's own figure.
    delegate->QXFwuStepProgress(fwuOperation, stepPercent.value_or(fwuBytesDone / fwuBytesTotal * 100.0));
    delegate->QXFwuProgress(QXFwuDownload, fwuOperation, fwuResult, percent, 100.0);
}

}  // namespace QXFwuRunSteps
