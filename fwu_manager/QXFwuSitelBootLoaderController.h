#pragma once
// Updates a DECT base that carries a Sitel boot loader: switches it into the boot loader, then writes each
// target through the DECT engine as the base's main processor (engine target 3), tells the base to boot
// normally after each one and opens the next target a second later.
//
// Ownership: made with std::make_shared; the device list, the DFU facade and the delegate are not owned
// and must outlive the controller. While it runs it is the delegate of the device list and of the DFU
// facade; whoever ends it gives those back. Threads: the main loop. Engine statuses are posted there in
// arrival order, SitelBootNormal runs on a worker. Failure: the start returns a result code; afterwards
// exactly one terminal completion reaches the delegate: a failure, or (5, 6, 0) after the last target.
//   auto bootLoader = QXFwuSitelBootLoaderController::create(&controller, list, dfu, 0x0B30);
//   bootLoader->startDownloadtoDevice(device, targets);

#include "fwu_manager/QXFwuDelegates.h"
#include "fwu_manager/QXFwuMainLoopReports.h"
#include "fwu_manager/QXFwuRecords.h"
#include "fwu_manager/QXFwuRunTimers.h"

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

class QXFwuSitelBootLoaderController : public QXFwuMainLoopReports<QXFwuSitelBootLoaderController>,
                                       public QXFwuSitelLibDelegate,
                                       public std::enable_shared_from_this<QXFwuSitelBootLoaderController> {
public:
    using Targets = std::vector<std::shared_ptr<QXFwuTarget>>;

    static std::shared_ptr<QXFwuSitelBootLoaderController> create(QXFwuControllerDelegate* delegate,
                                                                  QXDeviceList& deviceList, QXFwuDfuInterface& dfu,
                                                                  int bootLoaderPID);
    static std::shared_ptr<QXFwuSitelBootLoaderController> create(QXFwuControllerDelegate* delegate,
                                                                  QXDeviceList& deviceList, QXFwuDfuInterface& dfu,
                                                                  int bootLoaderPID, orvik::WorkerPool& pool);
    ~QXFwuSitelBootLoaderController() override;

    // 0 started; 2 no acceptable boot-loader id or the switch refused, 3 no target to write, 29 device
    // gone, 36 locked by another program.
    int startDownloadtoDevice(const std::shared_ptr<QXFwuUIDevice>& device, const Targets& targets);
    // Opens the engine on the current target; 3 when none is left.
    int InitiateUpdate(std::uint64_t locationId);
    int switchDeviceToDfuMode();
    // The product id the base has in its boot loader for this record; 0 when none is accepted.
    static int bootLoaderProductId(const QXFwuUIDevice& device);

    // QXFwuCSRDelegate: the device list's and the DFU library's reports.
    void updateDeviceInfo(const std::string& name, const std::string& productID, std::uint64_t locatonID,
                          int deviceState) override;
    void updateRawDeviceInfo(const std::string& name, const std::string& productID, std::uint64_t locatonID,
                             int deviceState) override;
    // The DFU library's reports go to the main loop (QXFwuMainLoopReports).
    using QXFwuMainLoopReports::QXFwuCompleted;
    using QXFwuMainLoopReports::QXFwuProgress;
    using QXFwuSitelLibDelegate::QXFwuCompleted;
    // QXFwuSitelLibDelegate: engine statuses, from the engine's threads.
    void QXFwuProgress(void* context, std::uint64_t status, std::uint64_t value) override;

    // Stops the run without a report (its owner ends it).
    void stop();
    bool ended() const { return timers_.ended(); }

private:
    // The run's own relays, on the main loop.
    void startedRelay(int fwuState, int fwuOperation, int fwuResult);
    // stepPercent: how far the device's step is, when the report is one of a DECT engine's steps.
    void progressRelay(int fwuState, int fwuOperation, int fwuResult, double fwuBytesDone, double fwuBytesTotal,
                       std::optional<double> stepPercent = std::nullopt);
    void completionRelay(int fwuState, int fwuOperation, int fwuResult);
    friend QXFwuMainLoopReports<QXFwuSitelBootLoaderController>;
    QXFwuSitelBootLoaderController(QXFwuControllerDelegate* delegate, QXDeviceList& deviceList, QXFwuDfuInterface& dfu,
                                   int bootLoaderPID, orvik::WorkerPool& pool);
    void engineStatus(int generation, int status, std::uint64_t value);
    void updateNextTarget();
    void devicePresentTimerHandler();
    void reconfigurationTimerHandler();
    void dfuTimerHandler();
    void bootNormal();
    void closeFront();
    bool isLastTarget() const;

    QXFwuControllerDelegate* delegate_;
    QXDeviceList& deviceList_;
    QXFwuDfuInterface& dfu_;
    orvik::WorkerPool& pool_;
    int bootLoaderPID_;

    std::shared_ptr<QXFwuUIDevice> currentUpdateDevice_;
    Targets targetList_;
    std::shared_ptr<QXFwuTarget> updateTarget_;
    std::size_t currentTargetIndex_ = 0;
    std::uint64_t currLocationID_ = 0;
    int currentDfuPID_ = 0;
    int deviceDetectionTimerCount_ = 0;
    int count_ = 0;
    double dummyprogress_ = 0;
    double totalTargets_ = 0;
    double progressPerPhase_ = 0;
    int updatedSitelPhaseCount_ = 0;
    int currentStatus_ = 0;
    bool targetSent_ = false;  // the current front's target went to the engine

    std::shared_ptr<QXFwuPostedFront> sitelInterface_;
    int frontGeneration_ = 0;
    QXFwuRunTimers timers_;
    QXFwuRunTimers::Timer deviceDetectionTimer_, reconfigurationTimer_, dfuTimer_, nextTargetTimer_;
};
