// What follows acceptance: bringing a device into the state the computer keeps for it, the headsets
// behind bases and adapters (each with its own c_QXDevice), and the QXP event packets that devices
// send on their own.

#include "c_QXDeviceManager.h"

#include "QXDeviceAPIException.h"
#include "c_QXConfig.h"
#include "c_QXDevice.h"
#include "c_QXDeviceLibraryTrace.h"
#include "c_QXProtocolInterface.h"
#include "c_QXSettings.h"

#include "platform/time/clock.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

// Two trace channels: the general flow goes to the manager's, while lookups in a parent's headset
// list go to the device's.
#define MANAGER_TRACE(severity, ...) QXTRACE(k_traceDeviceManager, severity, __VA_ARGS__)
#define CHILD_LIST_TRACE(severity, ...) QXTRACE(k_traceDevice, severity, __VA_ARGS__)

namespace {

constexpr std::int32_t k_anyChildAddress = 10;  // in an ignore list: every address is handled

struct t_callStateFlag {
    std::int32_t bit;
    const char* trace;
};
// Each bit is tested on its own, so several texts can appear for one value: flags 0x05 trace
// TEL_HOOK_SWITCH and TEL_ON_LINE. InitDevice uses the table for tracing only and sends nothing to
// the device from it.
constexpr t_callStateFlag k_callStateFlags[] = {
    {0x01, "InitDevice Setting TEL_HOOK_SWITCH \n "}, {0x02, "InitDevice Setting TEL_SPEAKER_PHONE \n "},
    {0x04, "InitDevice Setting TEL_ON_LINE \n "},     {0x08, "InitDevice Setting TEL_LINE_BUSY \n "},
    {0x10, "InitDevice Setting TEL_PHONE_MUTE \n "},  {0x20, "InitDevice Setting TEL_PSEUDO_HOOK_SWITCH \n "},
};

// The bytes a value holds, for the few checks that look at them.
std::vector<std::uint8_t> valueBytes(const c_object& value) {
    // Returns a copy, so the result outlives the release of the value. A null value gives an empty
    // vector. Text is copied character by character through its string, anything else as
    // value.size raw bytes.
    if (!value.value)
        return {};
    if (const std::string* text = value.stringValue())
        return {text->begin(), text->end()};
    const auto* bytes = static_cast<const std::uint8_t*>(value.value);
    return {bytes, bytes + value.size};
}

// A value's reading as a number or a truth, whatever kind the settings file or configuration gave it.
std::int32_t valueAsInteger(const c_object& value) {
    // Text goes through atoi, so "12abc" reads as 12 and "abc" as 0. Kinds without a numeric
    // reading, such as byte arrays or no value at all, give 0 rather than an error.
    switch (value.type) {
        case k_objectInt:
            return value.intValue();
        case k_objectBool:
            return value.boolValue() ? 1 : 0;
        case k_objectByte:
            return value.byteValue();
        case k_objectString:
            return value.stringValue() ? std::atoi(value.stringValue()->c_str()) : 0;
        default:
            return 0;
    }
}

bool valueAsBool(const c_object& value) {
    // Text has to be handled before the numeric reading, because atoi would turn "true" into 0.
    // Only the exact texts "true" and "1" count as true; for the other kinds every non-zero number
    // does.
    if (const std::string* text = value.stringValue())
        return *text == "true" || *text == "1";
    return valueAsInteger(value) != 0;
}

c_object extractValue(c_QXDevice* device, const std::uint8_t* packet, std::size_t length, const c_QXPCommand& command) {
    // Decoding needs the concrete endpoint class, not just the interface the device holds, hence
    // the cast. The failure is thrown as a std::exception*, the form the handlers in this file
    // catch. The returned value belongs to the caller, who must release it or pass it on.
    auto* endpoint = dynamic_cast<c_QXProtocolInterface*>(device->qxpInterface);
    if (!endpoint)
        throw static_cast<std::exception*>(new QXDeviceAPIException("device has no QXP endpoint"));
    return endpoint->c_QXProtocolInterface_ExtractInCommandPacket(packet, length, command);
}

}  // namespace

// ---- initialisation ----

void c_QXDeviceManager::c_QXDeviceManager_InitDevice(c_deviceInfo deviceInfo, c_QXDevice* device,
                                                     std::vector<t_parameterValue> parameterValues) {
    (void)parameterValues;
    // Held for the whole initialisation, so two devices are never set up at once. The mutex is not
    // recursive: a caller must not hold it already, and nothing called from here may take it
    // again.
    std::unique_lock lock(m_mutex);
    try {
        MANAGER_TRACE(INFO, "Initialize Connected Device \n");
        if (device->c_QXDevice_IsParameterSupportedInternal("CALL_STATE_FLAGS")) {
            const std::int32_t flags = device->c_QXDevice_GetIntegerParameter("CALL_STATE_FLAGS");
            for (const t_callStateFlag& flag : k_callStateFlags) {
                if (flags & flag.bit)
                    MANAGER_TRACE(INFO, "%s", flag.trace);
            }
        }
        std::vector<c_deviceParameter>* parameters = device->c_QXDevice_GetDeviceParameters();
        if (!parameters)
            return;

        for (const c_deviceParameter& parameter : *parameters) {
            // Starts out as the configured default, which belongs to the parameter list and must
            // not be released here.
            c_object value = parameter.defaultValue;
            bool ownValue = false;
            if (parameter.attributes.persistedByPc && m_settings) {
                // The first device of a product writes its whole parameter list to the settings,
                // so the lookup below has an entry to read. The key is the product id, not the
                // single device, so devices with the same id share their stored values.
                if (!m_settings->c_QXSettings_DeviceInSettingsXML(deviceInfo.productId))
                    m_settings->c_QXSettings_DeviceToSettingsXML(deviceInfo.productId, *parameters);
                value = m_settings->c_QXSettings_GetSettingsValue(deviceInfo.productId, parameter.id,
                                                                  parameter.deviceDataType, parameter.defaultValue);
                // A different pointer means the settings delivered a value of their own, which has
                // to be released. The same pointer means the default came back; releasing that
                // would leave the configuration with a dangling value.
                ownValue = value.value != parameter.defaultValue.value;
            }
            // Releases what the settings delivered on every way out of this pass: the continue
            // below, the normal end, or an exception from SetParameter. The deleter frees the
            // contents only, since the c_object itself is a local. With a null pointer it does not
            // run.
            std::unique_ptr<c_object, void (*)(c_object*)> release(ownValue ? &value : nullptr,
                                                                   [](c_object* v) { v->c_object_deleteObject(); });
            // Checked after the settings step on purpose of order: a parameter that is persisted
            // but not initialised by the computer still gets its settings entry, yet is not sent
            // to the device.
            if (!parameter.attributes.initializedByPc)
                continue;

            // The device's data type picks the branch, not the kind of the value. A Boolean
            // parameter whose setting arrives as the text "1" is therefore still sent as true, and
            // an integer stored as "25" is sent as 25.
            switch (parameter.deviceDataType) {
                case k_dataTypeString:
                    if (value.type == k_objectNone) {
                        MANAGER_TRACE(INFO, "c_QXDeviceManager_InitDevice: String object != typeNone \n ");
                    } else {
                        device->c_QXDevice_SetParameter(parameter.id,
                                                        value.stringValue() ? *value.stringValue() : std::string());
                    }
                    break;
                case k_dataTypeBool:
                    if (value.type == k_objectNone) {
                        MANAGER_TRACE(INFO, "c_QXDeviceManager_InitDevice: Boolean object != typeNone \n ");
                    } else if (parameter.name != "LED_OFF_HOOK") {  // the hook state stays the device's
                        device->c_QXDevice_SetParameter(parameter.id, valueAsBool(value));
                    }
                    break;
                case k_dataTypeByte:
                case k_dataTypeInt16:
                case k_dataTypeInt32:
                    if (value.type == k_objectNone) {
                        MANAGER_TRACE(INFO, "c_QXDeviceManager_InitDevice: Int object != typeNone \n ");
                    } else {
                        device->c_QXDevice_SetParameter(parameter.id, valueAsInteger(value));
                    }
                    break;
                default:
                    break;  // binary, byte arrays and zero-terminated texts are not sent
            }
        }
    } catch (std::exception* e) {
        // The same exception object is thrown on, not a copy, so it must not be deleted here.
        // HeadsetAttached relies on this rethrow to take down a half-built child.
        lock.unlock();
        MANAGER_TRACE(CRITICAL, "QXDeviceManager : InitDevice : %s\n", e->what());
        throw e;
    }
}

// ---- child headsets ----

bool c_QXDeviceManager::c_QXDeviceManager_HeadsetIsAttached(c_QXDevice* parent, std::int32_t address) {
    return c_QXDeviceManager_GetAttachedHeadset(parent, address) != nullptr;
}

_attachedHeadset* c_QXDeviceManager::c_QXDeviceManager_GetAttachedHeadset(c_QXDevice* parent, std::int32_t address) {
    // The lock covers the search only. The returned record stays usable until releaseChild deletes
    // it, so callers should not keep the pointer across a client callback.
    std::lock_guard lock(m_mutex);
    if (!parent || parent->attachedHeadsets.empty()) {
        CHILD_LIST_TRACE(INFO, "c_QXDevice : attachedHeadsets is nil");
        return nullptr;
    }
    for (_attachedHeadset* record : parent->attachedHeadsets) {
        if (record->address == address)
            return record;
    }
    return nullptr;
}

std::string c_QXDeviceManager::readChildDeviceType(c_QXDevice* parent, std::int32_t address) {
    // Read here rather than through the binary getter, whose buffer carries no length: the type is
    // taken only from bytes that the base really sent.
    const std::int32_t id = parent->c_QXDevice_GetParameterIdFromName("DEVICE_TYPE");
    const c_deviceParameter parameter = parent->c_QXDevice_GetDeviceParInfo(id);
    if (id == 0 || !parameter.qxpCommands ||
        (parameter.attributes.access != k_accessReadWrite && parameter.attributes.access != k_accessReadOnly))
        return {};
    const c_QXPCommand* read = nullptr;
    int fitting = 0;
    // Exactly one read command towards the device with a binary or byte array result must exist.
    // With none or with several the choice would be ambiguous, so the type stays empty and
    // HeadsetAttached gives up.
    for (const c_QXPCommand& command : *parameter.qxpCommands) {
        if (!command.toPC && command.attribute == k_cmdAttributeRead &&
            (command.dataType == k_dataTypeBinary || command.dataType == k_dataTypeByteArray)) {
            read = &command;
            ++fitting;
        }
    }
    if (fitting != 1)
        return {};
    c_object value = parent->qxpInterface->c_QXPInterface_GetReadCommandData(*read, static_cast<std::uint8_t>(address));
    std::string typeId;
    // The type is built from the first two bytes, each as two upper-case hex digits: 0x00 and 0x2F
    // give "002F". A shorter or differently typed reply leaves the text empty; two zero bytes give
    // "0000", which HeadsetAttached treats like an empty type.
    if (value.type == k_objectByteArray && value.value && value.size >= 2) {
        const std::uint8_t* bytes = value.bytes();
        char text[8];
        std::snprintf(text, sizeof text, "%02X%02X", bytes[0], bytes[1]);
        typeId = text;
    }
    value.c_object_deleteObject();
    return typeId;
}

void c_QXDeviceManager::c_QXDeviceManager_HeadsetAttached(c_QXDevice* parent, std::int32_t address) {
    MANAGER_TRACE(INFO, "DeviceManager: Headset Attached ");
    // A repeated attach for an address already in the list ends here, so the same headset never
    // gets a second device object through a repeated event. The lookup takes m_mutex, so this
    // method must be called without it.
    if (!parent || c_QXDeviceManager_HeadsetIsAttached(parent, address))
        return;
    const std::uint8_t childAddress = static_cast<std::uint8_t>(address);

    const std::string typeId = readChildDeviceType(parent, address);
    if (typeId.empty() || typeId == "0000")
        return;
    orvik::time::sleepFor(std::chrono::seconds(1));

    auto info = std::make_unique<c_deviceInfo>();
    info->productTypeId = typeId;
    // Null for a headset type the configuration does not list. Such a headset keeps the name it
    // reports itself and gets no product id here; for a listed type the configured name replaces
    // the reported one. If no name results, the headset is ignored.
    c_deviceAttributes* attributes = c_QXDeviceManager_GetHeadsetAttributes(typeId, "");
    info->name = parent->c_QXDevice_GetStringParameter("DEVICE_NAME", childAddress);
    if (attributes) {
        info->productId = attributes->productId;
        info->name = attributes->productName;
    }
    if (info->name.empty())
        return;
    info->firmwareVersion = parent->c_QXDevice_GetStringParameter("FIRMWARE_VERSION", childAddress);
    // The child has no HID handle of its own and talks through its parent's. What tells the two
    // apart is childAddress, which goes into every query above and into the endpoint and device
    // below.
    info->handle = parent->deviceInfo->handle;
    info->locationId = parent->deviceInfo->locationId;
    info->productSubId = parent->deviceInfo->productSubId;
    if (parent->c_QXDevice_IsParameterSupported("SERIAL_NUMBER"))
        info->serialNumber = parent->c_QXDevice_GetStringParameter("SERIAL_NUMBER", childAddress);
    // The device constructor takes the settings by reference, so they must exist before the child
    // is built. The identity record is still held by its unique_ptr and is freed by the throw.
    if (!m_settings)
        throw static_cast<std::exception*>(
            new QXDeviceAPIException("HeadsetAttached: the device manager has no settings file"));

    auto record = std::make_unique<_attachedHeadset>();
    record->address = address;
    auto endpoint = std::make_unique<c_QXProtocolInterface>(info->handle, childAddress,
                                                            static_cast<std::uint8_t>(std::rand() & 0xFF));
    // The record and endpoint are given up only after the constructor has succeeded; if it throws,
    // their unique_ptrs still free them. From then on they go together with the child in
    // deleteDeviceObjects.
    auto* child = new c_QXDevice(info.get(), *m_settings, attributes, *endpoint, childAddress);
    info.release();
    endpoint.release();
    record->device = child;
    record->values = new std::vector<t_parameterValue>(child->parameterValues);
    try {
        // InitDevice takes m_mutex itself, so the lock for the list may only follow it. Adding the
        // record last also means that lookups never find a headset whose initialisation is still
        // running or has failed.
        c_QXDeviceManager_InitDevice(*child->deviceInfo, child, child->parameterValues);
        std::lock_guard lock(m_mutex);
        parent->attachedHeadsets.push_back(record.release());
    } catch (std::exception* e) {
        // Not yet in the parent's list: only the objects built here go.
        child->c_QXDevice_RemoveFromSharedMemory();
        deleteDeviceObjects(child);
        // The values are held by a raw pointer and must be deleted by hand; the record itself is
        // freed by its unique_ptr.
        delete record->values;
        MANAGER_TRACE(CRITICAL, "DeviceManager : c_QXDeviceManager_HeadsetAttached : %s\n", e->what());
        throw e;
    }
    MANAGER_TRACE(INFO, "Known device is found and added to the list  Calling client CB ");
    // The client learns of a new headset through the input callback with the parent as the device,
    // whereas a detach is reported with the child itself. The lock has been released by now, so
    // the callback may call back into the manager.
    notifyInput(parent);
}

void c_QXDeviceManager::releaseChild(c_QXDevice* parent, _attachedHeadset* record, bool report) {
    {
        // The record leaves the list before the callback runs. If the callback runs the main loop
        // and a second detach for this address arrives, the lookup finds nothing and the headset
        // is not released twice.
        std::lock_guard lock(m_mutex);
        auto& list = parent->attachedHeadsets;
        list.erase(std::remove(list.begin(), list.end(), record), list.end());
    }
    c_QXDevice* child = record->device;
    if (child && report) {
        MANAGER_TRACE(INFO, " c_QXDeviceManager_HeadsetDetached : removing device\n");
        notifyDetached(child);
    }
    if (child) {
        // These steps must follow the callback, during which the client may still use the child,
        // and the first two must precede the deletion because they are calls on the child.
        child->c_QXDevice_RemoveFromSharedMemory();
        child->ReleaseDeviceLock();
        deleteDeviceObjects(child);
    }
    delete record->values;
    delete record;
}

void c_QXDeviceManager::c_QXDeviceManager_HeadsetDetached(c_QXDevice* parent, std::int32_t address) {
    MANAGER_TRACE(INFO, " deviceManager Headset detached \n");
    // An address without a record is ignored. The lookup has dropped its lock before releaseChild
    // takes it again.
    if (_attachedHeadset* record = c_QXDeviceManager_GetAttachedHeadset(parent, address))
        releaseChild(parent, record, true);
}

// ---- QXP event packets ----

void c_QXDeviceManager::c_deviceDelegate_DeviceInputWithResult(IOHIDDeviceRef handle, std::uint8_t* bytes, long length,
                                                               void* context) {
    (void)context;
    // Taken over before the first check, so the packet is freed on each early return and also when
    // the dispatch throws.
    const std::unique_ptr<std::uint8_t[]> packet(bytes);  // the packet copy is ours
    MANAGER_TRACE(INFO, " deviceManager Input with Result is received  \n");
    // dispatchEventPacket reads up to packet[5] without a check of its own, so six bytes are the
    // minimum it may be given.
    if (!bytes || length < 6) {
        MANAGER_TRACE(INFO, " deviceManager Input with Result Ignore the protocol data  \n");
        return;
    }
    c_QXDevice* device = findDevice(handle);
    if (!device) {
        MANAGER_TRACE(INFO, " deviceManager Input with Result No Device found  \n");
        return;
    }
    dispatchEventPacket(device, bytes, static_cast<std::size_t>(length));
}

void c_QXDeviceManager::dispatchEventPacket(c_QXDevice* device, const std::uint8_t* packet, std::size_t length) {
    // An upper limit of 63 lets 0x3F through as an event and drops 0x40.
    if (packet[3] > 63)
        return;  // reads, writes and replies: a waiting request takes its reply

    const std::uint8_t mainCmd = packet[4];
    const std::uint8_t subCmd = packet[5];
    c_QXPCommand command;
    // The pair of command bytes selects the parameter and also fills in command, which
    // extractValue later needs to decode the data. An id of 0 means that this device's
    // configuration has no such event.
    const std::int32_t id =
        device->c_QXDevice_GetParameterIdFromCommand(true, k_cmdAttributeEvent, mainCmd, subCmd, command);
    if (id == 0)
        return;
    const std::string name = device->c_QXDevice_GetParameterNameFromId(id);

    if (name == "ATTACH_EVENT" || name == "DETACH_EVENT") {
        c_object value = extractValue(device, packet, length, command);
        // An event whose data is not a single byte carries no address and counts as address 0. The
        // number is copied out, so the value can be released at once.
        const std::int32_t address = command.dataType == k_dataTypeByte ? value.byteValue() : 0;
        value.c_object_deleteObject();
        const std::vector<std::uint8_t>* handled = device->c_QXDevice_GetIgnoreChildAddresses();
        // A copy, because the loops below can outlive the device: if a callback lets it leave, its
        // own list may go with it. For the same reason isLive is asked again before each call.
        const std::vector<std::uint8_t> entries = handled ? *handled : std::vector<std::uint8_t>{};
        // A client callback on the way may run the main loop, where the device can leave.
        if (name == "ATTACH_EVENT") {
            // No list means that every address is handled. Otherwise the list names the addresses
            // to attach, despite the getter's name: with entries 1 and 2, address 2 is attached
            // and address 3 is not; a single entry 10 attaches all; an empty list attaches none.
            if (!handled) {
                c_QXDeviceManager_HeadsetAttached(device, address);
            } else {
                for (std::uint8_t entry : entries) {
                    if ((entry == k_anyChildAddress || entry == address) && isLive(device))
                        c_QXDeviceManager_HeadsetAttached(device, address);
                }
            }
        } else {
            if (!handled) {
                c_QXDeviceManager_HeadsetDetached(device, address);
            } else if (address != k_anyChildAddress) {
                for (std::uint8_t entry : entries) {
                    if (entry == address && isLive(device))
                        c_QXDeviceManager_HeadsetDetached(device, address);
                }
            }
        }
    } else if (name == "CONNECTED_HEADSET_NAME") {
        MANAGER_TRACE(INFO, " deviceManager CONNECTED_HEADSET_NAME event is received \n");
        // The adapter names the headset it connected: kept as the adapter's value, where clients read it when
        // the headset's own name is not the one to show, and told to the client as the battery is.
        c_object value = extractValue(device, packet, length, command);
        device->c_QXDevice_SetParameterValue(id, &value);
        value.c_object_deleteObject();
        notifyInput(device);
    } else if (name == "BATTERY_STATE_CHANGED") {
        c_object value = extractValue(device, packet, length, command);
        // The first byte holds flags, bit 0 for charging and bit 1 for low; the second is the
        // level. Bytes 0x03 0x50 store charging true, low true and level 80. Anything other than a
        // non-empty byte array is released without storing or telling the client.
        if (value.type == k_objectByteArray && value.value && value.size >= 1) {
            const std::uint8_t* bytes = value.bytes();
            // Takes over the value it is given and releases it after storing, so a c_object passed
            // in must not be used again.
            auto store = [&](const char* parameterName, c_object stored) {
                device->c_QXDevice_SetParameterValue(device->c_QXDevice_GetParameterIdFromName(parameterName), &stored);
                stored.c_object_deleteObject();
            };
            c_object flag;
            if (device->c_QXDevice_IsParameterSupportedInternal("BATTERY_CHARGING")) {
                flag.c_object_SetBoolValue((bytes[0] & 0x01) != 0);
                store("BATTERY_CHARGING", flag);
            }
            if (device->c_QXDevice_IsParameterSupportedInternal("BATTERY_LOW")) {
                c_object low;
                low.c_object_SetBoolValue((bytes[0] & 0x02) != 0);
                store("BATTERY_LOW", low);
            }
            // A one-byte state still updates the two flags and leaves the stored level as it was.
            if (device->c_QXDevice_IsParameterSupportedInternal("BATTERY_LEVEL_PCT") && value.size >= 2) {
                c_object level;
                level.c_object_SetIntValue(bytes[1]);
                store("BATTERY_LEVEL_PCT", level);
            }
            // bytes points into this value, so it may be released only after the last store. The
            // client is told once, after all parts are stored, so its callback sees them together;
            // the device is not used after that call except for the trace.
            value.c_object_deleteObject();
            notifyInput(device);
        } else {
            value.c_object_deleteObject();
        }
        MANAGER_TRACE(INFO, " deviceManager BATTERY_STATUS_CHANGED event is received \n");
    } else if (name == "BUSY_LIGHT_STATE") {
        MANAGER_TRACE(INFO, " deviceManager BUSY_LIGHT_STATE event is received \n");
        c_QXDevice* child = nullptr;
        {
            // Only the search is locked, because the decoding and the client callback below must
            // run without the mutex. The first record with a device is taken, whatever its
            // address.
            std::lock_guard lock(m_mutex);
            for (_attachedHeadset* record : device->attachedHeadsets) {
                if (record->device) {
                    child = record->device;
                    break;
                }
            }
        }
        if (child) {
            MANAGER_TRACE(INFO, "\n Event reached for Corvane \n");
            c_QXPCommand childCommand;
            // The child may describe the same command bytes with another data layout, and then its
            // description decodes the packet. The separate childCommand keeps the parent's
            // description intact when the child does not know the event.
            if (child->c_QXDevice_GetParameterIdFromCommand(true, k_cmdAttributeEvent, mainCmd, subCmd, childCommand) !=
                0)
                command = childCommand;
            MANAGER_TRACE(INFO, "\n Event changed to child device  \n");
        }
        c_object value = extractValue(device, packet, length, command);
        // Exactly one branch disposes of the value: notifyEvent passes it to the client, the other
        // releases it here. The event is reported for the parent even when the child's description
        // decoded it.
        if (command.dataType == k_dataTypeByte && m_event) {
            notifyEvent(device, k_buttonBusyLightState, value.byteValue() != 0, value);
        } else {
            value.c_object_deleteObject();
        }
    } else if (name == "DEVICE_SEARCH_RESULT_NAME" || name == "DEVICE_SEARCH_COMPLETE") {
        c_object value = extractValue(device, packet, length, command);
        MANAGER_TRACE(INFO, " BT event recieved  \n");
        const std::vector<std::uint8_t> bytes = valueBytes(value);
        // True when one of the first four bytes is not zero: 01 00 00 00 gives true, 00 00 00 00
        // 07 gives false. The min keeps the range inside shorter values, and an empty value gives
        // false.
        const bool flag = std::any_of(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), 4),
                                      [](std::uint8_t b) { return b != 0; });
        // The value goes to notifyEvent and must not be released here; the bytes looked at above
        // were a copy.
        notifyEvent(
            device,
            name == "DEVICE_SEARCH_RESULT_NAME" ? k_buttonBluetoothSearchResult : k_buttonBluetoothSearchComplete, flag,
            value);
    } else {
        MANAGER_TRACE(INFO, " deviceManager Other event is received \n");
    }
}
