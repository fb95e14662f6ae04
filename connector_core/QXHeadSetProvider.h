#pragma once
// The connector's owner of the HID device library: starts the device manager with the connector's five
// callbacks, keeps one device interface per attached device (attach order), chooses the selected headset
// (the device the softphone uses as its audio device), passes the selected headset's buttons to the call
// manager, reports devices and batteries to the device service, keeps "PresenceUpdateEnabled" in line with
// the devices, and answers the device service's device queries and Bluetooth-adapter commands.
//
// One provider per process, made and used on the main thread; it owns the device manager and the device
// interfaces. Callbacks, status calls and remote queries nest on that thread (a status call serves incoming
// calls while it waits), so every walk of the device list works on a copy and looks a device up again after
// a call. Device failures are caught, traced and dropped; nothing here throws.
//
//     QXHeadSetProvider provider(configurationBytes, settingsPath);   // devices attach from the next loop turn
//     link.setDriverDelegate(&provider);
//
// A connector whose provider differs from SkypeBridge's passes a QXHeadSetProviderForm with its differences.

#include "QXDeviceInterface.h"
#include "QXHeadsetCallControl.h"
#include "QXStatusRecords.h"
#include "orvik_softphone_driver_delegate.h"
#include "t_buttonEvent.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class c_QXDevice;
class c_QXDeviceManager;
class c_object;

// Where a connector's provider differs from SkypeBridge's. Each member left as it is keeps SkypeBridge's
// behaviour, so a connector sets only its own differences and a further one adds members of its own.
struct QXHeadSetProviderForm {
    // The call manager the provider drives; none: the core's shared manager.
    std::function<QXHeadsetCallControl*()> callManager;
    // The softphone the device service must name preferred before the redial button dials; none: "Skype".
    std::function<QString()> redialSoftphone;
    // The selected headset is the first attached device (taken over by the next one in attach order when it
    // goes), not the device the softphone names as its audio device.
    bool selectByAttachOrder = false;
    // Device changes keep "PresenceUpdateEnabled" in line with the devices; false: the preference is left alone.
    bool keepsPresencePreference = true;
    // The softphone-lock device is the selected headset, set with it (a device another process locks is not
    // selected); else it is the first attached device until that one goes.
    bool lockDeviceFollowsSelection = false;
    // Run after a device joined, and after one left, while no headset is selected; none: nothing.
    std::function<void()> attachedWithoutSelection;
    std::function<void()> detachedWithoutSelection;
    // The child headsets of the device service's headset list carry their type ("headsetTypeKey").
    bool listsHeadsetTypes = false;
};

class QXHeadSetProvider : public orvik_softphone_driver_delegate {
public:
    // No configuration (none): no device manager, no devices, every query empty.
    QXHeadSetProvider(std::optional<QByteArray> configuration, const std::string& settingsPath,
                      QXHeadSetProviderForm form = {});
    ~QXHeadSetProvider() override;
    QXHeadSetProvider(const QXHeadSetProvider&) = delete;
    QXHeadSetProvider& operator=(const QXHeadSetProvider&) = delete;

    // ---- devices and events ----
    void onDeviceAttached(std::unique_ptr<QXDeviceInterface> device);
    void onDeviceDetached(QXDeviceInterface* device);
    void onDeviceButtonEvent(c_QXDevice* device, t_buttonEvent event, bool value);
    void onSelectedDevice(const QString& audioDeviceName) override;
    bool onSelectedDeviceFound(const QString& audioDeviceName) override;
    void updateSpPresenceValue();
    void setSearchList(const QByteArray& address, const QString& name);
    void reportBattery(c_QXDevice* device);
    // The battery dictionaries reportBattery sends for a device: one for a base with a docked headset, else
    // one per child headset, each with the device's battery values.
    std::vector<QVariantMap> batteryReports(c_QXDevice* device);

    // ---- the device service's queries and commands ----
    std::optional<QList<QXStatusDevice>> getDeviceList();
    std::optional<QVariantList> getHeadsetList();
    std::int32_t getFirmwareUpdateProtocol(const QString& productId, std::int64_t locationId);
    std::optional<QVariantList> getDeviceDFUInfo(const QString& productId, std::int64_t locationId);
    QVariantMap getFirmwareVersionInfo(c_QXDevice* device);
    std::optional<QString> getDockedHSFirmwareVersion(const QString& productId, std::int64_t locationId);
    std::optional<QVariantMap> getDevPanicTraceInfo(const QString& productId, std::int64_t locationId);
    // The five codes of a panic-trace value; none when it holds fewer than 24 bytes.
    static std::optional<QStringList> getdeviceErrorCode(const std::vector<std::uint8_t>& value);
    void resetDevPanicTrace(const QString& productId, std::int64_t locationId);
    void setPreferredSoftphone(std::int32_t softphoneId, std::int64_t locationId);
    void setQXHIDForConnectedDevices(std::int32_t softphoneId);
    void setPreferredSP(std::int32_t softphoneId, c_QXDevice* device);
    void bluetoothConnect(const QString& productId, std::int64_t locationId);
    void bluetoothConnectAddr(const QString& productId, std::int64_t locationId, const QByteArray& address,
                              bool connect);
    void bluetoothDisconnect(const QString& productId, std::int64_t locationId);
    void bluetoothDisconnectAddr(const QString& productId, std::int64_t locationId, const QByteArray& address);
    void enableAutoPairing(const QString& productId, std::int64_t locationId, std::int8_t value);
    std::int8_t getAutoPairingValue(const QString& productId, std::int64_t locationId);
    void clearPairingList(const QString& productId, std::int64_t locationId);
    void setInPairingMode(const QString& productId, std::int64_t locationId);
    QVariantList getDBrecord(const QString& productId, std::int64_t locationId);
    QVariantList getSearchList() const { return availableSearchList; }
    static constexpr qsizetype kMaxSearchResults = 255;
    std::optional<QVariantList> getPairingList(const QString& productId, std::int64_t locationId);

    // Paired-device records from the bytes of GET_DB_RECORD and GET_DB_NAME answers (none: no answer).
    struct DbRecord {
        std::vector<std::uint8_t> record;
        std::vector<std::uint8_t> name;
    };
    static QVariantList dbRecordsFromAnswers(const std::vector<std::optional<DbRecord>>& answers);
    // The softphone ids a GET_AVAILABLE_SOFTPHONES answer lists: a count, then that many ids, of which only
    // those that arrived count.
    static std::vector<std::uint8_t> availableSoftphones(const std::vector<std::uint8_t>& answer);

    // ---- accessors ----
    const std::vector<std::unique_ptr<QXDeviceInterface>>& availableDevices() const { return availableDevicesList; }
    QXDeviceInterface* selectedHeadset() const { return headSetDelegate; }
    c_QXDeviceManager* manager() const { return deviceManager.get(); }

    // The device manager's callbacks (context = the provider).
    static void deviceAttached(c_QXDevice* device, void* context);
    static void deviceDetached(c_QXDevice* device, void* context);
    static void deviceInput(c_QXDevice* device, void* context);
    static void deviceEvent(c_QXDevice* device, t_buttonEvent event, bool flag, void* context, c_object value);

private:
    QXHeadsetCallControl* calls() const;
    QXDeviceInterface* find(const QString& productId, std::int64_t locationId) const;
    QXDeviceInterface* interfaceOf(c_QXDevice* device) const;
    void setPreferredSoftPhoneCommand(std::int32_t softphoneId, c_QXDevice* device);
    void setQXTelphonyControlCommand(std::int32_t softphoneId, c_QXDevice* device);

    QXHeadSetProviderForm form;
    QXDeviceInterface* headSetDelegate = nullptr;
    QXDeviceInterface* SPDelegate = nullptr;
    std::vector<std::unique_ptr<QXDeviceInterface>> availableDevicesList;
    QVariantList availableSearchList;
    std::unique_ptr<c_QXDeviceManager> deviceManager;
};
