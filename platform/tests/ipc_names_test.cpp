/*
 * Pins down how selectors and service names are turned into bus names, and which bus addresses
 * count as local.
 */
#include "platform/ipc/names.h"
#include "platform/ipc/session_bus.h"

#include <gtest/gtest.h>

using namespace orvik::ipc;

TEST(IpcNames, SelectorsBecomeMemberNames) {
    // Inner colons become underscores and the last one is dropped, while the argument count is the
    // number of colons: "isDeviceBeingUpdated:withProductID:" has two.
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

TEST(IpcNames, OnlyALocalBusIsUsed) {
    EXPECT_TRUE(isLocalBusAddress("unix:path=/run/user/1000/bus"));
    EXPECT_TRUE(isLocalBusAddress("unix:abstract=/tmp/dbus-x,guid=0123"));
    EXPECT_TRUE(isLocalBusAddress(""));
    EXPECT_FALSE(isLocalBusAddress("tcp:host=localhost,port=12434"));
    EXPECT_FALSE(isLocalBusAddress("nonce-tcp:host=localhost,port=12434,noncefile=/tmp/n"));
    // A bus address may list alternatives separated by semicolons, and a client may try each, so
    // one remote entry makes the whole list unacceptable.
    EXPECT_FALSE(isLocalBusAddress("unix:path=/run/user/1000/bus;tcp:host=example.org,port=1"));
}
