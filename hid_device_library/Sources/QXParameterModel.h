#pragma once
// Description records of configured devices and their parameters, filled by the configuration
// reader and read by the device, the device manager and the protocol layer.

#include "c_object.h"

#include <cstdint>
#include <string>
#include <vector>

// Parameter id 0 means "no parameter" throughout the library.

struct t_parameterValue {
    std::int32_t id = 0;
    c_object value;
};

enum t_deviceDataType : std::int32_t {
    k_dataTypeUnknown = 0,
    k_dataTypeBool = 1,
    k_dataTypeInt = 2,  // general parameter definitions only
    k_dataTypeString = 3,
    k_dataTypeBinary = 4,
    k_dataTypeByte = 5,
    k_dataTypeInt16 = 6,
    k_dataTypeInt32 = 7,
    k_dataTypeByteArray = 8,
    k_dataTypeAsciiStringZeroTerminated = 9,
    k_dataTypeUtf8StringZeroTerminated = 10
};

enum t_accessMode : std::int32_t {
    k_accessNone = 0,
    k_accessReadWrite = 1,
    k_accessReadOnly = 2,
    k_accessWriteOnly = 3
};

enum t_usageType : std::int32_t {
    k_usageTypeNone = 0,
    k_usageTypeButton = 1,
    k_usageTypeValue = 2,
    k_usageTypeValueArray = 3
};

enum t_reportType : std::int32_t {
    k_reportTypeNone = 0,
    k_reportTypeInput = 1,
    k_reportTypeOutput = 2,
    k_reportTypeFeature = 3
};

// The attribute bits of a QXP packet header (bits 7-6 of byte 3).
enum t_cmdAttribute : std::int32_t {
    k_cmdAttributeEvent = 0x00,
    k_cmdAttributeRead = 0x40,
    k_cmdAttributeWrite = 0x80,
    k_cmdAttributeReply = 0xC0
};

struct c_HIDCommand {
    t_usageType usageType = k_usageTypeNone;
    t_reportType reportType = k_reportTypeNone;
    bool absolute = false;
    std::uint16_t page = 0;
    std::uint16_t usage = 0;
};

struct c_QXPCommand {
    t_cmdAttribute attribute = k_cmdAttributeEvent;
    t_deviceDataType dataType = k_dataTypeUnknown;
    std::uint8_t mainCmd = 0;
    std::uint8_t subCmd = 0;
    std::uint8_t lengthField = 0;  // packet position of the length byte; 0 when there is none
    std::uint8_t dataStart = 0;    // packet position where the value data starts
    std::uint8_t dataLength = 0;
    std::string fileName;
    bool toPC = false;                   // the message travels from the device to the computer
    std::uint8_t* basePacket = nullptr;  // packet template, owned by the configuration reader
    std::uint8_t basePacketLength = 0;
};

struct t_parameterAttributes {
    std::int32_t id = 0;
    std::string name;
    std::string uiLabel;
    std::string description;
    t_deviceDataType dataType = k_dataTypeUnknown;
    t_accessMode access = k_accessNone;
    bool absolute = false;
    bool setting = false;
    bool event = false;
    bool initializedByPc = false;
    bool persistedByPc = false;
    bool requiresConnectedHeadset = false;
    bool hidden = false;
};

// Copies share hidCommand, qxpCommands and the default value's storage with the configuration
// reader's record, which owns and releases them.
struct c_deviceParameter {
    std::int32_t id = 0;
    std::string name;
    bool absolute = false;
    bool initializedByPc = false;
    bool persistedByPc = false;
    c_object defaultValue;
    t_accessMode access = k_accessNone;
    t_deviceDataType deviceDataType = k_dataTypeUnknown;
    c_HIDCommand* hidCommand = nullptr;
    std::vector<c_QXPCommand>* qxpCommands = nullptr;
    t_parameterAttributes attributes;
};

// One configured device or child device; the identifying strings stay as written.
struct c_deviceAttributes {
    std::string vendorId;
    std::string productId;
    std::string productTypeId;
    std::string deviceVersion;
    std::string productName;
    std::string productSubId;
    std::vector<std::uint8_t>* ignoreChildAddresses = nullptr;  // null when the device lists none
    std::vector<c_deviceParameter>* parameters = nullptr;
};
