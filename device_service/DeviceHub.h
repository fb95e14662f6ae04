#pragma once
// The device service "OrvikDeviceService": the one device list and softphone list of the suite, fed by
// the connectors' pushes and pulls, read and commanded by the menu bar item and the preference pane.
//
// Ownership: one instance per process, made by main(); it owns its service name for its life. start()
// runs the start-up (stale System V objects of the HID library go only once the name is ours and no
// process is attached to them); false means another DeviceHub runs or no bus: the instance then
// stays idle and vends nothing.
// Threads: the main thread only. No handler waits for another program: a method that needs a connector's,
// FirmwareAssistant's or the network's answer replies later, when that answer or its time-out arrives
// (each forwarded call bounded by Options::timeout), and meanwhile every other call is answered. So a
// record is looked up again when an answer arrives (it may be gone).
// Failure: a peer that gives no answer is traced and the operation goes on with nil, NO or 0; a call
// whose arguments are not of the declared kinds gets an error reply and runs no handler.
//
//     DeviceHub hub;
//     if (!hub.start()) { /* idle: the name is another's */ }

#include "QXDevice.h"
#include "QXDisObj.h"
#include "QXSoftphone.h"
#include "QXUrlLoader.h"

#include "dfu_library/QXFwuLibDelegates.h"
#include "platform/analytics/analytics.h"
#include "platform/ipc/notifications.h"
#include "platform/ipc/service.h"
#include "platform/power/power.h"
#include "platform/time/main_loop_timer.h"

#include <QObject>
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

class DeviceHubUsbWatchAdapter;

class DeviceHub {
public:
    struct Options {
        // How long any call to another program may take; tests shorten it.
        std::chrono::milliseconds timeout = orvik::ipc::kDefaultTimeout;
        // Remove the HID library's stale shared table at start (tests on a shared machine say no).
        bool removeStaleSystemVObjects = true;
        // Starting and stopping the menu bar item; tests put stand-ins here.
        std::function<bool()> launchMenu;     // default: QXUtilities::launchOrvikMenu
        std::function<void()> stopMenu;       // default: this user's processes of the installed menu bar item
        std::function<bool()> menuIsRunning;  // default: a process of this session runs the menu bar item
        // Watch USB for the maker's devices in a raw (DFU, recovery) mode, 5 s after start.
        bool watchUsb = true;
        // The analytics product id; default: "AnalyticsProductId" of DeviceHub's Info.plist.
        std::optional<QString> analyticsProductId;
        // How long one update document may take to arrive whole; tests shorten it.
        std::chrono::milliseconds fetchTimeout = QXUrlLoader::kDocumentTimeout;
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
    // `then` runs once the device is listed or removed (adding asks the connectors first).
    void updateDeviceInfo(const QString& name, const QString& productId, std::uint64_t locationId,
                          const QString& serialNumber, std::int32_t deviceState, std::int32_t headsetType,
                          std::function<void()> then = {});
    void updateHeadsetBatteryInfo(const std::optional<QVariantMap>& battery);
    void updateSoftphoneInfo(const QString& name, std::int32_t status);
    QString getPreferredSoftphone() const;

    // ---- orvik_application_delegate ----
    QVariantList getDeviceInfoFromAppService() const;
    QVariantList getSoftphoneInfoFromAppService() const;
    void requestForManualCheckForUpdate();
    void requestForAutoCheckForUpdate();
    void saveLastCheckedPkgVersion();
    QString getFwUpdateAvailableInfo() const;
    std::optional<QVariantList> getFwUpdateComponentList();
    void logZQSSettingsToServer();
    void getPanicTraceInfo(const QString& productId, qint64 locationId,
                           std::function<void(std::optional<QVariantMap>)> then);
    void resetDevFromPanicTrace(const QString& productId, qint64 locationId, std::function<void()> then = {});
    // Methods 12 to 22 (the Bluetooth and pairing commands) and setQXHIDForConnectedDevices: passed to the
    // first registered connector; `then` gets its answer (nil when no connector is registered), or none
    // when that connector gave no answer within the time-out, which the caller is told as an error.
    using Forwarded = std::function<void(const std::optional<QVariant>&)>;
    void setQXHIDForConnectedDevices(std::int32_t softphoneId, Forwarded then = {});
    void forwardCommand(const QString& selector, const QVariantList& arguments, Forwarded then);

    // ---- The registry's own operations ----
    // `then` gets the accepted record (a copy), or none when the device is known, is being updated or went
    // while the connectors were asked. Known devices and child headsets are decided at once.
    using Accepted = std::function<void(const std::optional<QXDevice>&)>;
    void addNewDevice(const QString& name, const QString& productId, std::int32_t state, std::uint64_t locationId,
                      const QString& serialNumber, std::int32_t headsetType, Accepted then);
    void removeDevice(const QString& name, std::uint64_t locationId);
    void addDeviceInfo(const std::optional<QVariantList>& devices);
    void addSoftphoneInfo(const std::optional<QVariantMap>& softphone);
    void addNewSoftphone(const QString& name, std::int32_t status);
    // Posts "DeviceDataChanged".
    void handleData();
    void setPreferredSPForDevice(qint64 locationId);

    // ---- The update schedule ----
    // The machine woke from sleep: the update schedule is set anew.
    void rescheduleAfterResume();
    void scheduleCheckForUpdate();
    void scheduleTimer(double seconds);
    void checkUpdateAndNotify();
    void clearAutoUpdateCache();
    // The one update timer; null before the first schedule or once cleared.
    const std::shared_ptr<orvik::time::MainLoopTimer>& autoUpdateTimer() const { return autoUpdateTimer_; }
    // Calls to other programs whose answer has not come in yet.
    int callsInFlight() const;

    // ---- The update check: queues, requests, results ----
    // The queue of a run, from the records as they are; refreshDockedVersions() first asks the connectors
    // for the docked headsets' versions and records them, then runs `then`.
    QVariantList createListForCheckUpdate(bool manual);
    void refreshDockedVersions(std::function<void()> then);
    void sendCheckUpdateRequestForManual(bool manual);
    static QVariantMap resetDictData(const QVariantMap& merged);
    static int getUpdateStatus(const std::optional<QVariantMap>& entry);
    // One answer (document, marker) or connection error of the run of that kind and generation; an
    // answer of another generation, or with no queue to file it in, is dropped.
    void fileAnswer(bool manual, std::uint64_t generation, const QVariantMap& answer);
    void fileConnectionError(bool manual, std::uint64_t generation);
    bool isAvailableVersionIsSkiped(const QString& version);
    void removeComponent(const QVariantMap& entry);
    void syncUpdatedList(QVariantList& list) const;
    void notifyOrvikMenu();
    void saveUpdateInfo(const QVariantMap& entry);

    // ---- The USB watch: raw-mode devices of the maker ----
    void usbDeviceAdded(const QString& name, const QString& decimalProductId, std::uint64_t locationId);
    void usbDeviceRemoved(std::uint64_t locationId);

    // ---- Usage analytics ----
    void changeTrackFeatureForSoftPhone();
    void changeTrackFeatureForDevice();
    void handleEqatecNotification(const QString& message);
    orvik::analytics::Monitor* analyticsMonitor() { return analyticsMonitor_.get(); }

    // ---- The lists of the update check and analytics ----
    std::optional<QVariantList> checkUpdateCompQueue;
    std::optional<QVariantList> updatedCompListForAuto;
    std::optional<QVariantList> manualCheckUpdateCompQueue;
    std::optional<QVariantList> updatedCompListForManual;
    std::vector<QXDevice> attachedDevicesCache;
    std::vector<QXSoftphone> connectedSoftphonesCache;
    bool orvikDataCheck = false;

    QXDisObj* statusDo() { return statusDo_.get(); }

private:
    struct Listed {
        std::uint64_t key;  // stays with the record while other calls change the list
        QXDevice record;
    };

    void registerHandlers();
    void startSchedule(bool trace);
    void fileManualAnswer(QVariantMap head);
    void fileAutoAnswer(QVariantMap head);
    void endAutomaticRun();
    void startAnalytics();
    void startUsbWatch();
    // Starts the menu bar item, which needs a display that answers: without one (DeviceHub started before
    // the session's display, or with a stale DISPLAY) the item is not started into a failure, and the answer
    // is false. Waits at most desktop::kDisplayAnswerBound, only for a display behind a network.
    bool launchMenu();
    // Whether this session runs the menu bar item already (a copy started before DeviceHub restarted).
    bool menuIsRunning() const;
    void pullFromConnectors();
    Listed* find(std::uint64_t key);
    void fillFromDfuInfo(std::uint64_t key, const QVariantList& dfuInfo, const Accepted& then);
    void countDeviceForAnalytics();
    void completePanicTrace(const QString& productId, qint64 locationId, QVariantMap& trace);
    void pullDevicesFrom(std::size_t index);
    void addSoftphonesFrom(std::size_t index);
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
    std::unique_ptr<orvik::power::SleepWatcher> power_;
    std::shared_ptr<orvik::time::MainLoopTimer> autoUpdateTimer_;
    std::uint64_t autoGeneration_ = 0;
    bool autoRunStarting_ = false;  // the docked headsets' versions are asked for before an automatic run
    std::uint64_t manualGeneration_ = 0;
    std::unique_ptr<QObject> requests_;  // owns the readers of the requests under way
    std::unique_ptr<orvik::analytics::Monitor> analyticsMonitor_;
    std::unique_ptr<DeviceHubUsbWatchAdapter> usbWatch_;
    std::shared_ptr<orvik::time::MainLoopTimer> usbListing_;
    QString paneVersion_;
    std::uint64_t nextKey_ = 1;
    bool started_ = false;
};
