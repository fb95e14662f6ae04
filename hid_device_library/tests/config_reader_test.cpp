// The device configuration reader on small documents, and our shipped configuration document.

#include "c_QXConfig.h"

#include "c_QXDeviceLibraryTrace.h"
#include "hid_device_library/tests/support/shipped_configuration.h"
#include "platform/files/atomic_file.h"
#include "platform/plist/plist.h"
#include "platform/tests/support/scoped_env.h"
#include "platform/tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

// Feeds XML documents to c_QXConfig and checks the three lists it fills: the general parameter
// definitions, the devices and the child headsets. Documents go through read(), which hands back a
// new configuration, so the tests share no parsed data. The lookup helpers return pointers into
// that configuration, so it has to outlive them. The word and number conversions are static and
// are called directly, without a document. The trace test is the exception to the isolation: it
// changes a process-wide trace folder and has to put it back.
std::unique_ptr<c_QXConfig> read(const std::string& document) {
    auto config = std::make_unique<c_QXConfig>();
    config->c_QXConfig_ConfigureXMLReader(static_cast<std::int32_t>(document.size()), document.data());
    return config;
}

// Returns the first parameter with exactly this name, as a pointer into the device's own list, or
// null if there is none. The list is dereferenced unchecked, so the device must have one. Many
// callers use the result without a null check, so a name missing from the document crashes the
// test instead of failing an expectation.
const c_deviceParameter* parameterNamed(const c_deviceAttributes& device, const std::string& name) {
    for (const c_deviceParameter& parameter : *device.parameters) {
        if (parameter.name == name)
            return &parameter;
    }
    return nullptr;
}

// Compares the id as text, including case, and returns the first match or null. The pointer is
// into the given vector, so it dies with the configuration that owns the vector.
const c_deviceAttributes* deviceWithProductId(const std::vector<c_deviceAttributes>& devices,
                                              const std::string& productId) {
    for (const c_deviceAttributes& device : devices) {
        if (device.productId == productId)
            return &device;
    }
    return nullptr;
}

// The general section shared by several tests, to be placed between root tags. Tests address its
// entries by position (0, 1, 5 and 6) and expect seven of them, so new entries or a new order mean
// changing those tests too. Some spellings are deliberately off, such as "True", "readWrite" and
// "Bool", to show that near misses are not accepted.
const std::string k_general = R"(
  <parameters>
    <parameter id="0x10" name="LED_OFF_HOOK" event="true" hidden="True"><datatype>bool</datatype><access>WriteOnly</access><uiLabel>Hook</uiLabel></parameter>
    <parameter id="1F" name="RINGER_VOLUME" setting="true"><datatype>int</datatype><access>readWrite</access></parameter>
    <parameter id="0x20" name="HEADSET_LABEL"><datatype>string</datatype><access>ReadWrite</access></parameter>
    <parameter id="0x21" name="PANIC"><datatype>binary</datatype><access>ReadOnly</access></parameter>
    <parameter id="0x22" name="PAIR_ADDR"><datatype>binary</datatype><access>WriteOnly</access></parameter>
    <parameter id="0x23" name="ODD"><datatype>Bool</datatype><access>ReadOnly</access></parameter>
    <parameters id="0x24" name="NESTED"><datatype>int</datatype></parameters>
  </parameters>)";

}  // namespace

// Definitions are stored in document order, which is why they can be checked by index. An
// attribute or word that is not recognised leaves its field at the neutral value, and the
// parameter itself stays in the list.
TEST(ConfigReader, GeneralParametersAreReadByPrefixAndWordsAreExact) {
    auto config = read("<root>" + k_general + "</root>");
    // An assertion and not an expectation, because the indexing below would run past the end of a
    // shorter list.
    ASSERT_EQ(config->parameterAttributes.size(), 7u);  // "parameters" inside "parameters" counts too
    const auto& hook = config->parameterAttributes[0];
    EXPECT_EQ(hook.id, 0x10);
    EXPECT_EQ(hook.uiLabel, "Hook");
    EXPECT_EQ(hook.dataType, k_dataTypeBool);
    EXPECT_EQ(hook.access, k_accessWriteOnly);
    EXPECT_TRUE(hook.event);
    EXPECT_FALSE(hook.hidden);  // "True" is not "true"
    const auto& volume = config->parameterAttributes[1];
    EXPECT_EQ(volume.id, 0x1F);              // hex without a prefix
    EXPECT_EQ(volume.access, k_accessNone);  // "readWrite" is not "ReadWrite"
    EXPECT_TRUE(volume.setting);
    EXPECT_EQ(config->parameterAttributes[5].dataType, k_dataTypeUnknown);  // "Bool"
    EXPECT_EQ(config->parameterAttributes[6].name, "NESTED");
}

// A word means something to one converter and nothing to the others, so the zeros in the table are
// checks as much as the other numbers.
TEST(ConfigReader, WordConversionsMatchExactly) {
    // Expected results as plain integers, one per converter; 0 stands for a word that the
    // converter does not know.
    struct Case {
        std::string word;
        int usageType, reportType, deviceType, attribute;
    };
    // The pairs show how close a miss can be: "valueArr" gives 3 but "valueArray" gives 0, and
    // "write" gives 0x80 but "Write" gives 0. The attribute values occupy the top two bits of a
    // byte, as they do in byte 3 of a packet, where the lower bits carry the length.
    const Case cases[] = {
        {"button", 1, 0, 0, 0},   {"value", 2, 0, 0, 0},     {"valueArr", 3, 0, 0, 0}, {"valueArray", 0, 0, 0, 0},
        {"input", 0, 1, 0, 0},    {"Input", 0, 0, 0, 0},     {"feature", 0, 3, 0, 0},  {"int16", 0, 0, 6, 0},
        {"int", 0, 0, 0, 0},      {"byteArray", 0, 0, 8, 0}, {"read", 0, 0, 0, 0x40},  {"write", 0, 0, 0, 0x80},
        {"reply", 0, 0, 0, 0xC0}, {"Write", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Names the word in a failure message, since the same four expectations run for all rows.
        SCOPED_TRACE(c.word);
        EXPECT_EQ(c_QXConfig::c_QXConfig_GetUsageTypeValue(c.word), c.usageType);
        EXPECT_EQ(c_QXConfig::c_QXConfig_GetReportTypeValue(c.word), c.reportType);
        EXPECT_EQ(c_QXConfig::c_QXConfig_GetDeviceDataTypeValue(c.word), c.deviceType);
        EXPECT_EQ(c_QXConfig::c_QXConfig_GetCmdAttributeValue(c.word), c.attribute);
    }
    // Parameter data types and device data types are separate vocabularies: "int" is known here,
    // while the table above expects 0 for it as a device data type.
    EXPECT_EQ(c_QXConfig::c_QXConfig_GetDataTypeValue("int"), k_dataTypeInt);
    EXPECT_EQ(c_QXConfig::c_QXConfig_GetDataTypeValue("byte"), k_dataTypeUnknown);
    EXPECT_TRUE(c_QXConfig::c_QXConfig_GetBoolValue("true"));
    // Just the word "true" counts as true, so a numeric 1 in a document reads as false.
    EXPECT_FALSE(c_QXConfig::c_QXConfig_GetBoolValue("1"));
}

TEST(ConfigReader, HexNumbersAndByteLists) {
    // Leading blanks are skipped, and the prefix may be missing or in either case. Reading stops
    // at the first character that is not a hex digit: "0XAbz9" gives 0xAB, and the 9 after the z
    // is not reached. Text without digits gives 0, which a caller cannot tell from a real zero.
    EXPECT_EQ(c_QXConfig::c_QXConfig_HexStringToUint("  0x1f"), 0x1Fu);
    EXPECT_EQ(c_QXConfig::c_QXConfig_HexStringToUint("1F"), 0x1Fu);
    EXPECT_EQ(c_QXConfig::c_QXConfig_HexStringToUint("0XAbz9"), 0xABu);
    EXPECT_EQ(c_QXConfig::c_QXConfig_HexStringToUint("zz"), 0u);
    // The narrower conversions keep the low bits and report no overflow: 0x1234 becomes 0x34 as a
    // byte, and 0x12345 becomes 0x2345 as a 16-bit number.
    EXPECT_EQ(c_QXConfig::c_QXConfig_HexStringToByte("0x1234"), 0x34);
    EXPECT_EQ(c_QXConfig::c_QXConfig_HexStringToUshort("0x12345"), 0x2345);

    // 99 is a marker that shows whether the call wrote its output count.
    std::uint8_t count = 99;
    // The caller owns the returned array, hence the array form of unique_ptr. Empty pieces between
    // dots are dropped, so "0x01..0x02." holds two bytes and not four.
    std::unique_ptr<std::uint8_t[]> bytes(c_QXConfig::c_QXConfig_HexStringToByteArray("0x01..0x02.", count));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(bytes[0], 0x01);
    EXPECT_EQ(bytes[1], 0x02);
    count = 99;
    EXPECT_EQ(c_QXConfig::c_QXConfig_HexStringToByteArray("...", count), nullptr);
    EXPECT_EQ(count, 99);  // untouched when there are no bytes

    // The replacement contains the text being searched for, so the search has to go on behind the
    // inserted text; starting again at the same place would find the new dash for ever. An empty
    // search text leaves the input as it is.
    EXPECT_EQ(c_QXConfig::c_QXConfig_ReplaceString("a-b-c", "-", "--"), "a--b--c");
    EXPECT_EQ(c_QXConfig::c_QXConfig_ReplaceString("abc", "", "x"), "abc");
}

// A device parameter names a general definition, takes its id, access and description from there,
// and adds its own commands and default. The general data type decides which kind of object the
// default text becomes.
TEST(ConfigReader, DeviceParametersTakeTheirGeneralDefinitionCommandsAndDefaults) {
    auto config = read("<root>" + k_general + R"(
      <devices>
        <device vendorId="0x2D1F" productId="QX0A10" productSubId="0xFF00" productTypeId="0A10" deviceVersion="1.0+">
          <productName>Headset</productName>
          <ignoreChildAddresses><address>0x01</address><address>4</address></ignoreChildAddresses>
          <parameters>
            <parameter name="LED_OFF_HOOK"><deviceAccess>WriteOnly</deviceAccess>
              <hidCommand usageType="button" reportType="output" absolute="true" page="0x08" usage="0x20" toPC="0x21"/></parameter>
            <parameter name="RINGER_VOLUME"><deviceDatatype>byte</deviceDatatype><defaultValue>false</defaultValue><persistedByPc>true</persistedByPc>
              <qxpCommand attribute="write" mainCmd="0x04" subCmd="0x105" type="byte" dataStart="6" dataLength="1" toPC="false">
                <basePacket>0x01.0x00.0x00.0x87.0x04.0x05..</basePacket></qxpCommand>
              <qxpCommand attribute="read" mainCmd="0x04" subCmd="0x05" type="byte"><other/><basePacket>0x01</basePacket></qxpCommand></parameter>
            <parameter name="HEADSET_LABEL"><defaultValue></defaultValue><deviceDatatype></deviceDatatype></parameter>
            <parameter name="PANIC"><defaultValue>false</defaultValue></parameter>
            <parameter name="PAIR_ADDR"><defaultValue>0x0A.0x0B</defaultValue></parameter>
            <parameter name="ODD"><defaultValue>true</defaultValue></parameter>
            <parameter name="NOT_DEFINED"><defaultValue>1</defaultValue></parameter>
          </parameters>
        </device>
      </devices>
    </root>)");
    ASSERT_EQ(config->devicesAttributes.size(), 1u);
    const c_deviceAttributes& device = config->devicesAttributes[0];
    EXPECT_EQ(device.productName, "Headset");
    EXPECT_EQ(device.deviceVersion, "1.0+");
    ASSERT_NE(device.ignoreChildAddresses, nullptr);
    EXPECT_EQ(*device.ignoreChildAddresses, (std::vector<std::uint8_t>{1, 4}));
    // All seven stay in the list, including the one whose name has no general definition.
    ASSERT_EQ(device.parameters->size(), 7u);

    const c_deviceParameter* hook = parameterNamed(device, "LED_OFF_HOOK");
    EXPECT_EQ(hook->id, 0x10);
    EXPECT_EQ(hook->access, k_accessWriteOnly);
    EXPECT_EQ(hook->deviceDataType, k_dataTypeBool);  // preset when absent
    EXPECT_EQ(hook->hidCommand->usageType, k_usageTypeButton);
    EXPECT_EQ(hook->hidCommand->reportType, k_reportTypeOutput);
    EXPECT_EQ(hook->hidCommand->page, 0x08);
    EXPECT_EQ(hook->hidCommand->usage, 0x21);  // toPC overrides usage
    EXPECT_TRUE(hook->absolute);
    EXPECT_TRUE(hook->attributes.absolute);  // the device's flag is copied into its description
    EXPECT_TRUE(hook->attributes.event);
    // No default is given for this parameter, yet it has one: the general type is bool, so it
    // becomes the boolean false.
    EXPECT_EQ(hook->defaultValue.type, k_objectBool);
    EXPECT_FALSE(hook->defaultValue.boolValue());
    EXPECT_TRUE(hook->qxpCommands->empty());

    const c_deviceParameter* volume = parameterNamed(device, "RINGER_VOLUME");
    EXPECT_EQ(volume->id, 0x1F);
    // The flag is set in the device's entry, not in the general section, and has to show up both
    // on the parameter and in its copied description.
    EXPECT_TRUE(volume->persistedByPc);
    EXPECT_TRUE(volume->attributes.persistedByPc);
    // The default text is "false", but the general type is int, so the object is the integer 0.
    EXPECT_EQ(volume->defaultValue.type, k_objectInt);
    EXPECT_EQ(volume->defaultValue.intValue(), 0);
    EXPECT_EQ(volume->hidCommand->usageType, k_usageTypeNone);  // always present, all zero
    // Both commands are kept in document order, so index 0 is the write command and index 1 the
    // read command.
    ASSERT_EQ(volume->qxpCommands->size(), 2u);
    const c_QXPCommand& write = (*volume->qxpCommands)[0];
    EXPECT_EQ(write.attribute, k_cmdAttributeWrite);
    EXPECT_EQ(write.subCmd, 0x05);  // the low 8 bits
    EXPECT_EQ(write.dataStart, 6);
    // The packet text ends in two dots that add no bytes: six values are written and six are
    // counted.
    EXPECT_EQ(write.basePacketLength, 6);
    EXPECT_EQ(write.basePacket[3], 0x87);
    const c_QXPCommand& read = (*volume->qxpCommands)[1];
    EXPECT_EQ(read.attribute, k_cmdAttributeRead);
    EXPECT_EQ(read.basePacket, nullptr);  // basePacket counts only as the first element child
    EXPECT_EQ(read.basePacketLength, 0);

    const c_deviceParameter* label = parameterNamed(device, "HEADSET_LABEL");
    EXPECT_EQ(label->deviceDataType, k_dataTypeBool);  // an empty element keeps the preset
    // An empty defaultValue element gives the text "false" and not an empty string. The type is
    // asserted first because the pointer from stringValue() is dereferenced next.
    ASSERT_EQ(label->defaultValue.type, k_objectString);
    EXPECT_EQ(*label->defaultValue.stringValue(), "false");

    // PANIC and PAIR_ADDR are both binary, but their defaults differ in kind: the text "false"
    // becomes a single zero byte, while the dotted list "0x0A.0x0B" becomes an array of two bytes.
    const c_deviceParameter* panic = parameterNamed(device, "PANIC");
    EXPECT_EQ(panic->defaultValue.type, k_objectByte);
    EXPECT_EQ(panic->defaultValue.byteValue(), 0);
    const c_deviceParameter* pair = parameterNamed(device, "PAIR_ADDR");
    ASSERT_EQ(pair->defaultValue.type, k_objectByteArray);
    ASSERT_EQ(pair->defaultValue.size, 2u);
    EXPECT_EQ(pair->defaultValue.bytes()[1], 0x0B);
    // The text is "true", but "Bool" in the general section is no known type, so there is nothing
    // to convert it to and the default stays empty.
    EXPECT_EQ(parameterNamed(device, "ODD")->defaultValue.type, k_objectNone);

    // An undefined name is kept with id 0 and an empty description, so code that walks the
    // parameters has to expect id 0.
    const c_deviceParameter* undefined = parameterNamed(device, "NOT_DEFINED");
    EXPECT_EQ(undefined->id, 0);
    EXPECT_EQ(undefined->attributes.name, "");
    EXPECT_EQ(undefined->defaultValue.type, k_objectNone);
}

// deviceAs copies an already read device into the current one. Elements that follow it are then
// merged in: a parameter with an inherited id takes the inherited one's place, and a new id goes
// to the end.
TEST(ConfigReader, DeviceAsInheritsFromEarlierDevicesAndMergesById) {
    auto config = read("<root>" + k_general + R"(
      <devices>
        <device productId="QX0D50" productTypeId="0D50" deviceVersion="*">
          <deviceAs vendorId="0x2D1F" productId="QX0D40" productTypeId="0D40" deviceVersion="*"/>
          <productName>Early</productName>
        </device>
        <device vendorId="0x2D1F" productId="QX0D40" productSubId="0xFF00" productTypeId="0D40" deviceVersion="*">
          <productName>Corvane</productName>
          <ignoreChildAddresses><address>0x01</address></ignoreChildAddresses>
          <parameters>
            <parameter name="LED_OFF_HOOK"/><parameter name="RINGER_VOLUME"><defaultValue>5</defaultValue></parameter><parameter name="HEADSET_LABEL"/>
          </parameters>
        </device>
        <device productId="QX0D51" productTypeId="0D51" deviceVersion="*">
          <ignoreChildAddresses><address>0x07</address></ignoreChildAddresses>
          <deviceAs vendorId="0x2D1F" productId="QX0D40" productSubId="0xB" productTypeId="0D40" deviceVersion="*"/>
          <productName>Brandor</productName>
          <parameters>
            <parameter name="RINGER_VOLUME"><defaultValue>9</defaultValue></parameter><parameter name="PANIC"/>
          </parameters>
        </device>
        <device productId="QX0D52"><deviceAs vendorId="0x2D1F" productId="qx0d40" productTypeId="0D40" deviceVersion="*"/></device>
        <childDevice productTypeId="0E60"><deviceAs vendorId="0x2D1F" productId="QX0D40" productTypeId="0D40" deviceVersion="*"/></childDevice>
      </devices>
    </root>)");
    // The four device elements are QX0D50, QX0D40, QX0D51 and QX0D52; the child goes into the
    // headset list.
    ASSERT_EQ(config->devicesAttributes.size(), 4u);  // the childDevice is not a device
    ASSERT_EQ(config->headsetsAttributes.size(), 1u);

    const c_deviceAttributes* early = deviceWithProductId(config->devicesAttributes, "QX0D50");
    EXPECT_TRUE(early->parameters->empty());  // a deviceAs naming a later device inherits nothing
    EXPECT_EQ(early->productName, "Early");

    const c_deviceAttributes* brandor = deviceWithProductId(config->devicesAttributes, "QX0D51");
    EXPECT_EQ(brandor->productName, "Brandor");  // a later productName replaces the inherited one
    // The deviceAs element asks for sub id 0xB and the base has 0xFF00, and they still match.
    EXPECT_EQ(brandor->productSubId, "0xFF00");  // the sub id is not compared, and it is inherited
    ASSERT_NE(brandor->ignoreChildAddresses, nullptr);
    // This device's list with 0x07 stands before its deviceAs element, and the inherited list with
    // 0x01 takes its place.
    EXPECT_EQ(*brandor->ignoreChildAddresses, std::vector<std::uint8_t>{1});  // own list dropped
    // Three inherited parameters, one of them replaced, plus one new: 3 + 1 = 4. The order is
    // LED_OFF_HOOK, RINGER_VOLUME, HEADSET_LABEL, PANIC.
    ASSERT_EQ(brandor->parameters->size(), 4u);
    EXPECT_EQ((*brandor->parameters)[1].name, "RINGER_VOLUME");  // replaced in place
    EXPECT_EQ((*brandor->parameters)[1].defaultValue.intValue(), 9);
    EXPECT_EQ((*brandor->parameters)[3].name, "PANIC");  // appended

    const c_deviceAttributes* caseMismatch = deviceWithProductId(config->devicesAttributes, "QX0D52");
    EXPECT_TRUE(caseMismatch->parameters->empty());  // identities are compared exactly
    EXPECT_EQ(caseMismatch->ignoreChildAddresses, nullptr);

    const c_deviceAttributes& child = config->headsetsAttributes[0];
    EXPECT_EQ(child.productName, "Corvane");  // a child device may name any device
    EXPECT_EQ(child.parameters->size(), 3u);
}

namespace {

// One device of `parameters` parameters and `heirs` devices that each inherit all of them and add one.
std::string inheritingDocument(int parameters, int heirs) {
    std::string general = "<parameters>";
    std::string own;
    // Runs one past the requested number: the last general definition is the extra parameter that
    // the heirs add and the base lacks.
    for (int i = 1; i <= parameters + 1; ++i) {
        // The number is written in decimal digits, starting at 4097, and serves both as the name
        // ("P4097") and as the id text, which the reader takes as hex. The ids stay distinct
        // either way.
        const std::string id = std::to_string(0x1000 + i);
        general += R"(<parameter id=")" + id + R"(" name="P)" + id + R"("><datatype>int</datatype></parameter>)";
        if (i <= parameters)
            own +=
                R"(<parameter name="P)" + id +
                R"("><defaultValue>7</defaultValue><qxpCommand attribute="read" mainCmd="4" subCmd="1" type="byte" dataStart="6"/></parameter>)";
    }
    // The base has to come before its heirs, since deviceAs finds just the devices read so far.
    // Base and heirs leave out vendor and type ids alike, so these do not prevent a match.
    std::string devices =
        R"(<devices><device productId="QXBASE" deviceVersion="*"><productName>Base</productName><parameters>)" + own +
        "</parameters></device>";
    const std::string extra = std::to_string(0x1000 + parameters + 1);
    for (int i = 0; i < heirs; ++i) {
        devices += R"(<device productId="QX)" + std::to_string(i) +
                   R"("><deviceAs productId="QXBASE" deviceVersion="*"/><parameters><parameter name="P)" + extra +
                   R"("/></parameters></device>)";
    }
    return "<root>" + general + "</parameters>" + devices + "</devices></root>";
}

}  // namespace

TEST(ConfigReader, InheritanceSharesWhatItInheritsAndAnOversizedTotalIsRefused) {
    // Within the bound: every heir has the base's parameters, described once and shared.
    auto config = read(inheritingDocument(150, 150));
    // One base and 150 heirs. With 150 parameters in the base and 151 in an heir, the
    // configuration comes to 150 + 150 * 151 = 22,800 parameters.
    ASSERT_EQ(config->devicesAttributes.size(), 151u);
    const c_deviceAttributes& base = config->devicesAttributes.front();
    const c_deviceAttributes& heir = config->devicesAttributes.back();
    ASSERT_EQ(heir.parameters->size(), 151u);
    EXPECT_EQ(heir.productName, "Base");
    const c_deviceParameter* inherited = parameterNamed(heir, "P4097");
    ASSERT_NE(inherited, nullptr);
    EXPECT_EQ(inherited->defaultValue.intValue(), 7);
    // Compares the pointers and not the contents: the heir has to refer to the very same command
    // list as the base, which keeps a large number of heirs affordable.
    EXPECT_EQ(inherited->qxpCommands, parameterNamed(base, "P4097")->qxpCommands);
    EXPECT_EQ(inherited->defaultValue.value, parameterNamed(base, "P4097")->defaultValue.value);

    // Beyond it (300 devices of 301 parameters): the reader's answer to a document it cannot use.
    const std::string oversized = inheritingDocument(300, 300);
    // Shows that the text itself is small. What is too large is the result of inheritance: 300 +
    // 300 * 301 = 90,600 parameters.
    ASSERT_LT(oversized.size(), 200000u);
    // Frees the first configuration, so base, heir and inherited must not be used from here on.
    config = read(oversized);
    // Refusal is complete: the general definitions are gone as well, not just the devices that
    // went over the bound.
    EXPECT_TRUE(config->devicesAttributes.empty());
    EXPECT_TRUE(config->parameterAttributes.empty());
}

// An unusable document does not throw; the caller gets a configuration with empty lists and has to
// notice that itself.
TEST(ConfigReader, MalformedOrEmptyDocumentsGiveAnEmptyConfiguration) {
    for (const std::string& document :
         {std::string(), std::string("<root><parameters>"), std::string("not xml at all")}) {
        auto config = read(document);
        EXPECT_TRUE(config->parameterAttributes.empty());
        EXPECT_TRUE(config->devicesAttributes.empty());
        EXPECT_TRUE(config->headsetsAttributes.empty());
    }
}

TEST(ConfigReader, ShippedConfigurationDescribesOurDevices) {
    const std::string document = orvik::testing::shippedConfiguration();
    // Without this check, a missing document would show up below as a null device instead of as
    // its real cause.
    ASSERT_FALSE(document.empty());
    auto config = read(document);

    for (const char* productId : {"QX0000", "QX0A10", "QX0B20", "QX0C30", "QX0D40", "QX0D50"}) {
        EXPECT_NE(deviceWithProductId(config->devicesAttributes, productId), nullptr) << productId;
    }
    const c_deviceAttributes* headset = deviceWithProductId(config->devicesAttributes, "QX0A10");
    for (const char* name : {"LED_OFF_HOOK", "LED_MICROPHONE_MUTE", "LED_HOLD", "TEL_RINGER", "CALLER_ID",
                             "BUSY_LIGHT_STATE", "SERIAL_NUMBER", "PREFERRED_SOFTPHONE"}) {
        const c_deviceParameter* parameter = parameterNamed(*headset, name);
        ASSERT_NE(parameter, nullptr) << name;
        // An id of 0 would mean that the general section has no definition of that name, as with
        // NOT_DEFINED above.
        EXPECT_NE(parameter->id, 0) << name;
        EXPECT_NE(parameter->attributes.access, k_accessNone) << name;
    }
    const c_deviceAttributes* base = deviceWithProductId(config->devicesAttributes, "QX0B20");
    EXPECT_NE(parameterNamed(*base, "ATTACH_EVENT"), nullptr);
    EXPECT_TRUE(parameterNamed(*base, "IS_DECT_DEVICE")->defaultValue.boolValue());
    const c_deviceAttributes* brandor = deviceWithProductId(config->devicesAttributes, "QX0D50");
    EXPECT_EQ(brandor->productName, "Brandor");
    EXPECT_NE(parameterNamed(*brandor, "DEVICE_PAIR_ADDR"), nullptr);  // inherited from Corvane
    EXPECT_EQ(parameterNamed(*brandor, "USB_PRODUCT_ID")->defaultValue.intValue(), 0x0D50);
    EXPECT_NE(deviceWithProductId(config->headsetsAttributes, "QX0B28"), nullptr);
    EXPECT_NE(deviceWithProductId(config->devicesAttributes, "QX0C30"), nullptr);
    EXPECT_EQ(parameterNamed(*deviceWithProductId(config->devicesAttributes, "QX0C30"), "LED_RING")->hidCommand->usage,
              0x18);
}

TEST(ConfigReader, TraceShowsTheSizeAndOutcomeButNotTheDecryptedDocument) {
    // Two folders: the trace file goes into the first, which poses as the home folder, and the
    // settings that switch tracing on are read from the second.
    orvik::testing::TempDir home, bundle;
    orvik::testing::ScopedEnv homeVariable("HOME", home.path().string());
    ASSERT_TRUE(orvik::plist::writeFile(
        bundle / "Info.plist",
        orvik::plist::Value(orvik::plist::Dictionary{
            {"Trace File Location", "/trace.log"}, {"Log Severity", "INFO"}, {"Trace Enable Status", true}})));
    // This setting is static and outlives the test. No assertion stands between here and the reset
    // below, so an early return cannot leave later tests tracing into a deleted folder.
    c_QXDeviceLibraryTrace::c_QXDeviceLibraryTrace_SetBundleFolder(bundle.path());
    const std::string document = "<root>" + k_general + R"(<devices><device productId="QXSECRET" deviceVersion="*">
        <productName>Confidential</productName><parameters><parameter name="HEADSET_LABEL"><defaultValue>hush</defaultValue></parameter></parameters>
        </device><device productId="QX2"><deviceAs productId="QXSECRET" deviceVersion="*"/></device></devices></root>)";
    // The configuration is thrown away at once; what counts is the trace that reading it leaves
    // behind. The document includes a deviceAs element so that inheritance runs too.
    read(document);
    c_QXDeviceLibraryTrace::c_QXDeviceLibraryTrace_SetBundleFolder({});

    const std::string trace = orvik::files::readAll(home / "trace.log").value_or("");
    // These three checks prove that the trace was really written. With an empty trace, the search
    // for confidential words below would succeed without showing anything.
    EXPECT_NE(trace.find("Device configuration of " + std::to_string(document.size()) + " bytes"), std::string::npos)
        << trace;
    EXPECT_NE(trace.find("parsing succeded for decrypted buffer data"), std::string::npos);
    EXPECT_NE(trace.find("XML reader has been configured"), std::string::npos);
    // Covers a product id, a product name, a default value and parameter names, so a trace line
    // quoting one of these parts of the document is caught.
    for (const char* secret : {"QXSECRET", "Confidential", "hush", "LED_OFF_HOOK", "RINGER_VOLUME"}) {
        EXPECT_EQ(trace.find(secret), std::string::npos) << secret;
    }
}
