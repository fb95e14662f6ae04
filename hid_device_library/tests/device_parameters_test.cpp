// Device parameters: lookups and support checks, and the route and command selection of every
// setter, getter and command against a device endpoint that records what reaches it.

#include "c_QXDevice.h"

#include "QXDeviceAPIException.h"
#include "c_QXSettings.h"
#include "hid_device_library/tests/device_parts.h"
#include "hid_device_library/tests/support/object_values.h"
#include "platform/files/atomic_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Checks device parameters by calling a device and comparing the texts its recording endpoint
// collected. This document describes one product: the upper list gives each parameter its id, type
// and access, and the device entry adds commands and defaults. The fixture builds the device from
// it, and each test then looks at three places: the recorded calls, the value stored in the device
// and the settings file. Many entries exist for one odd case, such as a read-only parameter that
// has a write command, so a change here can alter what a test proves.
const char* const k_document = R"(<deviceConfiguration>
  <parameters>
    <parameter id="0x10" name="HOOK"><datatype>bool</datatype><access>WriteOnly</access></parameter>
    <parameter id="0x11" name="MUTE"><datatype>bool</datatype><access>ReadWrite</access></parameter>
    <parameter id="0x12" name="VOLUME"><datatype>int</datatype><access>ReadWrite</access></parameter>
    <parameter id="0x13" name="LEVEL"><datatype>int</datatype><access>ReadWrite</access></parameter>
    <parameter id="0x14" name="LABEL"><datatype>string</datatype><access>ReadWrite</access></parameter>
    <parameter id="0x15" name="CLEAR"><datatype>bool</datatype><access>WriteOnly</access></parameter>
    <parameter id="0x16" name="PAIR"><datatype>binary</datatype><access>WriteOnly</access></parameter>
    <parameter id="0x17" name="FIRMWARE_FILE"><datatype>binary</datatype><access>WriteOnly</access></parameter>
    <parameter id="0x18" name="READ_ONLY"><datatype>int</datatype><access>ReadOnly</access></parameter>
    <parameter id="0x19" name="CONTROL"><datatype>bool</datatype><access>ReadWrite</access></parameter>
    <parameter id="0x1A" name="BUSY"><datatype>bool</datatype><access>ReadWrite</access></parameter>
    <parameter id="0x1B" name="SLIDER"><datatype>bool</datatype><access>WriteOnly</access></parameter>
    <parameter id="0x1C" name="SERIAL_NUMBER"><datatype>string</datatype><access>ReadOnly</access></parameter>
    <parameter id="0x1D" name="PANIC"><datatype>binary</datatype><access>ReadOnly</access></parameter>
    <parameter id="0x1E" name="BATTERY_LEVEL_PCT"><datatype>int</datatype><access>ReadOnly</access></parameter>
    <parameter id="0x1F" name="ATTACH_EVENT" hidden="true"><datatype>int</datatype><access>ReadOnly</access></parameter>
    <parameter id="0x20" name="SECRET" hidden="true"><datatype>bool</datatype><access>ReadOnly</access></parameter>
    <parameter id="0x21" name="FIRMWARE_UPDATE_MODE_USB_PID"><datatype>int</datatype><access>ReadOnly</access></parameter>
    <parameter id="0x22" name="ODD"><datatype>word</datatype><access>ReadOnly</access></parameter>
    <parameter id="0x23" name="DISPLAY_TEXT"><datatype>string</datatype><access>ReadWrite</access></parameter>
    <parameter id="0x69" name="LED_ONLINE"><datatype>bool</datatype><access>WriteOnly</access></parameter>
  </parameters>
  <devices>
    <device productId="QX0F10" productSubId="0xFF00" productTypeId="0F10" deviceVersion="*">
      <productName>Tessaline 10</productName>
      <parameters>
        <parameter name="HOOK"><hidCommand usageType="button" reportType="output" absolute="true" page="0x08" usage="0x17"/>
          <qxpCommand attribute="write" mainCmd="0x03" subCmd="0x01" type="bool" dataStart="6"/></parameter>
        <parameter name="MUTE"><qxpCommand attribute="write" mainCmd="0x03" subCmd="0x02" type="bool" dataStart="6"/>
          <qxpCommand mainCmd="0x03" subCmd="0x02" type="bool" dataStart="6" toPC="true"/></parameter>
        <parameter name="VOLUME"><persistedByPc>true</persistedByPc><defaultValue>5</defaultValue>
          <qxpCommand attribute="write" mainCmd="0x04" subCmd="0x05" type="byte" dataStart="6"/>
          <qxpCommand mainCmd="0x04" subCmd="0x05" type="int16" dataStart="6" toPC="true"/></parameter>
        <parameter name="LEVEL"><persistedByPc>true</persistedByPc><defaultValue>1</defaultValue>
          <qxpCommand attribute="write" mainCmd="0x04" subCmd="0x06" type="int16" dataStart="6"/>
          <qxpCommand attribute="read" mainCmd="0x04" subCmd="0x06" type="int16" dataStart="6"/></parameter>
        <parameter name="LABEL"><persistedByPc>true</persistedByPc>
          <qxpCommand attribute="write" mainCmd="0x04" subCmd="0x07" type="asciiStringZeroTerminated" dataStart="6"/>
          <qxpCommand attribute="read" mainCmd="0x04" subCmd="0x07" type="asciiStringZeroTerminated" dataStart="6"/></parameter>
        <parameter name="CLEAR"><hidCommand usageType="button" reportType="output" page="0x08" usage="0x30"/>
          <qxpCommand mainCmd="0x08" subCmd="0x02"/></parameter>
        <parameter name="PAIR"><qxpCommand attribute="write" mainCmd="0x06" subCmd="0x04" type="byteArray" dataStart="6"/></parameter>
        <parameter name="FIRMWARE_FILE"><qxpCommand attribute="write" mainCmd="0x09" subCmd="0x01" type="binary"/></parameter>
        <parameter name="READ_ONLY"><qxpCommand attribute="write" mainCmd="0x04" subCmd="0x08" type="byte" dataStart="6"/></parameter>
        <parameter name="CONTROL"><hidCommand usageType="button" reportType="feature" page="0xFF30" usage="0xFFFF"/></parameter>
        <parameter name="BUSY"><qxpCommand attribute="read" mainCmd="0x03" subCmd="0x06" type="byte" dataStart="6"/>
          <qxpCommand attribute="write" mainCmd="0x03" subCmd="0x06" type="byte" dataStart="6"/></parameter>
        <parameter name="SLIDER"><hidCommand usageType="value" reportType="output" page="0x08" usage="0x40"/></parameter>
        <parameter name="SERIAL_NUMBER"><defaultValue>SN-1</defaultValue></parameter>
        <parameter name="PANIC"><qxpCommand attribute="read" mainCmd="0x08" subCmd="0x01" type="byteArray" dataStart="6"/></parameter>
        <parameter name="BATTERY_LEVEL_PCT"><defaultValue>0x64</defaultValue></parameter>
        <parameter name="ATTACH_EVENT"><qxpCommand mainCmd="0x05" subCmd="0x01" type="byte" dataStart="6" toPC="true"/></parameter>
        <parameter name="SECRET"/>
        <parameter name="FIRMWARE_UPDATE_MODE_USB_PID"><defaultValue>0x0F11</defaultValue></parameter>
        <parameter name="ODD"/>
        <parameter name="DISPLAY_TEXT"><qxpCommand mainCmd="0x04" subCmd="0x0A" type="asciiStringZeroTerminated" dataStart="6"/></parameter>
        <parameter name="LED_ONLINE"><hidCommand usageType="button" reportType="output" page="0x08" usage="0x20"/></parameter>
      </parameters>
    </device>
  </devices>
</deviceConfiguration>)";

}  // namespace

class DeviceParameters : public orvik::testing::DeviceParts {
protected:
    // The document has to be read before the device is made from it. Version 1.0 meets an entry
    // whose deviceVersion is "*".
    void SetUp() override {
        configure(k_document, "QX0F10", "0F10", "1.0");
        device = makeDevice();
    }
    // A missing file reads as an empty text, in which a search for unwanted text also finds
    // nothing. Tests that check for absence therefore write the device's parameters to the file
    // first.
    std::string settingsText() const { return orvik::files::readAll(dir / "DeviceSettings.xml").value_or(""); }

    std::unique_ptr<c_QXDevice> device;
};

// Each row runs one operation on the same device. The recorded calls start afresh for each row,
// but stored values and the settings file carry over from row to row.
TEST_F(DeviceParameters, RoutesAndCommandsOfEveryOperation) {
    settings.c_QXSettings_DeviceToSettingsXML("QX0F10", *device->c_QXDevice_GetDeviceParameters());
    // The rows capture this array by reference, so it has to live until the loop has run them.
    const std::uint8_t address[] = {1, 2, 3};
    struct Case {
        const char* what;
        std::function<void(c_QXDevice&)> operation;
        // The endpoint's record, compared in full and in order; an empty list demands that nothing
        // was sent. In "write 04/06 int:300" the numbers are mainCmd 0x04 and subCmd 0x06, and in
        // "output 0008/0017 1" they are page and usage.
        std::vector<std::string> calls;
        const char* saved;  // text that the settings file then holds, if any
    };
    // The settings file writes ids in decimal: VOLUME is 0x12 and appears as 18, LEVEL is 0x13 and
    // appears as 19. VOLUME has a byte command to the device and an int16 command to the computer;
    // an integer set call counts both, finds no single fit and sends nothing, but 9 is saved. MUTE
    // also has a command each way, yet is sent, because booleans count one direction. READ_ONLY
    // has a write command and is still refused, since access decides first. LED_ONLINE is
    // configured with usage 0x20 but goes out as 0x2A.
    const Case cases[] = {
        {"HID button wins over QXP",
         [](c_QXDevice& d) { d.c_QXDevice_SetParameter("HOOK", true); },
         {"output 0008/0017 1"},
         nullptr},
        {"bool counts only commands towards the device",
         [](c_QXDevice& d) { d.c_QXDevice_SetParameter("MUTE", true); },
         {"write 03/02 int:1"},
         nullptr},
        {"int counts both directions: mismatch, nothing sent, still saved",
         [](c_QXDevice& d) { d.c_QXDevice_SetParameter("VOLUME", 9); },
         {},
         R"(<parameterValue id="18">9</parameterValue>)"},
        {"int with one fitting write",
         [](c_QXDevice& d) { d.c_QXDevice_SetParameter("LEVEL", 300); },
         {"write 04/06 int:300"},
         R"(<parameterValue id="19">300</parameterValue>)"},
        {"text",
         [](c_QXDevice& d) { d.c_QXDevice_SetParameter("LABEL", "Desk"); },
         {"write 04/07 text:Desk"},
         R"(<parameterValue id="20">Desk</parameterValue>)"},
        {"a command sends the HID output first, then QXP",
         [](c_QXDevice& d) { d.c_QXDevice_SendCommand("CLEAR"); },
         {"output 0008/0030 1", "event 08/02 none"},
         nullptr},
        {"bytes",
         [&](c_QXDevice& d) { d.c_QXDevice_SetParameter("PAIR", address, 3); },
         {"write 06/04 bytes:1.2.3"},
         nullptr},
        {"read-only is refused", [](c_QXDevice& d) { d.c_QXDevice_SetParameter("READ_ONLY", 4); }, {}, nullptr},
        {"a name that is not configured is refused",
         [](c_QXDevice& d) { d.c_QXDevice_SetParameter("NOPE", 1); },
         {},
         nullptr},
        {"wrong type is refused", [](c_QXDevice& d) { d.c_QXDevice_SetParameter("LEVEL", true); }, {}, nullptr},
        {"feature button",
         [](c_QXDevice& d) { d.c_QXDevice_SetParameter("CONTROL", false); },
         {"feature FF30/FFFF 0"},
         nullptr},
        {"feature button read",
         [](c_QXDevice& d) { EXPECT_TRUE(d.c_QXDevice_GetBooleanParameter("CONTROL")); },
         {"get feature FF30/FFFF"},
         nullptr},
        {"bool read takes the first reply byte",
         [](c_QXDevice& d) { EXPECT_TRUE(d.c_QXDevice_GetBooleanParameter("BUSY")); },
         {"read 03/06"},
         nullptr},
        {"write-only read answers false",
         [](c_QXDevice& d) { EXPECT_FALSE(d.c_QXDevice_GetBooleanParameter("HOOK")); },
         {},
         nullptr},
        {"int read",
         [](c_QXDevice& d) { EXPECT_EQ(d.c_QXDevice_GetIntegerParameter("LEVEL"), 1234); },
         {"read 04/06"},
         nullptr},
        {"int without QXP answers the stored value",
         [](c_QXDevice& d) { EXPECT_EQ(d.c_QXDevice_GetIntegerParameter("BATTERY_LEVEL_PCT"), 100); },
         {},
         nullptr},
        {"text without QXP answers the stored value",
         [](c_QXDevice& d) { EXPECT_EQ(d.c_QXDevice_GetStringParameter("SERIAL_NUMBER"), "SN-1"); },
         {},
         nullptr},
        {"text for a child",
         [](c_QXDevice& d) { EXPECT_EQ(d.c_QXDevice_GetStringParameter("LABEL", 2), ""); },
         {"read 04/07 child:2"},
         nullptr},
        {"bytes read are the caller's",
         [](c_QXDevice& d) {
             std::uint8_t* bytes = d.c_QXDevice_GetBinaryParameter("PANIC");
             ASSERT_NE(bytes, nullptr);
             // The second byte of the reply AA BB, which shows that the whole array arrives and
             // not just its first byte.
             EXPECT_EQ(bytes[1], 0xBB);
             // The caller owns the returned buffer and releases it with free, not with delete[].
             std::free(bytes);
         },
         {"read 08/01"},
         nullptr},
        {"bytes read with a request",
         [&](c_QXDevice& d) {
             std::int32_t length = 0;
             std::uint8_t* bytes = d.c_QXDevice_GetBinaryParameter("PANIC", address, 3, length);
             // The length is that of the reply, two bytes, and not that of the three-byte request.
             EXPECT_EQ(length, 2);
             std::free(bytes);
         },
         {"read 08/01 request:3"},
         nullptr},
        {"the online light of the older Tessaline firmware",
         [](c_QXDevice& d) { d.c_QXDevice_SetParameter("LED_ONLINE", true); },
         {"output 0008/002A 1"},
         nullptr},
    };
    // Replies are found by the same main/sub text that appears in the recorded calls. No reply is
    // set for 04/07, and the child's text in the row above accordingly comes back empty.
    endpoint.replies["03/06"] = [] { return orvik::testing::byteObject(1); };
    // 1234 differs from both the default 1 and the 300 that an earlier row sets, so the getter can
    // only have it from this reply.
    endpoint.replies["04/06"] = [] { return orvik::testing::intObject(1234); };
    endpoint.replies["08/01"] = [] {
        c_object o;
        const std::uint8_t bytes[] = {0xAA, 0xBB};
        o.c_object_SetArrayValue(bytes, 2);
        return o;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Drops what the earlier rows recorded, so that each row is compared with its own calls
        // alone.
        endpoint.calls.clear();
        c.operation(*device);
        EXPECT_EQ(endpoint.calls, c.calls);
        // Rows with a null text make no claim about the file.
        if (c.saved) {
            EXPECT_NE(settingsText().find(c.saved), std::string::npos) << settingsText();
        }
    }
    // Booleans are never saved: the file still holds the default of nothing for them.
    EXPECT_EQ(settingsText().find(R"(<parameterValue id="17">true)"), std::string::npos);
}

TEST_F(DeviceParameters, LibraryExceptionsReachTheCallerExceptFromTheIntegerGetter) {
    // Returns the message of a thrown exception, or an empty text if nothing was thrown. A search
    // for a message in the empty text fails, so a missing exception is noticed, and comparing with
    // "" proves that nothing was thrown.
    auto caught = [](const std::function<void()>& operation) {
        try {
            operation();
        } catch (std::exception* failure) {
            // The message is copied before the delete, because what() points to text that belongs
            // to the exception.
            std::string text = failure->what();
            delete failure;
            return text;
        }
        return std::string();
    };
    // SLIDER is a bool parameter, but its HID command has usageType "value" where a boolean needs
    // a button.
    EXPECT_NE(caught([&] {
                  device->c_QXDevice_SetParameter("SLIDER", true);
              }).find("Usage type doesn't match parameter type"),
              std::string::npos);
    // FIRMWARE_FILE has a command of type "binary", which wants a file name; plain bytes do not
    // satisfy it. PAIR, of type "byteArray", takes bytes.
    const std::uint8_t bytes[] = {1};
    EXPECT_NE(
        caught([&] { device->c_QXDevice_SetParameter("FIRMWARE_FILE", bytes, 1); }).find("Missing device filename"),
        std::string::npos);

    // Stays set for the rest of the test. The write check at the end uses an endpoint of its own.
    endpoint.failReads = true;
    EXPECT_NE(caught([&] { device->c_QXDevice_GetBooleanParameter("BUSY"); }).find("Device timeout"),
              std::string::npos);
    // Starts at -1 so that the 1 below must have come from the getter, as LEVEL's configured
    // default.
    std::int32_t level = -1;
    EXPECT_EQ(caught([&] { level = device->c_QXDevice_GetIntegerParameter("LEVEL"); }), "");
    EXPECT_EQ(level, 1);  // the stored value

    // A failed send stores and saves nothing.
    struct FailingWrites : orvik::testing::RecordingEndpoint {
        // Replaces only the write; the other calls keep the behaviour of the recording endpoint.
        bool c_QXPInterface_SendWriteCommandData(c_QXPCommand, c_object) override {
            // The cast sets the type under which the pointer is thrown. Handlers are chosen by
            // that static type, so one for DeviceBusyException* would not match, while one for
            // std::exception* does.
            throw static_cast<std::exception*>(new DeviceBusyException(nullptr, "Device is busy"));
        }
    } failing;
    // Writes the file before the failing call, so that the search for 77 below looks at real
    // content.
    settings.c_QXSettings_DeviceToSettingsXML("QX0F10", *device->c_QXDevice_GetDeviceParameters());
    // A second device with the same information, settings and attributes; only the endpoint
    // differs, so the failure must come from the write.
    c_QXDevice other(&info, settings, &config.devicesAttributes.at(0), failing, 1);
    EXPECT_NE(caught([&] { other.c_QXDevice_SetParameter("LEVEL", 77); }).find("Device is busy"), std::string::npos);
    // Looks for 77 as the value of any parameter, not just of LEVEL.
    EXPECT_EQ(settingsText().find(">77<"), std::string::npos);
}

TEST_F(DeviceParameters, FailuresLeaveAsPointersToTheStandardBaseOnly) {
    // Whatever kind a failure is, a caller's handler for that kind does not see it; one for the base does.
    const std::function<void()> operations[] = {
        [&] { device->c_QXDevice_SetParameter("SLIDER", true); },  // usage type mismatch
        [&] { device->c_QXDevice_GetParameterValue(0x7777); },     // nothing stored
        [&] {
            endpoint.failReads = true;
            device->c_QXDevice_GetBooleanParameter("BUSY");
        },
    };
    for (const auto& operation : operations) {
        bool caughtAsItsKind = false;
        std::string text;
        try {
            // Two levels are needed: the inner handlers name the concrete kinds, the outer one the
            // base. A pointer thrown as std::exception* passes the inner handlers although the
            // object is of a derived kind, and ends in the outer one.
            try {
                operation();
            } catch (UnsupportedParameterException* e) {
                caughtAsItsKind = true;
                delete e;
            } catch (DeviceTimeoutException* e) {
                caughtAsItsKind = true;
                delete e;
            }
        } catch (std::exception* e) {
            // Set only here, so a non-empty text proves both that something was thrown and that it
            // left as the base.
            text = e->what();
            delete e;
        }
        EXPECT_FALSE(caughtAsItsKind) << text;
        EXPECT_FALSE(text.empty());
    }
}

TEST_F(DeviceParameters, LookupsAndSupportFollowTheConfiguration) {
    EXPECT_EQ(device->c_QXDevice_GetParameterIdFromName("LEVEL"), 0x13);
    // Names are matched with case, and 0 means that no parameter was found.
    EXPECT_EQ(device->c_QXDevice_GetParameterIdFromName("level"), 0);
    EXPECT_EQ(device->c_QXDevice_GetParameterNameFromId(0x14), "LABEL");
    // The reverse lookup goes from page 0x08 and usage 0x17 in HOOK's HID command back to its id.
    EXPECT_EQ(device->c_QXDevice_GetParameterIdFromUsage(0x08, 0x17), 0x10);
    // Comes from the default value of FIRMWARE_UPDATE_MODE_USB_PID.
    EXPECT_EQ(device->c_QXDevice_GetFirmwareProductId(), 0x0F11);
    EXPECT_EQ(device->c_QXDevice_GetProductName(), "Tessaline 10");

    // An unknown id gives an empty record with id 0 and no access instead of an exception. Asking
    // for the stored value of an unknown id does throw.
    const c_deviceParameter missing = device->c_QXDevice_GetDeviceParInfo(0x77);
    EXPECT_EQ(missing.id, 0);
    EXPECT_EQ(missing.attributes.access, k_accessNone);
    EXPECT_FALSE(device->c_QXDevice_IsParameterSupported(std::string("NOPE")));

    c_QXPCommand command;
    // ATTACH_EVENT's command names no attribute and is found as an event. The first argument is
    // the direction towards the computer, and the command found is handed back through the last
    // one.
    EXPECT_EQ(device->c_QXDevice_GetParameterIdFromCommand(true, k_cmdAttributeEvent, 0x05, 0x01, command), 0x1F);
    EXPECT_TRUE(command.toPC);
    // The same numbers in the other direction match nothing, because the command is marked toPC.
    EXPECT_EQ(device->c_QXDevice_GetParameterIdFromCommand(false, k_cmdAttributeEvent, 0x05, 0x01, command), 0);

    // Hidden parameters: only the attach and detach events count as supported for clients.
    EXPECT_TRUE(device->c_QXDevice_IsParameterSupported(std::string("ATTACH_EVENT")));
    EXPECT_FALSE(device->c_QXDevice_IsParameterSupported(std::string("SECRET")));
    EXPECT_FALSE(device->c_QXDevice_IsParameterSupported(0x20));
    // The internal check ignores the hidden flag that made the two checks above answer no.
    EXPECT_TRUE(device->c_QXDevice_IsParameterSupportedInternal(std::string("SECRET")));
    EXPECT_TRUE(device->c_QXDevice_IsParameterSupportedInternal(0x1F));
    // The list is stricter than the support check: ATTACH_EVENT counts as supported but must not
    // be listed.
    for (const t_parameterAttributes& attributes : device->c_QXDevice_GetSupportedParameters()) {
        EXPECT_NE(attributes.name, "SECRET");
        EXPECT_NE(attributes.name, "ATTACH_EVENT");
    }
    EXPECT_EQ(device->c_QXDevice_GetParameterAttributes(0x14).name, "LABEL");
    EXPECT_EQ(device->c_QXDevice_GetParameterAttributes(0x77).id, 0);
}

TEST_F(DeviceParameters, OnlyBatteryValuesAreStored) {
    c_object level = orvik::testing::intObject(42);
    // BATTERY_LEVEL_PCT starts at its default 0x64, which is 100, so reading 42 shows that the new
    // value was taken.
    device->c_QXDevice_SetParameterValue(0x1E, &level);
    EXPECT_EQ(device->c_QXDevice_GetParameterValue(0x1E).intValue(), 42);
    c_object other = orvik::testing::intObject(7);
    device->c_QXDevice_SetParameterValue(0x13, &other);
    // LEVEL keeps its default 1: the 7 is dropped without an error.
    EXPECT_EQ(device->c_QXDevice_GetParameterValue(0x13).intValue(), 1);
    // The test made these objects and releases them itself, after the last use of their values.
    level.c_object_deleteObject();
    other.c_object_deleteObject();

    // A parameter whose general type gives no default has no stored value.
    try {
        // ODD has the type "word" and no default in the device entry, so there is nothing to
        // answer with.
        device->c_QXDevice_GetParameterValue(0x22);
        ADD_FAILURE() << "no exception";
    } catch (std::exception* failure) {
        EXPECT_NE(std::string(failure->what()).find("Parameter Id not found"), std::string::npos);
        delete failure;
    }
}

// A text the computer sets is not kept as if the device had reported it: neither one it writes and reads back
// (LABEL) nor one it only sends to the device (DISPLAY_TEXT), which nothing can read.
TEST_F(DeviceParameters, TextsTheComputerSetsAreNotKeptAsReported) {
    // Gives the stored text, or a marker when the value holds none. LABEL has no default, so the
    // comparison must work in either case.
    const auto kept = [&](std::int32_t id) {
        const c_object value = device->c_QXDevice_GetParameterValue(id);
        return value.stringValue() ? *value.stringValue() : std::string("(no text)");
    };
    // Taken before the set call, since the test asks only that the stored text does not change,
    // whatever it is.
    const std::string label = kept(0x14);
    device->c_QXDevice_SetParameter("LABEL", "new");
    EXPECT_EQ(kept(0x14), label);

    // Removes the call that LABEL caused, so that a non-empty record proves DISPLAY_TEXT was sent.
    endpoint.calls.clear();
    device->c_QXDevice_SetParameter("DISPLAY_TEXT", "Hello");
    EXPECT_FALSE(endpoint.calls.empty()) << "sent to the device";
    // DISPLAY_TEXT has no read command, so the getter falls back to the stored value, which is
    // still empty and not "Hello".
    EXPECT_EQ(device->c_QXDevice_GetStringParameter("DISPLAY_TEXT"), "");
}

TEST_F(DeviceParameters, UnconfiguredDevicesAndFirmwareData) {
    c_deviceInfo childInfo;  // a child headset without product id
    c_QXDevice unconfigured(&childInfo, settings, nullptr, endpoint, 4);
    // Cleared after both devices are built, so only the calls made from here on count. The list is
    // not cleared again before the final comparison.
    endpoint.calls.clear();
    unconfigured.c_QXDevice_SetParameter("LABEL", "x");
    unconfigured.c_QXDevice_SetParameter("LEVEL", 3);
    // Without attributes set calls do nothing and the getter answers 0; neither throws.
    EXPECT_EQ(unconfigured.c_QXDevice_GetIntegerParameter("LEVEL"), 0);
    EXPECT_TRUE(endpoint.calls.empty());
    EXPECT_FALSE(unconfigured.c_QXDevice_LockDevice(::getpid()));
    EXPECT_FALSE(unconfigured.c_QXDevice_LockSP(::getpid()));
    EXPECT_EQ(unconfigured.c_QXDevice_GetDeviceParameters(), nullptr);

    t_HIDFwuCommand command;
    // A command without data is refused before it reaches the endpoint: -1 for the write and null
    // for the read.
    EXPECT_EQ(device->c_QXDevice_WriteFwData(command), -1);
    EXPECT_EQ(device->c_QXDevice_ReadFwData(command), nullptr);
    std::uint8_t data[4] = {};
    command.data = data;
    command.dataLength = 4;
    EXPECT_EQ(device->c_QXDevice_WriteFwData(command), 0);
    // This array is the caller's too, but it is released with delete[], unlike the result of the
    // binary getter.
    delete[] device->c_QXDevice_ReadFwData(command);
    // Exactly two entries: the refused commands and the calls on the unconfigured device left no
    // trace.
    EXPECT_EQ(endpoint.calls, (std::vector<std::string>{"fw write", "fw read"}));
}
