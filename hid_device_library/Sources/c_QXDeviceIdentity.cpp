// The identity queries of an attached device that the firmware update manager asks: names and
// product ids, the update URL and protocol, the firmware version, and the two fixed QXP commands that
// switch a device to firmware-update mode and read its update-mode product id.

#include "c_QXDevice.h"

#include "c_QXDeviceLibraryTrace.h"
#include "c_QXHIDDriver.h"
#include "c_QXPInterface.h"
#include "c_QXProtocolIdentity.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <exception>

#define DEVICE_TRACE(severity, ...) QXTRACE(k_traceDevice, severity, __VA_ARGS__)

namespace {

// The two fixed requests below carry their data from packet byte 6 on.
c_QXPCommand fixedCommand(t_cmdAttribute attribute, t_deviceDataType dataType, std::uint8_t mainCmd,
                          std::uint8_t subCmd, std::uint8_t lengthField, std::uint8_t dataLength) {
    c_QXPCommand command;
    command.attribute = attribute;
    command.dataType = dataType;
    command.mainCmd = mainCmd;
    command.subCmd = subCmd;
    command.lengthField = lengthField;
    command.dataStart = 6;
    command.dataLength = dataLength;
    return command;
}

// Switch to firmware-update mode: an event without value, A 00 00 07 07 00 00.
const c_QXPCommand k_firmwareModeCommand = fixedCommand(k_cmdAttributeEvent, k_dataTypeUnknown, 0x07, 0x00, 0xD2, 1);

// The update-mode product id: the request A 00 S 46 02 13, answered with the id as 16 bits,
// little-endian, at bytes 6 and 7. The data length is taken from the reply's own length byte (no
// length field), so a reply that carries fewer bytes decodes as nothing.
const c_QXPCommand k_firmwareProductIdCommand = fixedCommand(k_cmdAttributeRead, k_dataTypeInt16, 0x02, 0x13, 0, 2);

// "1.2." gives "1.2.0", "1.2.3b" gives "1.2.0", "" gives "0": the last part is a decimal number.
std::string normalisedVersion(std::string version) {
    const std::size_t dot = version.rfind('.');
    const std::size_t start = dot == std::string::npos ? 0 : dot + 1;
    const std::string last = version.substr(start);
    const bool digits =
        !last.empty() && std::all_of(last.begin(), last.end(), [](unsigned char c) { return std::isdigit(c); });
    if (!digits) {
        QXTRACE(k_traceDeviceManager, INFO, "Last character is empty \n ");
        version = version.substr(0, start) + "0";
    }
    return version;
}

}  // namespace

std::string c_QXDevice::c_QXDevice_GetUSBDeviceName() {
    std::string name;
    for (const t_HIDDeviceInfo* record : c_QXHIDDriver::c_QXHIDDriver_GetSharedInstance()->deviceList()) {
        if (record->handle == deviceHandle) {
            name = record->name;
            break;
        }
    }
    DEVICE_TRACE(INFO, "c_QXDevice_GetDeviceNameFromHID : device name is %s \n", name.c_str());
    return name;
}

std::int32_t c_QXDevice::c_QXDevice_GetUSBProductId() {
    const c_deviceParameter* parameter = configuredParameter(std::string("USB_PRODUCT_ID"));
    return parameter && parameter->defaultValue.type == k_objectInt ? parameter->defaultValue.intValue() : 0;
}

std::string c_QXDevice::c_QXDevice_GetFirmwareURL() {
    const c_deviceParameter* parameter = configuredParameter(std::string("FIRMWARE_UPDATE_CHECK_URL"));
    const std::string* url = parameter ? parameter->defaultValue.stringValue() : nullptr;
    return url ? url->substr(0, url->find('\0')) : std::string();
}

bool c_QXDevice::c_QXDevice_IsQxProtocolSupported() {
    bool supported = false;
    c_QXHIDDriver::c_QXHIDDriver_GetSharedInstance()->c_QXHIDDriver_IsQxProtocolSupported(supported, deviceHandle);
    return supported;
}

bool c_QXDevice::c_QXDevice_SendQXPCommand() {
    try {
        DEVICE_TRACE(INFO, "c_QXDevice : c_QXDevice_SendQXPCommand Sending Event command \n");
        return qxpInterface->c_QXPInterface_SendEventCommandData(k_firmwareModeCommand, c_object());
    } catch (std::exception* e) {
        DEVICE_TRACE(CRITICAL, "c_QXDevice : c_QXDevice_SendQXPCommand : %s\n", e->what());
        throw e;
    }
}

std::int32_t c_QXDevice::c_QXDevice_ReadFirmwareProductID() {
    try {
        DEVICE_TRACE(INFO, "c_QXDevice : c_QXDevice_SendQXPCommand Sending Event command \n");
        c_object value = qxpInterface->c_QXPInterface_GetReadCommandData(k_firmwareProductIdCommand);
        // A product id is unsigned: the 16 bits as they are, 0x8A11 and not -30191.
        const std::int32_t productId = static_cast<std::uint16_t>(value.intValue());
        value.c_object_deleteObject();
        return productId;
    } catch (std::exception* e) {
        DEVICE_TRACE(CRITICAL, "c_QXDevice : c_QXDevice_SendQXPCommand : %s\n", e->what());
        throw e;
    }
}

std::string c_QXDevice::c_QXDevice_getSuportedProtocol(std::uint64_t locationId) {
    (void)locationId;  // the answer is the device's own
    // The configuration keeps the update parameters out of the client's parameter list (hidden), so
    // the hidden ones count here.
    if (c_QXDevice_IsParameterSupportedInternal(std::string("FIRMWARE_UPDATE_PROTOCOL"))) {
        DEVICE_TRACE(INFO, "Get command FIRMWARE_UPDATE_PROTOCOL");
        return c_QXDevice_GetStringParameter(std::string("FIRMWARE_UPDATE_PROTOCOL"));
    }
    DEVICE_TRACE(INFO, "Not supported FIRMWARE_UPDATE_PROTOCOL");
    return {};
}

std::string c_QXDevice::c_QXDevice_ReadFirmwareVersion() {
    std::string version;
    try {
        QXTRACE(k_traceDeviceManager, INFO, "DeviceManager: Read Firmware version  ");
        if (!c_QXDevice_IsQxProtocolSupported()) {
            QXTRACE(k_traceDeviceManager, INFO, "DeviceManager: Read Firmware version  isProtocolSupported false \n ");
            return "0.0.0";
        }
        QXTRACE(k_traceDeviceManager, INFO, "DeviceManager: Read Firmware version  isProtocolSupported true \n ");
        version = c_QXProtocolInterface_GetFirmwareVersion(deviceHandle, static_cast<std::uint8_t>(std::rand() & 0xFF));
        version = normalisedVersion(version);
        QXTRACE(k_traceDeviceManager, INFO, " DeviceManager FirmwareVersion = %s\n ", version.c_str());
    } catch (std::exception* e) {
        QXTRACE(k_traceDeviceManager, CRITICAL, "QXDeviceManager : GetFirmwareVersion : %s\n", e->what());
        delete e;
    }
    return version;
}

void c_QXDevice::c_QXDevice_ReadDectTestCommand() {
    DEVICE_TRACE(INFO, "c_QXDevice : GetDeviceHandle :  returns device handle \n");
    qxpInterface->c_QXPInterface_SendDectTestProductionCommand(deviceHandle);
}
