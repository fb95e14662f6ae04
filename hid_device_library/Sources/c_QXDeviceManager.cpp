// The device manager's life, its client callbacks, and the arrival, acceptance and removal of devices.

#include "c_QXDeviceManager.h"

#include "QXDeviceAPIException.h"
#include "QXProductTable.h"
#include "c_QXConfig.h"
#include "c_QXDevice.h"
#include "c_QXDeviceLibraryTrace.h"
#include "c_QXHIDDriver.h"
#include "c_QXHIDDriverInterface.h"
#include "c_QXProtocolIdentity.h"
#include "c_QXProtocolInterface.h"
#include "c_QXSettings.h"

#include "platform/time/clock.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#define MANAGER_TRACE(severity, ...) QXTRACE(k_traceDeviceManager, severity, __VA_ARGS__)

namespace {

// Keeps the low eight bits of std::rand, so the result is 0 to 255. The protocol calls below take
// it as their last argument.
std::uint8_t randomByte() {
    return static_cast<std::uint8_t>(std::rand() & 0xFF);
}

// What a client callback throws ends at the manager: it is traced, and the manager's own steps go on.
template <typename Call>
void shielded(const char* callbackName, Call call) {
    try {
        // Library exceptions are thrown as heap pointers, so the first handler owns the object and
        // must delete it, after what() has been read. Exceptions thrown by value and everything
        // else have handlers of their own, so nothing leaves this function and retireDevice can
        // finish its cleanup after a failing callback.
        call();
    } catch (std::exception* e) {
        MANAGER_TRACE(CRITICAL, "QXDeviceManager : client %s callback : %s\n", callbackName, e->what());
        delete e;
    } catch (const std::exception& e) {
        MANAGER_TRACE(CRITICAL, "QXDeviceManager : client %s callback : %s\n", callbackName, e.what());
    } catch (...) {
        MANAGER_TRACE(CRITICAL, "QXDeviceManager : client %s callback : unknown exception\n", callbackName);
    }
}

}  // namespace

// ---- construction and destruction ----

c_QXDeviceManager::c_QXDeviceManager() {
    MANAGER_TRACE(INFO, " entering constructor of device manager with no parameters \n");
    // The fixed seed makes std::rand start the same sequence in each run; the other two
    // constructors do not seed it.
    std::srand(250);
    // With no settings path m_settings stays null, and AcceptAttachedDevice then throws for a
    // device that arrives.
    initialise(0, nullptr, nullptr);
}

c_QXDeviceManager::c_QXDeviceManager(std::int32_t configLength, const char* configBytes,
                                     const std::string& settingsPath) {
    MANAGER_TRACE(INFO, " entering constructor of device manager with 2 parameters \n");
    initialise(configLength, configBytes, &settingsPath);
}

c_QXDeviceManager::c_QXDeviceManager(std::int32_t configLength, const char* configBytes,
                                     const std::string& settingsPath, t_deviceAttachedCallback attached,
                                     t_deviceDetachedCallback detached, t_deviceReportCallback report,
                                     t_deviceInputCallback input, t_deviceEventCallback event, void* context)
    : m_attached(attached), m_detached(detached), m_report(report), m_input(input), m_event(event), m_context(context) {
    MANAGER_TRACE(INFO, " entering constructor of device manager with 9 parameters \n");
    initialise(configLength, configBytes, &settingsPath);
}

void c_QXDeviceManager::initialise(std::int32_t configLength, const char* configBytes,
                                   const std::string* settingsPath) {
    // Both objects are held by unique_ptr until both exist. If the settings constructor throws,
    // the destructor of the manager does not run, so a raw m_config set earlier would leak.
    auto config = std::make_unique<c_QXConfig>();
    if (configBytes && configLength > 0)
        config->c_QXConfig_ConfigureXMLReader(configLength, configBytes);
    std::unique_ptr<c_QXSettings> settings;
    if (settingsPath)
        settings = std::make_unique<c_QXSettings>(*settingsPath);
    // The members must be set before the driver interface is given this manager as delegate,
    // because the arrival handling reads both.
    m_config = config.release();
    m_settings = settings.release();
    // In the first manager of the process this starts device matching; devices arrive from the main loop.
    m_driverInterface = c_QXHIDDriverInterface::c_QXHIDDriverInterface_SharedInstance(this);
}

c_QXDeviceManager::~c_QXDeviceManager() {
    MANAGER_TRACE(INFO, " entering destructor of device manager  \n");
    // The HID layer outlives the manager; what it reports from now on must not reach freed memory.
    if (m_driverInterface)
        m_driverInterface->forgetDelegate(this);
    // The list is emptied under the lock and the devices are destroyed outside it. From the swap
    // on, findDevice and GetDeviceList no longer yield them.
    std::vector<c_QXDevice*> devices;
    {
        std::lock_guard lock(m_mutex);
        devices.swap(m_devices);
    }
    for (c_QXDevice* device : devices)
        destroyDevice(device, false);
    for (c_deviceInfo* info : m_unknownDevices)
        delete info;
    // The settings go after the devices, because a device is constructed with a reference to
    // *m_settings.
    delete m_settings;
    delete m_config;
}

// ---- client callbacks ----

void c_QXDeviceManager::notifyAttached(c_QXDevice* device) {
    if (m_attached)
        shielded("attached", [&] { m_attached(device, m_context); });
}

void c_QXDeviceManager::notifyDetached(c_QXDevice* device) {
    if (m_detached)
        shielded("detached", [&] { m_detached(device, m_context); });
}

void c_QXDeviceManager::notifyInput(c_QXDevice* device) {
    if (m_input)
        shielded("input", [&] { m_input(device, m_context); });
}

void c_QXDeviceManager::notifyEvent(c_QXDevice* device, t_buttonEvent event, bool flag, c_object value) {
    // This method takes over the value: without a callback it is released here, otherwise it is
    // handed on to the client and not released afterwards.
    if (!m_event) {
        value.c_object_deleteObject();
        return;
    }
    shielded("event", [&] { m_event(device, event, flag, m_context, value); });
}

// ---- the device list ----

std::vector<c_QXDevice*> c_QXDeviceManager::c_QXDeviceManager_GetDeviceList() {
    // The vector is a copy but the devices are not. A pointer from it is good only until
    // retireDevice deletes that device, which happens after the client's detached callback.
    std::lock_guard lock(m_mutex);
    return m_devices;
}

c_QXDevice* c_QXDeviceManager::c_QXDeviceManager_GetFirstDevice() {
    std::lock_guard lock(m_mutex);
    return m_devices.empty() ? nullptr : m_devices.front();
}

int c_QXDeviceManager::c_QXDeviceManager_GetAttachedDeviceCount() {
    // The number comes from the HID driver and not from m_devices, so it need not match the length
    // of GetDeviceList, for instance when a device was not accepted.
    return c_QXHIDDriver::c_QXHIDDriver_GetSharedInstance()->c_QXHIDDriver_GetAttachedDeviceCount();
}

// Finds a device that is listed and not departing. Skipping the departing ones means that a second
// detach or an event for the same handle, arriving while retireDevice is at work, finds nothing,
// so the device is not retired twice.
c_QXDevice* c_QXDeviceManager::findDevice(const IOHIDDeviceRef& handle) {
    std::lock_guard lock(m_mutex);
    for (c_QXDevice* device : m_devices) {
        if (device->deviceHandle == handle &&
            std::find(m_departing.begin(), m_departing.end(), device) == m_departing.end())
            return device;
    }
    return nullptr;
}

// Compares pointers and never dereferences them, so it may be asked about a device that has been
// deleted in the meantime. DeviceAttached depends on this after the client callback.
bool c_QXDeviceManager::isLive(c_QXDevice* device) {
    std::lock_guard lock(m_mutex);
    return std::find(m_devices.begin(), m_devices.end(), device) != m_devices.end() &&
           std::find(m_departing.begin(), m_departing.end(), device) == m_departing.end();
}

// The mark hides a device from findDevice and isLive while it is still in m_devices. It has to be
// cleared before the device is deleted, or a later device allocated at the same address would be
// hidden too.
void c_QXDeviceManager::setDeparting(c_QXDevice* device, bool departing) {
    std::lock_guard lock(m_mutex);
    if (departing) {
        m_departing.push_back(device);
    } else {
        m_departing.erase(std::remove(m_departing.begin(), m_departing.end(), device), m_departing.end());
    }
}

c_QXDevice* c_QXDeviceManager::c_QXDeviceManager_GetDeviceForDeviceHandle(IOHIDDeviceRef handle) {
    try {
        // A device stays visible to its client until its detached callback has returned.
        std::lock_guard lock(m_mutex);
        // Unlike findDevice, this does not skip m_departing, so a client can still look up the
        // device inside its detached callback.
        for (c_QXDevice* device : m_devices) {
            if (device->deviceHandle == handle)
                return device;
        }
    } catch (std::exception* e) {
        MANAGER_TRACE(CRITICAL, "QXDeviceManager : GetDeviceForDeviceHandle : %s\n", e->what());
        delete e;
    }
    return nullptr;
}

// Only takes the pointer out of the list; deleting the device is left to destroyDevice. A pointer
// that is not in the list changes nothing.
void c_QXDeviceManager::removeFromList(c_QXDevice* device) {
    std::lock_guard lock(m_mutex);
    m_devices.erase(std::remove(m_devices.begin(), m_devices.end(), device), m_devices.end());
}

// ---- configuration queries ----

std::string c_QXDeviceManager::configuredDefaultByProductId(const std::string& productId,
                                                            const std::string& keyParameterName,
                                                            const std::string& resultParameterName) {
    // The id is read as decimal text: "4096" gives 4096, and text that does not begin with a
    // number gives 0.
    const std::int32_t wanted = std::atoi(productId.c_str());
    for (const c_deviceAttributes& entry : m_config->devicesAttributes) {
        if (!entry.parameters)
            continue;
        // An entry matches when its key parameter has an integer default equal to the wanted id; a
        // default of another type does not count, even if its text looks the same.
        const bool match =
            std::any_of(entry.parameters->begin(), entry.parameters->end(), [&](const c_deviceParameter& p) {
                return p.name == keyParameterName && p.defaultValue.type == k_objectInt &&
                       p.defaultValue.intValue() == wanted;
            });
        if (!match)
            continue;
        for (const c_deviceParameter& parameter : *entry.parameters) {
            if (parameter.name != resultParameterName)
                continue;
            // Text is returned as it is and a bool becomes "1" or "0". A default of another type
            // gives an empty string, as does a missing parameter.
            if (const std::string* text = parameter.defaultValue.stringValue())
                return *text;
            if (parameter.defaultValue.type == k_objectBool)
                return parameter.defaultValue.boolValue() ? "1" : "0";
            return {};
        }
        // The first matching entry decides: if it lacks the result parameter, later entries with
        // the same id are not tried.
        return {};
    }
    return {};
}

std::string c_QXDeviceManager::c_QXDeviceManager_GetFirmwareURL(const std::string& productId,
                                                                const std::string& keyParameterName) {
    try {
        return configuredDefaultByProductId(productId, keyParameterName, "FIRMWARE_UPDATE_CHECK_URL");
    } catch (std::exception* e) {
        // The failure ends here, so the caller gets the same empty string as for a product without
        // a configured URL.
        MANAGER_TRACE(CRITICAL, "QXDeviceManager : c_QXDeviceManager_GetFirmwareURL : %s\n", e->what());
        delete e;
    }
    return {};
}

std::string c_QXDeviceManager::c_QXDeviceManager_GetFirmwareProtocol(const std::string& productId,
                                                                     const std::string& keyParameterName) {
    try {
        return configuredDefaultByProductId(productId, keyParameterName, "FIRMWARE_UPDATE_PROTOCOL");
    } catch (std::exception* e) {
        MANAGER_TRACE(CRITICAL, "QXDeviceManager : c_QXDeviceManager_GetFirmwareProtocol : %s\n", e->what());
        delete e;
    }
    return {};
}

bool c_QXDeviceManager::c_QXDeviceManager_isDeviceSelfPowered(const std::string& productId) {
    try {
        // The id is compared with the update-mode product id, not the normal one. A bool default
        // of true arrives as "1"; false, a missing parameter and an unknown id all give false.
        return configuredDefaultByProductId(productId, "FIRMWARE_UPDATE_MODE_USB_PID", "IS_SELF_POWERED") == "1";
    } catch (std::exception* e) {
        MANAGER_TRACE(CRITICAL, "QXDeviceManager : c_QXDeviceManager_isDeviceSelfPowered : %s\n", e->what());
        delete e;
    }
    return false;
}

// ---- arrival ----

c_deviceInfo* c_QXDeviceManager::c_QXDeviceManager_ConvertDeviceInfo(const t_USBDeviceInfo* device) {
    // The caller owns the returned record. Until release() the unique_ptr frees it if one of the
    // device queries below throws.
    auto info = std::make_unique<c_deviceInfo>();
    info->handle = device->handle;
    info->locationId = device->locationId;
    info->name = device->name;

    const std::uint8_t address = QXProductTable::QXProductTable_AddressForProductId(device->productId);
    bool speaksQxp = false;
    c_QXHIDDriver::c_QXHIDDriver_GetSharedInstance()->c_QXHIDDriver_IsQxProtocolSupported(speaksQxp, device->handle);

    // A device that does not speak QXP is not queried and has an empty type id. For the others
    // addressForm selects the call that carries the product's address.
    auto typeId = [&](bool addressForm) {
        if (!speaksQxp)
            return std::string();
        return addressForm ? c_QXProtocolInterface_GetProductTypeIdEx(address, device->handle, randomByte())
                           : c_QXProtocolInterface_GetProductTypeId(device->handle, randomByte());
    };
    auto version = [&](bool addressForm) {
        if (!speaksQxp) {
            char text[16];
            // Without QXP the version comes from the USB version number, in hex and without
            // padding: 0x0123 gives "1.23" and 0x0105 gives "1.5".
            std::snprintf(text, sizeof text, "%0X.%0X", device->versionNumber >> 8, device->versionNumber & 0xFF);
            return std::string(text);
        }
        return addressForm ? c_QXProtocolInterface_GetFirmwareVersionEx(address, device->handle, randomByte())
                           : c_QXProtocolInterface_GetFirmwareVersion(device->handle, randomByte());
    };

    // Address 1 uses the plain calls first; other addresses use the address form from the start.
    info->productTypeId = typeId(address != 1);
    info->firmwareVersion = version(address != 1);
    if (address == 1 && speaksQxp && QXProductTable::QXProductTable_AsksHeadsetType(device->productId))
        info->headsetType = c_QXProtocolInterface_GetHeadsetType(device->handle, randomByte());
    info->productId = QXProductTable::QXProductTable_ProductIdText(device->productId);
    char subId[16];
    // The sub id is the main usage page as hex text, so 12 becomes "0xC".
    std::snprintf(subId, sizeof subId, "0x%X", static_cast<unsigned>(device->mainUsagePage));
    info->productSubId = subId;

    // An empty answer gets one more try, now with the address form. Without QXP this stays empty
    // again.
    if (info->productTypeId.empty())
        info->productTypeId = typeId(true);
    // Gives a slow device one second before the version is asked for once more, which blocks the
    // calling thread for that time. Non-QXP devices never wait, as their version text is at least
    // "0.0", and a removed device is skipped.
    if (info->firmwareVersion.empty() && !device->handle->isRemoved()) {
        orvik::time::sleepFor(std::chrono::seconds(1));
        info->firmwareVersion = version(true);
    }
    return info.release();
}

void c_QXDeviceManager::c_deviceDelegate_DeviceAttached(t_USBDeviceInfo* device, void* context) {
    (void)context;
    try {
        MANAGER_TRACE(INFO, " deviceManager Device Attached \n");
        if (!device)
            return;
        // Owns the new record up to the accept call, so the early returns before it free the
        // record.
        std::unique_ptr<c_deviceInfo> info(c_QXDeviceManager_ConvertDeviceInfo(device));
        if (findDevice(info->handle))
            return;  // already in the list: the new record goes
        if (info->handle->isRemoved()) {
            MANAGER_TRACE(INFO, " deviceManager Device left before it was accepted \n");
            return;
        }

        // An unknown device is not turned away: it goes on with whatever attributes are found,
        // possibly null. Only a known device without attributes is dropped.
        const bool known = c_QXDeviceManager_DeviceIsKnown(info.get());
        if (!known)
            MANAGER_TRACE(INFO, " deviceManager unknown Device  is Attached \n");
        c_deviceAttributes* attributes = c_QXDeviceManager_GetDeviceAttributes(info.get());
        if (known && !attributes) {
            MANAGER_TRACE(INFO, " Device is Known but no parameters found \n");
            return;
        }
        if (attributes)
            info->name = attributes->productName;
        // Accepting takes the record over, so a plain pointer is kept for later. It is valid only
        // while the accepted device lives, because the two are deleted together.
        c_deviceInfo* identity = info.get();
        c_QXDevice* accepted = c_QXDeviceManager_AcceptAttachedDevice(info.release(), attributes);
        if (!accepted)
            return;

        // Read before the attached callback, so the client already finds the serial number in the
        // record.
        if (known && accepted->c_QXDevice_IsParameterSupported("SERIAL_NUMBER"))
            identity->serialNumber = accepted->c_QXDevice_GetStringParameter("SERIAL_NUMBER");
        if (accepted->deviceHandle->isRemoved()) {
            // It left while it was being set up: the client never hears of it, so no detach follows either.
            MANAGER_TRACE(INFO, " deviceManager Device left while it was being attached \n");
            // The same cleanup as in retireDevice, without the detached callback.
            accepted->c_QXDevice_RemoveFromSharedMemory();
            removeFromList(accepted);
            destroyDevice(accepted, false);
            return;
        }
        MANAGER_TRACE(INFO, "Known device is found and added to the list  Calling client CB ");
        notifyAttached(accepted);
        // The callback may have led to a detach that deleted the device. Both accepted and
        // identity would then dangle, so this test must stay ahead of any further use of them.
        if (!isLive(accepted))
            return;  // it left while the client was told of it

        std::uint16_t productId = 0;
        const bool parsed = QXProductTable::QXProductTable_ParseProductIdText(identity->productId, productId);
        // The event goes to a known device unless its id is the excluded one. An id text that
        // cannot be parsed counts as not excluded.
        if (known && !(parsed && productId == QXProductTable::k_noAttachEventProductId)) {
            MANAGER_TRACE(INFO, " Other than vespera wired device \n");
            if (accepted->c_QXDevice_IsParameterSupported("ATTACH_EVENT"))
                accepted->c_QXDevice_SendCommand("ATTACH_EVENT");
        }
    } catch (std::exception* e) {
        MANAGER_TRACE(CRITICAL, "QXDeviceManager : QX_USB_DeviceAttached : %s\n", e->what());
        delete e;
    }
}

c_QXDevice* c_QXDeviceManager::c_QXDeviceManager_AcceptAttachedDevice(c_deviceInfo* deviceInfo,
                                                                      c_deviceAttributes* attributes) {
    MANAGER_TRACE(INFO, " AcceptAttachedDevice \n");
    if (!deviceInfo)
        return nullptr;
    // Ownership is taken at once, so the record is freed on the throw below and the caller must
    // not delete it in any case.
    std::unique_ptr<c_deviceInfo> info(deviceInfo);
    if (!m_settings) {
        // Device objects keep their settings in the file; a manager built without one takes none.
        throw static_cast<std::exception*>(
            new QXDeviceAPIException("AcceptAttachedDevice: the device manager has no settings file"));
    }
    const std::uint8_t address = QXProductTable::QXProductTable_AddressForProductIdText(info->productId);
    std::unique_ptr<c_QXProtocolInterface> endpoint =
        std::make_unique<c_QXProtocolInterface>(info->handle, address, randomByte());
    // The device is built while both unique_ptrs still own their objects, so a throwing
    // constructor leaks neither. Afterwards the device holds them and deleteDeviceObjects frees
    // them.
    auto* device = new c_QXDevice(info.get(), *m_settings, attributes, *endpoint, address);
    info.release();
    endpoint.release();
    try {
        device->c_QXDevice_SetDelegate(m_driverInterface);
        {
            std::lock_guard lock(m_mutex);
            // The device is listed before it is initialised, so lookups by handle already find it
            // while InitDevice runs.
            m_devices.push_back(device);
        }
        c_QXDeviceManager_InitDevice(*device->deviceInfo, device, device->parameterValues);
    } catch (std::exception* e) {
        MANAGER_TRACE(INFO, " AcceptAttachedDevice: removing device\n");
        // Deletes the device with its record and endpoint, so nothing may touch them afterwards.
        // The exception itself is passed on, and DeviceAttached deletes it.
        retireDevice(device, false);
        MANAGER_TRACE(CRITICAL, "DeviceManager : AcceptAttachedDevice : %s\n", e->what());
        throw e;
    }
    return device;
}

// ---- removal ----

void c_QXDeviceManager::destroyDevice(c_QXDevice* device, bool reportChildren) {
    // A base or adapter takes its headsets with it.
    while (!device->attachedHeadsets.empty())
        releaseChild(device, device->attachedHeadsets.back(), reportChildren);
    device->ReleaseDeviceLock();
    deleteDeviceObjects(device);
}

// The order matters: the device is marked as departing, its headsets go, the client is told while
// the object is still whole and listed, and only then is it unlisted and destroyed.
void c_QXDeviceManager::retireDevice(c_QXDevice* device, bool reportChildren) {
    setDeparting(device, true);
    // The headsets behind it go first, each reported as its own detach.
    if (reportChildren) {
        while (!device->attachedHeadsets.empty())
            releaseChild(device, device->attachedHeadsets.back(), true);
    }
    notifyDetached(device);
    device->c_QXDevice_RemoveFromSharedMemory();
    removeFromList(device);
    // Cleared only after the device has left the list; the other way round findDevice could return
    // it again for a moment.
    setDeparting(device, false);
    // With reportChildren set the headsets are already gone here; otherwise this call releases
    // them without a report.
    destroyDevice(device, false);
}

void c_QXDeviceManager::deleteDeviceObjects(c_QXDevice* device) {
    // Both pointers are copied out first, because they are members of the device that is deleted
    // next.
    c_QXPInterface* endpoint = device->qxpInterface;
    c_deviceInfo* info = device->deviceInfo;
    delete device;  // leaves the shared device table
    delete endpoint;
    delete info;
}

void c_QXDeviceManager::c_deviceDelegate_DeviceDetached(IOHIDDeviceRef handle, void* context) {
    (void)context;
    c_QXDevice* device = findDevice(handle);
    MANAGER_TRACE(INFO, " deviceManager Device detached \n");
    // Nothing is done for a handle that was never accepted or whose device is already departing.
    if (!device)
        return;
    retireDevice(device, true);
}

void c_QXDeviceManager::c_deviceDelegate_DeviceReportWithResult(int, std::uint8_t*, t_reportType, std::uint32_t, long,
                                                                void*) {
    MANAGER_TRACE(INFO, " deviceManager Device Report is received \n");
}

void c_QXDeviceManager::c_deviceDelegate_DeviceEvent(IOHIDDeviceRef handle, t_buttonEvent event, bool flag,
                                                     void* context, c_object value) {
    (void)context;
    // Released before the early return below, so that path does not leak it.
    value.c_object_deleteObject();  // the client gets a value of its own
    c_QXDevice* device = findDevice(handle);
    if (!device || !m_event)
        return;
    MANAGER_TRACE(INFO, " deviceManager send device event to application \n");
    c_object clientValue;
    // The client's value is an integer 0 whatever arrived; the event and the flag are passed on
    // unchanged.
    clientValue.c_object_SetIntValue(0);
    notifyEvent(device, event, flag, clientValue);
}
