// Faults found on review, each kept as the test that showed it.

#include "manager_bus.h"

#include "c_QXHIDDriverInterface.h"
#include "c_QXProtocolInterface.h"

#include <memory>

namespace hidtest {
namespace {

class ReviewFaults : public ManagerBus {};

// A manager that goes away must not leave the HID layer calling into freed memory: devices that
// arrive, leave or talk afterwards reach nobody.
TEST_F(ReviewFaults, HidNoticesAfterTheManagerIsGoneReachNobody) {
    startManager();
    auto headset = orvik::hid::VirtualHeadset::create(headsetConfig(0x0A01, 2));
    plug(headset);
    ASSERT_EQ(client.attached.size(), 1u);

    manager.reset();
    headset->pressButton(0x20);
    headset->sendPacket({0x01, 0x00, 0x00, 0x07, 0x05, 0x02, 0x01});
    run();
    unplug(headset);
    plug(orvik::hid::VirtualHeadset::create(headsetConfig(0x0A01, 3)));

    EXPECT_EQ(client.attached.size(), 1u);
    EXPECT_TRUE(client.detached.empty());
    EXPECT_TRUE(client.events.empty());
}

// A text handed to a byte-array command travels as its characters, never as the bytes of the object
// that holds it.
TEST(ReviewPackets, TextForAByteArrayCommandSendsItsCharacters) {
    c_QXProtocolInterface qxp(nullptr, 0x01, 0);
    c_QXPCommand command;
    command.attribute = k_cmdAttributeWrite;
    command.dataType = k_dataTypeByteArray;
    command.mainCmd = 0x04;
    command.subCmd = 0x09;
    command.dataStart = 6;
    const std::string text(40, 'Q');
    c_object value(text);
    std::size_t length = 0;
    const std::unique_ptr<std::uint8_t[]> packet(qxp.c_QXProtocolInterface_BuildWriteCommandPacket(command, &value, length));
    value.c_object_deleteObject();
    ASSERT_TRUE(packet);
    ASSERT_EQ(length, 46u);
    EXPECT_EQ(std::string(packet.get() + 6, packet.get() + 46), text);
}

}  // namespace
}  // namespace hidtest
