// Faults found on review, each kept as the test that showed it.

#include "manager_bus.h"

#include "c_QXHIDDriverInterface.h"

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

}  // namespace
}  // namespace hidtest
