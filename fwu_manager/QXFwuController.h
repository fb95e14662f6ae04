#pragma once
// The update controller: keeps the list of attached devices (normal mode from the device list, update
// mode from the DFU library), starts an update (switching a normal-mode device into its update mode and
// watching for it), writes each target with the writer of its update protocol (DFU library, DECT engine,
// Conexant updater, or the boot-loader and TandrilOffice controllers), turns every writer's reports into
// one percentage and one completion per run, and relays devices and reports to its delegate.
//
// Ownership: owns the device list, the DFU facade, the engine front and the running sub-controller; the
// delegate is not owned. Threads: the main loop. DFU-library, engine and writer reports are posted there
// in arrival order; blocking engine calls go to a worker. Failure: a start returns a result code; after a
// start that returned 0 the delegate hears exactly one terminal completion: a failure or the last
// phase-5 completion. Every start begins a new run.
//   auto controller = QXFwuController::create(&manager, std::move(deviceList), orvik::WorkerPool::shared());
//   controller->startDownloadtoDevice(locationId, targets);

#include "fwu_manager/QXFwuDelegates.h"
#include "fwu_manager/QXFwuRecords.h"
#include "fwu_manager/QXFwuRunTimers.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QXDeviceList;
class QXFwuDfuInterface;
class QXFwuPostedFront;
class QXFwuConexantController;
class QXFwuSitelBootLoaderController;
class QXFwuTandrilOfficeController;
namespace orvik {
class WorkerPool;
}

class QXFwuController : public QXFwuCSRDelegate,
                        public QXFwuConexantDelegate,
                        public QXFwuControllerDelegate,
                        public std::enable_shared_from_this<QXFwuController> {
public:
    using Targets = std::vector<std::shared_ptr<QXFwuTarget>>;
    using Devices = std::vector<std::shared_ptr<QXFwuUIDevice>>;

    // The DFU facade is made here, and the device list when none is given; downloads run on the pool.
    static std::shared_ptr<QXFwuController> create(QXFwuControllerDelegate* delegate,
                                                   std::unique_ptr<QXDeviceList> deviceList, orvik::WorkerPool& pool);
    ~QXFwuController() override;

    void setControllerDelegate(QXFwuControllerDelegate* delegate) { delegate_ = delegate; }
    QXDeviceList& deviceListRef() { return *deviceList_; }
    QXFwuDfuInterface& dfuInterface() { return *dfu_; }
    const Devices& attachedDeviceList() const { return attachedDeviceList_; }
    void setBootLoaderPID(std::optional<int> productId) { bootLoaderPID_ = productId; }

    // ---- start and switch ----
    int startDownloadtoDevice(std::uint64_t locationId, const Targets& targets);
    int InitiateUpdate(std::uint64_t locationId);
    void setDeviceVariant(std::uint64_t locationId);
    void enableLogs(int level, std::int64_t logSize);
    // The targets of the last run that were passed over because their part of a multi-part device was not
    // there at their turn (target ids, in run order): a run that ends with success did not write them.
    const std::vector<int>& skippedTargets() const { return skippedTargets_; }

    // ---- lookups in the attached-device list ----
    std::shared_ptr<QXFwuUIDevice> findDeviceAt(std::uint64_t locationId) const;
    std::uint32_t getCurrentDevicePIDAt(std::uint64_t locationId) const;
    bool isDevListedWithProdId(std::int64_t productId, std::uint64_t locationId) const;

    // ---- reports (QXFwuCSRDelegate, QXFwuConexantDelegate and the sub-controllers' QXFwuControllerDelegate) ----
    void updateDeviceInfo(const std::string& name, const std::string& productID, std::uint64_t locatonID,
                          int deviceState) override;
    void updateDeviceInfo(const std::string& name, const std::string& productID, std::uint64_t locatonID,
                          int deviceState, int headsetType) override;
    void updateRawDeviceInfo(const std::string& name, const std::string& productID, std::uint64_t locatonID,
                             int deviceState) override;
    void QXFwuStarted(int fwuState, int fwuOperation, int fwuResult) override;
    void QXFwuProgress(int fwuState, int fwuOperation, int fwuResult, double fwuBytesDone,
                       double fwuBytesTotal) override;
    void QXFwuCompleted(int fwuState, int fwuOperation, int fwuResult) override;
    void QXFwuStepProgress(int fwuOperation, double percent) override;

private:
    QXFwuController(QXFwuControllerDelegate* delegate, std::unique_ptr<QXDeviceList> deviceList,
                    orvik::WorkerPool& pool);
    void post(std::function<void()> work);

    void normalModeReport(const std::string& name, const std::string& productID, std::uint64_t locationId, int state);
    void rawModeReport(const std::string& name, const std::string& productID, std::uint64_t locationId, int state);
    bool rebootAfterAllTargets(const std::string& productID, std::uint64_t locationId);
    bool removeFirst(std::uint64_t locationId, bool dfuMode, std::optional<int> productId);

    int switchDeviceToDfuMode();
    void dfuTimerHandler();
    void reconfigurationTimerHandler();
    void devicePresentTimerHandler();
    int updateNextTarget();
    int skipToNextTarget();
    void skipAfterEngineStatus();
    int startDfuSe(const std::string& file, std::int64_t productId, std::uint64_t locationId, int targetId);
    void sitelTarget();
    void finishAfterLastTarget();

    // stepPercent: how far the device's step is, when the report is one of a DECT engine's steps.
    void progressRelay(int fwuState, int fwuOperation, int fwuResult, double fwuBytesDone, double fwuBytesTotal,
                       std::optional<double> stepPercent = std::nullopt);
    void stepRelay(int fwuOperation, double percent);
    void completionRelay(int fwuState, int fwuOperation, int fwuResult);
    void forward(int fwuState, int fwuOperation, int fwuResult);
    void engineStatus(int status, std::uint64_t value);
    void releaseSubController();
    void endRun();
    bool runActive() const { return running_ && !timers_.ended(); }

    QXFwuControllerDelegate* delegate_;
    std::unique_ptr<QXDeviceList> deviceList_;
    std::unique_ptr<QXFwuDfuInterface> dfu_;
    orvik::WorkerPool& pool_;
    Devices attachedDeviceList_;
    std::optional<int> bootLoaderPID_;

    // The run.
    bool running_ = false;
    std::uint64_t runNumber_ = 0;
    Targets targetList_;
    std::shared_ptr<QXFwuTarget> updateTarget_;
    std::size_t currentTargetIndex_ = 0;
    std::shared_ptr<QXFwuUIDevice> currentUpdateDevice_;
    std::uint64_t currLocationID_ = 0;
    int currentUpdateState_ = 0;
    std::uint32_t currentDfuPID_ = 0;
    int currentStatus_ = 0;
    double dummyprogress_ = 2.0;
    int count_ = 0;
    int updatedSitelPhaseCount_ = 0;
    double totalTargets_ = 0;
    double progressPerPhase_ = 0;
    int deviceDetectionTimerCount_ = 0;
    bool rebootRuleUsed_ = false;
    std::vector<int> skippedTargets_;

    std::shared_ptr<QXFwuPostedFront> sitelInterface_;
    std::shared_ptr<QXFwuConexantController> conexant_;
    std::shared_ptr<QXFwuSitelBootLoaderController> sitelBootLoaderController_;
    std::shared_ptr<QXFwuTandrilOfficeController> tandrilOfcFwuController_;
    QXFwuRunTimers timers_;
    QXFwuRunTimers::Timer dfuTimer_, reconfigurationTimer_, deviceDetectionTimer_;
};
