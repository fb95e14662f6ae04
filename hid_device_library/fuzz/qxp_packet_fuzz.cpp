// A QXP packet from a device, decoded as the library decodes replies and event packets: against a
// command of the shipped configuration, or against a command whose layout the input itself gives
// (a configuration is outside bytes too).
// Input layout: a selector byte; below 0x80 it picks a configured command, otherwise three bytes follow
// (data type, data start, length field position). The rest is the packet.

#include "QXDeviceAPIException.h"
#include "c_QXConfig.h"
#include "c_QXProtocolInterface.h"
#include "platform/bytes/byte_reader.h"
#include "platform/files/atomic_file.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace {

std::vector<c_QXPCommand> configuredCommands() {
    static c_QXConfig config;  // owns the commands' base packets
    const std::string document =
        orvik::files::readAll(ORVIK_SOURCE_DIR "/hid_device_library/Resources/DeviceParameters.xml").value_or("");
    config.c_QXConfig_ConfigureXMLReader(static_cast<std::int32_t>(document.size()), document.data());
    std::vector<c_QXPCommand> commands;
    for (const auto* list : {&config.devicesAttributes, &config.headsetsAttributes})
        for (const c_deviceAttributes& device : *list)
            if (device.parameters)
                for (const c_deviceParameter& parameter : *device.parameters)
                    if (parameter.qxpCommands)
                        commands.insert(commands.end(), parameter.qxpCommands->begin(), parameter.qxpCommands->end());
    return commands;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<c_QXPCommand> commands = configuredCommands();
    orvik::ByteReader reader(std::span(data, size));
    const auto selector = reader.u8();
    if (!selector)
        return 0;
    c_QXPCommand command;
    if (*selector < 0x80) {
        if (commands.empty())
            return 0;
        command = commands[*selector % commands.size()];
    } else {
        const auto type = reader.u8();
        const auto dataStart = reader.u8();
        const auto lengthField = reader.u8();
        if (!type || !dataStart || !lengthField)
            return 0;
        command.dataType = static_cast<t_deviceDataType>(*type % 16);
        command.dataStart = *dataStart;
        command.lengthField = *lengthField;
    }
    const auto packet = reader.rest();

    c_QXProtocolInterface endpoint(nullptr, 0x01, 0);
    try {
        if (packet.size() >= 6) {
            t_returnCode status = k_statusNone;
            (void)endpoint.c_QXProtocolInterface_CheckNackReturned(packet.data(), status);
        }
        c_object value = endpoint.c_QXProtocolInterface_ExtractInCommandPacket(packet.data(), packet.size(), command);
        value.c_object_deleteObject();
    } catch (std::exception* e) {
        delete e;
    }
    return 0;
}
