#pragma once
// The DFU download controller: owns a USB layer, keeps the records of the raw-mode devices it reports,
// and relays arrivals and removals to its delegate as updateRawDeviceInfo (state 0 attached, 1 removed).
// While an update device is set, arrivals are not reported. It runs one firmware update at a time
// (startDownload): reconfiguration into DFU mode with a reset wait, the block transfer, the wait for the
// device to restart, and the manifest check, each step reported as Started/Progress/Completed (state,
// operation, result). A run ends with exactly one final Completed: a non-zero result, or (5, 12, 0); the
// delegate may start the next run from that report.
//
// Ownership: owns its USB layer, records, file and transfer thread; does not own its delegate.
// Threads: the facade calls, device tracking and the reset wait run on the main loop (device tracking
// under the controller's recursive lock); the transfer runs on its own thread and hands the wait after it
// to the main loop. Every wait goes through platform/time. The delegate pointer is atomic.
// Failure: a refused start answers false, reports nothing and leaves no update device set.
// Usage: QXFwuDfuController c(&delegate); c.listConnectedDFUDevices(); ... c.startDownload(path, location);

#include "dfu_library/CFieX/DFUFile.h"
#include "dfu_library/QXFwuLibDelegates.h"
#include "dfu_library/QXFwuRunReports.h"
#include "dfu_library/QXFwuStateMachine.h"
#include "dfu_library/QXFwuTimer.h"
#include "dfu_library/QXFwuUSBInterface.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

class QXFwuDfuController : public QXFwuLibControllerDelegate, public QXFwuStateTarget {
public:
    QXFwuDfuController();  // no delegate and no USB layer
    explicit QXFwuDfuController(QXFwuCSRDelegate* delegate);
    ~QXFwuDfuController() override;

    void setControllerDelegate(QXFwuCSRDelegate* delegate);
    QXFwuCSRDelegate* controllerDelegate() const { return reports_.delegate(); }
    std::nullptr_t listConnectedDFUDevices();

    // [product id, device name] of the raw-mode device at the location, or none.
    std::optional<std::vector<std::string>> getDFUDeviceAt(std::uint64_t locationId);
    bool isDevicePresent(const std::variant<std::int64_t, std::string>& productId, std::uint64_t locationId);
    QXDFUDevicePtr findDFUDevice(std::uint64_t locationId);
    std::string currentStateName() const;

    bool isDFUFileValid(const char* path);
    // "VendorID", "ProductID", "DeviceID" (integers) and "DFUComment" (text), or none.
    using FileInfo = std::map<std::string, std::variant<std::int64_t, std::string>>;
    std::optional<FileInfo> getDFUFileInfo(const char* path);
    bool startDownload(const char* path, std::uint64_t locationId);
    bool isRunning() const { return reports_.isRunning(); }
    // Ends the run its owner no longer follows: the watch for the part's return stops, a transfer stops
    // before its next block, and nothing more of the run is reported. Main thread.
    void abandonRun();

    // Bounds of the waits on the device: a poll time-out is waited at most this long, a status loop
    // repeats at most statusAttempts times.
    static constexpr std::chrono::milliseconds maxPollWait{5000};
    static constexpr int statusAttempts = 10;

    // USB layer callbacks.
    void QXDFUDeviceAdded(QXFwuUSBInterface* sender, QXDFUDevicePtr device) override;
    QXDFUDevicePtr getQXDFUDevice(QXFwuUSBInterface* sender, std::uint64_t serviceDescr) override;
    void QXDFUDeviceRemoved(QXFwuUSBInterface* sender, QXDFUDevicePtr device) override;

    // State-machine target.
    std::optional<std::string> valueForKey(const std::string& key) const override;
    bool respondsTo(const std::string& selector) const override;
    void perform(const std::string& selector) override;

    QXFwuUSBInterface* fwuUSBInterface() { return usb_.get(); }
    std::vector<QXDFUDevicePtr> deviceArray() const;
    QXDFUDevicePtr updateDevice() const;
    void setUpdateDevice(QXDFUDevicePtr device);

    // The phases, as the state machine and the timers run them.
    int startReconfigure();
    int detachAndResetDFUDevice(const QXDFUDevicePtr& device);
    DFUEngine::ResultCode doDFUIdleNeedsClear(bool clear, bool abort);
    // The same steps on any device: GETSTATUS, ABORT and CLRSTATUS where they apply; 0 in dfuIDLE or
    // dfuDNLOAD-IDLE with a good status, 4 a failed request or an error status, 82 another state. With
    // abortUnfinished, a part found in dfuDNLOAD-IDLE is aborted too (0 then in dfuIDLE).
    static DFUEngine::ResultCode idleNeedsClear(QXFwuUSBInterface& usb, const QXDFUDevicePtr& device, bool clear,
                                                bool abort, bool abortUnfinished = false);
    void checkForResetState();
    void doRecoverDevice(int state, int operation, int result);
    void initiateDownload();
    DFUEngine::ResultCode doDownloadStatus(FwuStatus& status);
    int startManifest();

private:
    void setupFwuStateMachine();
    void transfer();
    void endOfData(std::uint16_t blockNumber, double done, double total);
    void waitPoll(const FwuStatus& status);
    void nextState();
    void joinTransfer();
    void dropUpdateDevice();

    QXFwuRunReports reports_;
    mutable std::recursive_mutex lock_;
    std::optional<std::vector<QXDFUDevicePtr>> deviceArray_;
    QXDFUDevicePtr m_OrvikDevice;
    // Shared so that a step keeps its machine while it runs: the step's final report may start the next
    // run, which replaces the machine.
    std::shared_ptr<QXFwuStateMachine> stateMachine_;
    std::unique_ptr<QXFwuUSBInterface> usb_;
    DFUFile m_file;
    int retryCount_ = 0;
    QXFwuTimer resetTimer_;
    std::thread transfer_;
    // The transfer's hand-over to the main loop, and the way out of it when the controller goes.
    std::mutex handoverMutex_;
    std::condition_variable handoverDone_;
    bool handedOver_ = false;
    bool closing_ = false;
    std::atomic<bool> abandoned_{false};
    std::atomic<bool> transferDone_{true};
    // Which run a hand-over belongs to: one queued by an abandoned run must not act in the next.
    std::uint64_t run_ = 0;
    // Main-loop tasks hold it weakly: a task that outlives the controller does nothing.
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};
