#pragma once
// The DFU download controller: owns a USB layer, keeps the records of the raw-mode devices it reports,
// and relays arrivals and removals to its delegate as updateRawDeviceInfo (state 0 attached, 1 removed).
// While an update device is set, arrivals are not reported.
//
// Ownership: owns its USB layer and records; does not own its delegate.
// Threads: device tracking runs on the main loop under the controller's recursive lock; the delegate
// pointer is read and written atomically.
// Usage: QXFwuDfuController c(&delegate); c.listConnectedDFUDevices();

#include "dfu_library/QXFwuLibDelegates.h"
#include "dfu_library/QXFwuStateMachine.h"
#include "dfu_library/QXFwuUSBInterface.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class QXFwuDfuController : public QXFwuLibControllerDelegate, public QXFwuStateTarget {
public:
    QXFwuDfuController();  // no delegate and no USB layer
    explicit QXFwuDfuController(QXFwuCSRDelegate* delegate);
    ~QXFwuDfuController() override;

    void setControllerDelegate(QXFwuCSRDelegate* delegate);
    QXFwuCSRDelegate* controllerDelegate() const { return delegate_.load(); }
    std::nullptr_t listConnectedDFUDevices();

    // [product id, device name] of the raw-mode device at the location, or none.
    std::optional<std::vector<std::string>> getDFUDeviceAt(std::uint64_t locationId);
    bool isDevicePresent(const std::variant<std::int64_t, std::string>& productId, std::uint64_t locationId);
    QXDFUDevicePtr findDFUDevice(std::uint64_t locationId);
    std::string currentStateName() const;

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

private:
    std::atomic<QXFwuCSRDelegate*> delegate_{nullptr};
    mutable std::recursive_mutex lock_;
    std::optional<std::vector<QXDFUDevicePtr>> deviceArray_;
    QXDFUDevicePtr m_OrvikDevice;
    std::unique_ptr<QXFwuStateMachine> stateMachine_;
    std::unique_ptr<QXFwuUSBInterface> usb_;
};
