#pragma once
// The DFU library's one contact with USB: it watches the maker's devices (vendor id from
// orvik::hid::makerVendorId()), hands each device in a raw (boot-loader or recovery) mode to its delegate
// as a QXDFUDevice record, opens and configures a device, selects its DFU interface, and sends the DFU
// 1.1 class requests.
//
// Ownership: the layer does not own its delegate (its owner, which owns the layer). Destroying the layer
// stops its watch: no callback reaches the delegate afterwards.
// listConnectedDFUDevices() hands the devices attached now to the delegate before it returns, then the
// watch reports later arrivals and departures.
// Threads: watch callbacks run on the main loop (platform/main_loop); requests and set-up are synchronous
// and may run on any thread, one thread per record at a time.
// Failure: results come back as values (orvik::usb::Result numbers, -1, none, false) and are logged;
// nothing throws.
// Usage: QXFwuUSBInterface usb(&controller); usb.listConnectedDFUDevices(); ... usb.setupDevice(record);

#include "dfu_library/QXDFUDevice.h"
#include "dfu_library/QXFwuLibDelegates.h"
#include "platform/usb/backend.h"
#include "platform/usb/descriptors.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The 6-byte DFU_GETSTATUS reply, as on the wire.
struct FwuStatus {
    std::uint8_t bStatus = 0;
    std::uint8_t bwPollTimeout[3] = {0, 0, 0};
    std::uint8_t bState = 0;
    std::uint8_t iString = 0;
    std::uint32_t pollTimeout() const { return bwPollTimeout[0] | (bwPollTimeout[1] << 8) | (bwPollTimeout[2] << 16); }
};

#pragma pack(push, 1)
struct IOUSBDFUDescriptor {
    std::uint8_t bLength = 0;
    std::uint8_t bDescriptorType = 0;
    std::uint8_t bmAttributes = 0;
    std::uint16_t wDetachTimeOut = 0;
    std::uint16_t wTransferSize = 0;
};
#pragma pack(pop)

class QXFwuUSBInterface {
public:
    static constexpr std::chrono::milliseconds getStatusTimeout{120000};
    static constexpr std::chrono::milliseconds requestTimeout{5000};
    static constexpr int openAttempts = 5;

    QXFwuUSBInterface() = default;
    explicit QXFwuUSBInterface(QXFwuLibControllerDelegate* delegate) : controllerDelegate(delegate) {}
    ~QXFwuUSBInterface();
    QXFwuUSBInterface(const QXFwuUSBInterface&) = delete;
    QXFwuUSBInterface& operator=(const QXFwuUSBInterface&) = delete;

    QXFwuLibControllerDelegate* controllerDelegate = nullptr;

    // Starts the watch; devices attached now and later arrive through the delegate. Always none.
    std::nullptr_t listConnectedDFUDevices();
    void stopWatch();

    bool isDeviceInRawDeviceMode(const orvik::usb::DevicePtr& device);
    bool isDeviceInDFUMode(const QXDFUDevicePtr& device);
    static bool canAbort(std::uint8_t state);
    static bool canClrStatus(std::uint8_t state);

    int setupDevice(const QXDFUDevicePtr& device);
    int openSelectedDFUDevice(const QXDFUDevicePtr& device);
    int configureDFUDevice(const QXDFUDevicePtr& device);
    void useUSBDevice(const QXDFUDevicePtr& device, std::uint32_t config);
    // The first DFU interface of the active configuration that could be opened (claimed), or none.
    std::optional<orvik::usb::InterfaceInfo> iterateinterfaces(const QXDFUDevicePtr& device);
    int openUSBInterface(const QXDFUDevicePtr& device, const std::optional<orvik::usb::InterfaceInfo>& interface);
    // The first interface of the active configuration (not opened).
    std::optional<orvik::usb::InterfaceInfo> getDeviceInterface(const orvik::usb::DevicePtr& device);
    void setInterfaceAttributes(const std::optional<orvik::usb::InterfaceInfo>& interface,
                                const QXDFUDevicePtr& device);

    QXDFUDevicePtr getAllAttachedDevices(std::uint64_t locationId);
    std::optional<std::string> getProductNameOfDevice(const QXDFUDevicePtr& device);
    std::optional<std::string> getAlternateStrDescFor(const QXDFUDevicePtr& device, int stringIndex);
    std::uint16_t getDFUTransferSize(const QXDFUDevicePtr& device);
    static std::uint16_t swap16DFUSe(const std::uint16_t* value) { return *value; }

    int detachDfuDevice(const QXDFUDevicePtr& device);
    int downloadDFUData(const QXDFUDevicePtr& device, const std::uint8_t* buffer, std::uint16_t size,
                        std::uint16_t blockNumber);
    int getFwuStatus(const QXDFUDevicePtr& device, FwuStatus* status);
    int clearStatus(const QXDFUDevicePtr& device);
    int fwuAbort(const QXDFUDevicePtr& device);
    int resetDFUDevice(const QXDFUDevicePtr& device);
    void reenumerateDFUDevice(const QXDFUDevicePtr& device);
    int getDfuFunctionalDescriptor(const QXDFUDevicePtr& device, IOUSBDFUDescriptor* descriptor);

private:
    void onWatchEvent(const orvik::usb::WatchEvent& event);
    void deviceArrived(const orvik::usb::DevicePtr& device);
    void deviceLeft(const orvik::usb::DevicePtr& device);
    // One DFU class request down the path the record allows: its DFU interface, else the device.
    orvik::usb::Result classRequest(const QXDFUDevicePtr& device, bool deviceToHost, std::uint8_t request,
                                    std::uint16_t value, std::uint8_t* data, std::uint16_t length,
                                    std::chrono::milliseconds timeout, std::size_t* transferred = nullptr);
    orvik::usb::Result claimDfuInterface(const QXDFUDevicePtr& device);

    std::vector<std::unique_ptr<orvik::usb::Watch>> watches_;
    // Devices reported at once by listConnectedDFUDevices() whose first watch report has not come yet
    // (main loop only): the watch reports them again, and they are not handed on twice.
    std::set<std::uint64_t> reportedAtOnce_;
};

// Logs a result split into system, subsystem and code.
void printInterpretedError(const char* label, std::uint32_t result);
