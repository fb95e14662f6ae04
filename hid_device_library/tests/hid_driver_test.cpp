// Discovery of the maker's devices, their element records, and the input-value dispatch.

#include "hid_device_library/tests/simulated_bus.h"

#include "platform/hid/vendor_id.h"

#include <algorithm>
#include <optional>

using orvik::hid::VirtualHeadset;
using orvik::hid::VirtualHeadsetConfig;
using orvik::testing::RecordedEvent;

namespace {

// Returns the first record with this page and usage, or null when there is none. The pointer leads
// into the caller's list, so it holds only while that list exists and does not change. Report id
// and report type are not compared; callers separate inputs, outputs and features by the list they
// pass.
const t_USBUsageInfo* findUsage(const std::vector<t_USBUsageInfo>& list, std::uint16_t page, std::uint16_t usage) {
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const t_USBUsageInfo& u) { return u.usagePage == page && u.usage == usage; });
    return it == list.end() ? nullptr : &*it;
}

// Builds a configuration whose location depends on the port, so that several devices in one test
// stay apart: port 2 gives 0x01000000 | 0x00200000 = 0x01200000. Keep ports between 0 and 15,
// since 16 << 20 falls on the bit that is already set and gives the same location as port 0.
VirtualHeadsetConfig configAt(std::uint8_t port,
                              std::vector<std::uint8_t> descriptor = orvik::hid::headsetReportDescriptor()) {
    VirtualHeadsetConfig config;
    config.properties.locationId = 0x01000000u | (std::uint32_t(port) << 20);
    config.reportDescriptor = std::move(descriptor);
    return config;
}

// A device with one 8-bit input per button usage, each in its own report, on the vendor button page
// and the telephony page, and optionally the QXP value pair.
std::vector<std::uint8_t> eightBitButtonsDescriptor(bool qxp) {
    std::vector<std::uint8_t> d{0x06, 0x30, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15,
                                0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x01};
    // Counts on across the groups below, so no two fields share a report: the eight vendor usages
    // get ids 1 to 8, the six telephony usages 9 to 14 and the last single field 15.
    std::uint8_t reportId = 1;
    // Captures by reference, since each call must append to the same descriptor and advance the
    // same id. The usage is stored low byte first, so 0xFFFD goes in as 0xFD, 0xFF.
    auto field = [&](std::uint16_t usage) {
        d.insert(d.end(), {0x85, reportId++, 0x0A, std::uint8_t(usage), std::uint8_t(usage >> 8), 0x81, 0x02});
    };
    for (std::uint16_t usage : {0x20, 0x21, 0x24, 0x2F, 0x97, 0xFFFD, 0x07, 0x55})
        field(usage);
    d.insert(d.end(), {0x05, 0x0B});
    for (std::uint16_t usage : {0x20, 0x21, 0x24, 0x2F, 0x97, 0x07})
        field(usage);
    d.insert(d.end(), {0x05, 0x0C});
    field(0x20);  // a page the library does not handle
    // The id is taken once for the pair, so both of its directions share report 16. The fields
    // before it are the same with and without QXP, which lets one table of rows drive both
    // devices.
    if (qxp) {
        d.insert(d.end(),
                 {0x06, 0x00, 0xFF, 0x95, 0x3F, 0x85, reportId++, 0x09, 0x01, 0x81, 0x02, 0x09, 0x01, 0x91, 0x02});
    }
    d.push_back(0xC0);
    return d;
}

}  // namespace

// The base supplies the simulated backend, the driver and a manager that records the attaches,
// detaches, packets and button events the driver reports to it.
class HidDiscovery : public orvik::testing::SimulatedBus {};

TEST_F(HidDiscovery, AttachReportsTheDeviceWithItsUsageRecords) {
    auto headset = VirtualHeadset::create(configAt(2));
    IOHIDDeviceRef handle = plug(headset);
    ASSERT_TRUE(handle);
    ASSERT_EQ(manager.attached.size(), 1u);
    // This reference, and the list pointers in the table below, lead into the manager's record, so
    // plug in no further device before the checks are done.
    const auto& d = manager.attached[0];
    EXPECT_EQ(d.info.handle, handle);
    EXPECT_EQ(d.info.vendorId, orvik::hid::makerVendorId());
    EXPECT_EQ(d.info.productId, 0x0A01);
    EXPECT_EQ(d.info.versionNumber, 0x0100);
    EXPECT_EQ(d.info.locationId, 0x01200000u);
    EXPECT_EQ(d.info.name, "Orvik Virtual Headset");
    EXPECT_EQ(d.info.mainUsagePage, 0xFF00);
    EXPECT_EQ(driver->c_QXHIDDriver_GetAttachedDeviceCount(), 1);

    // One row for each record to look up. Buttons are expected with a byte length of 0, while
    // value arrays carry their full length of 63 bytes.
    struct Expected {
        const std::vector<t_USBUsageInfo>* list;
        std::uint16_t page, usage;
        t_reportType reportType;
        std::uint8_t reportId;
        std::int32_t usageType;
        std::uint32_t byteLength;
        bool relative;
    } expected[] = {
        {&d.inputs, 0xFF30, 0x20, k_reportTypeInput, 1, k_usageTypeButton, 0, false},
        {&d.inputs, 0xFF30, 0x24, k_reportTypeInput, 1, k_usageTypeButton, 0, true},
        {&d.inputs, 0xFF00, 0x01, k_reportTypeInput, 3, k_usageTypeValueArray, 63, false},
        {&d.inputs, 0x0C, 0x01, k_reportTypeInput, 5, k_usageTypeValueArray, 63, false},
        {&d.outputs, 0x08, 0x17, k_reportTypeOutput, 1, k_usageTypeButton, 0, false},
        {&d.outputs, 0x0B, 0x9E, k_reportTypeOutput, 1, k_usageTypeButton, 0, false},
        {&d.outputs, 0xFF00, 0x01, k_reportTypeOutput, 3, k_usageTypeValueArray, 63, false},
        {&d.outputs, 0x0C, 0x01, k_reportTypeOutput, 4, k_usageTypeValueArray, 63, false},
        {&d.features, 0xFF30, 0xFFFF, k_reportTypeFeature, 2, k_usageTypeButton, 0, false},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(testing::Message() << std::hex << e.page << "/" << e.usage);
        const t_USBUsageInfo* u = findUsage(*e.list, e.page, e.usage);
        // Must stop the test here, because the checks that follow dereference the pointer. The
        // trace above tells which row was missing.
        ASSERT_NE(u, nullptr);
        EXPECT_EQ(u->handle, handle);
        EXPECT_EQ(u->reportType, e.reportType);
        EXPECT_EQ(u->reportId, e.reportId);
        EXPECT_EQ(u->usageType, e.usageType);
        EXPECT_EQ(u->byteLength, e.byteLength);
        EXPECT_EQ(u->absolute, e.relative);  // the record carries the element's relative flag
    }
}

// Three devices show the order of preference. The first yields the telephony page 0x0B, the second
// yields 0xFF00 although it is also built with 0x0B, and the third, which has neither page, yields
// 0. The results are read by index, in the order of plugging.
TEST_F(HidDiscovery, MainUsagePageIsVendorThenTelephonyThenNone) {
    plug(VirtualHeadset::create(configAt(2, orvik::hid::headsetReportDescriptor(0x0B, false))));
    plug(VirtualHeadset::create(configAt(3, orvik::hid::headsetReportDescriptor(0x0B, true))));
    const std::vector<std::uint8_t> consumerOnly{0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01,
                                                 0x95, 0x01, 0x09, 0xE9, 0x81, 0x02, 0x95, 0x07, 0x81, 0x03, 0xC0};
    // Uses the general virtual device, because this descriptor is not a headset's; configAt serves
    // only for the location and the other properties.
    plug(std::make_shared<orvik::hid::VirtualDevice>(configAt(4).properties, consumerOnly));
    ASSERT_EQ(manager.attached.size(), 3u);
    EXPECT_EQ(manager.attached[0].info.mainUsagePage, 0x0B);
    EXPECT_EQ(manager.attached[1].info.mainUsagePage, 0xFF00);
    EXPECT_EQ(manager.attached[2].info.mainUsagePage, 0);
    EXPECT_FALSE(manager.attached[2].hadOutputs);
    EXPECT_FALSE(manager.attached[2].hadFeatures);
}

// Both devices have product id 0x0A12 and differ in version. The one with the default version gets
// its relative flag cleared, while the one with 0x0200 keeps it. As the field named absolute
// carries the relative flag, false here means that the usage is treated as absolute.
TEST_F(HidDiscovery, DevicesWithUnreliableRelativeFlagsAreTreatedAsAbsolute) {
    auto config = configAt(2);
    config.properties.productId = 0x0A12;  // needs the version as well
    IOHIDDeviceRef quirky = plug(VirtualHeadset::create(config));
    config = configAt(3);
    config.properties.productId = 0x0A12;
    config.properties.versionNumber = 0x0200;
    IOHIDDeviceRef other = plug(VirtualHeadset::create(config));
    ASSERT_TRUE(quirky && other);
    ASSERT_EQ(manager.attached.size(), 2u);
    EXPECT_FALSE(findUsage(manager.attached[0].inputs, 0xFF30, 0x24)->absolute);
    EXPECT_TRUE(findUsage(manager.attached[1].inputs, 0xFF30, 0x24)->absolute);
    // The driver's own record changed too.
    t_HIDUsageInfo redial;
    // Page and usage are the key of the query; the driver fills in the rest of the record and
    // returns 0 when it finds a match.
    redial.usagePage = 0xFF30;
    redial.usage = 0x24;
    ASSERT_EQ(driver->c_QXHIDDriver_GetUsageInfo(redial, k_reportTypeInput, quirky), 0);
    EXPECT_FALSE(redial.absolute);
}

TEST_F(HidDiscovery, AManagerFailingAnAttachDoesNotStopTheDriver) {
    manager.throwOnAttach = true;  // the exception ends its journey in the driver (LeakSanitizer checks)
    IOHIDDeviceRef handle = plug(VirtualHeadset::create(configAt(2)));
    EXPECT_TRUE(handle);
    // The failed attach is still counted, so the manager notes the device before it throws. The
    // second plug then shows that the driver goes on reporting devices.
    EXPECT_EQ(manager.attached.size(), 1u);
    manager.throwOnAttach = false;
    EXPECT_TRUE(plug(VirtualHeadset::create(configAt(3))));
    EXPECT_EQ(manager.attached.size(), 2u);
}

TEST_F(HidDiscovery, DeviceWithoutLocationIsNeitherRecordedNorReported) {
    auto config = configAt(2);
    config.properties.locationId = 0;
    backend->plug(VirtualHeadset::create(config));
    // The arrival needs its turn on the main loop; without this the empty lists below would prove
    // nothing.
    orvik::hid::dispatchMainLoop();
    EXPECT_TRUE(manager.attached.empty());
    EXPECT_TRUE(driver->deviceList().empty());
}

TEST_F(HidDiscovery, ElementKindsAndUsageQueries) {
    // One vendor input of three one-bit fields: neither a button nor a value.
    const std::vector<std::uint8_t> descriptor{0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x07, 0x15, 0x00,
                                               0x25, 0x01, 0x75, 0x01, 0x95, 0x03, 0x09, 0x05, 0x81, 0x02, 0x95,
                                               0x05, 0x81, 0x03, 0x75, 0x10, 0x95, 0x01, 0x09, 0x06, 0x91, 0x02,
                                               0x75, 0x08, 0x95, 0x04, 0x09, 0x08, 0x91, 0x02, 0xC0};
    IOHIDDeviceRef handle = plug(std::make_shared<orvik::hid::VirtualDevice>(configAt(2).properties, descriptor));
    ASSERT_TRUE(handle);

    // The lookup succeeds for an element of neither kind: the type stays none and the length 0,
    // but the report id is still filled in.
    t_HIDUsageInfo bits;
    bits.usagePage = 0xFF00;
    bits.usage = 0x05;
    ASSERT_EQ(driver->c_QXHIDDriver_GetUsageInfo(bits, k_reportTypeInput, handle), 0);
    EXPECT_EQ(bits.usageType, k_usageTypeNone);
    EXPECT_EQ(bits.byteLength, 0);
    EXPECT_EQ(bits.reportId, 7);

    t_HIDUsageInfo word;
    word.usagePage = 0xFF00;
    word.usage = 0x06;
    ASSERT_EQ(driver->c_QXHIDDriver_GetUsageInfo(word, k_reportTypeOutput, handle), 0);
    EXPECT_EQ(word.usageType, k_usageTypeValue);
    EXPECT_EQ(word.byteLength, 2);
    // The usage exists as an output only, so asking for it as a feature, or with no report type,
    // gives 3, the result for no match.
    EXPECT_EQ(driver->c_QXHIDDriver_GetUsageInfo(word, k_reportTypeFeature, handle), 3);
    EXPECT_EQ(driver->c_QXHIDDriver_GetUsageInfo(word, k_reportTypeNone, handle), 3);

    // The array query matches page and report id, whatever the usage asked for.
    t_HIDUsageInfo array;
    array.usagePage = 0xFF00;
    array.usage = 0x99;
    array.reportId = 7;
    ASSERT_EQ(driver->c_QXHIDDriver_GetUsageArraySupported(array, k_reportTypeOutput, handle), 0);
    // This is the usage 0x06 queried above, hence a value and not an array, although the query
    // named usage 0x99.
    EXPECT_EQ(array.usageType, k_usageTypeValue);  // the first output of report 7
    array.reportId = 8;
    EXPECT_EQ(driver->c_QXHIDDriver_GetUsageArraySupported(array, k_reportTypeOutput, handle), 3);

    // Starts as true so that the check below proves the call writes false even when it returns 3.
    bool qxp = true;
    EXPECT_EQ(driver->c_QXHIDDriver_IsQxProtocolSupported(qxp, handle), 3);
    EXPECT_FALSE(qxp);
    // The page does have outputs, but usage 0x05 is an input, so a matching page alone is not
    // enough.
    EXPECT_EQ(driver->c_QXHIDDriver_GetUsagePageSupported(bits, k_reportTypeOutput, handle), 3);
    // A null handle belongs to no recorded device and gives the same 3.
    EXPECT_EQ(driver->c_QXHIDDriver_GetUsageInfo(bits, k_reportTypeInput, nullptr), 3);
}

TEST_F(HidDiscovery, RemovalReportsDetachAndDropsTheRecord) {
    auto headset = VirtualHeadset::create(configAt(2));
    IOHIDDeviceRef handle = plug(headset);
    ASSERT_TRUE(handle);
    headset->unplug();
    // The removal reaches the driver on the main loop, so the detach can be checked only after
    // this.
    orvik::hid::dispatchMainLoop();
    ASSERT_EQ(manager.detached.size(), 1u);
    EXPECT_EQ(manager.detached[0], handle);
    EXPECT_TRUE(driver->deviceList().empty());
    EXPECT_EQ(driver->c_QXHIDDriver_GetAttachedDeviceCount(), 0);
    // The default headset has this usage as an input, so the 3 below comes from the dropped record
    // and not from a wrong query. The handle serves here as a key that no longer matches.
    t_HIDUsageInfo query;
    query.usagePage = 0xFF00;
    query.usage = 1;
    EXPECT_EQ(driver->c_QXHIDDriver_GetUsagePageSupported(query, k_reportTypeInput, handle), 3);
}

TEST_F(HidDiscovery, QxpPacketArrivesAsACopyOfTheWholeValue) {
    auto headset = VirtualHeadset::create(configAt(2));
    ASSERT_TRUE(plug(headset));
    headset->sendPacket({0x01, 0x00, 0x00, 0x08, 0x05, 0x01, 0xAA, 0xBB});
    // Eight bytes were sent, yet the manager receives 63. The payload keeps its place, with 0xAA
    // at index 6 and 0xBB at index 7, so nothing is put in front of the packet.
    orvik::hid::dispatchMainLoop();
    ASSERT_EQ(manager.packets.size(), 1u);
    ASSERT_EQ(manager.packets[0].size(), 63u);  // the value's length, not the packet's own
    EXPECT_EQ(manager.packets[0][6], 0xAA);
    EXPECT_EQ(manager.packets[0][7], 0xBB);
    // A protocol packet must not be taken for a button as well.
    EXPECT_TRUE(manager.events.empty());
}

TEST_F(HidDiscovery, InputValuesBecomeButtonEvents) {
    // Two devices are needed because the same telephony input gives an event on the plain one and
    // none on the one with QXP.
    auto plain = std::make_shared<orvik::hid::VirtualDevice>(configAt(2).properties, eightBitButtonsDescriptor(false));
    auto withQxp = std::make_shared<orvik::hid::VirtualDevice>(configAt(3).properties, eightBitButtonsDescriptor(true));
    IOHIDDeviceRef plainHandle = plug(plain);
    IOHIDDeviceRef qxpHandle = plug(withQxp);
    ASSERT_TRUE(plainHandle && qxpHandle);

    // An empty event means that the input must be ignored. Hook and line busy pass 0 and 1 on as
    // false and true, and a hook value of 2 is dropped. Flash and reject fire on 1, with false,
    // and stay silent on 0. Reject is usage 0xFFFD on the vendor page but 0x07 on the telephony
    // page, and line busy is reported from the vendor page alone.
    struct Row {
        bool qxp;
        std::uint16_t page, usage;
        std::int64_t value;
        std::optional<std::pair<t_buttonEvent, bool>> event;
    } rows[] = {
        {false, 0xFF30, 0x20, 0, {{k_buttonHook, false}}},
        {false, 0xFF30, 0x20, 1, {{k_buttonHook, true}}},
        {false, 0xFF30, 0x20, 2, std::nullopt},
        {false, 0xFF30, 0x21, 1, {{k_buttonFlash, false}}},
        {false, 0xFF30, 0x21, 0, std::nullopt},
        {false, 0xFF30, 0x24, 3, {{k_buttonRedial, true}}},
        {false, 0xFF30, 0x2F, 1, {{k_buttonMute, false}}},
        {false, 0xFF30, 0x97, 1, {{k_buttonLineBusy, true}}},
        {false, 0xFF30, 0x97, 0, {{k_buttonLineBusy, false}}},
        {false, 0xFF30, 0xFFFD, 1, {{k_buttonReject, false}}},
        {false, 0xFF30, 0xFFFD, 0, std::nullopt},
        {false, 0xFF30, 0x07, 1, std::nullopt},
        {false, 0xFF30, 0x55, 1, std::nullopt},
        {true, 0xFF30, 0x20, 1, {{k_buttonHook, true}}},  // the vendor page works with QXP too
        {false, 0x0B, 0x07, 1, {{k_buttonReject, false}}},
        {false, 0x0B, 0x07, 0, std::nullopt},
        {false, 0x0B, 0x20, 0, {{k_buttonHook, false}}},
        {false, 0x0B, 0x20, 1, {{k_buttonHook, true}}},
        {false, 0x0B, 0x21, 1, {{k_buttonFlash, false}}},
        {false, 0x0B, 0x24, 1, {{k_buttonRedial, true}}},
        {false, 0x0B, 0x2F, 1, {{k_buttonMute, false}}},
        {false, 0x0B, 0x97, 1, std::nullopt},
        {true, 0x0B, 0x20, 1, std::nullopt},  // standard telephony is ignored on a QXP device
        {true, 0x0B, 0x2F, 1, std::nullopt},
        {false, 0x0C, 0x20, 1, std::nullopt},  // a page the library does not handle
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "qxp " << row.qxp << " page " << std::hex << row.page << " usage "
                                        << row.usage << " value " << row.value);
        auto& device = row.qxp ? withQxp : plain;
        // Inputs reach the host only when they change: move away from the value first.
        ASSERT_TRUE(device->setInput(row.page, row.usage, row.value == 0 ? 0x55 : 0));
        // Delivers the preparatory change before the list is cleared. A hook moved to 0 raises an
        // event of its own, which would otherwise be counted with the row's.
        orvik::hid::dispatchMainLoop();
        manager.events.clear();
        ASSERT_TRUE(device->setInput(row.page, row.usage, row.value));
        orvik::hid::dispatchMainLoop();
        if (row.event) {
            ASSERT_EQ(manager.events.size(), 1u);
            // Comparing the handle also proves that the event is credited to the right one of the
            // two devices.
            EXPECT_EQ(manager.events[0],
                      (RecordedEvent{row.qxp ? qxpHandle : plainHandle, row.event->first, row.event->second}));
        } else {
            EXPECT_TRUE(manager.events.empty());
        }
    }
}
