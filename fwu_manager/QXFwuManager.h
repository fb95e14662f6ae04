#pragma once
// The one class FirmwareAssistant uses of the firmware update machinery: device queries, firmware-file
// facts, the start of an update and the log switches, each forwarded to the update controller (and from
// there to the device list or the DFU library); the controller's callbacks are relayed unchanged to the
// application's delegate, which lives on the main loop.
//
// Ownership: owns the controller; the delegate is not owned (a manager made without one reports to
// nobody). Threads: the main loop. Failure: answers are the components' own (result codes, none, 0, false).
//   QXFwuManager manager(&uiController);
//   manager.listConnectedDFUDevices(); ... manager.startDownloadtoDevice(locationId, targets);

#include "dfu_library/QXFwuDfuController.h"
#include "fwu_manager/QXFwuDelegates.h"
#include "fwu_manager/QXFwuRecords.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QXDeviceList;
class QXFwuController;
namespace orvik {
class WorkerPool;
}

class QXFwuManager : public QXFwuControllerDelegate {
public:
    QXFwuManager();
    explicit QXFwuManager(QXFwuControllerDelegate* delegate);
    // With a device list of the caller's (its service files) and a worker pool.
    QXFwuManager(QXFwuControllerDelegate* delegate, std::unique_ptr<QXDeviceList> deviceList, orvik::WorkerPool& pool);
    ~QXFwuManager() override;
    QXFwuManager(const QXFwuManager&) = delete;
    QXFwuManager& operator=(const QXFwuManager&) = delete;

    QXFwuControllerDelegate* qxUIControllerDelegate() const { return delegate_; }
    void setQxUIControllerDelegate(QXFwuControllerDelegate* delegate) { delegate_ = delegate; }
    QXFwuController& fwuController() { return *controller_; }

    std::nullptr_t listConnectedDFUDevices();
    std::optional<std::string> getFirmwareVersion(std::uint64_t locationId);
    std::optional<std::string> getfirmwareURLPath(const std::optional<std::string>& productId, std::int64_t locationId);
    int getFirmwareUpdateProtocol(const std::optional<std::string>& productId, std::uint64_t locationId);
    int getNormalModeProductID(std::uint64_t locationId);
    int getFirmwareModeProductID(std::uint64_t locationId);
    std::optional<std::string> getProductTypeID(std::uint64_t locationId);
    bool isHeadsetDocked(std::uint64_t locationId);
    std::optional<std::string> getChild2FirmwareVersion(std::uint64_t locationId);
    std::optional<std::string> getDockedHeadsetFwVersion(std::uint64_t locationId);
    std::optional<std::string> getGraphicsVersion(std::uint64_t locationId);
    std::optional<std::string> getLanguagePackVersion(std::uint64_t locationId);
    std::optional<std::string> getExtendedFirmwareVersion(std::uint64_t locationId);
    std::optional<std::vector<std::uint8_t>> getDeviceType(std::uint64_t locationId);
    int getCurrentRegionCode(std::uint64_t locationId);
    int getCurrentTunesCode(std::uint64_t locationId);
    int getCurrentLanguageCode(std::uint64_t locationId);
    int getDockedHeadsetLanguageCode(std::uint64_t locationId);
    int getNormalModeDevicesCount();
    std::optional<QXFwuDfuController::FileInfo> getDFUFileInfo(const std::string& path);
    bool isDeviceSelfPowered(const std::optional<std::string>& productId, std::int64_t locationId);
    std::optional<std::vector<std::string>> getDFUDeviceAt(std::uint64_t locationId);
    int startDownloadtoDevice(std::uint64_t locationId, const std::vector<std::shared_ptr<QXFwuTarget>>& targets);
    bool hasOutputValueArrayReportId(std::uint64_t locationId, int reportId);
    bool isDevicePresent(const std::string& productId, std::uint64_t locationId);
    void setDeviceVariant(std::uint64_t locationId);
    void setBootLoaderPID(std::optional<int> productId);
    // Target ids of the last run passed over because their part was missing (see QXFwuController).
    std::vector<int> skippedTargets() const;
    // Level 0 silences every component and the HID library's trace, 1 critical .. 6 trace.
    void enableLogs(int level, std::int64_t logSize);

    // The controller's callbacks, relayed as they come.
    void updateDeviceInfo(const std::string& name, const std::string& productID, std::uint64_t locatonID,
                          int deviceState, int headsetType) override;
    void updateDeviceInfo(const std::string& name, const std::string& productID, std::uint64_t locatonID,
                          int deviceState) override;
    void updateRawDeviceInfo(const std::string& name, const std::string& productID, std::uint64_t locatonID,
                             int deviceState) override;
    void QXFwuStarted(int fwuState, int fwuOperation, int fwuResult) override;
    void QXFwuProgress(int fwuState, int fwuOperation, int fwuResult, double fwuBytesDone,
                       double fwuBytesTotal) override;
    void QXFwuCompleted(int fwuState, int fwuOperation, int fwuResult) override;
    void QXFwuStepProgress(int fwuOperation, double percent) override;

private:
    QXFwuControllerDelegate* delegate_ = nullptr;
    std::shared_ptr<QXFwuController> controller_;
};
