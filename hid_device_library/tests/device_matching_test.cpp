// Which configured entry describes a device or a child headset: the version grammar as one table,
// and the entry rules (first match, sub id, type id, product id alone, default and unknown devices).

#include "QXProductTable.h"
#include "c_QXDeviceManager.h"
#include "hid_device_library/tests/support/manager_bus.h"

#include <gtest/gtest.h>

namespace {

// One row of the grammar table. The field order follows the argument order of the match function,
// configured pattern first and firmware text second. The two are not interchangeable: "2.5+"
// against "2.6" matches because the first text is read as a pattern.
struct VersionCase {
    const char* defined;
    const char* checked;
    bool match;
};

// The suffix decides how a row is compared. "2.5.*" keeps its last dot as part of the prefix, so
// "2.5.11" matches but "2.50.1" does not. "2.5+" includes 2.5 itself and "2.5-" excludes it, so
// for "2.4.9", "2", "2.5" and "2.5.0" exactly one of the two matches. A longer version with equal
// leading parts, such as "2.5.0", does not count as smaller than "2.5". A star in front accepts
// the text whatever follows it, as in "*1.0" against "0.1".
const VersionCase k_versionCases[] = {
    {"", "", true},  // an empty configured version matches everything, an empty firmware version too
    {"", "3.1", true},
    {"*1.0", "0.1", true},
    {"*", "", true},
    {"2.5.*", "2.5.0", true},
    {"2.5.*", "2.5.11", true},
    {"2.5.*", "2.6.0", false},
    {"2.5.*", "2.50.1", false},
    {"2.5.*", "2", false},
    {"+", "0.0.1", true},   // "+" alone accepts every version
    {"-", "0.0.1", false},  // "-" alone accepts none
    {"2.5+", "2.5", true},
    {"2.5+", "2.5.0", true},
    {"2.5+", "2.6", true},
    {"2.5+", "10.0", true},
    {"2.5+", "2.4.9", false},
    {"2.5+", "2", false},       // fewer parts, equal so far: smaller
    {"2.10+", "2.9.9", false},  // parts compare as numbers
    {"2.10+", "2.10.1", true},
    {"2.5-", "2.4.9", true},
    {"2.5-", "2", true},
    {"2.5-", "2.5", false},
    {"2.5-", "2.5.0", false},
    {"2.5", "2.5", true},
    {"2.5", "2.5.0", false},  // exact versions compare as text
    {"1.2+", "1.2A", true},   // "%0X.%0X" of a device without QXP reads in decimal: 1, 2
    {"1.3+", "1.2A", false},
    {"1.2.3+", "1.2a3", true},  // any single character separates parts
    {"1.0+", "v1.0", false},    // a text that does not begin with a number has no part
};

TEST(VersionMatch, Grammar) {
    for (const VersionCase& c : k_versionCases) {
        // EXPECT lets the loop go on after a failing row, and since all rows share this source
        // line, the message has to name the pair that failed.
        EXPECT_EQ(c_QXDeviceManager::c_QXDeviceManager_VersionMatch(c.defined, c.checked), c.match)
            << "configured \"" << c.defined << "\", firmware \"" << c.checked << "\"";
    }
}

TEST(VersionMatch, TypeIdAndSuffix) {
    // An empty configured type id is a wildcard. A filled one is compared as text including letter
    // case, so "0A10" and "0a10" differ.
    EXPECT_TRUE(c_QXDeviceManager::c_QXDeviceManager_TypeIdMatch("", "0A10"));
    EXPECT_TRUE(c_QXDeviceManager::c_QXDeviceManager_TypeIdMatch("0A10", "0A10"));
    EXPECT_FALSE(c_QXDeviceManager::c_QXDeviceManager_TypeIdMatch("0A10", "0a10"));
    EXPECT_TRUE(c_QXDeviceManager::c_QXDeviceManager_EndsWith("2.5+", "+"));
    // The suffix is longer than the text here, which must give false and not a comparison that
    // starts before the text.
    EXPECT_FALSE(c_QXDeviceManager::c_QXDeviceManager_EndsWith("+", "2.5+"));
}

TEST(ProductTable, AddressesAndIds) {
    using namespace QXProductTable;
    EXPECT_EQ(QXProductTable_AddressForProductId(0x0B20), 4);
    EXPECT_EQ(QXProductTable_AddressForProductId(0x0D50), 8);
    EXPECT_EQ(QXProductTable_AddressForProductId(0x0A10), 1);
    // The text form gives the address of the parsed id, so "QX0D40" yields 8. With one digit
    // missing it cannot be parsed and falls back to 1, the same address that 0x0A10 gets.
    EXPECT_EQ(QXProductTable_AddressForProductIdText("QX0D40"), 8);
    EXPECT_EQ(QXProductTable_AddressForProductIdText("QX0D4"), 1);
    // Formatting gives upper case letters and pads to four digits: 0x0a1f becomes "QX0A1F".
    EXPECT_EQ(QXProductTable_ProductIdText(0x0a1f), "QX0A1F");
    std::uint16_t id = 0;
    // G is not a hexadecimal digit, so parsing reports failure. Lower case digits are accepted on
    // input, although formatting writes upper case. The value of id is checked only after the
    // successful call.
    EXPECT_FALSE(QXProductTable_ParseProductIdText("QX0G10", id));
    EXPECT_TRUE(QXProductTable_ParseProductIdText("QX0b20", id));
    EXPECT_EQ(id, 0x0B20);
}

// Entry order matters. The "2.0+" entry for QX0A10 stands before the "*" entry with the same ids;
// the other way round, the "*" entry would take every version and "New" could not be found. The
// QX0000 entry serves the tests of unknown devices, and the child entry without a type id serves
// the lookup with an empty one.
const char* const k_matchingConfiguration = R"(<deviceConfiguration>
  <parameters>
    <parameter id="0x05" name="USB_PRODUCT_ID"><datatype>int</datatype><access>ReadOnly</access></parameter>
  </parameters>
  <devices>
    <device productId="QX0000" productSubId="0xB" productTypeId="" deviceVersion="*"><productName>Generic</productName></device>
    <device productId="QX0A10" productSubId="0xFF00" productTypeId="0A10" deviceVersion="2.0+"><productName>New</productName></device>
    <device productId="QX0A10" productSubId="0xFF00" productTypeId="0A10" deviceVersion="*"><productName>Any</productName></device>
    <device productId="QX0C30" productSubId="0xB" productTypeId="" deviceVersion="*"><productName>Speaker</productName></device>
    <device productId="QX0D40" productSubId="0xFF00" productTypeId="0D40" deviceVersion="3.0+"><productName>Adapter</productName></device>
    <childDevice productId="QX0B28" productSubId="0xFF00" productTypeId="0B28" deviceVersion=""><productName>Child</productName></childDevice>
    <childDevice productId="QX0E60" productSubId="0xFF00" productTypeId="" deviceVersion=""><productName>No type</productName></childDevice>
  </devices>
</deviceConfiguration>)";

class DeviceMatching : public orvik::testing::ManagerBus {
protected:
    void SetUp() override {
        ManagerBus::SetUp();
        // The text has to be in place before startManager(). A test that needs other entries must
        // drop this manager and start a new one.
        configuration = k_matchingConfiguration;
        startManager();
    }
    // Builds a record with a filled name, because acceptance of unknown devices depends on it. A
    // test for a nameless device has to clear the name itself.
    static c_deviceInfo device(const char* productId, const char* subId, const char* typeId, const char* version) {
        c_deviceInfo info;
        info.productId = productId;
        info.productSubId = subId;
        info.productTypeId = typeId;
        info.firmwareVersion = version;
        info.name = "HID name";
        return info;
    }
    std::string entryName(const c_deviceInfo& info) {
        const c_deviceAttributes* entry = manager->c_QXDeviceManager_GetDeviceAttributes(&info);
        return entry ? entry->productName : "<none>";
    }
};

TEST_F(DeviceMatching, FirstMatchingEntryWins) {
    struct Case {
        c_deviceInfo info;
        const char* entry;
    };
    // Version 2.1 satisfies "2.0+" and stops at "New"; 1.9 fails there and falls through to "Any".
    // The row with sub id 0xB also shows that this lookup does not fall back to the generic QX0000
    // entry.
    const Case cases[] = {
        {device("QX0A10", "0xFF00", "0A10", "2.1"), "New"},
        {device("QX0A10", "0xFF00", "0A10", "1.9"), "Any"},
        {device("QX0A10", "0xB", "0A10", "2.1"), "<none>"},     // another sub id
        {device("QX0A10", "0xFF00", "0A11", "2.1"), "<none>"},  // another type id
        {device("QX0C30", "0xB", "", "1.23"), "Speaker"},       // no configured type id: any type id
        {device("QX0C30", "0xB", "7777", "1.23"), "Speaker"},
        // Adapters take their entry by product id alone, whatever their version or type id.
        {device("QX0D40", "0xFF00", "0D40", "2.0"), "Adapter"},
        {device("QX0D40", "0x0", "", ""), "Adapter"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(entryName(c.info), c.entry) << c.info.productId << " " << c.info.productSubId << " "
                                              << c.info.productTypeId << " " << c.info.firmwareVersion;
    }
    // Finding an entry and being known are separate questions. This adapter gets its entry by
    // product id, but 2.0 does not satisfy "3.0+", so it is not known.
    c_deviceInfo byIdAlone = device("QX0D40", "0xFF00", "0D40", "2.0");
    EXPECT_FALSE(manager->c_QXDeviceManager_DeviceIsKnown(&byIdAlone));
    // Version 1.0 misses the "2.0+" entry, yet the later "*" entry is enough to make the device
    // known.
    c_deviceInfo known = device("QX0A10", "0xFF00", "0A10", "1.0");
    EXPECT_TRUE(manager->c_QXDeviceManager_DeviceIsKnown(&known));
    EXPECT_FALSE(manager->c_QXDeviceManager_DeviceIsKnown(nullptr));
}

TEST_F(DeviceMatching, ChildHeadsets) {
    const c_deviceAttributes* child = manager->c_QXDeviceManager_GetHeadsetAttributes("0B28", "");
    // ASSERT ends the test here, since the next check dereferences the pointer.
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->productName, "Child");
    EXPECT_TRUE(manager->c_QXDeviceManager_HeadsetIsKnown("0B28", "4.1"));
    EXPECT_FALSE(manager->c_QXDeviceManager_HeadsetIsKnown("0B29", ""));
    EXPECT_FALSE(manager->c_QXDeviceManager_HeadsetIsKnown("", ""));  // an entry without type id names no headset
}

TEST_F(DeviceMatching, UnknownDevicesAreRememberedOnce) {
    // The product id is configured, but only under sub id 0xFF00. Such a device is refused
    // although it has a name and shares 0xB with the generic entry.
    c_deviceInfo otherSubId = device("QX0A10", "0xB", "", "1.0");
    EXPECT_FALSE(manager->c_QXDeviceManager_UnknownDeviceIsAccepted(&otherSubId));

    // The configuration has the generic entry QX0000 / 0xB: a named unknown device is accepted.
    c_deviceInfo unknown = device("QX0999", "0xB", "", "1.0");
    EXPECT_TRUE(manager->c_QXDeviceManager_DefaultDeviceIsAccepted(&unknown));
    EXPECT_TRUE(manager->c_QXDeviceManager_UnknownDeviceIsAccepted(&unknown));
    c_deviceInfo nameless = device("QX0998", "0xB", "", "1.0");
    // Only the name and the product id differ from the accepted device above.
    nameless.name.clear();
    EXPECT_FALSE(manager->c_QXDeviceManager_UnknownDeviceIsAccepted(&nameless));
}

TEST_F(DeviceMatching, WithoutGenericEntryUnknownDevicesAreRefusedAndRemembered) {
    // SetUp() has already started a manager with the shared configuration. It is dropped first,
    // then the shared driver instance is released, and only then does startManager() run with the
    // new text.
    manager.reset();
    c_QXHIDDriverInterface::c_QXHIDDriverInterface_ReleaseSharedInstance();
    configuration = R"(<deviceConfiguration><devices>
        <device productId="QX0A10" productSubId="0xFF00" productTypeId="0A10" deviceVersion="*"><productName>A</productName></device>
      </devices></deviceConfiguration>)";
    startManager();
    // The same id values are accepted when the generic entry exists, so the refusal here comes
    // from its absence.
    c_deviceInfo unknown = device("QX0999", "0xB", "", "1.0");
    EXPECT_FALSE(manager->c_QXDeviceManager_DefaultDeviceIsAccepted(&unknown));
    EXPECT_FALSE(manager->c_QXDeviceManager_UnknownDeviceIsAccepted(&unknown));
    EXPECT_FALSE(manager->c_QXDeviceManager_UnknownDeviceIsAccepted(&unknown));  // remembered: refused at once
    EXPECT_EQ(unknown.productId, "QX0999");  // the caller's record stays the caller's
}

TEST_F(DeviceMatching, AdjustedEntryKeepsOnlyTheUsagesTheDeviceHas) {
    manager.reset();
    c_QXHIDDriverInterface::c_QXHIDDriverInterface_ReleaseSharedInstance();
    // Each parameter covers one outcome. LED_OFF_HOOK has a usage the device offers and stays,
    // LED_MICROPHONE_MUTE names a usage it lacks and goes, and CALLER_ID goes because it has no
    // HID command at all. The absolute flag is set to true so that the device's own value can be
    // told apart from the configured one.
    configuration = R"(<deviceConfiguration><parameters>
        <parameter id="0x10" name="LED_OFF_HOOK"><datatype>bool</datatype><access>WriteOnly</access></parameter>
        <parameter id="0x11" name="LED_MICROPHONE_MUTE"><datatype>bool</datatype><access>WriteOnly</access></parameter>
        <parameter id="0x15" name="CALLER_ID"><datatype>string</datatype><access>WriteOnly</access></parameter>
      </parameters><devices>
      <device productId="QX0A20" productSubId="0xFF00" productTypeId="" deviceVersion="*"><productName>Configured</productName><parameters>
        <parameter name="LED_OFF_HOOK"><hidCommand usageType="button" reportType="output" absolute="true" page="0x08" usage="0x17"/>
          <qxpCommand attribute="write" mainCmd="0x03" subCmd="0x01" type="bool" dataStart="0x06"/></parameter>
        <parameter name="LED_MICROPHONE_MUTE"><hidCommand usageType="button" reportType="output" absolute="true" page="0x08" usage="0x21"/></parameter>
        <parameter name="CALLER_ID"><qxpCommand attribute="write" mainCmd="0x03" subCmd="0x05" type="string" dataStart="0x06"/></parameter>
      </parameters></device></devices></deviceConfiguration>)";
    startManager();
    plug(orvik::hid::VirtualHeadset::create(headsetConfig(0x0A20, 9)));
    c_QXDevice* device = manager->c_QXDeviceManager_GetFirstDevice();
    ASSERT_NE(device, nullptr);
    ASSERT_NE(device->deviceAttributes, nullptr);

    // This differs from the configured "Configured", so the check of productName shows that the
    // device's name replaces the entry's.
    device->deviceInfo->name = "Desk headset";
    manager->c_QXDeviceManager_AdjustDevice(device->deviceInfo, device->deviceAttributes);
    const c_deviceAttributes& entry = *device->deviceAttributes;
    EXPECT_EQ(entry.productName, "Desk headset");
    // A wrong size must end the test, because front() on an empty list is undefined.
    ASSERT_EQ(entry.parameters->size(), 1u);  // the virtual headset's mute light is usage 0x09, not 0x21
    const c_deviceParameter& hook = entry.parameters->front();
    EXPECT_EQ(hook.name, "LED_OFF_HOOK");
    EXPECT_FALSE(hook.hidCommand->absolute);  // the device's own flag: its button output is not relative
    EXPECT_EQ(hook.hidCommand->usage, 0x17);
    // The configured QXP command of the parameter that stays is removed as well; the list itself
    // still exists and is empty.
    EXPECT_TRUE(hook.qxpCommands->empty());
}

}  // namespace
