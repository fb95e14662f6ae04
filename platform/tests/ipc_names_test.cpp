#include "platform/ipc/names.h"

#include <gtest/gtest.h>

using namespace orvik::ipc;

TEST(IpcNames, SelectorsBecomeMemberNames) {
    const struct {
        const char* selector;
        const char* member;
        int arguments;
    } cases[] = {
        {"updateDeviceInfo:productID:locatonID:", "updateDeviceInfo_productID_locatonID", 3},
        {"isDeviceBeingUpdated:withProductID:", "isDeviceBeingUpdated_withProductID", 2},
        {"updateHeadsetBatteryInfo:", "updateHeadsetBatteryInfo", 1},
        {"getPreferredSoftphone", "getPreferredSoftphone", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(memberName(c.selector), QString::fromLatin1(c.member)) << c.selector;
        EXPECT_EQ(argumentCount(c.selector), c.arguments) << c.selector;
    }
    EXPECT_EQ(busName("OrvikDeviceService"), "com.orvik.OrvikDeviceService");
    EXPECT_EQ(interfaceName("orvik_driver_delegate"), "com.orvik.orvik_driver_delegate");
}
