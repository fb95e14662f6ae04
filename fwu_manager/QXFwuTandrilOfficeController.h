#pragma once
// Updates a TandrilOffice base part by part: for each part it asks the base's permission, waits for the
// part to show at the base's USB location with the part's update-mode product id, and writes it: the Sitel
// base parts through the DECT engine, the BlueCore chip and the docked headset through the DFU library.
// A done headset is moved off the base's bus; when the base is back in normal mode after the last part it
// is rebooted ten seconds later. After its Sitel parts the base is told to boot normally and must come back
// in normal mode within kBaseReturnBound of its restart: back in its update mode (its new image did not
// start), or not back at all, the run fails.
//
// Ownership: made with std::make_shared; the device list, the DFU facade and the delegate are not owned
// and must outlive the controller. While it runs it is the delegate of the device list and of the DFU
// facade; whoever ends it gives those back. Threads: the main loop; engine statuses are posted there in
// arrival order, SitelBootNormal runs on a worker. Failure: the start returns a result code; afterwards
// exactly one terminal completion reaches the delegate: a failure, or the reboot's (5, 7, r) as the last.
//   auto tandril = QXFwuTandrilOfficeController::create(&controller, list, dfu);
//   tandril->startDownloadtoDevice(0x0B60, locationId, targets);

#include "fwu_manager/QXFwuDelegates.h"
#include "fwu_manager/QXFwuMainLoopReports.h"
#include "fwu_manager/QXFwuRecords.h"
#include "fwu_manager/QXFwuRunTimers.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QXDeviceList;
class QXFwuDfuInterface;
class QXFwuPostedFront;
namespace orvik {
class WorkerPool;
}

class QXFwuTandrilOfficeController : public QXFwuMainLoopReports<QXFwuTandrilOfficeController>,
                                     public QXFwuSitelLibDelegate,
                                     public std::enable_shared_from_this<QXFwuTandrilOfficeController> {
public:
    using Targets = std::vector<std::shared_ptr<QXFwuTarget>>;

    static std::shared_ptr<QXFwuTandrilOfficeController> create(QXFwuControllerDelegate* delegate,
                                                                QXDeviceList& deviceList, QXFwuDfuInterface& dfu);
    static std::shared_ptr<QXFwuTandrilOfficeController> create(QXFwuControllerDelegate* delegate,
                                                                QXDeviceList& deviceList, QXFwuDfuInterface& dfu,
                                                                orvik::WorkerPool& pool);
    ~QXFwuTandrilOfficeController() override;

    // 0 started; 1 a part's permission refused, 2 invalid arguments, 3 nothing to prepare (also for a product
    // id other than the base's or its chip's in update mode), 29 device gone, 36 locked by another program.
    int startDownloadtoDevice(std::int32_t productId, std::uint64_t locationId, const Targets& targets);
    int prepareNextVantorTarget();  // 0 prepared, 1 permission refused, 3 nothing to prepare
    void updateNextTarget();
    void updateTotalSitelTargetCount();
    void rebootTandrilOffice(std::uint64_t locationId);

    // QXFwuCSRDelegate: the device list's (normal mode) and the DFU library's reports.
    void updateDeviceInfo(const std::string& name, const std::string& productID, std::uint64_t locatonID,
                          int deviceState) override;
    void updateRawDeviceInfo(const std::string& name, const std::string& productID, std::uint64_t locatonID,
                             int deviceState) override;
    // The DFU library's reports go to the main loop (QXFwuMainLoopReports).
    using QXFwuMainLoopReports::QXFwuCompleted;
    using QXFwuMainLoopReports::QXFwuProgress;
    using QXFwuSitelLibDelegate::QXFwuCompleted;
    // QXFwuSitelLibDelegate: statuses reach this controller through its posted front only.
    void QXFwuProgress(void* context, std::uint64_t status, std::uint64_t value) override;

    void stop();
    bool ended() const { return timers_.ended(); }

private:
    // The run's own relays, on the main loop.
    void startedRelay(int fwuState, int fwuOperation, int fwuResult);
    // stepPercent: how far the device's step is, when the report is one of a DECT engine's steps.
    void progressRelay(int fwuState, int fwuOperation, int fwuResult, double fwuBytesDone, double fwuBytesTotal,
                       std::optional<double> stepPercent = std::nullopt);
    void completionRelay(int fwuState, int fwuOperation, int fwuResult);
    friend QXFwuMainLoopReports<QXFwuTandrilOfficeController>;
    QXFwuTandrilOfficeController(QXFwuControllerDelegate* delegate, QXDeviceList& deviceList, QXFwuDfuInterface& dfu,
                                 orvik::WorkerPool& pool);
    void engineStatus(int status, std::uint64_t value);
    void reconfigurationTimerHandler();
    void dfuTimerHandler(QXFwuRunTimers::Timer& timer);
    void armPartWatch(QXFwuRunTimers::Timer& timer, orvik::time::Duration interval);
    // After a DFU part's download: the base must show again within three looks, 10 s apart.
    void armReturnWatch();
    // A part prepared on a device event: a refusal ends the run, nothing left leads to the reboot.
    void prepareOnEvent();
    void scheduleReboot();
    void sitelFollowUp(bool afterChecking);
    // The wait for the base's return in normal mode after its Sitel parts: bounded from when the restart
    // request has gone to the base, and anew from the engine's word that the base restarts.
    void boundBaseReturn();
    void baseReturnOverdue();
    void baseLeftOrCameBack(int deviceState);
    void engineError(int operation, int result);
    void finish(int phase, int operation, int result);
    bool isSitelPart(std::int32_t targetID) const;
    bool allTargetsTaken() const { return currentTargetIndex_ >= targetList_.size(); }

    QXFwuControllerDelegate* delegate_;
    QXDeviceList& deviceList_;
    QXFwuDfuInterface& dfu_;
    orvik::WorkerPool& pool_;

    Targets targetList_;
    std::shared_ptr<QXFwuTarget> updateTarget_;
    std::size_t currentTargetIndex_ = 0;
    bool isHeadsetNeeded_ = false;
    int headsetPermissionRetryCount_ = 0;
    int dfuRetryCount_ = 0;
    double dummyprogress_ = 0;
    bool configurationReported_ = false;
    int currentProductID_ = 0;
    int currentDfuPID_ = 0;
    std::uint64_t currLocationID_ = 0;
    double totalTargets_ = 0;
    int remaingingSitelTargets_ = 0;
    int updatedSitelPhaseCount_ = 0;
    int currentStatus_ = 0;
    bool isErrorExecuted_ = false;
    // A DFU part's write began and the device has not shown in its normal mode since: only then does the
    // part's download report arm the look for the base, as the two reach the loop in either order.
    bool partAwaitsReturn_ = false;
    int returnLooks_ = 0;

    std::shared_ptr<QXFwuPostedFront> sitelInterface_;
    QXFwuRunTimers timers_;
    QXFwuRunTimers::Timer reconfigurationTimer_, dfuTimer_, headsetDetachTimer_, rebootTimer_, engineDetectionTimer_;
    static constexpr std::chrono::seconds kEngineDetectionBound{30};
    bool sitelTargetRunning_ = false;  // a Sitel part went to the engine and has not ended

    enum class BaseReturn { none, asked, rebooted };
    BaseReturn baseReturn_ = BaseReturn::none;
    bool baseLeft_ = false;  // the base left the bus since its restart was asked for
    QXFwuRunTimers::Timer baseReturnTimer_;
    static constexpr std::chrono::seconds kBaseReturnBound{30};
};
