#pragma once
// The DfuSe download controller: writes an ST DfuSe file into the flash of an STM device already in DFU
// mode. The start reads and checks the whole file (and its elements against the device's memory layout)
// before any request; then the walk writes it element by element, with page-erase and set-address
// commands followed by data blocks, and reports each step as Started/Progress/Completed (state,
// operation, result). It owns its own USB layer and device list and tracks devices as the DFU controller
// does.
//
// Ownership: owns its USB layer, records and walk thread; does not own its delegate.
// Threads: starts and device tracking on the main loop (tracking under the controller's recursive lock);
// the walk runs on its own thread. Every wait goes through platform/time, each bounded.
// Failure: a refused start answers 30 or 22, reports nothing and sends nothing to the device; a walk ends
// with one Completed.
// Usage: QXFwuDfuSeController c(&delegate); ... c.startDownload(path, productId, locationId, targetId);

#include "dfu_library/QXDfuSeFile.h"
#include "dfu_library/QXDfuSeMemLayout.h"
#include "dfu_library/QXFwuLibDelegates.h"
#include "dfu_library/QXFwuRunReports.h"
#include "dfu_library/QXFwuUSBInterface.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class QXFwuDfuSeController : public QXFwuLibControllerDelegate {
public:
    static constexpr std::uint32_t transferSize = 1024;
    // Bounds of the waits on the device: one poll time-out at most maxPollWait, a status loop at most
    // statusAttempts requests, the wait for the Varnok STM sub-target at most subTargetWait.
    static constexpr std::chrono::milliseconds maxPollWait{5000};
    static constexpr int statusAttempts = 100;
    static constexpr std::chrono::seconds subTargetWait{30};

    QXFwuDfuSeController();  // no delegate and no USB layer
    explicit QXFwuDfuSeController(QXFwuCSRDelegate* delegate);
    ~QXFwuDfuSeController() override;

    // 0 started; 30 no such device, another product id, no layout, or a walk still running; 22 the file.
    int startDownload(const char* path, std::int64_t productId, std::uint64_t locationId, std::int32_t targetId);
    bool isRunning() const { return reports_.isRunning(); }

    QXDFUDevicePtr findDFUDevice(std::uint64_t locationId);
    std::vector<QXDFUDevicePtr> deviceArray() const;
    QXDFUDevicePtr updateDevice() const;
    QXFwuUSBInterface* fwuUSBInterface() { return usb_.get(); }
    QXFwuCSRDelegate* controllerDelegate() const { return reports_.delegate(); }

    // USB layer callbacks.
    void QXDFUDeviceAdded(QXFwuUSBInterface* sender, QXDFUDevicePtr device) override;
    QXDFUDevicePtr getQXDFUDevice(QXFwuUSBInterface* sender, std::uint64_t serviceDescr) override;
    void QXDFUDeviceRemoved(QXFwuUSBInterface* sender, QXDFUDevicePtr device) override;

    // The steps of a walk (on the walk's thread).
    int downloadDFUSeElement(std::uint32_t address, const std::vector<std::uint8_t>& data);
    int downloadDFUSeChunkData(const std::uint8_t* data, std::uint32_t size, std::uint16_t transaction);
    int setDFUSeSpecialCommand(int command, std::uint32_t address);
    static std::uint32_t DFUSeQuad2uint(const std::uint8_t* bytes);

private:
    bool fitsLayout(const std::vector<QXDfuSeBodyReader::CheckedTarget>& targets);
    void walk(const std::vector<QXDfuSeBodyReader::CheckedTarget>& targets);
    void walkTargets(const std::vector<QXDfuSeBodyReader::CheckedTarget>& targets);
    bool finishWalk();
    bool waitPoll(const FwuStatus& status);

    QXFwuRunReports reports_;
    mutable std::recursive_mutex lock_;
    std::optional<std::vector<QXDFUDevicePtr>> deviceArray_;
    QXDFUDevicePtr m_OrvikDevice;
    std::unique_ptr<QXFwuUSBInterface> usb_;
    std::optional<std::string> strDesc_;
    std::int32_t indxForStrngDesc_ = 0;
    std::uint64_t totalSize_ = 0;  // data bytes of the checked file
    double done_ = 0;
    std::atomic<bool> awaitingSubTarget_{false};
    std::atomic<bool> closing_{false};
    std::thread walk_;
};
