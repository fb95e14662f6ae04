/*
 * Turns the XML device configuration in a memory buffer into typed records, in two stages. The
 * first walks the libxml2 tree and keeps what it finds as text, resolving parameter names and
 * inheritance between devices on the way; the second converts that text to numbers, enums and
 * flags. c_QXConfig_ConfigureXMLReader drives both and depends on their order. The object owns the
 * lists, commands, packets and default values that the finished records point to, so those
 * pointers are usable only while it exists.
 */
#include "c_QXConfig.h"

#include "QXDeviceAPIException.h"
#include "QXXMLText.h"
#include "QXXmlMessages.h"
#include "c_QXDeviceLibraryTrace.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

constexpr std::size_t k_maxByteList = 255;  // a byte list's length is an 8-bit count

const char* name(const xmlNode* node) {
    return reinterpret_cast<const char*>(node->name);
}

bool isElement(const xmlNode* node) {
    return node->type == XML_ELEMENT_NODE;
}

// Element names are compared in two ways, and the document relies on the difference.
bool nameIs(const xmlNode* node, const char* expected) {
    return isElement(node) && std::strcmp(name(node), expected) == 0;
}

// Accepts longer names too: the prefix "parameter" also takes "parameter2". The prefix "device"
// does not take "childDevice", which lets devices and child devices share one section.
bool nameBeginsWith(const xmlNode* node, const char* prefix) {
    return isElement(node) && std::strncmp(name(node), prefix, std::strlen(prefix)) == 0;
}

// A missing attribute and an empty one both give an empty string; hasAttribute tells them apart.
std::string attribute(xmlNode* node, const char* attributeName) {
    return xmlTextTaken(xmlGetProp(node, reinterpret_cast<const xmlChar*>(attributeName)));
}

bool hasAttribute(xmlNode* node, const char* attributeName) {
    return xmlHasProp(node, reinterpret_cast<const xmlChar*>(attributeName)) != nullptr;
}

// Copies the attribute into target only when the element has it.
void overwriteFrom(xmlNode* node, const char* attributeName, std::string& target) {
    if (hasAttribute(node, attributeName))
        target = attribute(node, attributeName);
}

}  // namespace

c_QXConfig::c_QXConfig() = default;

c_QXConfig::~c_QXConfig() {
    // Converted parameters are copied into several device lists and share the storage of their
    // default value. This list holds one entry per conversion, so the storage is released once,
    // however many copies exist.
    for (c_object& value : defaultValues_)
        value.c_object_deleteObject();
    if (document_)
        xmlFreeDoc(document_);
    // The parser context does not own the document it produced, so the two are freed separately.
    if (parserContext_)
        xmlFreeParserCtxt(parserContext_);
}

// Joins the text directly under the element, with entity references replaced by their text. An
// element without content gives an empty string.
std::string c_QXConfig::text(xmlNode* node) const {
    return xmlTextTaken(xmlNodeListGetString(document_, node->children, 1));
}

// The order of the steps matters. Device parameters look up their general definition by name while
// they are parsed, so the general parameters are read first, and child devices can inherit from
// devices, so they are read last. The conversion of devices likewise needs the name index that the
// conversion of general parameters builds.
void c_QXConfig::c_QXConfig_ConfigureXMLReader(std::int32_t length, const char* bytes) {
    parserContext_ = xmlNewParserCtxt();
    if (!parserContext_) {
        QXTRACE(k_traceConfig, INFO, "Failed to allocate parser context\n");
        return;
    }
    // The configuration is decrypted content: only its size and the outcome reach the trace.
    QXTRACE(k_traceConfig, INFO, "Device configuration of %d bytes", length);
    // An empty buffer is not parsed. The later steps still run, but without a root element the
    // scans return at once and the record lists stay empty.
    if (bytes && length > 0) {
        // Lives only to the end of this block, so the client's own libxml2 handlers are back as
        // soon as the parse is over.
        const QXXmlMessageRoute route(k_traceConfig);
        document_ = xmlCtxtReadMemory(parserContext_, bytes, length, nullptr, nullptr,
                                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    }
    if (document_) {
        QXTRACE(k_traceConfig, INFO, "parsing succeded for decrypted buffer data");
        root_ = xmlDocGetRootElement(document_);
    } else {
        QXTRACE(k_traceConfig, INFO, "Failed to parse  decrypted buffer data");
    }

    QXTRACE(k_traceConfig, INFO, "Reading the general parameters");
    c_QXConfig_GetParametersXML();
    QXTRACE(k_traceConfig, INFO, "Reading the devices");
    c_QXConfig_GetDevicesXML();
    QXTRACE(k_traceConfig, INFO, "Reading the child devices");
    c_QXConfig_GetHeadsetsXML();
    // Past the limit the whole configuration is dropped, general parameters included. The
    // conversions below then work on empty lists, and a reader sees no records instead of a part
    // of them.
    if (tooLarge_) {
        QXTRACE(k_traceConfig, CRITICAL,
                "Failed to read the device configuration: its devices hold more than %zu parameters in all",
                k_maxDeviceParameters);
        parametersXML.clear();
        devicesXML.clear();
        headsetsXML.clear();
    }

    c_QXConfig_ConvertXMLParameters();
    c_QXConfig_ConvertXMLdevices();
    c_QXConfig_ConvertXMLheadsets();
    QXTRACE(k_traceConfig, INFO, "%zu parameters, %zu devices, %zu child devices", parameterAttributes.size(),
            devicesAttributes.size(), headsetsAttributes.size());
    QXTRACE(k_traceConfig, INFO, "XML reader has been configured\n");
}

// ---- First stage: the document as text ----

void c_QXConfig::c_QXConfig_GetParametersXML() {
    if (!root_)
        return;
    // Sections of the same name are all read, in document order, so their entries end up in one
    // list.
    for (xmlNode* section = root_->children; section; section = section->next) {
        if (!nameIs(section, "parameters"))
            continue;
        for (xmlNode* node = section->children; node; node = node->next) {
            if (nameBeginsWith(node, "parameter"))
                parametersXML.push_back(c_QXConfig_parseParameter(node));
        }
    }
}

// Shared by both kinds of entry: the prefix picks the elements and entries receives them. The
// running total is a member, so devices and child devices count against one common limit, and once
// it is passed no further entry of either kind is parsed.
void c_QXConfig::readDeviceEntries(const char* prefix, std::vector<_deviceXML>& entries) {
    if (!root_)
        return;
    for (xmlNode* section = root_->children; section; section = section->next) {
        if (!nameIs(section, "devices"))
            continue;
        for (xmlNode* node = section->children; node && !tooLarge_; node = node->next) {
            // Appended at once, so that a later device can inherit from this one.
            if (!nameBeginsWith(node, prefix))
                continue;
            entries.push_back(c_QXConfig_parseDevice(node));
            // Counts the finished list, inherited parameters included: two devices that share the
            // same 40 records add 80. This bounds the size of the converted lists, where each
            // device gets its own copy.
            deviceParameterTotal_ += entries.back().parameters.size();
            tooLarge_ = deviceParameterTotal_ > k_maxDeviceParameters;
        }
    }
}

void c_QXConfig::c_QXConfig_GetDevicesXML() {
    readDeviceEntries("device", devicesXML);
}

void c_QXConfig::c_QXConfig_GetHeadsetsXML() {
    readDeviceEntries("childDevice", headsetsXML);
}

// Only collects text and checks nothing. What the element lacks stays empty, and the conversion
// later turns empty text into 0, false, unknown or no access. When a child element is repeated,
// the last one counts.
t_parameterXML c_QXConfig::c_QXConfig_parseParameter(xmlNode* node) const {
    t_parameterXML parameter;
    parameter.id = attribute(node, "id");
    parameter.name = attribute(node, "name");
    parameter.setting = attribute(node, "setting");
    parameter.event = attribute(node, "event");
    parameter.hidden = attribute(node, "hidden");
    parameter.requiresConnectedHeadset = attribute(node, "requiresConnectedHeadset");
    for (xmlNode* child = node->children; child; child = child->next) {
        if (nameIs(child, "uiLabel"))
            parameter.uiLabel = text(child);
        else if (nameIs(child, "description"))
            parameter.description = text(child);
        else if (nameIs(child, "datatype"))
            parameter.datatype = text(child);
        else if (nameIs(child, "access"))
            parameter.access = text(child);
    }
    return parameter;
}

// Reads one device or child device. Its own parameters are gathered first and merged with
// inherited ones only after all children have been seen, so the merge does not depend on whether
// deviceAs stands before or after the parameters.
_deviceXML c_QXConfig::c_QXConfig_parseDevice(xmlNode* node) const {
    _deviceXML device;
    device.vendorId = attribute(node, "vendorId");
    device.productId = attribute(node, "productId");
    device.productSubId = attribute(node, "productSubId");
    device.deviceVersion = attribute(node, "deviceVersion");
    device.productTypeId = attribute(node, "productTypeId");

    bool inherited = false;
    std::vector<std::string> inheritedAddresses;
    // Holds shared pointers to constant records, so inheriting copies pointers and not the
    // parameter texts. The conversion relies on this identity to convert a shared record once.
    std::vector<std::shared_ptr<const _deviceParamXML>> inheritedParameters;

    for (xmlNode* child = node->children; child; child = child->next) {
        if (nameBeginsWith(child, "parameters")) {
            for (xmlNode* p = child->children; p; p = p->next) {
                if (nameBeginsWith(p, "parameter"))
                    device.parameters.push_back(
                        std::make_shared<const _deviceParamXML>(c_QXConfig_parseDeviceParameter(p)));
            }
        } else if (nameIs(child, "productName")) {
            // Document order decides the name: a productName after deviceAs replaces the inherited
            // name, one before it is replaced. An empty productName element changes nothing.
            if (child->children)
                device.productName = text(child);
        } else if (nameIs(child, "ignoreChildAddresses")) {
            for (xmlNode* a = child->children; a; a = a->next) {
                if (nameIs(a, "address"))
                    device.ignoreChildAddresses.push_back(text(a));
            }
        } else if (nameIs(child, "deviceAs")) {
            const std::string vendorId = attribute(child, "vendorId");
            const std::string productId = attribute(child, "productId");
            const std::string productTypeId = attribute(child, "productTypeId");
            const std::string deviceVersion = attribute(child, "deviceVersion");
            // The sub id is read for completeness but is not part of the match.
            (void)attribute(child, "productSubId");
            // Only devices already read are candidates, since a device is appended after its
            // parsing; it cannot find itself or a later one. Child devices search this same list,
            // so they inherit from devices and not from each other. The four texts must be
            // identical, including letter case, and the first match wins.
            for (const _deviceXML& earlier : devicesXML) {
                if (earlier.vendorId == vendorId && earlier.productId == productId &&
                    earlier.productTypeId == productTypeId && earlier.deviceVersion == deviceVersion) {
                    inherited = true;
                    inheritedAddresses = earlier.ignoreChildAddresses;
                    inheritedParameters = earlier.parameters;
                    device.productName = earlier.productName;
                    device.productSubId = earlier.productSubId;
                    QXTRACE(k_traceConfig, INFO, "A device inherits the description of an earlier device");
                    break;
                }
            }
        }
    }

    if (inherited) {
        // Own parameters replace inherited ones of the same id in place; the others come after.
        for (std::shared_ptr<const _deviceParamXML>& own : device.parameters) {
            // With inherited ids 1, 2, 3 and own ids 2, 4 the result is 1, own 2, 3, 4. The ids
            // are compared as text, so "0x0A" and "0xA" count as different here although both
            // convert to 10.
            bool replaced = false;
            for (std::shared_ptr<const _deviceParamXML>& base : inheritedParameters) {
                if (base->id == own->id) {
                    base = own;
                    replaced = true;
                    break;
                }
            }
            if (!replaced)
                inheritedParameters.push_back(own);
        }
        device.parameters = std::move(inheritedParameters);
        // Addresses are not merged as the parameters are: the inherited list takes the place of
        // the device's own.
        device.ignoreChildAddresses = std::move(inheritedAddresses);
    }
    return device;
}

_deviceParamXML c_QXConfig::c_QXConfig_parseDeviceParameter(xmlNode* node) const {
    _deviceParamXML parameter;
    parameter.name = attribute(node, "name");
    // The general definition is copied into the record, since its data type later decides the kind
    // of the default value. For an unknown name the id stays empty and converts to 0, the id that
    // means no parameter.
    if (const t_parameterXML* general = c_QXConfig_GetParameterXMLForParameterName(parameter.name)) {
        parameter.parameterXML = *general;
        parameter.id = general->id;
    }
    // Presets for elements that are absent or empty. "NoAccess" is not a name the access
    // conversion knows, so it becomes k_accessNone.
    parameter.deviceDatatype = "bool";
    parameter.deviceAccess = "NoAccess";
    parameter.defaultValue = "false";
    parameter.initializedByPc = "false";
    parameter.persistedByPc = "false";

    for (xmlNode* child = node->children; child; child = child->next) {
        // A text element without text keeps the preset.
        auto takeText = [&](std::string& target) {
            // Only truly empty text keeps the preset; text made of blanks replaces it.
            std::string value = text(child);
            if (!value.empty())
                target = value;
        };
        if (nameIs(child, "deviceDatatype"))
            takeText(parameter.deviceDatatype);
        else if (nameIs(child, "deviceAccess"))
            takeText(parameter.deviceAccess);
        else if (nameIs(child, "defaultValue"))
            takeText(parameter.defaultValue);
        else if (nameIs(child, "initializedByPc"))
            takeText(parameter.initializedByPc);
        else if (nameIs(child, "persistedByPc"))
            takeText(parameter.persistedByPc);
        else if (nameBeginsWith(child, "hidCommand")) {
            // There is one HID command per parameter, so repeated hidCommand elements are laid
            // over each other: an attribute that is present overwrites, an absent one leaves the
            // earlier value. QXP commands are collected in a list instead.
            c_HIDCommandXML& hid = parameter.hidCommandXML;
            overwriteFrom(child, "usageType", hid.usageType);
            overwriteFrom(child, "reportType", hid.reportType);
            overwriteFrom(child, "absolute", hid.absolute);
            overwriteFrom(child, "page", hid.page);
            overwriteFrom(child, "usage", hid.usage);
            // Runs after the usage attribute and therefore wins when an element has both.
            overwriteFrom(child, "toPC", hid.usage);  // the configuration's toPC names the usage
        } else if (nameBeginsWith(child, "qxpCommand")) {
            c_QXPCommandXML command;
            command.attribute = attribute(child, "attribute");
            command.mainCmd = attribute(child, "mainCmd");
            command.subCmd = attribute(child, "subCmd");
            command.type = attribute(child, "type");
            command.lengthField = attribute(child, "lengthField");
            command.dataStart = attribute(child, "dataStart");
            command.dataLength = attribute(child, "dataLength");
            command.fileName = attribute(child, "fileName");
            // Here toPC is a true or false flag for the direction, unlike the attribute of the
            // same name in hidCommand.
            command.toPC = attribute(child, "toPC");
            // Looks at the first child element alone, skipping text and comments before it. A
            // basePacket in a later position is not read.
            xmlNode* first = xmlFirstElementChild(child);
            if (first && nameBeginsWith(first, "basePacket"))
                command.basePacket = text(first);
            parameter.qxpCommandsXML.push_back(std::move(command));
        }
    }
    return parameter;
}

// Returns the first definition of that name, or null. The pointer leads into parametersXML and
// holds only until that vector changes, so the caller copies the record at once.
const t_parameterXML* c_QXConfig::c_QXConfig_GetParameterXMLForParameterName(const std::string& parameterName) const {
    for (const t_parameterXML& parameter : parametersXML) {
        if (parameter.name == parameterName)
            return &parameter;
    }
    return nullptr;
}

// Searches the converted records, so it finds nothing before the second stage has run. Without a
// match target keeps what the caller put there.
void c_QXConfig::c_QXConfig_GetDeviceParameterAttributeForName(const std::string& parameterName,
                                                               t_parameterAttributes& target) const {
    for (const t_parameterAttributes& attributes : parameterAttributes) {
        if (attributes.name == parameterName) {
            target = attributes;
            return;
        }
    }
}

// ---- Second stage: text to typed records ----

void c_QXConfig::c_QXConfig_ConvertXMLParameters() {
    for (const t_parameterXML& xml : parametersXML) {
        // The size before the append is the index this record is about to get. An index is stored
        // because pointers would break when the vector grows.
        attributesByName_.emplace(xml.name, parameterAttributes.size());
        t_parameterAttributes attributes;
        attributes.id = static_cast<std::int32_t>(c_QXConfig_HexStringToUint(xml.id));
        attributes.name = xml.name;
        attributes.uiLabel = xml.uiLabel;
        attributes.description = xml.description;
        attributes.dataType = c_QXConfig_GetDataTypeValue(xml.datatype);
        attributes.access = c_QXConfig_GetAccessModeValue(xml.access);
        attributes.setting = c_QXConfig_GetBoolValue(xml.setting);
        attributes.event = c_QXConfig_GetBoolValue(xml.event);
        attributes.requiresConnectedHeadset = c_QXConfig_GetBoolValue(xml.requiresConnectedHeadset);
        attributes.hidden = c_QXConfig_GetBoolValue(xml.hidden);
        parameterAttributes.push_back(std::move(attributes));
    }
}

void c_QXConfig::c_QXConfig_ConvertXMLdevices() {
    for (const _deviceXML& device : devicesXML)
        devicesAttributes.push_back(convertDevice(device));
    c_QXConfig_AdjustDevicesParameterAttributes();
}

void c_QXConfig::c_QXConfig_ConvertXMLheadsets() {
    for (const _deviceXML& device : headsetsXML)
        headsetsAttributes.push_back(convertDevice(device));
    c_QXConfig_AdjustHeadsetsParameterAttributes();
}

namespace {
// A device parameter's general description carries the device parameter's own flags.
void copyDeviceFlagsIntoAttributes(std::vector<c_deviceAttributes>& devices) {
    // The general definition has no values for these three flags, so the copy made during
    // conversion still holds false. The parameter list is dereferenced without a check because
    // convertDevice creates one for every device, even an empty one.
    for (c_deviceAttributes& device : devices) {
        for (c_deviceParameter& parameter : *device.parameters) {
            parameter.attributes.absolute = parameter.absolute;
            parameter.attributes.initializedByPc = parameter.initializedByPc;
            parameter.attributes.persistedByPc = parameter.persistedByPc;
        }
    }
}
}  // namespace

void c_QXConfig::c_QXConfig_AdjustDevicesParameterAttributes() {
    copyDeviceFlagsIntoAttributes(devicesAttributes);
}

void c_QXConfig::c_QXConfig_AdjustHeadsetsParameterAttributes() {
    copyDeviceFlagsIntoAttributes(headsetsAttributes);
}

// The strings are copies, but the two pointers lead to lists that this object keeps.
c_deviceAttributes c_QXConfig::convertDevice(const _deviceXML& device) {
    c_deviceAttributes attributes;
    attributes.vendorId = device.vendorId;
    attributes.productId = device.productId;
    attributes.productTypeId = device.productTypeId;
    attributes.deviceVersion = device.deviceVersion;
    attributes.productName = device.productName;
    attributes.productSubId = device.productSubId;
    attributes.ignoreChildAddresses = c_QXConfig_ConvertXMLIgnoreChildAddresses(device.ignoreChildAddresses);
    attributes.parameters = c_QXConfig_ConvertXMLdeviceParameters(device.parameters);
    return attributes;
}

std::vector<c_deviceParameter>* c_QXConfig::c_QXConfig_ConvertXMLdeviceParameters(
    const std::vector<std::shared_ptr<const _deviceParamXML>>& parameters) {
    // Each list sits behind its own unique_ptr, so the returned address stays the same while
    // further lists are added.
    auto& list = parameterLists_.emplace_back(std::make_unique<std::vector<c_deviceParameter>>());
    list->reserve(parameters.size());
    for (const std::shared_ptr<const _deviceParamXML>& xml : parameters)
        list->push_back(convertedParameter(*xml));
    return list.get();
}

// Converts each text record once and finds it again by its address, which works because the device
// lists keep the shared records alive. If a device has 40 parameters and another inherits them but
// replaces 2, 42 conversions serve 80 entries. All copies of one record therefore point to the
// same commands and default value, and a change made through one pointer shows in every device
// that shares it.
const c_deviceParameter& c_QXConfig::convertedParameter(const _deviceParamXML& xml) {
    if (auto found = converted_.find(&xml); found != converted_.end())
        return found->second;
    c_deviceParameter parameter;
    parameter.id = static_cast<std::int32_t>(c_QXConfig_HexStringToUint(xml.id));
    parameter.name = xml.name;
    parameter.absolute = c_QXConfig_ConvertXMLHIDCommandDeviceAbsolute(xml.hidCommandXML);
    parameter.initializedByPc = c_QXConfig_GetBoolValue(xml.initializedByPc);
    parameter.persistedByPc = c_QXConfig_GetBoolValue(xml.persistedByPc);
    parameter.defaultValue = c_QXConfig_GetDefaultValue(xml);
    parameter.access = c_QXConfig_GetAccessModeValue(xml.deviceAccess);
    parameter.deviceDataType = c_QXConfig_GetDeviceDataTypeValue(xml.deviceDatatype);
    parameter.hidCommand = c_QXConfig_ConvertXMLHIDCommand(xml.hidCommandXML);
    parameter.qxpCommands = c_QXConfig_ConvertXMLQXPCommands(xml.qxpCommandsXML);
    if (auto attributes = attributesByName_.find(xml.name); attributes != attributesByName_.end())
        parameter.attributes = parameterAttributes[attributes->second];
    return converted_.emplace(&xml, std::move(parameter)).first->second;
}

// Creates a command for every parameter, so the pointer is never null and does not tell whether
// the configuration had an hidCommand element. Names that are not recognised leave the usage and
// report types at none.
c_HIDCommand* c_QXConfig::c_QXConfig_ConvertXMLHIDCommand(const c_HIDCommandXML& xml) {
    auto& command = hidCommands_.emplace_back(std::make_unique<c_HIDCommand>());
    command->usageType = c_QXConfig_GetUsageTypeValue(xml.usageType);
    command->reportType = c_QXConfig_GetReportTypeValue(xml.reportType);
    command->absolute = c_QXConfig_GetBoolValue(xml.absolute);
    command->page = c_QXConfig_HexStringToUshort(xml.page);
    command->usage = c_QXConfig_HexStringToUshort(xml.usage);
    return command.get();
}

// The returned list is never null; a parameter without QXP commands gets an empty one.
std::vector<c_QXPCommand>* c_QXConfig::c_QXConfig_ConvertXMLQXPCommands(const std::vector<c_QXPCommandXML>& commands) {
    auto& list = qxpCommandLists_.emplace_back(std::make_unique<std::vector<c_QXPCommand>>());
    for (const c_QXPCommandXML& xml : commands) {
        c_QXPCommand command;
        command.attribute = c_QXConfig_GetCmdAttributeValue(xml.attribute);
        command.dataType = c_QXConfig_GetDeviceDataTypeValue(xml.type);
        command.mainCmd = c_QXConfig_HexStringToByte(xml.mainCmd);
        command.subCmd = c_QXConfig_HexStringToByte(xml.subCmd);
        command.lengthField = c_QXConfig_HexStringToByte(xml.lengthField);
        command.dataStart = c_QXConfig_HexStringToByte(xml.dataStart);
        command.dataLength = c_QXConfig_HexStringToByte(xml.dataLength);
        command.fileName = xml.fileName;
        command.toPC = c_QXConfig_GetBoolValue(xml.toPC);
        std::uint8_t count = 0;
        if (std::uint8_t* packet = c_QXConfig_HexStringToByteArray(xml.basePacket, count)) {
            // basePackets_ takes ownership here, while the command keeps a plain pointer that its
            // copies share. Without any packet text the pointer stays null and the length 0.
            basePackets_.emplace_back(packet);
            command.basePacket = packet;
            command.basePacketLength = count;
        }
        list->push_back(std::move(command));
    }
    return list.get();
}

std::vector<std::uint8_t>* c_QXConfig::c_QXConfig_ConvertXMLIgnoreChildAddresses(
    const std::vector<std::string>& addresses) {
    // Null, not an empty list, says that the device ignores no addresses; readers have to test for
    // it.
    if (addresses.empty())
        return nullptr;
    auto& list = addressLists_.emplace_back(std::make_unique<std::vector<std::uint8_t>>());
    for (const std::string& address : addresses)
        list->push_back(c_QXConfig_HexStringToByte(address));
    return list.get();
}

// Builds the value in the kind that the general definition names. A parameter without such a
// definition, or with a data type outside the four handled here, gets an object whose value was
// never set.
c_object c_QXConfig::c_QXConfig_GetDefaultValue(const _deviceParamXML& parameter) {
    // The general definition decides the kind, never the device's own data type.
    const std::string& value = parameter.defaultValue;
    c_object result;
    try {
        switch (c_QXConfig_GetDataTypeValue(parameter.parameterXML.datatype)) {
            case k_dataTypeBool:
                result.c_object_SetBoolValue(c_QXConfig_GetBoolValue(value));
                break;
            case k_dataTypeInt:
                // The preset "false" has to be caught before the number conversion, because f and
                // a are hexadecimal digits: "false" would read as 0xFA, which is 250. Other values
                // are read as hexadecimal, so "10" gives 16.
                result.c_object_SetIntValue(
                    value == "false" ? 0 : static_cast<std::int32_t>(c_QXConfig_HexStringToUint(value)));
                break;
            case k_dataTypeString:
                result.c_object_SetStringValue(value);
                break;
            case k_dataTypeBinary:
                // The preset becomes the single byte 0, for the same reason as above. Other text
                // is a dotted byte list, such as "01.0A" for the two bytes 1 and 10, and text
                // without any piece gives an array of length 0.
                if (value == "false") {
                    result.c_object_SetByteValue(0);
                } else {
                    std::uint8_t count = 0;
                    std::unique_ptr<std::uint8_t[]> bytes(c_QXConfig_HexStringToByteArray(value, count));
                    result.c_object_SetArrayValue(bytes.get(), bytes ? count : 0);
                }
                break;
            default:
                break;
        }
    } catch (const std::bad_alloc&) {
        // Raised as a library exception so that the library's handlers can catch it.
        // The value itself stays out of the trace: the configuration is decrypted content.
        const std::string message = "Bad default value:in deviceConfiguration.xml";
        QXTRACE(k_traceConfig, INFO, "Exception happened : %s \n", message.c_str());
        throw static_cast<std::exception*>(new QXDeviceAPIException(message));
    }
    // Registers the value for release in the destructor. Objects that were given no value are left
    // out.
    if (result.type != k_objectNone)
        defaultValues_.push_back(result);
    return result;
}

// ---- Conversions ----

bool c_QXConfig::c_QXConfig_GetBoolValue(const std::string& text) {
    return text == "true";
}

// Names allowed in general definitions. "int" exists only here, while the sized types such as
// "int16" and "byteArray" exist only in the device table below; a name from the wrong table gives
// unknown.
t_deviceDataType c_QXConfig::c_QXConfig_GetDataTypeValue(const std::string& text) {
    if (text == "bool")
        return k_dataTypeBool;
    if (text == "int")
        return k_dataTypeInt;
    if (text == "string")
        return k_dataTypeString;
    if (text == "binary")
        return k_dataTypeBinary;
    return k_dataTypeUnknown;
}

// Serves both a parameter's device data type and the value type of a QXP command. Matching is
// exact, and a missing type gives unknown.
t_deviceDataType c_QXConfig::c_QXConfig_GetDeviceDataTypeValue(const std::string& text) {
    if (text == "bool")
        return k_dataTypeBool;
    if (text == "string")
        return k_dataTypeString;
    if (text == "binary")
        return k_dataTypeBinary;
    if (text == "byte")
        return k_dataTypeByte;
    if (text == "int16")
        return k_dataTypeInt16;
    if (text == "int32")
        return k_dataTypeInt32;
    if (text == "byteArray")
        return k_dataTypeByteArray;
    if (text == "asciiStringZeroTerminated")
        return k_dataTypeAsciiStringZeroTerminated;
    if (text == "utf8StringZeroTerminated")
        return k_dataTypeUtf8StringZeroTerminated;
    return k_dataTypeUnknown;
}

// Any other text, including the preset "NoAccess", means no access.
t_accessMode c_QXConfig::c_QXConfig_GetAccessModeValue(const std::string& text) {
    if (text == "ReadWrite")
        return k_accessReadWrite;
    if (text == "ReadOnly")
        return k_accessReadOnly;
    if (text == "WriteOnly")
        return k_accessWriteOnly;
    return k_accessNone;
}

t_usageType c_QXConfig::c_QXConfig_GetUsageTypeValue(const std::string& text) {
    if (text == "button")
        return k_usageTypeButton;
    if (text == "value")
        return k_usageTypeValue;
    if (text == "valueArr")
        return k_usageTypeValueArray;
    return k_usageTypeNone;
}

t_reportType c_QXConfig::c_QXConfig_GetReportTypeValue(const std::string& text) {
    if (text == "input")
        return k_reportTypeInput;
    if (text == "output")
        return k_reportTypeOutput;
    if (text == "feature")
        return k_reportTypeFeature;
    return k_reportTypeNone;
}

// Event is the fallback, so a missing or misspelt attribute gives an event command and not an
// error.
t_cmdAttribute c_QXConfig::c_QXConfig_GetCmdAttributeValue(const std::string& text) {
    if (text == "read")
        return k_cmdAttributeRead;
    if (text == "write")
        return k_cmdAttributeWrite;
    if (text == "reply")
        return k_cmdAttributeReply;
    return k_cmdAttributeEvent;
}

// Reads hexadecimal with or without 0x, after leading blanks, and stops at the first character
// that is no digit. "0x0B20" runs through 0, 11, 178 to 2848. Text without a leading digit gives
// 0, so a wrong entry cannot be told from a real zero. Beyond eight significant digits the upper
// ones are lost, since the unsigned value wraps.
std::uint32_t c_QXConfig::c_QXConfig_HexStringToUint(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X'))
        i += 2;
    std::uint32_t value = 0;
    for (; i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])); ++i) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
        // The text is already lower case, and the digits 0 to 9 sort before the letters in ASCII,
        // so one comparison separates the two ranges.
        value = value * 16 + static_cast<std::uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    return value;
}

// Keeps the lowest eight bits: "0x104" gives 4.
std::uint8_t c_QXConfig::c_QXConfig_HexStringToByte(const std::string& text) {
    return static_cast<std::uint8_t>(c_QXConfig_HexStringToUint(text) & 0xFF);
}

// Keeps the lowest sixteen bits: "0x10B20" gives 0x0B20.
std::uint16_t c_QXConfig::c_QXConfig_HexStringToUshort(const std::string& text) {
    return static_cast<std::uint16_t>(c_QXConfig_HexStringToUint(text) & 0xFFFF);
}

// Turns "01.0A.FF" into the bytes 1, 10 and 255. The caller owns the array and releases it with
// delete[]. For text without pieces the result is null and count is not written, so callers set it
// to 0 beforehand.
std::uint8_t* c_QXConfig::c_QXConfig_HexStringToByteArray(const std::string& text, std::uint8_t& count) {
    std::vector<std::string> pieces;
    c_QXConfig_StringExplode(text, ".", pieces);
    if (pieces.empty())
        return nullptr;
    // Pieces beyond the 255th are dropped, because a count of 256 would be stored as 0 in eight
    // bits.
    if (pieces.size() > k_maxByteList)
        pieces.resize(k_maxByteList);
    auto* bytes = new std::uint8_t[pieces.size()];
    for (std::size_t i = 0; i < pieces.size(); ++i)
        bytes[i] = c_QXConfig_HexStringToByte(pieces[i]);
    count = static_cast<std::uint8_t>(pieces.size());
    return bytes;
}

bool c_QXConfig::c_QXConfig_ConvertXMLHIDCommandDeviceAbsolute(const c_HIDCommandXML& command) {
    return c_QXConfig_GetBoolValue(command.absolute);
}

// Splits at any character of separators and drops empty pieces, so "01..02" gives two pieces and
// text of separators alone gives none. Results are appended; pieces is not cleared first.
void c_QXConfig::c_QXConfig_StringExplode(const std::string& text, const std::string& separators,
                                          std::vector<std::string>& pieces) {
    std::string piece;
    for (char c : text) {
        if (separators.find(c) != std::string::npos) {
            if (!piece.empty())
                pieces.push_back(std::move(piece));
            // A moved-from string has an unspecified content, so it is emptied before the next
            // piece is collected.
            piece.clear();
        } else {
            piece += c;
        }
    }
    // The last piece has no separator after it and is added here.
    if (!piece.empty())
        pieces.push_back(std::move(piece));
}

std::string c_QXConfig::c_QXConfig_ReplaceString(const std::string& source, const std::string& victim,
                                                 const std::string& replacement) {
    // An empty victim would be found at every position, and the loop below would not end.
    if (victim.empty())
        return source;
    std::string result = source;
    // The search goes on behind the inserted text, so a replacement that contains the victim is
    // not replaced again: "a" to "aa" turns "a-a" into "aa-aa".
    for (std::size_t at = result.find(victim); at != std::string::npos;
         at = result.find(victim, at + replacement.size())) {
        result.replace(at, victim.size(), replacement);
    }
    return result;
}
