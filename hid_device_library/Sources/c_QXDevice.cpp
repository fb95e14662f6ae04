// A device object: construction, identity, the translation between parameter names, ids, HID usages
// and QXP commands, support checks and the per-device store of parameter values.

#include "c_QXDevice.h"

#include "QXDeviceAPIException.h"
#include "c_QXDeviceLibraryTrace.h"
#include "c_QXHIDDriver.h"

#include <sys/shm.h>

// shmat reports failure with this same address, so one comparison covers both a segment that was
// never attached and an attach that failed. Null would not cover the second case.
void* const c_QXDevice::k_sharedMemoryUnset = reinterpret_cast<void*>(-1);

// Fills the value slots from the configuration first, then joins the shared device table, but only
// for a device with a product id. Both info and attributes may be null: the object then exists
// with an empty handle or without parameters, and the getters below answer with defaults.
c_QXDevice::c_QXDevice(c_deviceInfo* info, c_QXSettings& settingsFile, c_deviceAttributes* attributes,
                       c_QXPInterface& endpoint, std::uint8_t /*address*/)
    : deviceInfo(info),
      deviceAttributes(attributes),
      qxpInterface(&endpoint),
      settings(&settingsFile),
      sharedMemory(k_sharedMemoryUnset) {
    if (deviceInfo)
        deviceHandle = deviceInfo->handle;
    if (!deviceAttributes) {
        QXTRACE(k_traceDevice, INFO, " deviceAttributes is NULL  \n");
    } else {
        // parameterValues and valueIsOwned run in parallel, so each slot needs its flag pushed
        // with it. The slot shares the default's storage with the configuration, hence false: this
        // object must not release it.
        for (const c_deviceParameter& parameter : *deviceAttributes->parameters) {
            parameterValues.push_back(t_parameterValue{parameter.id, parameter.defaultValue});
            valueIsOwned.push_back(false);
        }
    }
    // A device without a product id stays out of the shared table. Its value slots are already
    // filled by now, so lookups and stored values still work.
    if (!deviceInfo || deviceInfo->productId.empty()) {
        QXTRACE(k_traceDevice, INFO, "Device PID is empty, might be a headset \n");
        return;
    }
    // The order counts: the semaphore is prepared before the segment is attached, and this
    // device's entry comes last because it needs the attached table.
    c_QXDevice_InitSemaphore();
    c_QXDevice_InitSharedMemory();
    c_QXDevice_UpdateSharedMemory();
}

// Also runs for devices that never joined the table. The device manager already removes the entry
// at detach, so the removal here can be the second one for the same object.
c_QXDevice::~c_QXDevice() {
    // Must come before shmdt: once the segment is detached, its address can no longer be used to
    // clear the entry.
    c_QXDevice_RemoveFromSharedMemory();
    if (sharedMemory != k_sharedMemoryUnset) {
        // Ends only this process's mapping. The segment itself and the entries of other processes
        // stay.
        if (::shmdt(sharedMemory) == 0) {
            sharedMemory = k_sharedMemoryUnset;
        } else {
            QXTRACE(k_traceDevice, CRITICAL, "c_QXDevice : detaching the shared device table failed errno %d \n",
                    errno);
        }
    }
    // Releases only values stored after construction. Unowned slots still point at the
    // configuration's defaults, which outlive this device and may serve another one.
    for (std::size_t i = 0; i < parameterValues.size(); ++i) {
        if (valueIsOwned[i])
            parameterValues[i].value.c_object_deleteObject();
    }
}

// ---- Identity ----

void c_QXDevice::c_QXDevice_SetDelegate(QXHIDDriverDelegateInterface* newDelegate) {
    QXTRACE(k_traceDevice, INFO, "c_QXDevice : SetDelegate \n");
    // Kept as a plain pointer that the destructor does not release, so the delegate must outlive
    // its use here.
    delegate = newDelegate;
}

IOHIDDeviceRef c_QXDevice::c_QXDevice_GetDeviceHandle() {
    QXTRACE(k_traceDevice, INFO, "c_QXDevice : GetDeviceHandle \n");
    return deviceHandle;
}

// Hands out the configuration's own vector, not a copy: a change made through it reaches everyone
// who uses that configuration entry. Null means the device is unconfigured.
std::vector<c_deviceParameter>* c_QXDevice::c_QXDevice_GetDeviceParameters() {
    QXTRACE(k_traceDevice, INFO, "c_QXDevice : GetDeviceParameters \n");
    return deviceAttributes ? deviceAttributes->parameters : nullptr;
}

std::vector<std::uint8_t>* c_QXDevice::c_QXDevice_GetIgnoreChildAddresses() {
    QXTRACE(k_traceDevice, INFO, "c_QXDevice : GetIgnoreChildAddresses \n");
    return deviceAttributes ? deviceAttributes->ignoreChildAddresses : nullptr;
}

std::string c_QXDevice::c_QXDevice_GetProductName() {
    QXTRACE(k_traceDevice, INFO, "c_QXDevice : GetProductName \n");
    return deviceAttributes ? deviceAttributes->productName : std::string();
}

std::string c_QXDevice::c_QXDevice_GetProductSubId() {
    QXTRACE(k_traceDevice, INFO, "c_QXDevice : GetProductSubId \n");
    return deviceInfo ? deviceInfo->productSubId : std::string();
}

std::string c_QXDevice::c_QXDevice_GetProductTypeId() {
    QXTRACE(k_traceDevice, INFO, "c_QXDevice : GetProductTypeId \n");
    return deviceInfo ? deviceInfo->productTypeId : std::string();
}

std::string c_QXDevice::c_QXDevice_GetSerialNumber() {
    QXTRACE(k_traceDevice, INFO, "c_QXDevice : GetSerialNumber \n");
    return deviceInfo ? deviceInfo->serialNumber : std::string();
}

std::int32_t c_QXDevice::c_QXDevice_GetHeadSetType() {
    QXTRACE(k_traceDevice, INFO, "c_QXDevice : GetHeadSetType \n");
    return deviceInfo ? deviceInfo->headsetType : 0;
}

// ---- Lookup ----

const c_deviceParameter* c_QXDevice::configuredParameter(std::int32_t id) const {
    // Null stands for an unconfigured device as well as an unknown id, so callers need a single
    // check. The pointer found points into the configuration's vector and holds only while that
    // vector is unchanged.
    if (!deviceAttributes)
        return nullptr;
    for (const c_deviceParameter& parameter : *deviceAttributes->parameters) {
        if (parameter.id == id)
            return &parameter;
    }
    return nullptr;
}

const c_deviceParameter* c_QXDevice::configuredParameter(const std::string& name) const {
    if (!deviceAttributes)
        return nullptr;
    // The name must match exactly, case included, and the first match wins.
    for (const c_deviceParameter& parameter : *deviceAttributes->parameters) {
        if (parameter.name == name)
            return &parameter;
    }
    return nullptr;
}

// One command to the device, or one to the computer that is not an event, is enough for false. A
// parameter with two events to the computer gives true; add a read command and it gives false.
// Without commands nothing is reported, so that is false too.
bool c_QXDevice::reportedOnly(const c_deviceParameter& parameter) {
    if (!parameter.qxpCommands || parameter.qxpCommands->empty())
        return false;
    for (const c_QXPCommand& command : *parameter.qxpCommands) {
        if (!command.toPC || command.attribute != k_cmdAttributeEvent)
            return false;
    }
    return true;
}

std::string c_QXDevice::reportedText(std::int32_t id) const {
    // Only a text the device sent: before that the slot holds the configuration's default ("false" for a
    // parameter that names none), which no device said.
    for (std::size_t i = 0; i < parameterValues.size(); ++i) {
        const t_parameterValue& stored = parameterValues[i];
        // stringValue() gives a pointer that is null for a value without text, so it is tested
        // before it is followed. The text is returned as a copy and survives a later store.
        if (stored.id == id && valueIsOwned[i] && stored.value.stringValue())
            return *stored.value.stringValue();
    }
    return {};
}

c_deviceParameter c_QXDevice::c_QXDevice_GetDeviceParInfo(std::int32_t id) {
    if (!deviceAttributes)
        QXTRACE(k_traceDevice, INFO, "c_QXDevice : GetDeviceParInfo deviceAttributes is nil \n");
    // No early return is needed after the trace: the lookup itself answers null without
    // attributes, and the caller gets a default-constructed parameter.
    const c_deviceParameter* parameter = configuredParameter(id);
    return parameter ? *parameter : c_deviceParameter();
}

std::int32_t c_QXDevice::c_QXDevice_GetParameterIdFromName(const std::string& name) {
    if (!deviceAttributes) {
        QXTRACE(k_traceDevice, INFO, "c_QXDevice : GetParameterIdFromName deviceAttributes is nil");
        return 0;
    }
    const c_deviceParameter* parameter = configuredParameter(name);
    // 0 means "no such parameter", which is why id 0 is refused when a value is stored.
    return parameter ? parameter->id : 0;
}

std::string c_QXDevice::c_QXDevice_GetParameterNameFromId(std::int32_t id) {
    if (!deviceAttributes)
        QXTRACE(k_traceDevice, INFO, "c_QXDevice : GetParameterNameFromId deviceAttributes is nil");
    const c_deviceParameter* parameter = configuredParameter(id);
    return parameter ? parameter->name : std::string();
}

std::int32_t c_QXDevice::c_QXDevice_GetParameterIdFromUsage(std::uint16_t usagePage, std::uint16_t usage) {
    if (!deviceAttributes) {
        QXTRACE(k_traceDevice, INFO, "c_QXDevice : GetParameterIdFromUsage deviceAttributes is nil");
        return 0;
    }
    for (const c_deviceParameter& parameter : *deviceAttributes->parameters) {
        // Page and usage must both match, since the same usage number can occur on different
        // pages. Parameters without a HID command are passed over.
        if (parameter.hidCommand && parameter.hidCommand->page == usagePage && parameter.hidCommand->usage == usage)
            return parameter.id;
    }
    return 0;
}

std::int32_t c_QXDevice::c_QXDevice_GetParameterIdFromCommand(bool toPC, t_cmdAttribute attribute, std::uint8_t mainCmd,
                                                              std::uint8_t subCmd, c_QXPCommand& command) {
    if (!deviceAttributes) {
        QXTRACE(k_traceDevice, INFO, "c_QXDevice : GetParameterIdFromCommand deviceAttributes is nil");
        return 0;
    }
    for (const c_deviceParameter& parameter : *deviceAttributes->parameters) {
        if (!parameter.qxpCommands)
            continue;
        for (const c_QXPCommand& candidate : *parameter.qxpCommands) {
            if (candidate.toPC == toPC && candidate.attribute == attribute && candidate.mainCmd == mainCmd &&
                candidate.subCmd == subCmd) {
                // The caller's command is written only on a match. When 0 comes back it still
                // holds what it held before, so check the id first.
                command = candidate;
                return parameter.id;
            }
        }
    }
    return 0;
}

std::int32_t c_QXDevice::c_QXDevice_GetFirmwareProductId() {
    // Answers from the configured default without asking the device; 0 when the parameter is not
    // configured.
    const c_deviceParameter* parameter = configuredParameter(std::string("FIRMWARE_UPDATE_MODE_USB_PID"));
    return parameter ? parameter->defaultValue.intValue() : 0;
}

// ---- Support ----

t_HIDUsageInfo c_QXDevice::c_QXDevice_GetUsageInfoForParameter(const std::string& name) {
    // A name outside the list keeps the default usage of t_HIDUsageInfo but still gets a page
    // below.
    t_HIDUsageInfo info;
    if (name == "LED_OFF_HOOK")
        info.usage = 0x17;
    else if (name == "TEL_RINGER")
        info.usage = 0x9E;
    else if (name == "LED_MICROPHONE_MUTE")
        info.usage = 0x21;
    else if (name == "LED_HOLD")
        info.usage = 0x20;
    else if (name == "LED_RING")
        info.usage = 0x18;
    else if (name == "PROPRIETARY_TELEPHONY_CONTROL")
        info.usage = 0xFFFF;
    // The page depends on the protocol, the usage does not. "LED_RING" gives 0xFF40/0x18 with QXP
    // and 0x0008/0x18 without; "TEL_RINGER" has no "LED" in its name and gives 0xFF30/0x9E with
    // QXP.
    if (c_QXDevice_IsQxProtocolSupported())
        info.usagePage = name.find("LED") != std::string::npos ? 0xFF40 : 0xFF30;
    else
        info.usagePage = 0x0008;
    return info;
}

bool c_QXDevice::c_QXDevice_IsParameterSupported(const std::string& name, t_reportType reportType) {
    t_HIDUsageInfo query = c_QXDevice_GetUsageInfoForParameter(name);
    // Asks the HID driver about the device itself and ignores the configuration; status 0 means
    // the usage was found.
    return c_QXHIDDriver::c_QXHIDDriver_GetSharedInstance()->c_QXHIDDriver_GetUsageInfo(query, reportType,
                                                                                        deviceHandle) == 0;
}

bool c_QXDevice::c_QXDevice_IsParameterSupported(const std::string& name) {
    // An unconfigured device has no table to consult, so the HID driver decides, on output
    // reports.
    if (!deviceAttributes)
        return c_QXDevice_IsParameterSupported(name, k_reportTypeOutput);
    for (const c_deviceParameter& parameter : *deviceAttributes->parameters) {
        if (parameter.name != name)
            continue;
        if (!parameter.attributes.hidden)
            return true;
        // These two count as supported by name even when hidden. The overload that takes an id
        // makes no such exception and answers false for the same parameters.
        if (name == "ATTACH_EVENT" || name == "DETACH_EVENT") {
            QXTRACE(k_traceDevice, INFO, "c_QXDevice : attach and detach event parameter for child devices \n");
            return true;
        }
    }
    return false;
}

bool c_QXDevice::c_QXDevice_IsParameterSupported(std::int32_t id) {
    const c_deviceParameter* parameter = configuredParameter(id);
    // Unlike the check by name, this has no fallback to the HID driver: an unconfigured device
    // supports no id.
    return parameter && !parameter->attributes.hidden;
}

bool c_QXDevice::c_QXDevice_IsParameterSupportedInternal(std::int32_t id) {
    return configuredParameter(id) != nullptr;
}

bool c_QXDevice::c_QXDevice_IsParameterSupportedInternal(const std::string& name) {
    return configuredParameter(name) != nullptr;
}

bool c_QXDevice::c_QXDevice_HasOutputValueArrayReportId(std::int32_t reportId) {
    t_HIDUsageInfo query;
    query.usagePage = 0x000C;
    // Only the low byte is kept: 0x105 asks for report 0x05.
    query.reportId = static_cast<std::uint8_t>(reportId & 0xFF);
    const int status = c_QXHIDDriver::c_QXHIDDriver_GetSharedInstance()->c_QXHIDDriver_GetUsageArraySupported(
        query, k_reportTypeOutput, deviceHandle);
    // A successful lookup is not enough; the usage must also be a value array.
    return status == 0 && query.usageType == k_usageTypeValueArray;
}

// ---- Attributes and stored values ----

std::vector<t_parameterAttributes> c_QXDevice::c_QXDevice_GetSupportedParameters() {
    std::vector<t_parameterAttributes> supported;
    if (!deviceAttributes)
        return supported;
    for (const c_deviceParameter& parameter : *deviceAttributes->parameters) {
        // Hidden parameters are left out without exception, so a hidden ATTACH_EVENT is missing
        // here although the check by name accepts it.
        if (!parameter.attributes.hidden)
            supported.push_back(parameter.attributes);
    }
    return supported;
}

t_parameterAttributes c_QXDevice::c_QXDevice_GetParameterAttributes(std::int32_t id) {
    if (!deviceAttributes) {
        QXTRACE(k_traceDevice, INFO, "c_QXDevice : GetParameterAttributes deviceAttributes is nil \n");
        return t_parameterAttributes();
    }
    // The exception never leaves this method: an unknown id is traced and answered with default
    // attributes.
    try {
        const c_deviceParameter* parameter = configuredParameter(id);
        if (!parameter)
            throw new UnsupportedParameterException(deviceHandle.get(), id, "Parameter attributes not found");
        return parameter->attributes;
    } catch (std::exception* failure) {
        QXTRACE(k_traceDevice, INFO, "c_QXDevice : GetParameterAttributes : %s\n", failure->what());
        // The exception was thrown as a pointer, so unwinding does not free it. This handler ends
        // its journey and must delete it.
        delete failure;
        return t_parameterAttributes();
    }
}

c_object c_QXDevice::c_QXDevice_GetParameterValue(std::int32_t id) {
    for (const t_parameterValue& stored : parameterValues) {
        if (stored.id != id)
            continue;
        // A slot without a value counts as missing: leaving the loop leads to the throw below.
        if (stored.value.type == k_objectNone)
            break;
        // The copy shares the slot's storage. The caller must not release it, nor keep it across a
        // store to the same id, which may free that storage.
        return stored.value;
    }
    auto* failure = new UnsupportedParameterException(deviceHandle.get(), id, "Parameter Id not found");
    QXTRACE(k_traceDevice, INFO, "c_QXDevice : GetParameterValue : %s\n", failure->what());
    // The cast fixes the thrown type: handlers must catch std::exception*, as one for
    // UnsupportedParameterException* would not match. Whoever ends the journey deletes it.
    throw static_cast<std::exception*>(failure);
}

// Stores a private copy of the value; the caller keeps its own. Ids that are not accepted, unknown
// slots and unsuitable kinds are ignored silently, and the old value stays.
void c_QXDevice::c_QXDevice_SetParameterValue(std::int32_t id, c_object* value) {
    const c_deviceParameter* parameter = configuredParameter(id);
    const bool reported = parameter && reportedOnly(*parameter);
    // A battery name that is not configured looks up as 0, so id 0 can pass this gate. The test
    // for id 0 in the loop stops it.
    if (id != c_QXDevice_GetParameterIdFromName("BATTERY_CHARGING") &&
        id != c_QXDevice_GetParameterIdFromName("BATTERY_LOW") &&
        id != c_QXDevice_GetParameterIdFromName("BATTERY_LEVEL_PCT") && !reported)
        return;
    for (std::size_t i = 0; i < parameterValues.size(); ++i) {
        t_parameterValue& stored = parameterValues[i];
        if (stored.id != id)
            continue;
        if (stored.id == 0) {
            QXTRACE(k_traceDevice, INFO, "DeviceManager:c_QXDevice_SetParameterValue: Parameter ID not found ");
            return;
        }
        // A reported parameter takes only text, the others only an int or a bool. This also
        // guarantees that the string pointer followed below belongs to a string value.
        if (!value ||
            (reported ? value->type != k_objectString : value->type != k_objectInt && value->type != k_objectBool))
            return;
        // The copy is complete before the old storage is released, so a value obtained from this
        // very slot can be stored again.
        c_object fresh;
        if (value->type == k_objectString)
            fresh.c_object_SetStringValue(*value->stringValue());
        else if (value->type == k_objectInt)
            fresh.c_object_SetIntValue(value->intValue());
        else
            fresh.c_object_SetBoolValue(value->boolValue());
        // On the first store the slot still holds the configuration's default, which must survive;
        // from the second store on, the old value is this object's to release.
        if (valueIsOwned[i])
            stored.value.c_object_deleteObject();
        stored.value = fresh;
        // From here on the destructor releases the value, and reportedText accepts a text in this
        // slot as sent by the device.
        valueIsOwned[i] = true;
        return;
    }
}
