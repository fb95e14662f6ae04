// Writing and reading device parameters: the route (HID element or QXP command), the access and type
// checks, the choice of the one fitting QXP command, the stored values and the settings file.

#include "c_QXDevice.h"

#include "QXDeviceAPIException.h"
#include "QXProductTable.h"
#include "c_QXDeviceLibraryTrace.h"
#include "c_QXHIDDriver.h"
#include "c_QXPInterface.h"
#include "c_QXSettings.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

using QXProductTable::k_directHookAndMuteFirmwareProductId;
using QXProductTable::k_tessalineProductIds;
// The parameter id of the Tessaline online light in our device catalogue.
constexpr std::int32_t k_tessalineOnlineParameterId = 105;

// Tells the shared checks which way a parameter operation goes, so setters and getters can use the
// same refusal code.
enum class Access { read, write };

// A parameter whose mode is none of the three named here passes neither test, so both reading and
// writing it are refused. A write-only parameter passes the first test and fails the second.
bool allows(const c_deviceParameter& parameter, Access access) {
    const t_accessMode mode = parameter.attributes.access;
    if (access == Access::write)
        return mode == k_accessReadWrite || mode == k_accessWriteOnly;
    return mode == k_accessReadWrite || mode == k_accessReadOnly;
}

// Which QXP commands suit an operation, and what it traces when none or several of them fit.
struct t_commandFit {
    // When true, a command passes whatever its toPC flag says. Among the fits below only
    // k_sendCommand and k_setInt do this.
    bool anyDirection;  // false: only commands towards the device (toPC false)
    // A command passes when its data type is any one of these. The list does not own its elements,
    // so a fit belongs in a lasting constant like those below, not in a copy that outlives its
    // source.
    std::initializer_list<t_deviceDataType> dataTypes;
    std::initializer_list<t_cmdAttribute> attributes;
    const char* mismatchTrace = nullptr;  // nullptr: a mismatch is not traced
};

// Shared by the integer, bool, text and byte setters, so this trace line alone does not show which
// of them found no fitting command.
constexpr const char* k_setMismatch = "c_QXDevice : QxpCommand data specifications doesn't match parameter type \n";
constexpr const char* k_getTextMismatch =
    "c_QXDevice : GetStringParameter QxpCommand data specifications doesn't match parameter type\n";
constexpr const char* k_getBytesMismatch =
    "c_QXDevice : GetBinaryParameter QxpCommand data specifications doesn't match parameter type\n";

// Matches commands whose data type is unknown, because SendCommand passes an empty object along
// with them. A mismatch stays untraced, as the operation may still have succeeded through a HID
// button.
const t_commandFit k_sendCommand{true, {k_dataTypeUnknown}, {k_cmdAttributeEvent, k_cmdAttributeWrite}};
const t_commandFit k_setInt{true,
                            {k_dataTypeByte, k_dataTypeInt16, k_dataTypeInt32},
                            {k_cmdAttributeEvent, k_cmdAttributeWrite},
                            k_setMismatch};
// Byte commands count as well as bool ones, since the setter hands over the integer 1 or 0 in both
// cases.
const t_commandFit k_setBool{
    false, {k_dataTypeBool, k_dataTypeByte}, {k_cmdAttributeEvent, k_cmdAttributeWrite}, k_setMismatch};
const t_commandFit k_setText{
    false,
    {k_dataTypeString, k_dataTypeAsciiStringZeroTerminated, k_dataTypeUtf8StringZeroTerminated},
    {k_cmdAttributeEvent, k_cmdAttributeWrite},
    k_setMismatch};
// Events are left out on purpose of the match: the byte setter calls the write function directly
// instead of going through send(). Adding the event attribute here would make it send an event
// command as a write.
const t_commandFit k_setBytes{false, {k_dataTypeBinary, k_dataTypeByteArray}, {k_cmdAttributeWrite}, k_setMismatch};
// No mismatch text here or in k_getInt, because their getters can go on without a command: the
// bool getter then turns to the stored value, and the integer getter returns the one it has
// already fetched.
const t_commandFit k_getBool{false, {k_dataTypeBool, k_dataTypeByte}, {k_cmdAttributeRead}};
const t_commandFit k_getInt{false, {k_dataTypeByte, k_dataTypeInt16, k_dataTypeInt32}, {k_cmdAttributeRead}};
const t_commandFit k_getText{
    false,
    {k_dataTypeString, k_dataTypeAsciiStringZeroTerminated, k_dataTypeUtf8StringZeroTerminated},
    {k_cmdAttributeRead},
    k_getTextMismatch};
const t_commandFit k_getBytes{false, {k_dataTypeBinary, k_dataTypeByteArray}, {k_cmdAttributeRead}, k_getBytesMismatch};
// Narrower than k_getBytes: a k_dataTypeBinary command fits there but is a mismatch for a child
// device.
const t_commandFit k_getChildBytes{false, {k_dataTypeByteArray}, {k_cmdAttributeRead}, k_getBytesMismatch};

// The first and last values are kept apart because several getters answer from the stored value
// when a parameter has no commands at all, but give an empty result when it has commands and none
// of them suits.
enum class Selection { noCommands, selected, mismatch };

// Exactly one command must fit; none or several is a mismatch (traced with the fit's own text) and
// nothing travels over QXP.
Selection selectCommand(const c_deviceParameter& parameter, const t_commandFit& fit, c_QXPCommand& selected) {
    // A missing list and an empty list mean the same, and neither is traced here.
    if (!parameter.qxpCommands || parameter.qxpCommands->empty())
        return Selection::noCommands;
    // Counts the fits instead of stopping at the first, so that an ambiguous parameter is noticed.
    // With one Int32 read and one Int32 write command, both towards the device, k_getInt and
    // k_setInt each count 1. Add an Int32 event command and k_setInt counts 2, which is a
    // mismatch, while k_getInt still counts 1.
    int fitting = 0;
    for (const c_QXPCommand& command : *parameter.qxpCommands) {
        if (!fit.anyDirection && command.toPC)
            continue;
        if (std::find(fit.dataTypes.begin(), fit.dataTypes.end(), command.dataType) == fit.dataTypes.end())
            continue;
        if (std::find(fit.attributes.begin(), fit.attributes.end(), command.attribute) == fit.attributes.end())
            continue;
        // Overwritten by each further fit and left untouched when nothing fits, so callers may use
        // it only after Selection::selected.
        selected = command;
        ++fitting;
    }
    if (fitting == 1)
        return Selection::selected;
    if (fit.mismatchTrace)
        QXTRACE(k_traceDevice, INFO, "%s", fit.mismatchTrace);
    return Selection::mismatch;
}

// The refusals a parameter operation opens with, traced as "c_QXDevice : <operation> is READ ONLY or
// NO ACCESS" (WRITE ONLY for reads) and "c_QXDevice : <operation> is of not <typeName> type". Without a
// typeName the operation takes any data type.
bool refuses(const char* operation, std::int32_t id, const c_deviceParameter& parameter, Access access,
             t_deviceDataType dataType = k_dataTypeUnknown, const char* typeName = nullptr) {
    // Id 0 is refused whatever its attributes say. This test comes before the type test, so a
    // parameter that fails both is traced only for its access.
    if (id == 0 || !allows(parameter, access)) {
        QXTRACE(k_traceDevice, INFO, "c_QXDevice : %s is %s or NO ACCESS   \n", operation,
                access == Access::write ? "READ ONLY" : "WRITE ONLY");
        return true;
    }
    // The dataType argument counts only when a typeName is given; passing the type alone would
    // check nothing.
    if (typeName && parameter.attributes.dataType != dataType) {
        QXTRACE(k_traceDevice, INFO, "c_QXDevice : %s is of not %s type   \n", operation, typeName);
        return true;
    }
    return false;
}

// Runs an operation whose library failures go on to the caller after a trace line naming it.
template <typename Body>
auto passingFailuresOn(const char* operation, Body body) {
    // Failures travel as pointers, so the handler takes std::exception*, which also matches
    // pointers to derived classes. An exception thrown by value is not caught here and goes on
    // without a trace line. The return type is that of the body, which is why bodies mixing
    // nullptr, {} or std::nullopt with real results spell out their own return type.
    try {
        return body();
    } catch (std::exception* failure) {
        // The object is not deleted after tracing, because the same pointer is thrown again and
        // whoever finally handles it still needs it. When one wrapped operation calls another, as
        // the bool setter by name does, the failure is traced once at each level.
        QXTRACE(k_traceDevice, INFO, "c_QXDevice : %s : %s\n", operation, failure->what());
        throw failure;  // as the standard base: a caller's handler for a subclass does not see it
    }
}

// Accepts a null command, so callers can pass parameter.hidCommand unchecked and use it freely
// once this returns true.
bool isButton(const c_HIDCommand* command, t_reportType reportType) {
    return command && command->usageType == k_usageTypeButton && command->reportType == reportType;
}

// Sends a value with the selected command, as an event or as a write; true when it went out.
bool send(c_QXPInterface& endpoint, const c_QXPCommand& command, const c_object& value) {
    // Any attribute other than write goes out as an event. That holds because the fits used before
    // this call admit only these two; a command selected for reading must not be passed here.
    if (command.attribute == k_cmdAttributeWrite)
        return endpoint.c_QXPInterface_SendWriteCommandData(command, value);
    return endpoint.c_QXPInterface_SendEventCommandData(command, value);
}

// Releases a read reply whatever happens to its content.
struct Reply {
    // The destructor releases this object on each way out of the scope, exceptions included, so
    // setters use it for outgoing values too. A Reply must not be copied: the destructor of each
    // copy would call the release.
    c_object value;
    ~Reply() { value.c_object_deleteObject(); }
};

// The bytes a reply carries, for the getters that hand out a copy.
std::pair<const std::uint8_t*, std::size_t> replyBytes(const c_object& value) {
    // The returned pointer looks into the object and owns nothing, so it may be used only while
    // that object, usually held by a Reply, is alive.
    switch (value.type) {
        case k_objectByteArray:
            return {value.bytes(), static_cast<std::size_t>(value.size)};
        case k_objectString: {
            const std::string* text = value.stringValue();
            return {reinterpret_cast<const std::uint8_t*>(text->data()), text->size()};
        }
        // One byte stands for either type: true and a byte of 1 both come back as a single byte.
        case k_objectBool:
        case k_objectByte:
            return {static_cast<const std::uint8_t*>(value.value), 1};
        // The four bytes are handed out as they lie in memory, so their order is that of the host.
        // The value 1 gives 01 00 00 00 on a little-endian machine.
        case k_objectInt:
            return {static_cast<const std::uint8_t*>(value.value), 4};
        // A null pointer marks an object with no bytes to offer, which differs from a text of
        // length 0: that gives a pointer and size 0.
        default:
            return {nullptr, 0};
    }
}

// The text a reply or stored value holds; anything else is traced and gives an empty text.
std::string textOf(const c_object& value) {
    // Returns a copy, so the text stays valid after the Reply that held the original has released
    // it.
    if (const std::string* text = value.stringValue())
        return *text;
    QXTRACE(k_traceDevice, INFO, "c_QXDevice : GetStringParameter Parameter is not string type \n");
    return {};
}

// The result belongs to the caller and comes from malloc, so it has to be released with free, not
// delete.
std::uint8_t* mallocCopy(const c_object& value, std::int32_t* outLength = nullptr) {
    auto [bytes, size] = replyBytes(value);
    // Set before the early return, so an empty reply gives a null pointer together with a length
    // of 0.
    if (outLength)
        *outLength = static_cast<std::int32_t>(size);
    // Keeps malloc from being asked for 0 bytes, where it may return either null or a pointer that
    // must not be read.
    if (!bytes || size == 0)
        return nullptr;
    auto* copy = static_cast<std::uint8_t*>(std::malloc(size));
    if (copy)
        std::memcpy(copy, bytes, size);
    return copy;
}

}  // namespace

// ---- Commands and setters by id ----

bool c_QXDevice::c_QXDevice_SendCommand(std::int32_t id) {
    // Unlike most operations here this one can use both routes in one call: first the HID output
    // button, then the QXP command. The result is true when at least one of them was used
    // successfully.
    return passingFailuresOn("SendCommand", [&] {
        const c_deviceParameter parameter = c_QXDevice_GetDeviceParInfo(id);
        if (refuses("SendCommand", id, parameter, Access::write))
            return false;
        const bool button = isButton(parameter.hidCommand, k_reportTypeOutput);
        // A command has no value of its own, so the button is simply set to true. The last
        // argument is the one the bool setter fills from the HID command's absolute flag.
        if (button)
            qxpInterface->c_QXPInterface_SetButtonOutput(parameter.hidCommand->page, parameter.hidCommand->usage, true,
                                                         false);
        c_QXPCommand command;
        // Without exactly one fitting command the HID button alone decides the result.
        if (selectCommand(parameter, k_sendCommand, command) != Selection::selected)
            return button;
        // send() has to stand on the left: with the operands swapped, a button already set would
        // short-circuit the expression and the QXP command would never go out.
        return send(*qxpInterface, command, c_object()) || button;
    });
}

// Without device attributes the call does nothing and reports nothing. Otherwise the value takes
// up to three steps: QXP, the stored values and the settings file.
void c_QXDevice::c_QXDevice_SetParameter(std::int32_t id, std::int32_t value) {
    if (!deviceAttributes)
        return;
    passingFailuresOn("SetParameter", [&] {
        const c_deviceParameter parameter = c_QXDevice_GetDeviceParInfo(id);
        if (refuses("SetParameter", id, parameter, Access::write, k_dataTypeInt, "integer"))
            return;
        Reply integer;
        // The same integer object serves the send, the stored value and the settings, and is
        // released when the body ends.
        integer.value.c_object_SetIntValue(value);
        c_QXPCommand command;
        // A parameter with no fitting command is not an error: the value is still stored below. An
        // exception from the send leaves the body at once, so the stored value and the settings
        // keep their old content.
        if (selectCommand(parameter, k_setInt, command) == Selection::selected)
            send(*qxpInterface, command, integer.value);
        // Stored and saved only after a send that did not fail.
        c_QXDevice_SetParameterValue(id, &integer.value);
        // Settings are filed under product id and parameter id. Without device information the
        // product id is an empty text.
        if (parameter.attributes.persistedByPc)
            settings->c_QXSettings_ChangeSettingsValue(deviceInfo ? deviceInfo->productId : std::string(), id,
                                                       integer.value);
    });
}

// Returns true only when it has set the light itself; false tells the bool setter to use the
// ordinary HID output instead.
bool c_QXDevice::c_QXDevice_TessalineOnlineCommand(std::int32_t id, bool value) {
    // The firmware version is compared as text, so only exactly "1.0" counts; "1.00" or "1.0.1"
    // would take the ordinary route.
    if (id != k_tessalineOnlineParameterId || !deviceInfo || deviceInfo->firmwareVersion != "1.0")
        return false;
    if (std::none_of(std::begin(k_tessalineProductIds), std::end(k_tessalineProductIds),
                     [&](const char* productId) { return deviceInfo->productId == productId; }))
        return false;
    try {
        // On and off are two separate usages, and the chosen one is set to true either way.
        // Switching off therefore sends 0x2B as true, not 0x2A as false.
        qxpInterface->c_QXPInterface_SetButtonOutput(0x0008, value ? 0x2A : 0x2B, true, false);
        return true;
    } catch (std::exception* failure) {
        QXTRACE(k_traceDevice, INFO, "c_QXDevice : TessalineOnlineCommand : %s\n", failure->what());
        // The failure ends here, so its object has to be deleted here. Returning false then gives
        // the ordinary output its turn.
        delete failure;
        return false;
    }
}

// Takes one route only, HID or QXP, and stores the value afterwards. The exceptions thrown on the
// HID route leave before the storing, so an unsupported usage does not change the stored value.
void c_QXDevice::c_QXDevice_SetParameter(std::int32_t id, bool value) {
    if (!deviceAttributes)
        return;
    passingFailuresOn("SetParameter", [&] {
        const c_deviceParameter parameter = c_QXDevice_GetDeviceParInfo(id);
        if (refuses("SetParameter", id, parameter, Access::write, k_dataTypeBool, "bool"))
            return;
        const c_HIDCommand* hid = parameter.hidCommand;
        // A HID command with usage type none counts as having no HID route, and the parameter goes
        // on to QXP.
        if (hid && hid->usageType != k_usageTypeNone) {
            // A HID usage takes precedence; QXP is not used then.
            if (hid->usageType != k_usageTypeButton)
                throw new UnsupportedParameterException(deviceHandle.get(), id,
                                                        "Usage type doesn't match parameter type");
            // The report type picks the driver call. Anything but feature or output cannot be set
            // from the host side here and ends in the exception below.
            if (hid->reportType == k_reportTypeFeature) {
                qxpInterface->c_QXPInterface_SetButtonFeature(hid->page, hid->usage, value);
            } else if (hid->reportType == k_reportTypeOutput) {
                // The special online light is tried first; for any other parameter or device it
                // returns false without sending, and the normal output follows.
                if (!c_QXDevice_TessalineOnlineCommand(id, value))
                    qxpInterface->c_QXPInterface_SetButtonOutput(hid->page, hid->usage, value, hid->absolute);
            } else {
                throw new UnsupportedParameterException(deviceHandle.get(), id,
                                                        "Report type doesn't match parameter type");
            }
        } else {
            c_QXPCommand command;
            if (selectCommand(parameter, k_setBool, command) == Selection::selected) {
                Reply integer;
                // The QXP command carries the bool as an integer, 1 or 0, so this object cannot
                // also serve as the stored value.
                integer.value.c_object_SetIntValue(value ? 1 : 0);
                send(*qxpInterface, command, integer.value);
            }
        }
        Reply flag;
        // Stored as a real bool because the bool getter throws when the stored object has any
        // other type.
        flag.value.c_object_SetBoolValue(value);
        c_QXDevice_SetParameterValue(id, &flag.value);
    });
}

void c_QXDevice::c_QXDevice_SetParameter(std::int32_t id, const std::string& text) {
    if (!deviceAttributes)
        return;
    passingFailuresOn("SetStringParameter", [&] {
        const c_deviceParameter parameter = c_QXDevice_GetDeviceParInfo(id);
        if (refuses("SetStringParameter", id, parameter, Access::write, k_dataTypeString, "string"))
            return;
        // One text object is used for the send, for the stored value and for the settings, just
        // like the integer in the integer setter.
        Reply value{c_object(text)};
        c_QXPCommand command;
        // As with integers, no fitting command only means that nothing is sent; the text is stored
        // all the same.
        if (selectCommand(parameter, k_setText, command) == Selection::selected)
            send(*qxpInterface, command, value.value);
        c_QXDevice_SetParameterValue(id, &value.value);
        if (parameter.attributes.persistedByPc)
            settings->c_QXSettings_ChangeSettingsValue(deviceInfo ? deviceInfo->productId : std::string(), id,
                                                       value.value);
    });
}

// Writes straight to the device: the bytes are neither stored nor saved, so without a fitting
// command there is nothing left to do. No type name is passed to the checks, so a parameter of any
// data type gets as far as the choice of command.
void c_QXDevice::c_QXDevice_SetParameter(std::int32_t id, const std::uint8_t* bytes, std::int32_t length) {
    if (!deviceAttributes)
        return;
    passingFailuresOn("SetDataPtrParameter", [&] {
        const c_deviceParameter parameter = c_QXDevice_GetDeviceParInfo(id);
        if (refuses("SetDataPtrParameter", id, parameter, Access::write))
            return;
        c_QXPCommand command;
        switch (selectCommand(parameter, k_setBytes, command)) {
            case Selection::noCommands:
                QXTRACE(k_traceDevice, INFO, "c_QXDevice : Unspecified QxpCommand \n");
                return;
            case Selection::mismatch:
                return;
            case Selection::selected:
                break;
        }
        if (command.dataType == k_dataTypeByteArray) {
            Reply copy;
            // A null pointer or a length of 0 or less becomes an empty array. The test comes
            // before the cast because a negative length would turn into a huge one: -1 as a 64-bit
            // unsigned number is 18446744073709551615.
            copy.value.c_object_SetArrayValue(bytes, length > 0 && bytes ? static_cast<std::uint64_t>(length) : 0);
            qxpInterface->c_QXPInterface_SendWriteCommandData(command, copy.value);
        } else if (command.fileName.empty()) {
            // A "binary" command names a device file.
            throw new UnsupportedParameterException(deviceHandle.get(), id, "Missing device filename");
        }
    });
}

// ---- By name ----

bool c_QXDevice::c_QXDevice_SendCommand(const std::string& name) {
    // The by-name forms turn the name into an id and leave the checks to the form by id, which
    // refuses id 0.
    return c_QXDevice_SendCommand(c_QXDevice_GetParameterIdFromName(name));
}

// The attributes are tested before the lookup, so an unknown device costs no search for the name.
void c_QXDevice::c_QXDevice_SetParameter(const std::string& name, std::int32_t value) {
    if (!deviceAttributes)
        return;
    c_QXDevice_SetParameter(c_QXDevice_GetParameterIdFromName(name), value);
}

void c_QXDevice::c_QXDevice_SetParameter(const std::string& name, const std::string& text) {
    if (!deviceAttributes)
        return;
    c_QXDevice_SetParameter(c_QXDevice_GetParameterIdFromName(name), text);
}

void c_QXDevice::c_QXDevice_SetParameter(const std::string& name, const std::uint8_t* bytes, std::int32_t length) {
    if (!deviceAttributes)
        return;
    c_QXDevice_SetParameter(c_QXDevice_GetParameterIdFromName(name), bytes, length);
}

// Sets a usage found by name directly through HID. It goes round the access and type checks, the
// QXP commands and the stored values, so a later read of the stored value will not show what was
// set here.
void c_QXDevice::directHIDOutput(const std::string& name, bool value, t_reportType reportType) {
    t_HIDUsageInfo usage = c_QXDevice_GetUsageInfoForParameter(name);
    // A result of 0 means the device offers this usage in the given report type. Otherwise nothing
    // is sent and only a trace line tells; the caller gets no exception.
    if (c_QXHIDDriver::c_QXHIDDriver_GetSharedInstance()->c_QXHIDDriver_GetUsageInfo(usage, reportType, deviceHandle) ==
        0) {
        // A feature bit (the telephony control) is set as a feature: there is no output element to set.
        if (reportType == k_reportTypeFeature)
            qxpInterface->c_QXPInterface_SetButtonFeature(usage.usagePage, usage.usage, value);
        else
            qxpInterface->c_QXPInterface_SetButtonOutput(usage.usagePage, usage.usage, value, usage.absolute);
        QXTRACE(k_traceDevice, INFO, "c_QXDevice_SetParameter : Supported Usage page = %x for Parameter = %s\n",
                usage.usagePage, name.c_str());
    } else {
        QXTRACE(k_traceDevice, INFO, "c_QXDevice_SetParameter : Not Supported Usage page = %x for Parameter = %s\n",
                usage.usagePage, name.c_str());
    }
}

// Unlike the other setters by name, this one still works without device attributes, because the
// direct route needs only the name.
void c_QXDevice::c_QXDevice_SetParameter(const std::string& name, bool value) {
    passingFailuresOn("SetParameter", [&] {
        // For this one firmware product the two named lights skip the catalogue even when
        // attributes are present. Any other name on that product, and these names on other
        // products, take the route by id.
        const bool directHookOrMute = (name == "LED_OFF_HOOK" || name == "LED_MICROPHONE_MUTE") &&
                                      c_QXDevice_GetFirmwareProductId() == k_directHookAndMuteFirmwareProductId;
        if (!deviceAttributes || directHookOrMute)
            directHIDOutput(name, value, k_reportTypeOutput);
        else
            c_QXDevice_SetParameter(c_QXDevice_GetParameterIdFromName(name), value);
    });
}

void c_QXDevice::c_QXDevice_SetParameter(const std::string& name, bool value, t_reportType reportType) {
    // The caller chooses the report type, and the direct route is taken whether or not the device
    // has attributes.
    passingFailuresOn("SetParameter", [&] { directHIDOutput(name, value, reportType); });
}

// ---- Getters ----

bool c_QXDevice::c_QXDevice_GetBooleanParameter(std::int32_t id) {
    // Sources are tried in a fixed order: the HID feature button, the QXP read, then the stored
    // value. The first one available gives the answer, and the others are not consulted.
    return passingFailuresOn("GetBooleanParameter", [&] {
        const c_deviceParameter parameter = c_QXDevice_GetDeviceParInfo(id);
        if (refuses("GetBooleanParameter", id, parameter, Access::read, k_dataTypeBool, "bool"))
            return false;
        // Only feature buttons are read over HID. A parameter with an output button moves on to
        // QXP or the stored value, which the setter keeps up to date.
        if (isButton(parameter.hidCommand, k_reportTypeFeature)) {
            // Starts as false so that the result is defined even if the call below leaves it
            // alone.
            bool result = false;
            qxpInterface->c_QXPInterface_GetButtonFeature(parameter.hidCommand->page, parameter.hidCommand->usage,
                                                          result);
            return result;
        }
        c_QXPCommand command;
        if (selectCommand(parameter, k_getBool, command) == Selection::selected) {
            Reply reply{qxpInterface->c_QXPInterface_GetReadCommandData(command)};
            auto [bytes, size] = replyBytes(reply.value);
            // A reply without bytes counts as false; the stored value is not used once a command
            // was selected.
            return bytes && size > 0 && bytes[0] != 0;
        }
        // Reached both without commands and on a mismatch. The object is not put in a Reply, as
        // releasing it would take away the device's own stored value.
        const c_object stored = c_QXDevice_GetParameterValue(id);
        if (stored.type != k_objectBool)
            throw new ParameterTypeMismatchException(deviceHandle.get(), id, "Parameter is not bool type");
        return stored.boolValue();
    });
}

namespace {

// The integer a device's reply to an integer read carries; none when the device gave no answer.
std::optional<std::int32_t> replyInteger(const c_object& value, const c_QXPCommand& command) {
    // Kept apart from the number 0, so callers can tell silence from a device that really answered
    // 0.
    if (value.type == k_objectNone)
        return std::nullopt;
    // A byte command takes the first byte of the reply as unsigned: 0xFF gives 255, not -1. A
    // reply that exists but has no bytes gives 0.
    if (command.dataType == k_dataTypeByte) {
        auto [bytes, size] = replyBytes(value);
        return bytes && size > 0 ? bytes[0] : 0;
    }
    // For the wider commands an answer of another object type also counts as 0, not as a missing
    // answer.
    return value.type == k_objectInt ? value.intValue() : 0;
}

}  // namespace

// Gives only what the device itself answers: a refusal, no fitting command, silence or a library
// failure during the read all give an empty optional, and the stored value is never used. Use the
// integer getter where a fallback is wanted.
std::optional<std::int32_t> c_QXDevice::c_QXDevice_ReadIntegerValue(const std::string& name) {
    const std::int32_t id = c_QXDevice_GetParameterIdFromName(name);
    const c_deviceParameter parameter = c_QXDevice_GetDeviceParInfo(id);
    if (refuses("ReadIntegerValue", id, parameter, Access::read, k_dataTypeInt, "integer"))
        return std::nullopt;
    // The name and parameter lookups stand before this block, so a failure in them still reaches
    // the caller.
    try {
        c_QXPCommand command;
        if (selectCommand(parameter, k_getInt, command) != Selection::selected)
            return std::nullopt;
        Reply reply{qxpInterface->c_QXPInterface_GetReadCommandData(command)};
        const auto value = replyInteger(reply.value, command);
        if (!value)
            QXTRACE(k_traceDevice, INFO, "c_QXDevice : ReadIntegerValue : %s\n", "no answer from the device");
        return value;
    } catch (std::exception* failure) {
        QXTRACE(k_traceDevice, INFO, "c_QXDevice : ReadIntegerValue : %s\n", failure->what());
        delete failure;
        return std::nullopt;
    }
}

// Fetches the stored value first and then asks the device. If 7 is stored and the device answers
// 9, the result is 9; if the device is silent or the read throws, it is 7. The answer is not
// written back to the stored values.
std::int32_t c_QXDevice::c_QXDevice_GetIntegerParameter(std::int32_t id) {
    const c_deviceParameter parameter = c_QXDevice_GetDeviceParInfo(id);
    if (refuses("GetIntegerParameter", id, parameter, Access::read, k_dataTypeInt, "integer"))
        return 0;
    // Unlike the other getters this one keeps library exceptions to itself.
    bool haveStored = false;
    // Declared outside the try block because the handler needs it as the fallback.
    std::int32_t stored = 0;
    try {
        const c_object value = c_QXDevice_GetParameterValue(id);
        // The exception is caught a few lines below, so a stored value of the wrong type gives 0
        // and the device is not asked at all.
        if (value.type != k_objectInt)
            throw new ParameterTypeMismatchException(deviceHandle.get(), id, "Parameter is not int32 type");
        stored = value.intValue();
        // Separates the two kinds of failure for the handler: before this line there is nothing to
        // fall back on, after it the stored value is valid.
        haveStored = true;
        c_QXPCommand command;
        if (selectCommand(parameter, k_getInt, command) != Selection::selected)
            return stored;
        Reply reply{qxpInterface->c_QXPInterface_GetReadCommandData(command)};
        const auto answer = replyInteger(reply.value, command);
        if (!answer) {
            QXTRACE(k_traceDevice, INFO, "c_QXDevice : GetIntergerParameter : %s\n", "no answer from the device");
            return stored;
        }
        return *answer;
    } catch (std::exception* failure) {
        QXTRACE(k_traceDevice, INFO, "c_QXDevice : GetIntergerParameter : %s\n", failure->what());
        // The exception stops here, so this is the place that releases it.
        delete failure;
        return haveStored ? stored : 0;
    }
}

std::string c_QXDevice::c_QXDevice_GetStringParameter(std::int32_t id) {
    return passingFailuresOn("GetStringParameter", [&]() -> std::string {
        const c_deviceParameter parameter = c_QXDevice_GetDeviceParInfo(id);
        if (refuses("GetStringParameter", id, parameter, Access::read, k_dataTypeString, "string"))
            return {};
        c_QXPCommand command;
        switch (selectCommand(parameter, k_getText, command)) {
            case Selection::noCommands:
                // No command at all means the text lives only in the stored values.
                return textOf(c_QXDevice_GetParameterValue(id));
            case Selection::mismatch:
                // A text only the device's own reports carry: the last one, empty before the first.
                return reportedOnly(parameter) ? reportedText(id) : std::string();
            case Selection::selected:
                break;
        }
        Reply reply{qxpInterface->c_QXPInterface_GetReadCommandData(command)};
        // The text is copied into the result before the Reply goes out of scope and releases the
        // original.
        return textOf(reply.value);
    });
}

// Reads the text from the child device at the given address. The stored values are not kept per
// child in this call, so without a fitting command the result is empty instead of a stored text.
std::string c_QXDevice::c_QXDevice_GetStringParameter(std::int32_t id, std::uint8_t childAddress) {
    return passingFailuresOn("GetStringParameter", [&]() -> std::string {
        const c_deviceParameter parameter = c_QXDevice_GetDeviceParInfo(id);
        if (refuses("GetStringParameter", id, parameter, Access::read, k_dataTypeString, "Byte"))
            return {};
        c_QXPCommand command;
        switch (selectCommand(parameter, k_getText, command)) {
            case Selection::noCommands:
                QXTRACE(k_traceDevice, INFO, "c_QXDevice : GetStringParameter Parameter is not string type \n");
                return {};
            case Selection::mismatch:
                return {};
            case Selection::selected:
                break;
        }
        Reply reply{qxpInterface->c_QXPInterface_GetReadCommandData(command, childAddress)};
        return textOf(reply.value);
    });
}

// The owner of the result depends on the route: bytes read over QXP are a malloc copy that the
// caller frees, while bytes from the stored value must not be freed or changed by the caller.
std::uint8_t* c_QXDevice::c_QXDevice_GetBinaryParameter(std::int32_t id) {
    return passingFailuresOn("GetBinaryParameter", [&]() -> std::uint8_t* {
        const c_deviceParameter parameter = c_QXDevice_GetDeviceParInfo(id);
        if (refuses("GetBinaryParameter", id, parameter, Access::read, k_dataTypeBinary, "binary"))
            return nullptr;
        c_QXPCommand command;
        switch (selectCommand(parameter, k_getBytes, command)) {
            case Selection::noCommands: {
                // The stored bytes themselves: they stay the device's.
                const c_object stored = c_QXDevice_GetParameterValue(id);
                if (stored.type == k_objectByteArray)
                    return static_cast<std::uint8_t*>(stored.value);
                QXTRACE(k_traceDevice, INFO, "c_QXDevice : GetBinaryParameter Parameter is not Binary type \n");
                return nullptr;
            }
            case Selection::mismatch:
                return nullptr;
            case Selection::selected:
                break;
        }
        if (command.dataType == k_dataTypeBinary && command.fileName.empty())
            QXTRACE(k_traceDevice, INFO, "c_QXDevice : GetBinaryParameter A filename must be specified\n");
        Reply reply{qxpInterface->c_QXPInterface_GetReadCommandData(command)};
        // The copy is made while the Reply still holds the bytes; returning the reply's own
        // pointer would leave it dangling.
        return mallocCopy(reply.value);
    });
}

// The child form has no stored fallback, so any non-null result is a malloc copy that the caller
// frees.
std::uint8_t* c_QXDevice::c_QXDevice_GetBinaryParameter(std::int32_t id, std::uint8_t childAddress) {
    return passingFailuresOn("GetBinaryParameter", [&]() -> std::uint8_t* {
        const c_deviceParameter parameter = c_QXDevice_GetDeviceParInfo(id);
        if (refuses("GetBinaryParameter", id, parameter, Access::read, k_dataTypeBinary, "binary"))
            return nullptr;
        c_QXPCommand command;
        switch (selectCommand(parameter, k_getChildBytes, command)) {
            case Selection::noCommands:
                QXTRACE(k_traceDevice, INFO, "c_QXDevice : GetBinaryParameter Parameter is not Byte Array  type \n");
                return nullptr;
            case Selection::mismatch:
                return nullptr;
            case Selection::selected:
                break;
        }
        Reply reply{qxpInterface->c_QXPInterface_GetReadCommandData(command, childAddress)};
        return mallocCopy(reply.value);
    });
}

// Sends request bytes along with the read and takes parameters of any data type. The ownership
// rule is that of the getter by id: stored bytes stay with the device, read bytes belong to the
// caller.
std::uint8_t* c_QXDevice::c_QXDevice_GetBinaryParameter(const std::string& name, const std::uint8_t* request,
                                                        std::int32_t requestLength, std::int32_t& outLength) {
    const std::int32_t id = c_QXDevice_GetParameterIdFromName(name);
    return passingFailuresOn("GetBinaryParameter", [&]() -> std::uint8_t* {
        const c_deviceParameter parameter = c_QXDevice_GetDeviceParInfo(id);
        if (refuses("GetBinaryParameter", id, parameter, Access::read))
            return nullptr;
        c_QXPCommand command;
        switch (selectCommand(parameter, k_getBytes, command)) {
            case Selection::noCommands: {
                const c_object stored = c_QXDevice_GetParameterValue(id);
                if (stored.type == k_objectByteArray) {
                    // The length is reported together with the pointer, since the bytes themselves
                    // carry no end mark.
                    outLength = static_cast<std::int32_t>(stored.size);
                    return static_cast<std::uint8_t*>(stored.value);
                }
                QXTRACE(k_traceDevice, INFO, "c_QXDevice : GetBinaryParameter Parameter is not Binary type \n");
                return nullptr;
            }
            case Selection::mismatch:
                return nullptr;
            case Selection::selected:
                break;
        }
        Reply reply{qxpInterface->c_QXPInterface_GetReadCommandData(command, request, requestLength)};
        return mallocCopy(reply.value, &outLength);
    });
}

// The version with clear ownership: whichever route supplies the bytes, the caller gets a vector
// of its own and nothing to free.
std::optional<std::vector<std::uint8_t>> c_QXDevice::c_QXDevice_ReadBinaryValue(
    const std::string& name, const std::vector<std::uint8_t>& request) {
    const std::int32_t id = c_QXDevice_GetParameterIdFromName(name);
    return passingFailuresOn("ReadBinaryValue", [&]() -> std::optional<std::vector<std::uint8_t>> {
        const c_deviceParameter parameter = c_QXDevice_GetDeviceParInfo(id);
        if (refuses("ReadBinaryValue", id, parameter, Access::read))
            return std::nullopt;
        c_QXPCommand command;
        switch (selectCommand(parameter, k_getBytes, command)) {
            case Selection::noCommands: {
                const c_object stored = c_QXDevice_GetParameterValue(id);
                // The stored bytes are copied into the vector, so a later change of the stored
                // value does not affect the result.
                if (const std::uint8_t* bytes = stored.bytes())
                    return std::vector<std::uint8_t>(bytes, bytes + stored.size);
                return std::nullopt;
            }
            case Selection::mismatch:
                return std::nullopt;
            case Selection::selected:
                break;
        }
        // An empty request is passed as null with length 0, because data() of an empty vector may
        // or may not be null.
        Reply reply{qxpInterface->c_QXPInterface_GetReadCommandData(command, request.empty() ? nullptr : request.data(),
                                                                    static_cast<std::int32_t>(request.size()))};
        const auto [bytes, size] = replyBytes(reply.value);
        // Only a reply without any byte form gives an empty optional. An empty text reply has a
        // pointer and size 0 and so gives a vector with no elements, where mallocCopy would give
        // null.
        if (!bytes)
            return std::nullopt;
        return std::vector<std::uint8_t>(bytes, bytes + size);
    });
}

bool c_QXDevice::c_QXDevice_GetBooleanParameter(const std::string& name) {
    return c_QXDevice_GetBooleanParameter(c_QXDevice_GetParameterIdFromName(name));
}

// Tests for the attributes itself and traces the device and parameter names, so the 0 for an
// unknown device can be told apart in the trace from a real 0.
std::int32_t c_QXDevice::c_QXDevice_GetIntegerParameter(const std::string& name) {
    if (!deviceAttributes) {
        QXTRACE(k_traceDevice, INFO, "c_QXDevice :  %s : is Unknown device (parameter name %s) \n",
                deviceInfo ? deviceInfo->name.c_str() : "", name.c_str());
        return 0;
    }
    return c_QXDevice_GetIntegerParameter(c_QXDevice_GetParameterIdFromName(name));
}

std::string c_QXDevice::c_QXDevice_GetStringParameter(const std::string& name) {
    return c_QXDevice_GetStringParameter(c_QXDevice_GetParameterIdFromName(name));
}

// The address is passed on unchanged; only the name is resolved here.
std::string c_QXDevice::c_QXDevice_GetStringParameter(const std::string& name, std::uint8_t childAddress) {
    return c_QXDevice_GetStringParameter(c_QXDevice_GetParameterIdFromName(name), childAddress);
}

// The ownership rule of the form by id applies to the returned pointer as well.
std::uint8_t* c_QXDevice::c_QXDevice_GetBinaryParameter(const std::string& name) {
    return c_QXDevice_GetBinaryParameter(c_QXDevice_GetParameterIdFromName(name));
}

std::uint8_t* c_QXDevice::c_QXDevice_GetBinaryParameter(const std::string& name, std::uint8_t childAddress) {
    return c_QXDevice_GetBinaryParameter(c_QXDevice_GetParameterIdFromName(name), childAddress);
}

// ---- Firmware data ----

std::int32_t c_QXDevice::c_QXDevice_WriteFwData(t_HIDFwuCommand command) {
    // Missing data is reported by the result -1 and a trace line, without an exception, whereas
    // library failures during the write are thrown to the caller.
    if (!command.data) {
        QXTRACE(k_traceDevice, INFO, "c_QXDevice : c_QXDevice_WriteFirmware : no data \n");
        return -1;
    }
    return passingFailuresOn("c_QXDevice_WriteFirmware",
                             [&] { return qxpInterface->c_QXPInterface_WriteFwData(command); });
}

std::uint8_t* c_QXDevice::c_QXDevice_ReadFwData(t_HIDFwuCommand command) {
    // Checked before the interface is used, so a null result can come from here without any
    // traffic to the device.
    if (!command.data) {
        QXTRACE(k_traceDevice, INFO, "c_QXDevice : c_QXDevice_ReadFwData : no data \n");
        return nullptr;
    }
    return passingFailuresOn("c_QXDevice_ReadFwData", [&] { return qxpInterface->c_QXPInterface_ReadFwData(command); });
}
