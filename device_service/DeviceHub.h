#pragma once
// The device service "OrvikDeviceService": the one device list and softphone list of the suite, fed by
// the connectors' pushes and pulls, read and commanded by the menu bar item and the preference pane.
//
// Ownership: one instance per process, made by main(); it owns its service name for its life. start()
// runs the start-up (stale System V objects of the HID library go only once the name is ours and no
// process is attached to them); false means another DeviceHub runs or no bus: the instance then
// stays idle and vends nothing.
// Threads: the main thread only. Every handler is re-entrant: a call to another program serves
// incoming calls while it waits, so handlers walk copies of the lists and look a record up again after
// each call (it may be gone).
// Failure: a peer that gives no answer is traced and the operation goes on with nil, NO or 0; a call
// whose arguments are not of the declared kinds gets an error reply and runs no handler.
//
//     DeviceHub hub;
//     if (!hub.start()) { /* idle: the name is another's */ }

#include "QXDevice.h"
#include "QXDisObj.h"
#include "QXSoftphone.h"

#include "platform/ipc/notifications.h"
#include "platform/ipc/service.h"
#include "platform/power/power.h"

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class DeviceHub {
public:
    struct Options {
        // How long any call to another program may take; tests shorten it.
        std::chrono::milliseconds timeout = orvik::ipc::kDefaultTimeout;
        // Remove the HID library's stale shared table at start (tests on a shared machine say no).
        bool removeStaleSystemVObjects = true;
        // Starting and stopping the menu bar item; tests put stand-ins here.
        std::function<bool()> launchMenu;  // default: QXUtilities::launchOrvikMenu
        std::function<void()> stopMenu;    // default: this user's processes of the installed menu bar item
    };

    DeviceHub();
    explicit DeviceHub(Options options);
    ~DeviceHub();
    DeviceHub(const DeviceHub&) = delete;
    DeviceHub& operator=(const DeviceHub&) = delete;

    // The start-up sequence; false when the service could not be vended (it then stays idle).
    bool start();
    bool isStarted() const { return started_; }

    // ---- The lists, as the user interfaces read them ----
    std::vector<QXDevice> orvikDeviceList() const;
    const std::vector<QXSoftphone>& softPhoneList() const { return softPhoneList_; }

    // ---- orvik_application_service_delegate: pushes from the connectors ----
    void resetDeviceSoftphoneInfo();
    void updateDeviceInfo(const QString& name, const QString& productId, std::uint64_t locationId,
                          const QString& serialNumber, std::int32_t deviceState, std::int32_t headsetType);
    void updateHeadsetBatteryInfo(const std::optional<QVariantMap>& battery);
    void updateSoftphoneInfo(const QString& name, std::int32_t status);
    QString getPreferredSoftphone() const;

    // ---- orvik_application_delegate (the update-check methods but 6 come later) ----
    QVariantList getDeviceInfoFromAppService() const;
    QVariantList getSoftphoneInfoFromAppService() const;
    QString getFwUpdateAvailableInfo() const;
    std::optional<QVariantMap> getPanicTraceInfo(const QString& productId, qint64 locationId);
    void resetDevFromPanicTrace(const QString& productId, qint64 locationId);
    void setQXHIDForConnectedDevices(std::int32_t softphoneId);
    // Methods 12 to 22: the Bluetooth and pairing commands, passed to the first registered connector.
    QVariant forwardCommand(const QString& selector, const QVariantList& arguments);

    // ---- The registry's own operations ----
    // The accepted record (a copy), or none when the device is known or is being updated.
    std::optional<QXDevice> addNewDevice(const QString& name, const QString& productId, std::int32_t state,
                                         std::uint64_t locationId, const QString& serialNumber,
                                         std::int32_t headsetType);
    void removeDevice(const QString& name, std::uint64_t locationId);
    void addDeviceInfo(const std::optional<QVariantList>& devices);
    void addSoftphoneInfo(const std::optional<QVariantMap>& softphone);
    void addNewSoftphone(const QString& name, std::int32_t status);
    // Posts "DeviceDataChanged".
    void handleData();
    void setPreferredSPForDevice(qint64 locationId);

    // The machine woke from sleep: the update schedule is set anew (built with the update checks).
    void rescheduleAfterResume();

    // ---- Fields the update checks of the next stage fill ----
    std::optional<QVariantList> checkUpdateCompQueue;
    std::optional<QVariantList> updatedCompListForAuto;
    std::optional<QVariantList> manualCheckUpdateCompQueue;
    std::optional<QVariantList> updatedCompListForManual;
    QVariantList attachedDevicesCache;
    QVariantList connectedSoftphonesCache;
    bool orvikDataCheck = false;

    QXDisObj* statusDo() { return statusDo_.get(); }

private:
    struct Listed {
        std::uint64_t key;  // stays with the record while other calls change the list
        QXDevice record;
    };

    void registerHandlers();
    void pullFromConnectors();
    Listed* find(std::uint64_t key);
    void fillFromDfuInfo(std::uint64_t key, const QVariantList& dfuInfo);
    void pruneAutoListOnRemoval(const QString& name, std::uint64_t locationId);
    void tellMenuAfterRemoval();
    void queueRecoveryDevice(const QVariantMap& component);
    void stopMenuBarItem();
    std::optional<std::uint64_t> matchBatteryDevice(const QVariantMap& battery);

    Options options_;
    orvik::ipc::Service service_;
    std::unique_ptr<QXDisObj> statusDo_;
    std::vector<Listed> devices_;
    std::vector<QXSoftphone> softPhoneList_;
    std::vector<std::unique_ptr<orvik::ipc::Observer>> observers_;
    std::unique_ptr<orvik::power::SleepWatcher> wake_;
    std::uint64_t nextKey_ = 1;
    bool started_ = false;
};
