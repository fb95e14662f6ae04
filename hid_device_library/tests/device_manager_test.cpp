// The device manager end to end on the simulated HID bus, with our device configuration: devices
// arriving, being matched, initialised and reported; buttons, battery, busy light and child headsets
// behind a DECT base; unknown devices; removals, also in the middle of a request; throwing clients; and
// a manager that is gone.

#include "hid_device_library/tests/support/manager_bus.h"

#include "QXSharedDeviceTable.h"
#include "platform/tests/support/full_disk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

using orvik::hid::VirtualHeadset;

// Plugs simulated headsets into a simulated HID bus and follows them through the device manager to
// a recording client. A test prepares the configuration, settings file and headset, calls
// startManager(), then plugs, sends packets or presses buttons, and lets run() deliver the
// notices. Results are read in three places: what the client was told, which requests the headset
// received, and which entries the shared device table holds. Configuration and settings have to be
// in place before the manager starts. Device texts are built here with their terminating zero, as
// the devices send them.
std::vector<std::uint8_t> text(const char* s) {
    return std::vector<std::uint8_t>(s, s + std::strlen(s) + 1);
}

// Entries of the test's shared device table with this product id.
int tableEntries(orvik::testing::SharedTableEnvironment& table, const char* productId) {
    // A table that cannot be attached counts as empty, so a check for 0 entries also holds when
    // there is no table. The count is finished before the table is detached, because the entries
    // lie in that memory.
    t_sharedDeviceTable* shared = table.attachTable();
    if (!shared)
        return 0;
    int found = 0;
    for (const t_sharedDeviceEntry& entry : shared->entries) {
        if (std::strcmp(entry.productId, productId) == 0)
            ++found;
    }
    ::shmdt(shared);
    return found;
}

// Adds ready-made devices to the bus fixture. A parameter of a simulated device is set by main
// command, subcommand and data bytes; an optional last argument gives the address of a headset
// behind the device.
class DeviceManager : public orvik::testing::ManagerBus {
protected:
    // The Solenne 20 USB headset: QXP on address 1, telephony buttons on the vendor page.
    std::shared_ptr<VirtualHeadset> solenne() {
        // The second argument is the port. The type id set next is what the device answers over
        // the protocol, apart from its USB product id, and both have to fit the configuration
        // entry for the device to be matched.
        auto config = headsetConfig(0x0A10, 2);
        config.productTypeId = 0x0A10;
        config.firmwareVersion = "1.2.3";
        config.headsetType = 3;
        auto headset = VirtualHeadset::create(config);
        headset->setParameter(0x02, 0x10, text("SN-0042"));  // SERIAL_NUMBER
        headset->setParameter(0x02, 0x21, {0x01, 0x00});     // CALL_STATE_FLAGS: hook switch
        // The headset's own volume is 5, so a test that restores 9 from the settings file can tell
        // the two apart.
        headset->setParameter(0x04, 0x05, {0x05});           // RINGER_VOLUME
        headset->setParameter(0x04, 0x01, {0xFF});           // PREFERRED_SOFTPHONE
        return headset;
    }

    // The Taldor 50 DECT base on address 4, with its headset at address 2 behind it.
    std::shared_ptr<VirtualHeadset> taldorBase() {
        // The base speaks on address 4, so the packets it sends start with 0x04. The values below
        // without a last argument belong to the base itself, those with a 2 to the headset.
        auto config = headsetConfig(0x0B20, 3);
        config.address = 4;
        config.productTypeId = 0x0B20;
        config.firmwareVersion = "2.0";
        auto base = VirtualHeadset::create(config);
        base->setParameter(0x02, 0x10, text("BASE-1"));
        // The type is two bytes, high byte first: 0x0B, 0x28 reads as type id "0B28", which leads
        // to the child entry in the configuration.
        base->setParameter(0x02, 0x14, {0x0B, 0x28}, 2);  // DEVICE_TYPE of the headset
        base->setParameter(0x02, 0x11, text("DECT HS"), 2);
        base->setParameter(0x02, 0x12, text("3.1"), 2);
        base->setParameter(0x02, 0x10, text("HS-7"), 2);
        return base;
    }

    // Announces a headset at the given address and returns the device object made for it, or null
    // if the manager kept no record. The parent is taken to be the manager's first device, so the
    // base has to be plugged in before other devices. In the packet, byte 3 is the total length of
    // 7, bytes 4 and 5 are the command, and byte 6 is the headset's address.
    c_QXDevice* attachChild(const std::shared_ptr<VirtualHeadset>& base, std::uint8_t address) {
        base->sendPacket({0x04, 0x00, 0x00, 0x07, 0x05, 0x01, address});  // ATTACH_EVENT
        run();
        c_QXDevice* parent = manager->c_QXDeviceManager_GetFirstDevice();
        _attachedHeadset* record = manager->c_QXDeviceManager_GetAttachedHeadset(parent, address);
        return record ? record->device : nullptr;
    }

    // Goes from the name to the id and reads the value kept under it as an integer; the name has
    // to belong to the device's configuration.
    static std::int32_t storedInt(c_QXDevice* device, const char* name) {
        return device->c_QXDevice_GetParameterValue(device->c_QXDevice_GetParameterIdFromName(name)).intValue();
    }
    static bool storedBool(c_QXDevice* device, const char* name) {
        return device->c_QXDevice_GetParameterValue(device->c_QXDevice_GetParameterIdFromName(name)).boolValue();
    }
};

// Follows one known headset through the whole arrival: identification, matching, restoring
// persisted values, the client's notice and the shared table entry.
TEST_F(DeviceManager, HeadsetIsMatchedInitialisedFromTheSettingsFileAndReported) {
    // The settings file writes parameter ids in decimal, unlike the hex ids of the configuration:
    // 52 is 0x34, the ringer volume. The file has to exist before the manager starts.
    writeSettings(
        R"(<device productId="QX0A10"><parameterValues><parameterValue id="52">9</parameterValue></parameterValues></device>)");
    auto headset = solenne();
    startManager();
    plug(headset);

    ASSERT_EQ(client.attached.size(), 1u);
    c_QXDevice* device = client.attached[0];
    const c_deviceInfo& info = *device->deviceInfo;
    // The product id text is the prefix QX followed by the USB product id as four hex digits.
    EXPECT_EQ(info.productId, "QX0A10");
    EXPECT_EQ(info.productSubId, "0xFF00");
    EXPECT_EQ(info.productTypeId, "0A10");
    EXPECT_EQ(info.firmwareVersion, "1.2.3");
    EXPECT_EQ(info.headsetType, 3);
    EXPECT_EQ(info.name, "Solenne 20 USB");  // the configured name, not the HID one
    EXPECT_EQ(info.serialNumber, "SN-0042");
    EXPECT_EQ(device->c_QXDevice_GetProductName(), "Solenne 20 USB");  // the entry for 1.0+, not the early one
    EXPECT_EQ(manager->c_QXDeviceManager_GetDeviceList(), std::vector<c_QXDevice*>{device});
    EXPECT_EQ(manager->c_QXDeviceManager_GetDeviceForDeviceHandle(device->deviceHandle), device);
    EXPECT_EQ(manager->c_QXDeviceManager_GetAttachedDeviceCount(), 1);

    // The persisted ringer volume is restored; the persisted softphone choice is not sent.
    const auto volume = requestsFor(*headset, 0x04, 0x05);
    ASSERT_EQ(volume.size(), 1u);
    // The top two bits of byte 3 hold the kind of command, and 0x80 is a write. Data starts at
    // byte 6, which has to carry the 9 from the settings file and not the headset's own 5.
    EXPECT_EQ(volume[0][3] & 0xC0, 0x80);
    EXPECT_EQ(volume[0][6], 9);
    EXPECT_TRUE(requestsFor(*headset, 0x04, 0x01).empty());
    // The settings file holds the headset's persisted parameters from now on.
    EXPECT_NE(orvik::files::readAll(settingsPath).value_or("").find("QX0A10"), std::string::npos);
    // The arrival makes exactly one entry in the table.
    EXPECT_EQ(tableEntries(table, "QX0A10"), 1);
}

TEST_F(DeviceManager, InitialisationSendsBooleansTextsAndNumbersButNeverTheOtherTypes) {
    // Each parameter differs in one respect that may decide whether it is sent: its type, its name
    // or the initializedByPc flag. Separate subcommands from 0x20 to 0x26 make it possible to tell
    // the requests apart.
    configuration = R"(<deviceConfiguration><parameters>
      <parameter id="0x60" name="CHIME"><datatype>bool</datatype><access>ReadWrite</access></parameter>
      <parameter id="0x61" name="LED_OFF_HOOK"><datatype>bool</datatype><access>ReadWrite</access></parameter>
      <parameter id="0x62" name="LABEL"><datatype>string</datatype><access>ReadWrite</access></parameter>
      <parameter id="0x63" name="LEVEL"><datatype>int</datatype><access>ReadWrite</access></parameter>
      <parameter id="0x64" name="PAIRING"><datatype>binary</datatype><access>ReadWrite</access></parameter>
      <parameter id="0x65" name="NICKNAME"><datatype>string</datatype><access>ReadWrite</access></parameter>
      <parameter id="0x66" name="QUIET"><datatype>bool</datatype><access>ReadWrite</access></parameter>
    </parameters><devices>
    <device productId="QX0A10" productSubId="0xFF00" productTypeId="0A10" deviceVersion="*"><productName>Init</productName><parameters>
      <parameter name="CHIME"><deviceDatatype>bool</deviceDatatype><defaultValue>true</defaultValue><initializedByPc>true</initializedByPc>
        <qxpCommand attribute="write" mainCmd="0x04" subCmd="0x20" type="bool" dataStart="6"/></parameter>
      <parameter name="LED_OFF_HOOK"><deviceDatatype>bool</deviceDatatype><defaultValue>true</defaultValue><initializedByPc>true</initializedByPc>
        <qxpCommand attribute="write" mainCmd="0x04" subCmd="0x21" type="bool" dataStart="6"/></parameter>
      <parameter name="LABEL"><deviceDatatype>string</deviceDatatype><defaultValue>Front desk</defaultValue><initializedByPc>true</initializedByPc><persistedByPc>true</persistedByPc>
        <qxpCommand attribute="write" mainCmd="0x04" subCmd="0x22" type="asciiStringZeroTerminated" dataStart="6"/></parameter>
      <parameter name="LEVEL"><deviceDatatype>int16</deviceDatatype><defaultValue>0x0102</defaultValue><initializedByPc>true</initializedByPc>
        <qxpCommand attribute="write" mainCmd="0x04" subCmd="0x23" type="int16" dataStart="6"/></parameter>
      <parameter name="PAIRING"><deviceDatatype>byteArray</deviceDatatype><defaultValue>01 02</defaultValue><initializedByPc>true</initializedByPc>
        <qxpCommand attribute="write" mainCmd="0x04" subCmd="0x24" type="byteArray" dataStart="6"/></parameter>
      <parameter name="NICKNAME"><deviceDatatype>asciiStringZeroTerminated</deviceDatatype><defaultValue>Bob</defaultValue><initializedByPc>true</initializedByPc>
        <qxpCommand attribute="write" mainCmd="0x04" subCmd="0x25" type="asciiStringZeroTerminated" dataStart="6"/></parameter>
      <parameter name="QUIET"><deviceDatatype>bool</deviceDatatype><defaultValue>true</defaultValue>
        <qxpCommand attribute="write" mainCmd="0x04" subCmd="0x26" type="bool" dataStart="6"/></parameter>
    </parameters></device></devices></deviceConfiguration>)";
    // The settings file's text for the persisted label wins over the configured one.
    writeSettings(
        R"(<device productId="QX0A10"><parameterValues><parameterValue id="98">Back office</parameterValue></parameterValues></device>)");
    auto headset = solenne();
    // The headset is given a value for all seven subcommands, so a request that does not turn up
    // was not sent, and was not merely refused.
    for (std::uint8_t sub = 0x20; sub <= 0x26; ++sub)
        headset->setParameter(0x04, sub, {});
    startManager();
    plug(headset);
    ASSERT_EQ(client.attached.size(), 1u);

    // Returns the data part of the first request for a subcommand, from byte 6 on as the dataStart
    // attributes say. The single byte 0xEE stands for no request at all; none of the values
    // expected to be sent looks like that.
    auto dataOf = [&](std::uint8_t sub) {
        const auto sent = requestsFor(*headset, 0x04, sub);
        return sent.empty() ? std::vector<std::uint8_t>{0xEE}
                            : std::vector<std::uint8_t>(sent[0].begin() + 6, sent[0].end());
    };
    EXPECT_EQ(dataOf(0x20), (std::vector<std::uint8_t>{0x01}));
    // Configured like CHIME, which was sent just above, apart from its name, id and subcommand.
    EXPECT_EQ(dataOf(0x21), (std::vector<std::uint8_t>{0xEE})) << "the hook state stays the device's";
    // The text is cut at its first zero, so bytes after the terminator do not matter. Parameter id
    // 98 in the settings file is 0x62, the label.
    const auto label = dataOf(0x22);
    EXPECT_EQ(std::string(label.begin(), std::find(label.begin(), label.end(), 0)), "Back office");
    // A 16-bit number goes out low byte first: 0x0102 is sent as 0x02, 0x01.
    EXPECT_EQ(dataOf(0x23), (std::vector<std::uint8_t>{0x02, 0x01}));
    EXPECT_EQ(dataOf(0x24), (std::vector<std::uint8_t>{0xEE})) << "byte arrays are not sent";
    EXPECT_EQ(dataOf(0x25), (std::vector<std::uint8_t>{0xEE})) << "zero-terminated texts are not sent";
    EXPECT_EQ(dataOf(0x26), (std::vector<std::uint8_t>{0xEE})) << "not marked for initialisation";
}

TEST_F(DeviceManager, SecondArrivalOfTheSameHandleIsIgnored) {
    auto headset = solenne();
    startManager();
    plug(headset);
    ASSERT_EQ(client.attached.size(), 1u);
    // A hand-made notice that reuses the handle of the attached device. The manager tells arrivals
    // apart by handle, so this is no new device.
    t_USBDeviceInfo again;
    again.handle = client.attached[0]->deviceHandle;
    again.productId = 0x0A10;
    again.mainUsagePage = 0xFF00;
    // Calls the manager's notice function directly, with the manager as its context, without going
    // through the bus.
    manager->c_deviceDelegate_DeviceAttached(&again, manager.get());
    EXPECT_EQ(client.attached.size(), 1u);
    EXPECT_EQ(manager->c_QXDeviceManager_GetDeviceList().size(), 1u);
}

TEST_F(DeviceManager, HookAndMuteButtonsReachTheEventCallback) {
    auto headset = solenne();
    startManager();
    plug(headset);
    // setButton holds the switch in a position until it is set again, so going off hook and back
    // on are two separate events.
    headset->setButton(0x20, true);  // off hook
    run();
    headset->pressButton(0x2F);  // mute
    run();
    headset->setButton(0x20, false);
    run();

    // Two hook changes and one mute press make three events: the mute button gives one event for
    // the whole press, not one for each edge.
    ASSERT_EQ(client.events.size(), 3u);
    c_QXDevice* device = client.attached.at(0);
    EXPECT_EQ(client.events[0].device, device);
    EXPECT_EQ(client.events[0].event, k_buttonHook);
    EXPECT_TRUE(client.events[0].flag);
    EXPECT_EQ(client.events[1].event, k_buttonMute);
    EXPECT_EQ(client.events[2].event, k_buttonHook);
    EXPECT_FALSE(client.events[2].flag);
    EXPECT_EQ(client.events[0].value, (std::vector<std::uint8_t>{0, 0, 0, 0}));  // the integer 0
}

// A headset behind a base has no USB device of its own. It is a child of the base, made by an
// attach notice and removed by a detach notice, both sent by the base.
TEST_F(DeviceManager, DectBaseReportsItsHeadsetArrivingAndLeaving) {
    auto base = taldorBase();
    startManager();
    plug(base);
    ASSERT_EQ(client.attached.size(), 1u);
    c_QXDevice* parent = client.attached[0];
    EXPECT_EQ(parent->deviceInfo->name, "Taldor 50 DECT");
    EXPECT_EQ(parent->deviceInfo->productTypeId, "0B20");  // asked on the base's own address 4
    EXPECT_EQ(parent->deviceInfo->serialNumber, "BASE-1");

    c_QXDevice* child = attachChild(base, 2);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(client.inputs, std::vector<c_QXDevice*>{parent});  // a child is told through the input callback
    EXPECT_EQ(client.attached.size(), 1u);
    // The type id 0B28 that the base reports for address 2 selects this child entry, and the
    // product id and name come from there.
    EXPECT_EQ(child->deviceInfo->productId, "QX0B28");
    EXPECT_EQ(child->deviceInfo->name, "Taldor 50 headset");
    EXPECT_EQ(child->deviceInfo->productTypeId, "0B28");
    EXPECT_EQ(child->deviceInfo->firmwareVersion, "3.1");
    EXPECT_EQ(child->deviceInfo->serialNumber, "HS-7");
    EXPECT_EQ(child->deviceInfo->productSubId, "0xFF00");
    // Child and base share one handle, so a handle lookup cannot lead to the child; it is found
    // through the base and its address.
    EXPECT_EQ(child->deviceHandle, parent->deviceHandle);
    EXPECT_EQ(tableEntries(table, "QX0B28"), 1);

    // A second notice for the same address changes nothing.
    attachChild(base, 2);
    EXPECT_EQ(parent->attachedHeadsets.size(), 1u);

    // Same form as the attach notice, with subcommand 0x02; the last byte is the address of the
    // headset that left.
    base->sendPacket({0x04, 0x00, 0x00, 0x07, 0x05, 0x02, 0x02});  // DETACH_EVENT
    run();
    // The old pointer is compared here and not followed. The name check below uses text that the
    // client noted while it was being told.
    EXPECT_EQ(client.detached, std::vector<c_QXDevice*>{child});
    EXPECT_EQ(client.detachedNames, std::vector<std::string>{"Taldor 50 headset"});
    EXPECT_TRUE(parent->attachedHeadsets.empty());
    EXPECT_EQ(tableEntries(table, "QX0B28"), 0);
    // The base stays in the list; its headset was not counted there.
    EXPECT_EQ(manager->c_QXDeviceManager_GetDeviceList().size(), 1u);
}

TEST_F(DeviceManager, HeadsetWithoutTypeOrWithAShortTypeReplyGetsNoRecord) {
    auto base = taldorBase();
    // Address 5 answers with a type of all zeros and address 6 with half a type. Neither
    // identifies a headset, so no record is made and the client hears nothing.
    base->setParameter(0x02, 0x14, {0x00, 0x00}, 5);
    base->setParameter(0x02, 0x14, {0x0B}, 6);  // one byte where two are expected
    startManager();
    plug(base);
    EXPECT_EQ(attachChild(base, 5), nullptr);
    EXPECT_EQ(attachChild(base, 6), nullptr);
    EXPECT_TRUE(client.inputs.empty());
}

TEST_F(DeviceManager, BatteryAndBusyLightPacketsReachTheClient) {
    auto base = taldorBase();
    startManager();
    plug(base);
    c_QXDevice* device = client.attached.at(0);

    // The first data byte carries the charging and low flags together, the second the level: 0x42
    // is 66. The length byte 0x08 covers both.
    base->sendPacket({0x04, 0x00, 0x00, 0x08, 0x05, 0x03, 0x03, 0x42});  // charging, low, 66 %
    run();
    EXPECT_EQ(client.inputs, std::vector<c_QXDevice*>{device});
    EXPECT_EQ(storedInt(device, "BATTERY_LEVEL_PCT"), 0x42);
    EXPECT_TRUE(storedBool(device, "BATTERY_CHARGING"));
    EXPECT_TRUE(storedBool(device, "BATTERY_LOW"));

    base->sendPacket({0x04, 0x00, 0x00, 0x07, 0x05, 0x03, 0x00});  // one byte: no level
    run();
    // The short packet still counts as news for the client, although it changes the flags and
    // leaves the level at 66.
    EXPECT_EQ(client.inputs.size(), 2u);
    EXPECT_FALSE(storedBool(device, "BATTERY_CHARGING"));
    EXPECT_EQ(storedInt(device, "BATTERY_LEVEL_PCT"), 0x42);

    base->sendPacket({0x04, 0x00, 0x00, 0x07, 0x03, 0x06, 0x01});  // busy light on
    // The same command with 0xC7 in byte 3: the top bits 0xC0 mark a reply and the low bits are
    // still the length 7. Hence one event comes from two packets.
    base->sendPacket({0x04, 0x00, 0x00, 0xC7, 0x03, 0x06, 0x00});  // a reply: not an event
    run();
    ASSERT_EQ(client.events.size(), 1u);
    EXPECT_EQ(client.events[0].event, k_buttonBusyLightState);
    EXPECT_TRUE(client.events[0].flag);
    EXPECT_EQ(client.events[0].value, std::vector<std::uint8_t>{0x01});
}

// The shipped configuration gives this adapter a list of headset addresses. Notices for other
// addresses are dropped, both when a headset arrives and when it leaves.
TEST_F(DeviceManager, BluetoothAdapterHandlesOnlyTheHeadsetAddressesItLists) {
    auto config = headsetConfig(0x0D40, 6);
    config.address = 8;
    config.productTypeId = 0x0D40;
    auto adapter = VirtualHeadset::create(config);
    adapter->setParameter(0x02, 0x14, {0x0E, 0x60}, 1);
    adapter->setParameter(0x02, 0x11, text("Solenne 60"), 1);
    adapter->setParameter(0x02, 0x12, text("2.2"), 1);
    // Address 5 has a valid type and a name too, so its refusal below can come from the address
    // alone.
    adapter->setParameter(0x02, 0x14, {0x0E, 0x60}, 5);
    adapter->setParameter(0x02, 0x11, text("Other"), 5);
    startManager();
    plug(adapter);
    ASSERT_EQ(client.attached.size(), 1u);
    c_QXDevice* parent = client.attached[0];
    EXPECT_EQ(parent->deviceInfo->name, "Corvane");

    EXPECT_EQ(attachChild(adapter, 5), nullptr);  // the adapter lists address 1 only
    c_QXDevice* child = attachChild(adapter, 1);
    ASSERT_NE(child, nullptr);
    // The child's configured name is used, although the adapter reports "Solenne 60" for it.
    EXPECT_EQ(child->deviceInfo->name, "Solenne 60 BT");
    EXPECT_EQ(child->deviceInfo->firmwareVersion, "2.2");

    // Search results and the end of the search, with their bytes.
    adapter->sendPacket({0x08, 0x00, 0x00, 0x10, 0x06, 0x02, 0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03, 'E', 'a', 'r', 0x00});
    // The two packets take different paths to the client's value: the search result of 16 bytes
    // (0x10) passes on the ten bytes behind its six-byte header, and this one ends the search.
    adapter->sendPacket({0x08, 0x00, 0x00, 0x07, 0x06, 0x03, 0x01});
    run();
    ASSERT_EQ(client.events.size(), 2u);
    EXPECT_EQ(client.events[0].event, k_buttonBluetoothSearchResult);
    EXPECT_TRUE(client.events[0].flag);
    EXPECT_EQ(client.events[0].value,
              (std::vector<std::uint8_t>{0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03, 'E', 'a', 'r', 0x00}));
    EXPECT_EQ(client.events[1].event, k_buttonBluetoothSearchComplete);
    EXPECT_TRUE(client.events[1].flag);
    EXPECT_EQ(client.events[1].device, parent);

    adapter->sendPacket({0x08, 0x00, 0x00, 0x07, 0x05, 0x02, 0x05});  // not listed: nothing
    adapter->sendPacket({0x08, 0x00, 0x00, 0x07, 0x05, 0x02, 0x01});
    run();
    // Two detach notices were sent, but the client is told once, for the listed address.
    EXPECT_EQ(client.detached, std::vector<c_QXDevice*>{child});
}

// The name an adapter reports for the headset it connected is the only source of that text: nothing can
// read it from the adapter, so the string getter answers the last report, and nothing before the first.
TEST_F(DeviceManager, AnAdaptersConnectedHeadsetNameIsTheLastOneItReported) {
    auto config = headsetConfig(0x0D40, 6);
    config.address = 8;
    config.productTypeId = 0x0D40;
    auto adapter = VirtualHeadset::create(config);
    startManager();
    plug(adapter);
    ASSERT_EQ(client.attached.size(), 1u);
    c_QXDevice* device = client.attached[0];
    // Before the first report both texts are empty; asking for them is not an error.
    EXPECT_EQ(device->c_QXDevice_GetStringParameter("CONNECTED_HEADSET_NAME"), "");
    EXPECT_EQ(device->c_QXDevice_GetStringParameter("DEVICE_SEARCH_RESULT_NAME"), "");

    // Sends a name report as the adapter would. Byte 3 is filled in last because it is the total
    // length: six header bytes, the name and its zero, so "Ear" gives 10. Names have to stay short
    // enough to keep the length below 64, since the top two bits would change the kind of packet.
    const auto report = [&](const char* name) {
        std::vector<std::uint8_t> packet{0x08, 0x00, 0x00, 0x00, 0x05, 0x04};
        const auto bytes = text(name);
        packet.insert(packet.end(), bytes.begin(), bytes.end());
        packet[3] = static_cast<std::uint8_t>(packet.size());
        adapter->sendPacket(packet);
        run();
    };
    report("Orvik Solenne 60");
    EXPECT_EQ(device->c_QXDevice_GetStringParameter("CONNECTED_HEADSET_NAME"), "Orvik Solenne 60");
    EXPECT_EQ(client.inputs, std::vector<c_QXDevice*>{device});
    // The second name is shorter than the first, so a leftover from the longer one would show.
    report("Ear");
    EXPECT_EQ(device->c_QXDevice_GetStringParameter("CONNECTED_HEADSET_NAME"), "Ear");
    // Another reported-only text of the adapter keeps its own (empty) value.
    EXPECT_EQ(device->c_QXDevice_GetStringParameter("DEVICE_SEARCH_RESULT_NAME"), "");
}

// An adapter whose configuration lists the given headset addresses (none: no list at all).
std::string adapterConfiguration(const std::string& addresses) {
    // Without addresses the whole element is left out, which means no restriction; an empty
    // element would be a different document.
    const std::string list = addresses.empty() ? "" : "<ignoreChildAddresses>" + addresses + "</ignoreChildAddresses>";
    return R"(<deviceConfiguration><parameters>
        <parameter id="0x03" name="DEVICE_TYPE" hidden="true"><datatype>binary</datatype><access>ReadOnly</access></parameter>
        <parameter id="0x04" name="DEVICE_NAME"><datatype>string</datatype><access>ReadOnly</access></parameter>
        <parameter id="0x20" name="ATTACH_EVENT" hidden="true"><datatype>int</datatype><access>ReadOnly</access></parameter>
        <parameter id="0x21" name="DETACH_EVENT" hidden="true"><datatype>int</datatype><access>ReadOnly</access></parameter>
      </parameters><devices>
      <device productId="QX0D40" productSubId="0xFF00" productTypeId="0D40" deviceVersion="*"><productName>Adapter</productName>)" +
           list + R"(<parameters>
        <parameter name="ATTACH_EVENT"><qxpCommand mainCmd="0x05" subCmd="0x01" type="byte" dataStart="0x06" dataLength="0x01" toPC="true"/></parameter>
        <parameter name="DETACH_EVENT"><qxpCommand mainCmd="0x05" subCmd="0x02" type="byte" dataStart="0x06" dataLength="0x01" toPC="true"/></parameter>
        <parameter name="DEVICE_TYPE"><qxpCommand attribute="read" mainCmd="0x02" subCmd="0x14" type="byteArray" dataStart="0x06" dataLength="0x02"/></parameter>
        <parameter name="DEVICE_NAME"><qxpCommand attribute="read" mainCmd="0x02" subCmd="0x11" type="asciiStringZeroTerminated" dataStart="0x06" dataLength="0x20"/></parameter>
      </parameters></device>
      <childDevice productId="QX0E60" productSubId="0xFF00" productTypeId="0E60" deviceVersion="*"><productName>Child</productName></childDevice>
      </devices></deviceConfiguration>)";
}

// A list admits the addresses it names, and no list admits all. The attach and detach notices do
// not follow quite the same rule, so each case states both outcomes.
TEST_F(DeviceManager, ListedHeadsetAddressesDecideWhichNoticesCount) {
    struct Case {
        const char* addresses;
        std::uint8_t address;
        bool attached;  // after the ATTACH_EVENT
        bool detached;  // after a DETACH_EVENT for the same address
    };
    const Case cases[] = {
        {"", 5, true, true},
        {"<address>0x03</address>", 5, false, false},
        {"<address>0x03</address>", 3, true, true},
        {"<address>0x0A</address>", 5, true, false},  // 10 admits every headset, but lets none go by notice
        {"<address>0x03</address><address>0x0A</address>", 3, true, true},
    };
    // A new port for each case, so that an adapter is not taken for the one before it.
    std::uint8_t port = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("addresses ") + c.addresses + ", headset " + std::to_string(c.address));
        // Each case needs a fresh manager and a fresh HID driver instance. The manager goes first,
        // while the driver it is connected to still exists, and the client's record is cleared
        // once nobody can call it any more.
        manager.reset();
        c_QXHIDDriverInterface::c_QXHIDDriverInterface_ReleaseSharedInstance();
        client = {};
        configuration = adapterConfiguration(c.addresses);
        auto config = headsetConfig(0x0D40, port++);
        config.address = 8;
        config.productTypeId = 0x0D40;
        auto adapter = VirtualHeadset::create(config);
        // The type and name are set for the address under test, so a refusal is due to the list
        // and not to a headset that gives no answer.
        adapter->setParameter(0x02, 0x14, {0x0E, 0x60}, c.address);
        adapter->setParameter(0x02, 0x11, text("Headset"), c.address);
        startManager();
        plug(adapter);
        c_QXDevice* parent = manager->c_QXDeviceManager_GetFirstDevice();
        ASSERT_NE(parent, nullptr);

        EXPECT_EQ(attachChild(adapter, c.address) != nullptr, c.attached);
        EXPECT_LE(parent->attachedHeadsets.size(), 1u);
        // Sent even if the headset was refused before; a headset without a record must not lead to
        // a detach notice.
        adapter->sendPacket({0x08, 0x00, 0x00, 0x07, 0x05, 0x02, c.address});
        run();
        // Has to be checked before the adapter is unplugged, since a leaving parent reports its
        // remaining headsets as detached and would spoil the count.
        EXPECT_EQ(client.detached.size(), c.detached ? 1u : 0u);
        unplug(adapter);
    }
}

TEST_F(DeviceManager, FailedInitialisationIsReportedAsADetachOnly) {
    // A configured device whose initial value cannot be written: it has no QXP output.
    configuration = R"(<deviceConfiguration>
      <parameters><parameter id="0x34" name="RINGER_VOLUME"><datatype>int</datatype><access>ReadWrite</access></parameter></parameters>
      <devices><device productId="QX0F00" productSubId="0xB" productTypeId="" deviceVersion="*"><productName>Broken</productName>
        <parameters><parameter name="RINGER_VOLUME"><deviceDatatype>byte</deviceDatatype><defaultValue>0x03</defaultValue>
          <initializedByPc>true</initializedByPc>
          <qxpCommand attribute="write" mainCmd="0x04" subCmd="0x05" type="byte" dataStart="0x06" dataLength="0x01"/></parameter></parameters>
      </device></devices></deviceConfiguration>)";
    auto config = headsetConfig(0x0F00, 7);
    // The descriptor is built without QXP reports, so the write that initialisation needs has no
    // way out. The sub id 0xB in the configuration matches the page given here.
    config.reportDescriptor = orvik::hid::headsetReportDescriptor(0x0B, false);
    auto device = VirtualHeadset::create(config);
    startManager();
    plug(device);
    EXPECT_TRUE(client.attached.empty());
    // The client gets a detach for a device that it was never told had attached, so a client's
    // detach handler must cope with a pointer it does not know.
    ASSERT_EQ(client.detached.size(), 1u);
    EXPECT_EQ(client.detachedNames, std::vector<std::string>{"Broken"});
    // A failed start leaves nothing behind, neither in the device list nor in the shared table.
    EXPECT_TRUE(manager->c_QXDeviceManager_GetDeviceList().empty());
    EXPECT_EQ(tableEntries(table, "QX0F00"), 0);
}

// A headset known from the settings file, plugged back in while the disk is full: its start sets the
// persisted values again, which writes nothing, and it attaches.
TEST_F(DeviceManager, KnownHeadsetAttachesAgainOnAFullDiskAndItsSettingsFileStays) {
    auto headset = solenne();
    // The first arrival runs with free disk space, so that the headset's persisted parameters get
    // into the settings file.
    startManager();
    plug(headset);
    ASSERT_EQ(client.attached.size(), 1u);
    unplug(headset);
    // Taken after the unplug and before the disk fills up, so a change found later comes from the
    // second arrival.
    const auto before = orvik::files::versionOf(settingsPath);
    ASSERT_TRUE(before.exists);
    {
        // The scope ends the full disk right after the arrival, before the checks read the file.
        orvik::testing::FullDisk full;
        plug(headset);
    }
    EXPECT_EQ(client.attached.size(), 2u);
    // The one detach belongs to the unplug above. A failed initialisation would have added a
    // second.
    EXPECT_EQ(client.detached.size(), 1u);
    EXPECT_EQ(manager->c_QXDeviceManager_GetAttachedDeviceCount(), 1);
    EXPECT_EQ(orvik::files::versionOf(settingsPath), before);
}

// A new headset on a full disk: its settings cannot be saved, which is traced, and it attaches all the same.
TEST_F(DeviceManager, NewHeadsetAttachesOnAFullDiskWithoutItsSettingsSaved) {
    // Starts from a settings file that does not know the headset, so this arrival has something to
    // save, unlike the case before.
    writeSettings("");
    const std::string before = orvik::files::readAll(settingsPath).value_or("");
    auto headset = solenne();
    startManager();
    {
        orvik::testing::FullDisk full;
        plug(headset);
    }
    EXPECT_EQ(client.attached.size(), 1u);
    // A save that fails is not a failed initialisation: no detach is reported, and the old file is
    // left whole and not cut short.
    EXPECT_TRUE(client.detached.empty());
    EXPECT_EQ(orvik::files::readAll(settingsPath).value_or(""), before);
}

TEST_F(DeviceManager, UnknownDeviceIsOfferedWithItsHidName) {
    auto config = headsetConfig(0x0E99, 4);
    config.productTypeId = 0x0E99;
    auto unknown = VirtualHeadset::create(config);
    startManager();
    plug(unknown);

    ASSERT_EQ(client.attached.size(), 1u);
    c_QXDevice* device = client.attached[0];
    EXPECT_EQ(device->deviceInfo->name, "Orvik Virtual Headset");
    EXPECT_EQ(device->deviceInfo->productId, "QX0E99");
    EXPECT_TRUE(device->deviceInfo->serialNumber.empty());
    // There is no configuration entry to point to, so code that handles devices has to check this
    // pointer before using it.
    EXPECT_EQ(device->deviceAttributes, nullptr);
    EXPECT_FALSE(manager->c_QXDeviceManager_DeviceIsKnown(device->deviceInfo));
    // No serial number read and no parameter requests for a device the configuration does not know.
    for (const auto& request : unknown->requests())
        EXPECT_EQ(request[4], 0x02) << int(request[5]);
    // The loop above allows the identification requests of command group 0x02; the serial number
    // is in that group as well and has to be ruled out separately.
    EXPECT_TRUE(requestsFor(*unknown, 0x02, 0x10).empty());
}

TEST_F(DeviceManager, DeviceWithoutQxpIsIdentifiedByItsUsbVersion) {
    auto config = headsetConfig(0x0C30, 5);
    config.reportDescriptor = orvik::hid::headsetReportDescriptor(0x0B, false);
    // The version number is read by its hex digits: 0x0123 becomes "1.23".
    config.properties.versionNumber = 0x0123;
    auto speaker = VirtualHeadset::create(config);
    startManager();
    plug(speaker);

    ASSERT_EQ(client.attached.size(), 1u);
    const c_deviceInfo& info = *client.attached[0]->deviceInfo;
    // The sub id is taken from the usage page of the descriptor. The type id below stays empty
    // because without the protocol there is no way to ask for it.
    EXPECT_EQ(info.productSubId, "0xB");
    EXPECT_EQ(info.productTypeId, "");
    EXPECT_EQ(info.firmwareVersion, "1.23");
    EXPECT_EQ(info.name, "Veyra 40 speakerphone");
    EXPECT_TRUE(speaker->requests().empty());
    EXPECT_EQ(clock.elapsed(), std::chrono::seconds(0));  // no protocol waits for it
}

TEST_F(DeviceManager, UnplugInTheMiddleOfARequest) {
    auto headset = solenne();
    startManager();
    plug(headset);
    c_QXDevice* device = client.attached.at(0);

    // Arranges for the headset to vanish when it receives the next request, instead of answering.
    headset->queueFault({.kind = VirtualHeadset::FaultKind::unplug});
    EXPECT_EQ(device->c_QXDevice_GetIntegerParameter("CALL_STATE_FLAGS"), 0);  // no answer: the neutral value
    EXPECT_EQ(client.detached.size(), 0u);  // the removal reaches the manager from the main loop
    run();
    // The device pointer stayed valid up to this run(), which delivers the removal; the client is
    // then told in the normal way and the table entry goes.
    EXPECT_EQ(client.detached, std::vector<c_QXDevice*>{device});
    EXPECT_TRUE(manager->c_QXDeviceManager_GetDeviceList().empty());
    EXPECT_EQ(tableEntries(table, "QX0A10"), 0);
}

// Attaching takes several requests, and a headset may go away at any of them. The first part
// counts the requests and their time; the second repeats the attach and pulls the headset at each
// one in turn.
TEST_F(DeviceManager, AttachTakesAsLongAsTheHeadsetsAnswersAndAHeadsetLeavingMeanwhileIsNeverReported) {
    startManager();
    auto reference = solenne();
    auto before = clock.elapsed();
    plug(reference);
    ASSERT_EQ(client.attached.size(), 1u);
    const std::size_t requests = reference->requests().size();
    // Makes sure that the loop below really has rounds to run.
    ASSERT_GE(requests, 4u);
    // The clock is simulated, so the time can be compared exactly: the number of requests times
    // the reply delay, with no timeout in between.
    EXPECT_EQ(clock.elapsed() - before, requests * reference->config().replyDelay) << "no request waits longer";
    unplug(reference);
    // Forgets the reference headset, so the loop can demand that the client was told nothing.
    client.attached.clear();
    client.detached.clear();

    // Pulled out at each request of its attach in turn.
    for (std::size_t leaveAt = 0; leaveAt < requests; ++leaveAt) {
        SCOPED_TRACE(leaveAt);
        auto headset = solenne();
        // A delay equal to the normal one changes nothing but uses up one place in the fault
        // queue. With leaveAt 2, two requests are answered as usual and the third meets the
        // unplug.
        for (std::size_t i = 0; i < leaveAt; ++i)
            headset->queueFault({.kind = VirtualHeadset::FaultKind::delay, .delay = headset->config().replyDelay});
        headset->queueFault({.kind = VirtualHeadset::FaultKind::unplug});
        before = clock.elapsed();
        plug(headset);
        // A vanished headset has to end the attach soon; requests that ran into their timeouts one
        // after another would take longer.
        EXPECT_LT(clock.elapsed() - before, std::chrono::seconds(1));
        EXPECT_TRUE(client.attached.empty());
        // The client never heard of this headset, so it is not told of its removal either. That
        // differs from a failed initialisation, which is reported as a detach.
        EXPECT_TRUE(client.detached.empty());
        EXPECT_TRUE(manager->c_QXDeviceManager_GetDeviceList().empty());
        EXPECT_EQ(tableEntries(table, "QX0A10"), 0);
    }
}

TEST_F(DeviceManager, BaseLeavingTakesItsHeadsetWithIt) {
    auto base = taldorBase();
    startManager();
    plug(base);
    c_QXDevice* parent = client.attached.at(0);
    c_QXDevice* child = attachChild(base, 2);
    ASSERT_NE(child, nullptr);

    unplug(base);
    EXPECT_EQ(client.detached, (std::vector<c_QXDevice*>{child, parent}));  // the headset first
    EXPECT_EQ(client.detachedNames, (std::vector<std::string>{"Taldor 50 headset", "Taldor 50 DECT"}));
    EXPECT_TRUE(manager->c_QXDeviceManager_GetDeviceList().empty());
    // Two entries have to go although one USB device left, because the child has a table entry of
    // its own.
    EXPECT_EQ(tableEntries(table, "QX0B28"), 0);
    EXPECT_EQ(tableEntries(table, "QX0B20"), 0);
}

TEST_F(DeviceManager, ThrowingClientDoesNotStopTheManagersOwnSteps) {
    auto base = taldorBase();
    // Set before the start, so the very first notice already throws. The client still records the
    // calls, which is how the test can count them.
    client.throwFromCallbacks = true;
    startManager();
    plug(base);
    ASSERT_EQ(client.attached.size(), 1u);
    // The throw comes out of the attach notice, yet the device stays in the list and goes on
    // working.
    EXPECT_EQ(manager->c_QXDeviceManager_GetDeviceList().size(), 1u);

    c_QXDevice* child = attachChild(base, 2);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(client.inputs.size(), 1u);
    base->sendPacket({0x04, 0x00, 0x00, 0x07, 0x03, 0x06, 0x01});
    run();
    EXPECT_EQ(client.events.size(), 1u);

    unplug(base);
    // The exception from the headset's detach notice must not keep the base's notice from being
    // sent, nor the table entries from being removed.
    EXPECT_EQ(client.detached.size(), 2u);
    EXPECT_TRUE(manager->c_QXDeviceManager_GetDeviceList().empty());
    EXPECT_EQ(tableEntries(table, "QX0B20"), 0);
    EXPECT_EQ(tableEntries(table, "QX0B28"), 0);
}

// A callback may run the main loop, which delivers further notices while the manager is still in
// the middle of the step that called the client. The device at hand can therefore be gone when the
// callback returns.
TEST_F(DeviceManager, ClientRunningTheMainLoopInsideItsCallbacks) {
    auto base = taldorBase();
    startManager();
    // The base is pulled while the client is being told of it.
    client.whenAttached = [&](c_QXDevice*) {
        client.whenAttached = nullptr;
        // The removal is put on the bus first, and the run() that follows delivers it inside the
        // attach callback.
        backend->unplug(base);
        run();
    };
    plug(base);
    // Each notice comes once, although the detach was handled before the attach step had finished.
    EXPECT_EQ(client.attached.size(), 1u);
    EXPECT_EQ(client.detached.size(), 1u);
    EXPECT_TRUE(manager->c_QXDeviceManager_GetDeviceList().empty());

    // The base is pulled while the client is told that its headset left.
    client = {};
    plug(base);
    c_QXDevice* parent = client.attached.at(0);
    c_QXDevice* child = attachChild(base, 2);
    ASSERT_NE(child, nullptr);
    client.whenDetached = [&](c_QXDevice* device) {
        // The same callback is also called for the base as it leaves; without this check, it would
        // try to unplug the base a second time from within.
        if (device != child)
            return;
        // While the headset's removal is being reported, the base must still be found by its
        // handle.
        EXPECT_EQ(manager->c_QXDeviceManager_GetDeviceForDeviceHandle(device->deviceHandle), parent);
        backend->unplug(base);
        run();
    };
    base->sendPacket({0x04, 0x00, 0x00, 0x07, 0x05, 0x02, 0x02});
    run();
    // The headset is reported once, by the notice about itself. The base leaving in the middle
    // must not report it again.
    EXPECT_EQ(client.detached, (std::vector<c_QXDevice*>{child, parent}));
    EXPECT_TRUE(manager->c_QXDeviceManager_GetDeviceList().empty());
    EXPECT_EQ(tableEntries(table, "QX0B28"), 0);
}

TEST_F(DeviceManager, DestroyedManagerReleasesItsDevicesAndHeadsetsSilently) {
    auto base = taldorBase();
    startManager();
    plug(base);
    ASSERT_NE(attachChild(base, 2), nullptr);
    EXPECT_EQ(tableEntries(table, "QX0B28"), 1);
    // Destroying the manager clears both table entries but sends no detach, so a client has to
    // drop its device pointers itself before it lets the manager go.
    manager.reset();
    EXPECT_TRUE(client.detached.empty());
    EXPECT_EQ(tableEntries(table, "QX0B20"), 0);
    EXPECT_EQ(tableEntries(table, "QX0B28"), 0);
}

// A manager that goes away must not leave the HID layer calling into freed memory: devices that
// arrive, leave or talk afterwards reach nobody.
TEST_F(DeviceManager, HidNoticesAfterTheManagerIsGoneReachNobody) {
    startManager();
    auto headset = VirtualHeadset::create(headsetConfig(0x0A01, 2));
    plug(headset);
    ASSERT_EQ(client.attached.size(), 1u);

    // From here on just the HID layer and the headset are alive. A button, a packet, an unplug and
    // a new arrival follow, one for each kind of notice that could still reach the old manager.
    manager.reset();
    headset->pressButton(0x20);
    headset->sendPacket({0x01, 0x00, 0x00, 0x07, 0x05, 0x02, 0x01});
    run();
    unplug(headset);
    plug(VirtualHeadset::create(headsetConfig(0x0A01, 3)));

    // The count is still the one from before the manager went, so the second headset was not
    // reported.
    EXPECT_EQ(client.attached.size(), 1u);
    EXPECT_TRUE(client.detached.empty());
    EXPECT_TRUE(client.events.empty());
}

TEST_F(DeviceManager, ManagerWithoutCallbacksStillKeepsItsDevices) {
    // Built with the configuration and settings path alone, leaving the callbacks at their
    // defaults. Matching, children and removal have to work without anyone listening.
    manager = std::make_unique<c_QXDeviceManager>(static_cast<std::int32_t>(configuration.size()), configuration.data(),
                                                  settingsPath.string());
    auto base = taldorBase();
    plug(base);
    ASSERT_EQ(manager->c_QXDeviceManager_GetDeviceList().size(), 1u);
    ASSERT_NE(attachChild(base, 2), nullptr);
    base->sendPacket({0x04, 0x00, 0x00, 0x07, 0x03, 0x06, 0x01});  // an event nobody takes is released
    // A button event without a listener takes the same path as the packet above and must be
    // dropped just as quietly.
    base->setButton(0x20, true);
    run();
    unplug(base);
    EXPECT_TRUE(manager->c_QXDeviceManager_GetDeviceList().empty());
}

TEST_F(DeviceManager, ManagerWithoutSettingsFileTakesNoDevice) {
    // Without arguments the manager has neither a configuration nor a settings path.
    manager = std::make_unique<c_QXDeviceManager>();
    plug(solenne());
    EXPECT_TRUE(manager->c_QXDeviceManager_GetDeviceList().empty());
    EXPECT_EQ(manager->c_QXDeviceManager_GetAttachedDeviceCount(), 1);  // the HID layer holds it all the same
}

// Product ids are passed as decimal text, and the key names the parameter whose configured value
// is compared with them. An id is therefore found under the key it belongs to and not under
// another.
TEST_F(DeviceManager, ConfigurationQueriesByProductId) {
    startManager();
    struct Case {
        const char* productId;
        const char* key;
        const char* protocol;
    };
    // 2849 is the base's id in firmware update mode, so it is found under that key and not as a
    // normal USB id. An id beyond 16 bits (99999) and an empty one give an empty answer, not an
    // error.
    const Case cases[] = {
        {"2576", "USB_PRODUCT_ID", "CSR_DFU"},                  // 0x0A10
        {"2849", "FIRMWARE_UPDATE_MODE_USB_PID", "SITEL_HID"},  // 0x0B21
        {"2849", "USB_PRODUCT_ID", ""},
        {"99999", "USB_PRODUCT_ID", ""},
        {"", "USB_PRODUCT_ID", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(manager->c_QXDeviceManager_GetFirmwareProtocol(c.productId, c.key), c.protocol)
            << c.productId << " " << c.key;
        EXPECT_EQ(manager->c_QXDeviceManager_GetFirmwareURL(c.productId, c.key), "");  // no URL configured
    }
    EXPECT_TRUE(manager->c_QXDeviceManager_isDeviceSelfPowered("2849"));
    // 2577 is 0x0A11, the headset's id in update mode: the same kind of key as 2849, for a device
    // that is not self-powered.
    EXPECT_FALSE(manager->c_QXDeviceManager_isDeviceSelfPowered("2577"));
    EXPECT_FALSE(manager->c_QXDeviceManager_isDeviceSelfPowered("2576"));  // a normal-mode id is no key here
}

TEST_F(DeviceManager, FirmwareUrlOfAConfiguredDevice) {
    const std::string url = "https://updates.example/firmware/solenne20.xml?product=0A10&lang=en";
    // Inside XML the ampersand has to be written as an entity, while the answer is expected with a
    // plain one. The text must be in the configuration before the manager reads it at its start.
    configureFirmwareUrl("https://updates.example/firmware/solenne20.xml?product=0A10&amp;lang=en");
    startManager();
    struct Case {
        const char* productId;
        const char* key;
        std::string url;
    };
    // Both ids of the headset lead to the same address text, each under its own key. The
    // update-mode id under the normal key finds nothing, and neither does a device without a
    // configured one.
    const Case cases[] = {
        {"2576", "USB_PRODUCT_ID", url},                // 0x0A10
        {"2577", "FIRMWARE_UPDATE_MODE_USB_PID", url},  // 0x0A11
        {"2577", "USB_PRODUCT_ID", ""},
        {"2849", "FIRMWARE_UPDATE_MODE_USB_PID", ""},  // another device, without a URL
    };
    for (const Case& c : cases)
        EXPECT_EQ(manager->c_QXDeviceManager_GetFirmwareURL(c.productId, c.key), c.url) << c.productId << " " << c.key;
}

}  // namespace
