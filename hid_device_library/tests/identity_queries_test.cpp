// What a device says it is: the identity queries on a bare handle against the virtual headset, the
// answers taken from replies (never past the bytes a reply holds), the queries of an attached device
// that the firmware update manager asks, and the byte conversions.

#include "c_QXProtocolIdentity.h"
#include "c_bitConverter.h"
#include "hid_device_library/tests/support/manager_bus.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using orvik::hid::VirtualHeadset;

// Checks how a headset's identity is read at three levels: decoding of plain reply bytes, queries
// sent through a bare device handle, and the methods of an attached device. The fixture plugs
// virtual headsets into a device manager, and the tests measure waits on a clock that they advance
// themselves. Checks on sent packets read the last request the headset recorded, so each of them
// has to follow the query it concerns before another one goes out. A query without a usable answer
// gives an empty text or 0, and the tests pin where that line runs.
TEST(IdentityReplies, AnswersComeOnlyFromBytesTheReplyHolds) {
    // address, 0, sequence, attribute + length, main, sub, data...
    const std::uint8_t typeId[] = {0x01, 0x00, 0x07, 0xC9, 0x02, 0x02, 0x02, 0x01, 0x2C};
    // The two data bytes become four hex digits, first byte first: 0x01, 0x2C gives "012C". Byte 3
    // is 0xC9, whose low six bits declare 9 bytes, the full array.
    EXPECT_EQ(c_QXProtocolIdentity_ProductTypeIdFromReply(typeId, sizeof typeId), "012C");
    const std::uint8_t lowerCase[] = {0x01, 0x00, 0x07, 0xC9, 0x02, 0x02, 0x02, 0x62, 0x0A};
    // 0x62 is the character code of b, and the answer shows 0x42, the code of B: bytes that are
    // small letters are raised to capitals before they are written as hex. 0x0A keeps its leading
    // zero.
    EXPECT_EQ(c_QXProtocolIdentity_ProductTypeIdFromReply(lowerCase, sizeof lowerCase), "420A");
    // Eight bytes hold just the first of the two data bytes; the answer is empty, not the half
    // "01".
    EXPECT_EQ(c_QXProtocolIdentity_ProductTypeIdFromReply(typeId, 8), "");               // cut short
    const std::uint8_t nack[] = {0x01, 0x00, 0x07, 0xC6, 0xFE, 0xF6, 0x00, 0x01, 0x2C};  // declares 6 bytes
    // 0xC6 declares 6 bytes, so the 0x01, 0x2C behind them are no data, although they lie inside
    // the array and would read as "012C".
    EXPECT_EQ(c_QXProtocolIdentity_ProductTypeIdFromReply(nack, sizeof nack), "");

    // For the version, byte 6 counts the characters and the text starts at byte 7.
    const std::uint8_t version[] = {0x01, 0x00, 0x07, 0xCC, 0x02, 0x03, 0x05, '1', '.', '2', '.', '3'};
    EXPECT_EQ(c_QXProtocolIdentity_FirmwareVersionFromReply(version, sizeof version), "1.2.3");
    // Nine bytes end after '1' and '.'. Unlike the product type, a shortened version is returned
    // as far as it goes.
    EXPECT_EQ(c_QXProtocolIdentity_FirmwareVersionFromReply(version, 9), "1.");
    const std::uint8_t empty[] = {0x01, 0x00, 0x07, 0xC7, 0x02, 0x03, 0x00};
    EXPECT_EQ(c_QXProtocolIdentity_FirmwareVersionFromReply(empty, sizeof empty), "");
    // A count beyond the packet stops at the packet's end; a zero byte ends the text.
    const std::uint8_t overlong[] = {0x01, 0x00, 0x07, 0xCA, 0x02, 0x03, 0xFF, '4', 0x00, '5'};
    EXPECT_EQ(c_QXProtocolIdentity_FirmwareVersionFromReply(overlong, sizeof overlong), "4");
    const std::uint8_t liar[] = {0x01, 0x00, 0x07, 0xFF, 0x02, 0x03, 0x09, '7', '.'};  // claims 63 bytes
    // Three limits apply together: the declared length (63), the count (9) and the bytes received,
    // which leave two characters here.
    EXPECT_EQ(c_QXProtocolIdentity_FirmwareVersionFromReply(liar, sizeof liar), "7.");

    const std::uint8_t type[] = {0x01, 0x00, 0x07, 0xC9, 0x02, 0x27, 0x02, 0x00, 0x05};
    EXPECT_EQ(c_QXProtocolIdentity_HeadsetTypeFromReply(type, sizeof type), 5);
    // Without its last byte the type falls back to 0.
    EXPECT_EQ(c_QXProtocolIdentity_HeadsetTypeFromReply(type, 8), 0);
}

TEST(BitConverter, LittleEndianForms) {
    // GetBytes hands over an array made with new[], so the owner has to be the array form of
    // unique_ptr.
    std::unique_ptr<std::uint8_t[]> bytes(c_bitConverter::c_bitConverter_GetBytes(0x1234));
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.get(), bytes.get() + 4), (std::vector<std::uint8_t>{0x34, 0x12, 0, 0}));
    const std::uint8_t minusOne[] = {0xFF, 0xFF};
    // The same two bytes give -1 or 65535, depending on whether the reader is signed.
    EXPECT_EQ(c_bitConverter::c_bitConverter_ToInt16(minusOne, 0), -1);
    EXPECT_EQ(c_bitConverter::c_bitConverter_ToUInt16(minusOne, 0), 65535);
    const std::uint8_t pair[] = {0x0A, 0xFF};
    // A dash follows each byte, the last one included.
    EXPECT_EQ(c_bitConverter::c_bitConverter_ToString(pair, 0, 2), "0A-FF-");
    std::unique_ptr<std::uint8_t[]> one(c_bitConverter::c_bitConverter_GetBytes(1.0f));
    EXPECT_EQ(c_bitConverter::c_bitConverter_ToSingle(one.get(), 0), 1.0f);
    EXPECT_EQ(c_bitConverter::c_bitConverter_Int64BitsToDouble(c_bitConverter::c_bitConverter_DoubleToInt64Bits(2.5)),
              2.5);
}

class IdentityQueries : public orvik::testing::ManagerBus {
protected:
    // Starts the manager before plugging, so the headset arrives at a running manager. Gives null
    // if the manager lists no device, which callers must check before they query.
    IOHIDDeviceRef plugBare(const std::shared_ptr<VirtualHeadset>& headset) {
        startManager();
        plug(headset);
        const auto devices = manager->c_QXDeviceManager_GetDeviceList();
        return devices.empty() ? nullptr : devices.front()->deviceHandle;
    }
};

TEST_F(IdentityQueries, BareDeviceAnswersOnItsAddress) {
    auto config = headsetConfig(0x0D40, 6);
    // The Ex queries below pass this same 8 as their first argument; a request to another address
    // gets no identity.
    config.address = 8;
    config.productTypeId = 0x0D40;
    config.firmwareVersion = "5.0.1";
    config.headsetType = 2;
    auto adapter = VirtualHeadset::create(config);
    IOHIDDeviceRef handle = plugBare(adapter);
    ASSERT_NE(handle, nullptr);

    auto before = clock.elapsed();
    EXPECT_EQ(c_QXProtocolInterface_GetProductTypeIdEx(8, handle, 0x21), "0D40");
    // Exact equality on the test clock shows that the query returns as the reply comes in and does
    // not sit out its timeout.
    EXPECT_EQ(clock.elapsed() - before, config.replyDelay) << "the query ends with its reply";
    EXPECT_EQ(c_QXProtocolInterface_GetFirmwareVersionEx(8, handle, 0x22), "5.0.1");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(c_QXProtocolInterface_GetHeadsetTypeEx(8, handle, 0x23), 2);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "the client's output is its own";
    // The plain forms ask address 1, which this adapter refuses.
    EXPECT_EQ(c_QXProtocolInterface_GetProductTypeId(handle, 0x24), "");
    const auto requests = adapter->requests();
    // The refused request did go out: address 1, the caller's sequence byte 0x24, and 0x46 for a
    // read of 6 bytes.
    EXPECT_EQ(requests.back(), (std::vector<std::uint8_t>{0x01, 0x00, 0x24, 0x46, 0x02, 0x02}));
}

TEST_F(IdentityQueries, AnswersComeOnlyFromTheirOwnReply) {
    auto headset = VirtualHeadset::create(headsetConfig(0x0A10, 7));
    IOHIDDeviceRef handle = plugBare(headset);
    using Fault = VirtualHeadset::Fault;
    using FaultKind = VirtualHeadset::FaultKind;
    // An event that happens to carry the request's sequence byte, and one that does not, before the reply.
    const std::vector<std::uint8_t> eventSameSequence{0x01, 0x00, 0x30, 0x09, 0x02, 0x02, 0x02, 0x99, 0x99};
    const std::vector<std::uint8_t> batteryEvent{0x01, 0x00, 0x00, 0x0C, 0x02, 0x03, 0x05, '9', '.', '9', '.', '9'};
    // The first event matches the query in sequence 0x30 and in command bytes 02 02, and would
    // read as "9999". What sets it apart is byte 3: 0x09 has none of the attribute bits of a reply
    // such as 0xC9.
    headset->queueFault({.kind = FaultKind::unsolicited, .packets = {eventSameSequence, batteryEvent}});
    EXPECT_EQ(c_QXProtocolInterface_GetProductTypeId(handle, 0x30), "012C");

    struct Case {
        const char* name;
        Fault fault;
    } silentCases[] = {
        {"reply with another sequence byte", Fault{.kind = FaultKind::wrongSequence}},
        {"silence", Fault{.kind = FaultKind::silence}},
        {"NACK", Fault{.kind = FaultKind::nack}},
    };
    // Each case asks with a new sequence byte, so a late answer to one query cannot match the
    // next.
    std::uint8_t sequence = 0x31;
    for (const Case& c : silentCases) {
        SCOPED_TRACE(c.name);
        // A battery event arrives during the wait, then the faulty answer: neither gives an identity.
        clock.callAfter(std::chrono::milliseconds(1), [&] { headset->sendPacket(batteryEvent); });
        headset->queueFault(c.fault);
        const auto before = clock.elapsed();
        EXPECT_EQ(c_QXProtocolInterface_GetFirmwareVersion(handle, sequence++), "");
        // The unrelated event must not prolong the wait beyond a second.
        EXPECT_LE(clock.elapsed() - before, std::chrono::seconds(1));
        // Moves the clock past anything still due, so that it cannot fall into the next case's
        // wait.
        clock.advance(std::chrono::seconds(2));
    }
}

TEST_F(IdentityQueries, FirmwareVersionOfAnAttachedDevice) {
    struct Case {
        const char* reported;
        const char* read;
    };
    // In these pairs the last part between dots is kept if it is a number and becomes 0 otherwise:
    // "3b" and the nothing after "1.2." both give "1.2.0", and an empty text gives "0".
    const Case cases[] = {{"1.2.", "1.2.0"}, {"1.2.3b", "1.2.0"}, {"12", "12"}, {"", "0"}, {"4.10.7", "4.10.7"}};
    std::uint8_t port = 10;
    for (const Case& c : cases) {
        auto config = headsetConfig(0x0A10, port++);
        config.firmwareVersion = c.reported;
        auto headset = VirtualHeadset::create(config);
        plug(headset);
        // The first headset is already plugged when the manager starts and the rest arrive later,
        // so both ways of finding a device are covered.
        if (!manager)
            startManager();
    }
    const auto devices = manager->c_QXDeviceManager_GetDeviceList();
    // Guards the loop below, which pairs devices with cases by index and so relies on the list
    // keeping the order of plugging.
    ASSERT_EQ(devices.size(), std::size(cases));
    for (std::size_t i = 0; i < devices.size(); ++i) {
        EXPECT_EQ(devices[i]->c_QXDevice_ReadFirmwareVersion(), cases[i].read) << cases[i].reported;
    }
}

TEST_F(IdentityQueries, DeviceQueriesOfTheFirmwareUpdateManager) {
    auto config = headsetConfig(0x0A10, 8);
    config.productTypeId = 0x0A10;
    // Differs from the product type by one, so the test can tell which of the two was read.
    config.firmwareProductId = 0x0A11;
    auto headset = VirtualHeadset::create(config);
    startManager();
    plug(headset);
    c_QXDevice* device = manager->c_QXDeviceManager_GetFirstDevice();
    ASSERT_NE(device, nullptr);

    EXPECT_EQ(device->c_QXDevice_GetUSBDeviceName(), "Orvik Virtual Headset");
    EXPECT_EQ(device->c_QXDevice_GetUSBProductId(), 0x0A10);
    EXPECT_EQ(device->c_QXDevice_GetFirmwareURL(), "");
    EXPECT_EQ(device->c_QXDevice_getSuportedProtocol(device->deviceInfo->locationId), "CSR_DFU");
    EXPECT_TRUE(device->c_QXDevice_IsQxProtocolSupported());
    EXPECT_EQ(device->c_QXDevice_ReadFirmwareProductID(), 0x0A11);
    // The parameter is stored low byte first: 0x11, 0x8A reads as 0x8A11. Its top bit is set, so a
    // sign-extended result would fail here.
    headset->setParameter(0x02, 0x13, {0x11, 0x8A});
    EXPECT_EQ(device->c_QXDevice_ReadFirmwareProductID(), 0x8A11);
    headset->setParameter(0x02, 0x13, {0xFF, 0xFF});
    // 0xFFFF is an ordinary id; it is 0 that stands for no answer, as the refusal at the end
    // shows.
    EXPECT_EQ(device->c_QXDevice_ReadFirmwareProductID(), 0xFFFF);
    // The sequence byte is copied from the packet itself, since the test fixes the other five
    // bytes but not the running number.
    EXPECT_EQ(headset->requests().back(),
              (std::vector<std::uint8_t>{0x01, 0x00, headset->requests().back()[2], 0x46, 0x02, 0x13}));

    headset->clearTransfers();
    EXPECT_TRUE(device->c_QXDevice_SendQXPCommand());
    // Byte 3 is the bare length 7 without attribute bits, which makes this an event packet, and
    // its sequence byte stays 0.
    EXPECT_EQ(headset->requests().back(), (std::vector<std::uint8_t>{0x01, 0x00, 0x00, 0x07, 0x07, 0x00, 0x00}));

    // The DECT test command: a fixed read-attribute packet of 9 bytes whose byte 2 is the handle's low byte.
    device->c_QXDevice_ReadDectTestCommand();
    const auto handleByte = static_cast<std::uint8_t>(reinterpret_cast<std::uintptr_t>(device->deviceHandle.get()));
    EXPECT_EQ(headset->requests().back(),
              (std::vector<std::uint8_t>{0x01, 0x00, handleByte, 0x49, 0x10, 0x03, 0x30, 0x00, 0x00}));

    // A refusal is no product id.
    headset->queueFault({.kind = VirtualHeadset::FaultKind::nack});
    EXPECT_EQ(device->c_QXDevice_ReadFirmwareProductID(), 0);
}

TEST_F(IdentityQueries, FirmwareUrlComesFromTheDevicesConfiguration) {
    // Apart from this setting the device matches the one whose URL was empty in the test before,
    // so the answer can be traced to the configuration.
    configureFirmwareUrl("https://updates.example/firmware/solenne20.xml");
    auto config = headsetConfig(0x0A10, 8);
    config.productTypeId = 0x0A10;
    auto headset = VirtualHeadset::create(config);
    startManager();
    plug(headset);
    c_QXDevice* device = manager->c_QXDeviceManager_GetFirstDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->c_QXDevice_GetFirmwareURL(), "https://updates.example/firmware/solenne20.xml");
}

TEST_F(IdentityQueries, UnconfiguredDeviceHasNoConfiguredAnswers) {
    auto headset = VirtualHeadset::create(headsetConfig(0x0E98, 9));
    startManager();
    plug(headset);
    c_QXDevice* device = manager->c_QXDeviceManager_GetFirstDevice();
    ASSERT_NE(device, nullptr);
    // The headset was created with 0x0E98 and still the answer is 0: this query reports a
    // configured product, not the number found on the bus.
    EXPECT_EQ(device->c_QXDevice_GetUSBProductId(), 0);
    EXPECT_EQ(device->c_QXDevice_GetFirmwareURL(), "");
    EXPECT_EQ(device->c_QXDevice_getSuportedProtocol(device->deviceInfo->locationId), "");
}

}  // namespace
