#pragma once
// The records the manager and the updater application pass between them: one update target (one firmware
// file for one part of a device) and the device records the application shows.
//
// Records are shared (std::shared_ptr) and every field is read and written under the record's own lock, so
// a record may be read on one thread while another fills it. Nothing here fails.
//   auto target = std::make_shared<QXFwuTarget>(QXFwu::kProtocolCsrDfu); target->setTargetFile(path);

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

// One field read and written whole under a lock.
template <typename T>
class QXFwuProperty {
public:
    QXFwuProperty() = default;
    explicit QXFwuProperty(T value) : value_(std::move(value)) {}
    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

class QXFwuTarget {
public:
    QXFwuTarget() = default;
    explicit QXFwuTarget(std::int32_t updateProtocol) : targetProtocol_(updateProtocol) {}

    bool isTargetNeedsUpdate() const { return isTargetNeedsUpdate_.get(); }
    void setIsTargetNeedsUpdate(bool value) { isTargetNeedsUpdate_.set(value); }
    std::int32_t targetID() const { return targetID_.get(); }
    void setTargetID(std::int32_t value) { targetID_.set(value); }
    std::int32_t targetProtocol() const { return targetProtocol_.get(); }
    void setTargetProtocol(std::int32_t value) { targetProtocol_.set(value); }
    std::string targetFile() const { return targetFile_.get(); }
    void setTargetFile(std::string value) { targetFile_.set(std::move(value)); }
    std::string targetStatusMessage() const { return targetStatusMessage_.get(); }
    void setTargetStatusMessage(std::string value) { targetStatusMessage_.set(std::move(value)); }

private:
    QXFwuProperty<bool> isTargetNeedsUpdate_{true};
    QXFwuProperty<std::int32_t> targetID_;
    QXFwuProperty<std::int32_t> targetProtocol_;
    QXFwuProperty<std::string> targetFile_;
    QXFwuProperty<std::string> targetStatusMessage_;
};

// One attached device as the manager reports it.
class QXFwuUIDevice {
public:
    virtual ~QXFwuUIDevice() = default;

    bool isDfuDevice() const { return isDfuDevice_.get(); }
    void setIsDfuDevice(bool value) { isDfuDevice_.set(value); }
    std::int32_t updateProtocol() const { return updateProtocol_.get(); }
    void setUpdateProtocol(std::int32_t value) { updateProtocol_.set(value); }
    std::int32_t headsetType() const { return headsetType_.get(); }
    void setHeadsetType(std::int32_t value) { headsetType_.set(value); }
    std::uint64_t locationID() const { return locationID_.get(); }
    void setLocationID(std::uint64_t value) { locationID_.set(value); }
    // Owned bytes; the manager never fills them.
    std::string deviceType() const { return deviceType_.get(); }
    void setDeviceType(std::string value) { deviceType_.set(std::move(value)); }
    std::string deviceName() const { return deviceName_.get(); }
    void setDeviceName(std::string value) { deviceName_.set(std::move(value)); }
    int productID() const { return productID_.get(); }
    void setProductID(int value) { productID_.set(value); }
    std::string currentFwVersion() const { return currentFwVersion_.get(); }
    void setCurrentFwVersion(std::string value) { currentFwVersion_.set(std::move(value)); }
    std::string firmwareVersionAvailable() const { return firmwareVersionAvailable_.get(); }
    void setFirmwareVersionAvailable(std::string value) { firmwareVersionAvailable_.set(std::move(value)); }
    std::map<std::string, std::string> componentVersion() const { return componentVersion_.get(); }
    void setComponentVersion(std::map<std::string, std::string> value) { componentVersion_.set(std::move(value)); }

private:
    QXFwuProperty<bool> isDfuDevice_;
    QXFwuProperty<std::int32_t> updateProtocol_;
    QXFwuProperty<std::int32_t> headsetType_;
    QXFwuProperty<std::uint64_t> locationID_;
    QXFwuProperty<std::string> deviceType_;
    QXFwuProperty<std::string> deviceName_;
    QXFwuProperty<int> productID_;
    QXFwuProperty<std::string> currentFwVersion_;
    QXFwuProperty<std::string> firmwareVersionAvailable_;
    QXFwuProperty<std::map<std::string, std::string>> componentVersion_;
};

// A device in its normal mode, with the product id it takes in its firmware-update mode.
class QXFwuUINormalDevice : public QXFwuUIDevice {
public:
    int firmwareModePID() const { return firmwareModePID_.get(); }
    void setFirmwareModePID(int value) { firmwareModePID_.set(value); }

private:
    QXFwuProperty<int> firmwareModePID_;
};

// A device attached in its firmware-update (DFU) mode.
class QXFwuUIDfuDevice : public QXFwuUIDevice {
public:
    int dfuPID() const { return dfuPID_.get(); }
    void setDfuPID(int value) { dfuPID_.set(value); }

private:
    QXFwuProperty<int> dfuPID_;
};
