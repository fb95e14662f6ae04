#pragma once
// The device configuration reader: turns the decrypted configuration document into the general
// parameter definitions and the configured devices and child devices.
//
// Reading has two stages. First every element of interest is copied as text into the string records
// below (inheritance through deviceAs is resolved here), then the text is converted into the typed
// records of the parameter model. The reader owns everything it builds and releases it when destroyed.

#include "QXParameterModel.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

typedef struct _xmlDoc xmlDoc;
typedef struct _xmlNode xmlNode;
typedef struct _xmlParserCtxt xmlParserCtxt;

// Every value as written in the document; an absent one is the empty string.
struct t_parameterXML {
    std::string id, name, event, setting, requiresConnectedHeadset, uiLabel, description, datatype, access, hidden;
};

struct c_HIDCommandXML {
    std::string usageType, reportType, absolute, page, usage;
};

struct c_QXPCommandXML {
    std::string attribute, mainCmd, subCmd, type, lengthField, dataStart, dataLength, fileName, toPC, basePacket;
};

struct _deviceParamXML {
    std::string id, name, deviceDatatype, deviceAccess, defaultValue, initializedByPc, persistedByPc;
    c_HIDCommandXML hidCommandXML;
    std::vector<c_QXPCommandXML> qxpCommandsXML;
    t_parameterXML parameterXML;
};

struct _deviceXML {
    std::string vendorId, productId, productSubId, productTypeId, deviceVersion, productName;
    std::vector<std::string> ignoreChildAddresses;
    // Shared with the devices that inherit them (deviceAs), so inheritance copies no parameter text.
    std::vector<std::shared_ptr<const _deviceParamXML>> parameters;
};

class c_QXConfig {
public:
    c_QXConfig();
    virtual ~c_QXConfig();
    c_QXConfig(const c_QXConfig&) = delete;
    c_QXConfig& operator=(const c_QXConfig&) = delete;

    // Parses the document once and builds every list; a document that does not parse, or whose devices
    // hold more than k_maxDeviceParameters parameters in all (inherited ones counted), gives an empty
    // configuration.
    void c_QXConfig_ConfigureXMLReader(std::int32_t length, const char* bytes);

    // Far above any real configuration (a few hundred devices of a few dozen parameters each), far below
    // what a document that inherits without end would build.
    static constexpr std::size_t k_maxDeviceParameters = 65536;

    std::vector<t_parameterXML> parametersXML;
    std::vector<_deviceXML> devicesXML;
    std::vector<_deviceXML> headsetsXML;
    std::vector<t_parameterAttributes> parameterAttributes;
    std::vector<c_deviceAttributes> devicesAttributes;   // the configured devices
    std::vector<c_deviceAttributes> headsetsAttributes;  // the configured child devices

    // Word and number conversions, each a function of its text alone.
    static bool c_QXConfig_GetBoolValue(const std::string& text);
    static t_deviceDataType c_QXConfig_GetDataTypeValue(const std::string& text);
    static t_deviceDataType c_QXConfig_GetDeviceDataTypeValue(const std::string& text);
    static t_accessMode c_QXConfig_GetAccessModeValue(const std::string& text);
    static t_usageType c_QXConfig_GetUsageTypeValue(const std::string& text);
    static t_reportType c_QXConfig_GetReportTypeValue(const std::string& text);
    static t_cmdAttribute c_QXConfig_GetCmdAttributeValue(const std::string& text);
    static std::uint32_t c_QXConfig_HexStringToUint(const std::string& text);
    static std::uint8_t c_QXConfig_HexStringToByte(const std::string& text);
    static std::uint16_t c_QXConfig_HexStringToUshort(const std::string& text);
    // New bytes (released with delete[]) or null when the list holds none; count is left alone then.
    static std::uint8_t* c_QXConfig_HexStringToByteArray(const std::string& text, std::uint8_t& count);
    static bool c_QXConfig_ConvertXMLHIDCommandDeviceAbsolute(const c_HIDCommandXML& command);
    static void c_QXConfig_StringExplode(const std::string& text, const std::string& separators,
                                         std::vector<std::string>& pieces);
    static std::string c_QXConfig_ReplaceString(const std::string& source, const std::string& victim,
                                                const std::string& replacement);

    const t_parameterXML* c_QXConfig_GetParameterXMLForParameterName(const std::string& name) const;
    void c_QXConfig_GetDeviceParameterAttributeForName(const std::string& name, t_parameterAttributes& target) const;

private:
    void c_QXConfig_GetParametersXML();
    void c_QXConfig_GetDevicesXML();
    void c_QXConfig_GetHeadsetsXML();
    // The entries of every "devices" section whose element name begins with prefix.
    void readDeviceEntries(const char* prefix, std::vector<_deviceXML>& entries);
    t_parameterXML c_QXConfig_parseParameter(xmlNode* node) const;
    _deviceXML c_QXConfig_parseDevice(xmlNode* node) const;
    _deviceParamXML c_QXConfig_parseDeviceParameter(xmlNode* node) const;
    std::string text(xmlNode* node) const;

    void c_QXConfig_ConvertXMLParameters();
    void c_QXConfig_ConvertXMLdevices();
    void c_QXConfig_ConvertXMLheadsets();
    void c_QXConfig_AdjustDevicesParameterAttributes();
    void c_QXConfig_AdjustHeadsetsParameterAttributes();
    c_deviceAttributes convertDevice(const _deviceXML& device);
    std::vector<c_deviceParameter>* c_QXConfig_ConvertXMLdeviceParameters(
        const std::vector<std::shared_ptr<const _deviceParamXML>>& parameters);
    // The typed form of one parameter description, converted once however many devices share it.
    const c_deviceParameter& convertedParameter(const _deviceParamXML& xml);
    c_HIDCommand* c_QXConfig_ConvertXMLHIDCommand(const c_HIDCommandXML& command);
    std::vector<c_QXPCommand>* c_QXConfig_ConvertXMLQXPCommands(const std::vector<c_QXPCommandXML>& commands);
    std::vector<std::uint8_t>* c_QXConfig_ConvertXMLIgnoreChildAddresses(const std::vector<std::string>& addresses);
    c_object c_QXConfig_GetDefaultValue(const _deviceParamXML& parameter);

    xmlParserCtxt* parserContext_ = nullptr;
    xmlDoc* document_ = nullptr;
    xmlNode* root_ = nullptr;

    // Everything handed out by pointer: the records share these and the reader releases them.
    std::vector<std::unique_ptr<std::vector<c_deviceParameter>>> parameterLists_;
    std::vector<std::unique_ptr<c_HIDCommand>> hidCommands_;
    std::vector<std::unique_ptr<std::vector<c_QXPCommand>>> qxpCommandLists_;
    std::vector<std::unique_ptr<std::uint8_t[]>> basePackets_;
    std::vector<std::unique_ptr<std::vector<std::uint8_t>>> addressLists_;
    std::vector<c_object> defaultValues_;
    std::map<const _deviceParamXML*, c_deviceParameter> converted_;
    std::map<std::string, std::size_t> attributesByName_;  // index in parameterAttributes, first of a name
    std::size_t deviceParameterTotal_ = 0;
    bool tooLarge_ = false;
};
