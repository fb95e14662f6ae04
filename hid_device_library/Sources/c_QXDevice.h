#pragma once
// One attached device as the library presents it to its clients. It joins the device's identity
// (c_deviceInfo), its entry of the device configuration (c_deviceAttributes) and its QXP endpoint
// (c_QXPInterface). Everything a client asks of a device is a named parameter of the configuration.
//
// The device manager creates and deletes device objects; clients only hold pointers to them.
// Besides the parameters, a device object takes part in the shared device table that all processes of
// the suite use to share headsets: one device lock per device and one softphone lock for the suite.
//
// Ownership of values: getters that return a c_object share the device's stored storage; the bytes
// of c_QXDevice_GetBinaryParameter read from the device are the caller's to free(), the stored bytes
// answered without a device read stay the device's.

#include "IOHIDDevice.h"
#include "QXHIDTypes.h"
#include "QXParameterModel.h"
#include "c_deviceInfo.h"

#include <sys/sem.h>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class c_QXPInterface;
class c_QXSettings;
struct t_HIDFwuCommand;
struct _attachedHeadset;

class c_QXDevice {
public:
    // The address identifies a child headset on its parent's link; the device manager keeps it.
    c_QXDevice(c_deviceInfo* deviceInfo, c_QXSettings& settings, c_deviceAttributes* deviceAttributes,
               c_QXPInterface& qxpInterface, std::uint8_t address);
    virtual ~c_QXDevice();
    c_QXDevice(const c_QXDevice&) = delete;
    c_QXDevice& operator=(const c_QXDevice&) = delete;

    // ---- Identity ----
    void c_QXDevice_SetDelegate(QXHIDDriverDelegateInterface* newDelegate);
    IOHIDDeviceRef c_QXDevice_GetDeviceHandle();
    std::vector<c_deviceParameter>* c_QXDevice_GetDeviceParameters();
    std::vector<std::uint8_t>* c_QXDevice_GetIgnoreChildAddresses();
    std::string c_QXDevice_GetProductName();
    std::string c_QXDevice_GetProductSubId();
    std::string c_QXDevice_GetProductTypeId();
    std::string c_QXDevice_GetSerialNumber();
    std::int32_t c_QXDevice_GetHeadSetType();

    // ---- Identity queries over QXP and the HID driver (defined with the QXP identity queries) ----
    std::string c_QXDevice_GetUSBDeviceName();
    std::int32_t c_QXDevice_GetUSBProductId();
    std::string c_QXDevice_GetFirmwareURL();
    bool c_QXDevice_IsQxProtocolSupported();
    // True when the firmware-mode event went to the device (see c_QXPInterface_SendEventCommandData).
    bool c_QXDevice_SendQXPCommand();
    std::int32_t c_QXDevice_ReadFirmwareProductID();
    std::string c_QXDevice_getSuportedProtocol(std::uint64_t locationId);
    std::string c_QXDevice_ReadFirmwareVersion();
    void c_QXDevice_ReadDectTestCommand();

    // ---- Parameter lookup (from the configuration alone; unknown names and ids answer 0 or empty) ----
    c_deviceParameter c_QXDevice_GetDeviceParInfo(std::int32_t id);
    std::int32_t c_QXDevice_GetParameterIdFromName(const std::string& name);
    std::string c_QXDevice_GetParameterNameFromId(std::int32_t id);
    std::int32_t c_QXDevice_GetParameterIdFromUsage(std::uint16_t usagePage, std::uint16_t usage);
    std::int32_t c_QXDevice_GetParameterIdFromCommand(bool toPC, t_cmdAttribute attribute, std::uint8_t mainCmd,
                                                      std::uint8_t subCmd, c_QXPCommand& command);
    std::int32_t c_QXDevice_GetFirmwareProductId();

    // ---- Support ----
    bool c_QXDevice_IsParameterSupported(const std::string& name);
    bool c_QXDevice_IsParameterSupported(std::int32_t id);
    bool c_QXDevice_IsParameterSupported(const std::string& name, t_reportType reportType);
    // Hidden parameters included: for the device manager's event dispatch.
    bool c_QXDevice_IsParameterSupportedInternal(std::int32_t id);
    bool c_QXDevice_IsParameterSupportedInternal(const std::string& name);
    bool c_QXDevice_HasOutputValueArrayReportId(std::int32_t reportId);
    t_HIDUsageInfo c_QXDevice_GetUsageInfoForParameter(const std::string& name);

    // ---- Attributes and stored values ----
    std::vector<t_parameterAttributes> c_QXDevice_GetSupportedParameters();
    t_parameterAttributes c_QXDevice_GetParameterAttributes(std::int32_t id);
    // Throws UnsupportedParameterException* when the id has no stored value.
    c_object c_QXDevice_GetParameterValue(std::int32_t id);
    // Only the battery parameters keep what is stored here, and a text the device reports by itself (a
    // parameter whose only commands are events to the computer, such as an adapter's connected headset
    // name), which the string getter answers since nothing can read it from the device.
    void c_QXDevice_SetParameterValue(std::int32_t id, c_object* value);

    // ---- Writing and reading parameters ----
    // True once the command went out (its HID button or its one fitting QXP command); false when the
    // device's table refuses it (no write access), names no command that fits, or the QXP send reached no
    // device (removed, or gone from the bus before the library heard: failures that raise nothing).
    bool c_QXDevice_SendCommand(std::int32_t id);
    bool c_QXDevice_SendCommand(const std::string& name);
    void c_QXDevice_SetParameter(std::int32_t id, std::int32_t value);
    void c_QXDevice_SetParameter(std::int32_t id, bool value);
    void c_QXDevice_SetParameter(std::int32_t id, const std::string& text);
    void c_QXDevice_SetParameter(std::int32_t id, const char* text) { c_QXDevice_SetParameter(id, std::string(text)); }
    void c_QXDevice_SetParameter(std::int32_t id, const std::uint8_t* bytes, std::int32_t length);
    void c_QXDevice_SetParameter(const std::string& name, std::int32_t value);
    void c_QXDevice_SetParameter(const std::string& name, bool value);
    void c_QXDevice_SetParameter(const std::string& name, const std::string& text);
    void c_QXDevice_SetParameter(const std::string& name, const char* text) {
        c_QXDevice_SetParameter(name, std::string(text));
    }
    void c_QXDevice_SetParameter(const std::string& name, const std::uint8_t* bytes, std::int32_t length);
    // Always the direct HID route, on the given report type.
    void c_QXDevice_SetParameter(const std::string& name, bool value, t_reportType reportType);

    bool c_QXDevice_GetBooleanParameter(std::int32_t id);
    bool c_QXDevice_GetBooleanParameter(const std::string& name);
    std::int32_t c_QXDevice_GetIntegerParameter(std::int32_t id);
    std::int32_t c_QXDevice_GetIntegerParameter(const std::string& name);
    // The integer the device answers a read of the parameter with; none when it does not answer, refuses,
    // or the parameter has no read command (the stored value is no answer of the device's).
    std::optional<std::int32_t> c_QXDevice_ReadIntegerValue(const std::string& name);
    std::string c_QXDevice_GetStringParameter(std::int32_t id);
    std::string c_QXDevice_GetStringParameter(std::int32_t id, std::uint8_t childAddress);
    std::string c_QXDevice_GetStringParameter(const std::string& name);
    std::string c_QXDevice_GetStringParameter(const std::string& name, std::uint8_t childAddress);
    std::uint8_t* c_QXDevice_GetBinaryParameter(std::int32_t id);
    std::uint8_t* c_QXDevice_GetBinaryParameter(std::int32_t id, std::uint8_t childAddress);
    std::uint8_t* c_QXDevice_GetBinaryParameter(const std::string& name);
    std::uint8_t* c_QXDevice_GetBinaryParameter(const std::string& name, std::uint8_t childAddress);
    std::uint8_t* c_QXDevice_GetBinaryParameter(const std::string& name, const std::uint8_t* request,
                                                std::int32_t requestLength, std::int32_t& outLength);

    // The bytes a binary parameter's read gives (its stored value when it has no read command), as a value
    // of the caller's, with an optional request; none when the parameter cannot be read. Failures are
    // thrown on like the other reads.
    std::optional<std::vector<std::uint8_t>> c_QXDevice_ReadBinaryValue(const std::string& name,
                                                                        const std::vector<std::uint8_t>& request = {});

    bool c_QXDevice_TessalineOnlineCommand(std::int32_t id, bool value);
    std::int32_t c_QXDevice_WriteFwData(t_HIDFwuCommand command);
    std::uint8_t* c_QXDevice_ReadFwData(t_HIDFwuCommand command);

    // ---- Device lock and softphone lock, shared by all processes (owners are process ids) ----
    // When the lock folder is refused (device locks are off), the device lock is this process's alone:
    // kept in this object, neither in a lock file nor in the shared table, so other programs never see it.
    bool c_QXDevice_LockDevice(std::int32_t owner);
    void c_QXDevice_UnlockDevice(std::int32_t owner);
    bool c_QXDevice_IsDevicelocked();
    bool c_QXDevice_IsDevicelocked(std::int32_t owner);
    bool c_QXDevice_LockSP(std::int32_t owner);
    void c_QXDevice_UnlockSP(std::int32_t owner);
    bool c_QXDevice_IsSplocked();
    bool c_QXDevice_IsSPlocked(std::int32_t owner);
    bool CreateDeviceLock();
    void ReleaseDeviceLock();
    bool GetIsLock() const { return lockFileHeld; }
    void SetIsLock(bool held) { lockFileHeld = held; }
    std::string ConstructLockFilePath();
    static int Mkpath(const char* path);

    // Called by the device manager when the device detaches, before it deletes the object.
    void c_QXDevice_RemoveFromSharedMemory();

    // ---- Fields ----
    IOHIDDeviceRef deviceHandle;
    QXHIDDriverDelegateInterface* delegate = nullptr;
    c_deviceInfo* deviceInfo = nullptr;              // owned by the device manager
    c_deviceAttributes* deviceAttributes = nullptr;  // owned by the configuration; null when unconfigured
    c_QXPInterface* qxpInterface = nullptr;
    c_QXSettings* settings = nullptr;
    std::vector<t_parameterValue> parameterValues;  // one per configured parameter, configuration order
    std::int32_t sharedMemoryId = -1;
    void* sharedMemory;  // k_sharedMemoryUnset until attached
    std::int32_t semaphoreId = -1;
    sembuf semaphoreOp{};
    std::vector<_attachedHeadset*> attachedHeadsets;  // kept by the device manager
    std::string lockFilePath;
    bool lockFileHeld = false;
    std::int32_t lockFileDescriptor = 0;
    bool locksOff = false;                // the lock folder was refused when the lock file path was made
    std::int32_t ownDeviceLockOwner = 0;  // with locks off: the owner of this process's lock, 0 when free

    static void* const k_sharedMemoryUnset;

private:
    bool lockHereAlone(std::int32_t owner);
    const c_deviceParameter* configuredParameter(std::int32_t id) const;
    static bool reportedOnly(const c_deviceParameter& parameter);
    std::string reportedText(std::int32_t id) const;
    const c_deviceParameter* configuredParameter(const std::string& name) const;
    void directHIDOutput(const std::string& name, bool value, t_reportType reportType);

    bool c_QXDevice_InitSemaphore();
    bool c_QXDevice_AcquireSemaphore();
    void c_QXDevice_ReleaseSemaphore();
    void c_QXDevice_InitSharedMemory();
    void c_QXDevice_UpdateSharedMemory();
    struct t_sharedDeviceEntry* firstMatchingEntry();

    // The table slot that this object added; only this slot is ever cleared by this object.
    std::int32_t ownTableEntry = -1;
    // Battery values and reported texts stored after construction are fresh storage of this object; the
    // others share the configuration's defaults.
    std::vector<bool> valueIsOwned;
};
