#pragma once
// The update manager's view of the maker's HID devices in normal mode: it runs the HID device library in
// this process, keeps one QXDeviceInterface per attached device (in attach order), tells its delegate of
// every attach and detach, answers queries about a device by its USB LocationID, and prepares and closes
// updates (protocol, firmware URL, switch to update mode, permissions, lock, bus detach, completion).
//
// Ownership: the list owns the device manager; the delegate is not owned and must outlive its
// installation. Threads: the HID library's callbacks arrive on the main loop; queries and commands may
// come from any thread. A query or command holds the list's lock from its lookup until it returns, as a
// detach does, so a device is never used while it is being removed.
// Failure: what the HID library throws stops here: a query gives its "no device" value, a command or
// transfer fails. A list without a readable configuration stays empty.
//   QXDeviceList list(&controller); ... list.getFirmwareVersion(locationId);

#include "dfu_library/QXFwuLibDelegates.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class QXDeviceInterface;
class c_QXDevice;
class c_QXDeviceManager;

class QXDeviceList {
public:
    // Where the list finds its device configuration (enciphered) and the user's settings file.
    struct ServiceFiles {
        std::optional<std::filesystem::path> deviceParameters;
        std::filesystem::path deviceSettings;
    };
    // The program bundle's "DeviceParameters" and the user's writable copy of its "DeviceSettings.xml".
    static ServiceFiles bundleServiceFiles();

    explicit QXDeviceList(QXFwuCSRDelegate* delegate);
    QXDeviceList(QXFwuCSRDelegate* delegate, const ServiceFiles& files);
    ~QXDeviceList();
    QXDeviceList(const QXDeviceList&) = delete;
    QXDeviceList& operator=(const QXDeviceList&) = delete;

    // Replaces the delegate; null changes nothing.
    void setControllerDelegate(QXFwuCSRDelegate* delegate);
    QXFwuCSRDelegate* fwuControllerDelegate() const { return delegate_.load(); }
    std::size_t availableDeviceCount() const;

    // ---- queries ----
    std::optional<std::string> getFirmwareVersion(std::uint64_t locationId);
    int getNormalModeProductID(std::uint64_t locationId);
    int getFirmwareModeProductID(std::uint64_t locationId);  // -1: no device
    std::optional<std::string> getProductTypeID(std::uint64_t locationId);
    int getCurrentRegionCode(std::uint64_t locationId);
    int getCurrentLanguageCode(std::uint64_t locationId);
    int getDockedHeadsetLanguageCode(std::uint64_t locationId);
    int getCurrentTunesCode(std::uint64_t locationId);
    bool isHeadsetDocked(std::uint64_t locationId);
    std::optional<std::string> getChild2FirmwareVersion(std::uint64_t locationId);
    std::optional<std::string> getDockedHeadsetFwVersion(std::uint64_t locationId);
    std::optional<std::string> getGraphicsVersion(std::uint64_t locationId);
    std::optional<std::string> getLanguagePackVersion(std::uint64_t locationId);
    std::optional<std::string> getExtendedFirmwareVersion(std::uint64_t locationId);
    // The device's "DEVICE_TYPE" bytes, owned by the caller.
    std::optional<std::vector<std::uint8_t>> getDeviceType(std::uint64_t locationId);
    int getHeadsetType(std::uint64_t locationId);
    bool hasOutputValueArrayReportId(std::uint64_t locationId, int reportId);
    bool isDeviceSelfPowered(const std::optional<std::string>& productId, std::int64_t locationId);
    int getNormalModeDevicesCount();  // -1 when the service never started

    // ---- firmware data (the Conexant chip) ----
    // The device's result, or 0 with no device; a length beyond the output element (63) is refused (-1).
    int writeFirmwareData(const std::uint8_t* data, std::uint64_t length, std::uint64_t locationId);
    // The reply (63 bytes); none with no device or when the device did not answer.
    std::optional<std::vector<std::uint8_t>> readFirmwareData(const std::uint8_t* request, std::uint64_t length,
                                                              std::uint64_t locationId);

    // ---- update protocol, URL and the switch to update mode ----
    int getFirmwareUpdateProtocol(const std::optional<std::string>& productId, std::int64_t locationId);
    std::optional<std::string> getfirmwareURLPath(const std::optional<std::string>& productId, std::int64_t locationId);
    int switchDeviceToDFUMode(std::uint64_t locationId);  // 0 sent, 1 no device, 2 no way, 4 refused
    int switchVarnokToDFUMode(c_QXDevice* device);
    int getVantorAdvancedPermission(std::uint64_t locationId, const std::string& command);
    int isDeviceLockAt(std::uint64_t locationId);  // 0 ready, 36 locked, 2 no device
    bool detachVantorHeadsetBus(std::uint64_t locationId);
    bool rebootVarnokDevice(std::uint64_t locationId);
    void setDeviceVariant(std::int64_t locationId);
    void readDectTestCommand(std::uint64_t locationId);

    // ---- the HID library's callbacks (the context is the list) ----
    static void QXDeviceAttached(c_QXDevice* device, void* context);
    static void QXDeviceDetached(c_QXDevice* device, void* context);

private:
    void startDeviceService(const ServiceFiles& files);
    // The first wrapper whose device has the LocationID; the caller holds mutex_.
    QXDeviceInterface* lookup(std::uint64_t locationId);
    std::string protocolName(c_QXDevice* device, std::uint64_t locationId);

    mutable std::recursive_mutex mutex_;
    std::vector<std::unique_ptr<QXDeviceInterface>> availableDevices_;
    std::unique_ptr<c_QXDeviceManager> deviceManager_;
    std::atomic<QXFwuCSRDelegate*> delegate_{nullptr};
};
