#pragma once
// The library's entry point for a client program. The client builds one manager with the decrypted
// device configuration, the path of the settings file and five callbacks; the manager then receives
// every HID device of the maker, identifies it, makes a c_QXDevice for it, brings it into the state the
// computer keeps for it and reports it; it reports child headsets behind bases and adapters, button and
// device events, battery changes and removals the same way.
//
//     c_QXDeviceManager manager(length, bytes, settingsPath, onAttached, onDetached, nullptr, onInput,
//                               onEvent, context);
//     // ... the main loop runs; the callbacks arrive on it ...
//
// Ownership: the manager owns every c_QXDevice and c_deviceInfo it makes. A device pointer handed to a
// callback stays valid until the detached callback for that device has returned. The c_object value of
// the event callback passes to the client, which releases it with c_object_deleteObject.
// Every callback may be null. The manager's own clean-up runs even when a callback throws.

#include "QXAttachedHeadset.h"
#include "QXHIDTypes.h"
#include "QXParameterModel.h"
#include "c_deviceInfo.h"
#include "c_object.h"
#include "t_buttonEvent.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class c_QXConfig;
class c_QXDevice;
class c_QXHIDDriverInterface;
class c_QXSettings;

typedef void (*t_deviceAttachedCallback)(c_QXDevice* device, void* context);
typedef void (*t_deviceDetachedCallback)(c_QXDevice* device, void* context);
typedef void (*t_deviceReportCallback)(int result, std::uint8_t* report, t_reportType type, unsigned reportId,
                                       long length, void* context);
typedef void (*t_deviceInputCallback)(c_QXDevice* device, void* context);
typedef void (*t_deviceEventCallback)(c_QXDevice* device, t_buttonEvent event, bool flag, void* context,
                                      c_object value);

class c_QXDeviceManager : public c_deviceDelegate {
public:
    // Empty configuration, no settings file, no callbacks.
    c_QXDeviceManager();
    c_QXDeviceManager(std::int32_t configLength, const char* configBytes, const std::string& settingsPath);
    c_QXDeviceManager(std::int32_t configLength, const char* configBytes, const std::string& settingsPath,
                      t_deviceAttachedCallback attached, t_deviceDetachedCallback detached,
                      t_deviceReportCallback report, t_deviceInputCallback input, t_deviceEventCallback event,
                      void* context);
    // Destroys the devices without reporting detaches; the HID layer then reports to nobody (it is
    // never bound to another manager).
    ~c_QXDeviceManager() override;
    c_QXDeviceManager(const c_QXDeviceManager&) = delete;
    c_QXDeviceManager& operator=(const c_QXDeviceManager&) = delete;

    // ---- the accepted devices ----
    std::vector<c_QXDevice*> c_QXDeviceManager_GetDeviceList();
    c_QXDevice* c_QXDeviceManager_GetFirstDevice();
    // Every HID device of the maker that the HID layer holds, accepted or not.
    int c_QXDeviceManager_GetAttachedDeviceCount();
    c_QXDevice* c_QXDeviceManager_GetDeviceForDeviceHandle(IOHIDDeviceRef handle);

    // ---- configuration queries by product id (decimal text) and key parameter name ----
    std::string c_QXDeviceManager_GetFirmwareURL(const std::string& productId, const std::string& keyParameterName);
    std::string c_QXDeviceManager_GetFirmwareProtocol(const std::string& productId,
                                                      const std::string& keyParameterName);
    bool c_QXDeviceManager_isDeviceSelfPowered(const std::string& productId);

    // ---- matching of configured entries ----
    static bool c_QXDeviceManager_TypeIdMatch(const std::string& definedTypeId, const std::string& checkedTypeId);
    static bool c_QXDeviceManager_VersionMatch(const std::string& definedVersion, const std::string& checkedVersion);
    static bool c_QXDeviceManager_EndsWith(const std::string& text, const std::string& suffix);
    bool c_QXDeviceManager_DeviceIsKnown(const c_deviceInfo* device);
    c_deviceAttributes* c_QXDeviceManager_GetDeviceAttributes(const c_deviceInfo* device);
    c_deviceAttributes* c_QXDeviceManager_GetHeadsetAttributes(const std::string& typeId, const std::string& version);
    bool c_QXDeviceManager_HeadsetIsKnown(const std::string& typeId, const std::string& version);
    bool c_QXDeviceManager_DefaultDeviceIsAccepted(const c_deviceInfo* device);
    // A device the configuration does not list. A refused device may be remembered (as a copy; the
    // record passed in stays the caller's).
    bool c_QXDeviceManager_UnknownDeviceIsAccepted(const c_deviceInfo* device);
    // Reshapes a configured entry after the HID usages the device really has.
    void c_QXDeviceManager_AdjustDevice(const c_deviceInfo* device, c_deviceAttributes* attributes);

    // ---- attach, initialisation and child headsets ----
    // A new identity record (the caller's), asked of the device with the identity queries (blocks up to
    // a few seconds on the platform clock).
    c_deviceInfo* c_QXDeviceManager_ConvertDeviceInfo(const t_USBDeviceInfo* device);
    // Takes the record over, also when it fails. A device whose set-up fails is reported detached,
    // released, and its failure thrown on (std::exception*). Needs a settings file.
    c_QXDevice* c_QXDeviceManager_AcceptAttachedDevice(c_deviceInfo* deviceInfo, c_deviceAttributes* attributes);
    void c_QXDeviceManager_InitDevice(c_deviceInfo deviceInfo, c_QXDevice* device,
                                      std::vector<t_parameterValue> parameterValues);
    void c_QXDeviceManager_HeadsetAttached(c_QXDevice* parent, std::int32_t address);
    void c_QXDeviceManager_HeadsetDetached(c_QXDevice* parent, std::int32_t address);
    bool c_QXDeviceManager_HeadsetIsAttached(c_QXDevice* parent, std::int32_t address);
    _attachedHeadset* c_QXDeviceManager_GetAttachedHeadset(c_QXDevice* parent, std::int32_t address);

    // ---- c_deviceDelegate, called by the HID layer on the main loop ----
    void c_deviceDelegate_DeviceAttached(t_USBDeviceInfo* device, void* context) override;
    void c_deviceDelegate_DeviceDetached(IOHIDDeviceRef device, void* context) override;
    void c_deviceDelegate_DeviceReportWithResult(int result, std::uint8_t* report, t_reportType type,
                                                 std::uint32_t reportId, long length, void* context) override;
    // Takes the packet (released here).
    void c_deviceDelegate_DeviceInputWithResult(IOHIDDeviceRef device, std::uint8_t* bytes, long length,
                                                void* context) override;
    // Takes the value (released here); the client gets a value of its own.
    void c_deviceDelegate_DeviceEvent(IOHIDDeviceRef device, t_buttonEvent event, bool flag, void* context,
                                      c_object value) override;

private:
    void initialise(std::int32_t configLength, const char* configBytes, const std::string* settingsPath);
    bool entryMatches(const c_deviceAttributes& entry, const c_deviceInfo& device);
    std::string configuredDefaultByProductId(const std::string& productId, const std::string& keyParameterName,
                                             const std::string& resultParameterName);
    // The accepted device of a handle, leaving out one that is on its way out: a client callback may run
    // the main loop, and a notice for a departing device must not reach it again.
    c_QXDevice* findDevice(const IOHIDDeviceRef& handle);
    bool isLive(c_QXDevice* device);
    void setDeparting(c_QXDevice* device, bool departing);
    void removeFromList(c_QXDevice* device);
    // Releases a device: its child headsets first (reported detached), then its lock and object.
    void destroyDevice(c_QXDevice* device, bool reportChildren);
    // Reports a device detached to the client (after its headsets, when reportChildren), then takes it
    // out of the shared table and the list and releases it; meanwhile no notice for its handle reaches it.
    void retireDevice(c_QXDevice* device, bool reportChildren);
    // Deletes a device object together with the endpoint and identity record it was built on.
    static void deleteDeviceObjects(c_QXDevice* device);
    // Takes the record out of the parent's list, then reports and releases the headset; the parent is
    // not touched after the callback.
    void releaseChild(c_QXDevice* parent, _attachedHeadset* record, bool report);
    std::string readChildDeviceType(c_QXDevice* parent, std::int32_t address);
    void dispatchEventPacket(c_QXDevice* device, const std::uint8_t* packet, std::size_t length);

    // Client callbacks, each shielded: what a callback throws is traced and ends there.
    void notifyAttached(c_QXDevice* device);
    void notifyDetached(c_QXDevice* device);
    void notifyInput(c_QXDevice* device);
    // The value passes to the client; without an event callback it is released here.
    void notifyEvent(c_QXDevice* device, t_buttonEvent event, bool flag, c_object value);

    std::vector<c_QXDevice*> m_devices;                   // accepted devices, in order of acceptance
    std::vector<c_QXDevice*> m_departing;                 // devices being detached right now
    std::vector<c_deviceInfo*> m_unknownDevices;          // remembered unknown devices, owned
    c_QXConfig* m_config = nullptr;                       // owned
    c_QXHIDDriverInterface* m_driverInterface = nullptr;  // shared, not owned
    c_QXSettings* m_settings = nullptr;                   // owned; null without a settings file
    std::string m_defaultProductId = "QX0000";
    std::string m_defaultProductSubId = "0xB";
    t_deviceAttachedCallback m_attached = nullptr;
    t_deviceDetachedCallback m_detached = nullptr;
    t_deviceReportCallback m_report = nullptr;
    t_deviceInputCallback m_input = nullptr;
    t_deviceEventCallback m_event = nullptr;
    void* m_context = nullptr;
    // What AdjustDevice builds in place of configured parameter lists.
    std::vector<std::unique_ptr<std::vector<c_deviceParameter>>> m_adjustedParameterLists;
    std::vector<std::unique_ptr<c_HIDCommand>> m_adjustedCommands;
    std::unique_ptr<std::vector<c_QXPCommand>> m_noQxpCommands = std::make_unique<std::vector<c_QXPCommand>>();
    std::mutex m_mutex;  // the device list, the child lists and each initialisation; never held in callbacks
};
