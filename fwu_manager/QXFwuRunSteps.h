#pragma once
// The steps of a run that the update controller and the boot-loader and TandrilOffice controllers take
// alike: being the device list's and the DFU facade's delegate, the checks before a device is switched or
// written, the made-up progress of a mode switch, the bound on the DECT engine's wait for the device, and
// a writer's bytes turned into the run's percentage. Each controller keeps its own state and its own
// traces (passed in as its Part words them); these read and move that state. Threads: the main loop.
// Failure: the checks answer with a result code; nothing else fails.
//   if (const int refused = QXFwuRunSteps::checkDeviceFree(dfu, list, pid, location, lockedTrace)) return refused;

#include "fwu_manager/QXFwuDelegates.h"
#include "fwu_manager/QXFwuRunTimers.h"

#include <cstdint>
#include <optional>

class QXDeviceList;
class QXFwuDfuInterface;

namespace QXFwuRunSteps {

// Makes a run's controller the receiver of the device list's and the DFU facade's reports.
void installAsDelegate(QXFwuCSRDelegate* controller, QXDeviceList& deviceList, QXFwuDfuInterface& dfu);

// 0 when the device is still at its location with this product id and no other program holds its lock;
// 29 when it is gone ("-- Current Device is removed --"), 36 when locked (traced as lockedTrace).
int checkDeviceFree(QXFwuDfuInterface& dfu, QXDeviceList& deviceList, std::int64_t productId, std::uint64_t locationId,
                    const char* lockedTrace);

// A controller's two traces of a repeating watch: at each tick (with its count) and when it gives up.
struct TickTraces {
    const char* tick;
    const char* done;
};

// One tick (every 2 s) of the made-up progress of a mode switch: below 15 the delegate hears
// (2, 1, 0, progress, 15), from 15 on the timer stops; progress grows by 1 at every tick.
void modeSwitchProgressTick(double& progress, QXFwuRunTimers::Timer& timer, QXFwuControllerDelegate* delegate,
                            const TickTraces& traces);

// One tick (every 2 s) of the wait for the DECT engine to find the device: true at the fifteenth tick,
// 30 s after the engine was opened, when the timer is stopped and the run is to fail with (4, 8, 38).
bool engineDetectionTimedOut(int& ticks, QXFwuRunTimers::Timer& timer, const TickTraces& traces);

// The operation a progress report of a DECT engine step carries, so the caller can tell the device's steps
// apart: the check of the area (4: the device has just come up ready), its erase (5), write (6) and
// verification (11).
int engineStepOperation(int engineStatus);

// A manifest report that names the device's step (the verification, 11, or the restart, 13) goes to the
// delegate as it came, so the caller can show the step: true when the report was one.
bool relayManifestStep(QXFwuControllerDelegate* delegate, int fwuState, int fwuOperation, int fwuResult);

// A writer's download bytes as the run's share: the target's part on top of the targets written before
// it, of totalTargets, sent to the delegate as (4, operation, result, percent, 100), just after how far
// the device's step is as QXFwuStepProgress(operation, 0-100): stepPercent when the caller knows it (a
// DECT engine's step, one of the three a target goes through), else the target's own bytes done of its
// total. A manifest step goes as relayManifestStep sends it; reports of other phases and reports without a
// total are dropped. percentTrace names the controller and takes the target index and the percentage.
void relayTargetProgress(QXFwuControllerDelegate* delegate, int fwuState, int fwuOperation, int fwuResult,
                         double fwuBytesDone, double fwuBytesTotal, double targetsBefore, double totalTargets,
                         int targetIndex, const char* percentTrace, std::optional<double> stepPercent = std::nullopt);

}  // namespace QXFwuRunSteps
