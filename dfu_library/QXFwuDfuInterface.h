#pragma once
// The DFU library's facade, the one class the firmware update manager uses: it owns the DFU download
// controller and forwards each call to it unchanged.
//
// Ownership: owns its controller; does not own its delegate. A facade made without a delegate reports
// to nobody until setControllerDelegate() gives it one.
// Threads: the main thread; reports may reach the delegate from a background thread.
// Usage: QXFwuDfuInterface dfu(&manager); dfu.listConnectedDFUDevices();

#include "dfu_library/QXFwuDfuController.h"
#include "dfu_library/QXFwuDfuSeController.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class QXFwuDfuInterface : public QXFwuCSRDelegate {
public:
    QXFwuDfuInterface();
    explicit QXFwuDfuInterface(QXFwuCSRDelegate* delegate);

    std::shared_ptr<QXFwuDfuController> dfuController;
    // None until the first DfuSe download; the owner may clear it so the next one gets a new controller.
    std::shared_ptr<QXFwuDfuSeController> dfuseController;

    void setControllerDelegate(QXFwuCSRDelegate* delegate);
    std::nullptr_t listConnectedDFUDevices();
    bool isDFUFileValid(const char* path);
    std::optional<QXFwuDfuController::FileInfo> getDFUFileInfo(const char* path);
    // True when the download started; its reports then reach the delegate.
    bool startDownload(const char* path, std::uint64_t locationId);
    // Ends a download its owner no longer follows: nothing more of it is reported or done.
    void abandonRun();
    // 0 when the DfuSe download started; the first call's delegate receives the reports of every later
    // one until dfuseController is cleared.
    int startDfuseDownload(const char* path, std::int64_t productId, std::uint64_t locationId,
                           QXFwuCSRDelegate* delegate, int targetId);
    std::optional<std::vector<std::string>> getDFUDeviceAt(std::uint64_t locationId);
    bool isDevicePresent(const std::variant<std::int64_t, std::string>& productId, std::uint64_t locationId);
    // Level 0 lets nothing through, 1 critical .. 6 trace; the size caps the log file.
    void enableLogs(int level, std::int64_t logSize);
};
