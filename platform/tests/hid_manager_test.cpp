// The manager, devices and queues on the simulated backend: arrival, removal, input values on the main
// loop, output and feature values, and queues that fill while the caller sleeps.

#include "platform/tests/support/simulated_hid.h"

#include "platform/hid/queue.h"
#include "platform/hid/vendor_id.h"
#include "platform/tests/support/generic_descriptors.h"

#include <algorithm>
#include <set>

using namespace orvik;
using namespace orvik::hid;
using orvik::testing::SimulatedHid;

namespace {

// Only the sequence number and the last byte vary. The sequence sits at index 2, and the queue
// test looks for it at the same index of the reply to tie the answer to its request.
std::vector<std::uint8_t> readRequest(std::uint8_t sequence, std::uint8_t sub) {
    return {0x01, 0x00, sequence, 0x46, 0x02, sub};
}

}  // namespace

using HidManager = SimulatedHid;

TEST_F(HidManager, DevicesAlreadyPresentArriveFromTheMainLoopAfterOpen) {
    backend->plug(headset);
    // The backend already holds the headset, but the manager lists nothing until it has been
    // opened and the main loop has run.
    EXPECT_TRUE(manager.devices().empty());
    ASSERT_EQ(manager.open(), Result::success);
    EXPECT_TRUE(events.empty()) << "nothing is reported from inside open()";
    dispatchMainLoop();
    // The whole list is compared, so a second arrival for the same headset would fail here too.
    ASSERT_EQ(events, std::vector<std::string>{"arrived Orvik Virtual Headset"});
    const DevicePtr& device = arrived.front();
    // The maker's id is a process-wide setting, so the expected value is asked for and not written
    // as a literal.
    EXPECT_EQ(device->vendorId(), makerVendorId());
    EXPECT_EQ(device->productId(), 0x0A01);
    EXPECT_EQ(device->versionNumber(), 0x0100);
    // Bus 1 in the top byte, then port 2 in the next four bits: 0x01200000.
    EXPECT_EQ(device->locationId(), 0x01200000u);
    EXPECT_TRUE(device->isOpen());
    EXPECT_EQ(manager.devices(), arrived);
}

TEST_F(HidManager, LaterArrivalRemovalAndMatching) {
    VirtualHeadsetConfig other;
    // Flipping bits of the maker's id gives a different id whatever the setting is. With the
    // neutral id 0 it becomes 0x1111.
    other.properties.vendorId = std::uint16_t(makerVendorId() ^ 0x1111);
    other.properties.product = "Someone Else's";
    auto foreign = VirtualHeadset::create(other);
    manager.setDeviceMatching({.vendorId = makerVendorId()});
    ASSERT_EQ(manager.open(), Result::success);
    dispatchMainLoop();
    EXPECT_TRUE(events.empty());

    // The foreign device goes in first, so if matching let it through, its arrival would stand
    // ahead of the headset's in the list.
    backend->plug(foreign);
    backend->plug(headset);
    dispatchMainLoop();
    ASSERT_EQ(events, std::vector<std::string>{"arrived Orvik Virtual Headset"});
    // Held by value, because the test goes on asking the device after the manager has dropped it
    // from its list.
    const DevicePtr device = arrived.front();

    // In the removal callback the device still answers every query, but transfers say it is gone.
    Result transferInCallback = Result::success;
    // Both captured results start at values the checks below refuse (success and 0), so a callback
    // that never runs fails the test.
    std::size_t elementsInCallback = 0;
    manager.setDeviceRemovalCallback([&](const DevicePtr& d) {
        elementsInCallback = d->elements().size();
        transferInCallback = d->setIntegerValue(element(d, ElementType::output, 0x08, 0x17), 1);
        EXPECT_EQ(d->product(), "Orvik Virtual Headset");
        EXPECT_EQ(manager.devices().size(), 1u) << "still listed during its removal callback";
    });
    headset->unplug();
    // Removal has two stages: the device knows at once that it is gone, while the manager's list
    // changes only when the main loop runs. Between the two, devices() still returns a removed
    // device.
    EXPECT_TRUE(device->isRemoved());
    EXPECT_EQ(manager.devices().size(), 1u) << "removal waits for the main loop";
    dispatchMainLoop();
    EXPECT_EQ(elementsInCallback, device->elements().size());
    EXPECT_GT(elementsInCallback, 0u);
    EXPECT_EQ(transferInCallback, Result::noDevice);
    EXPECT_TRUE(manager.devices().empty());
    Value cached;
    // An output value comes from the cache, so it can still be read after removal. A feature value
    // is fetched from the device and gives noDevice instead, as the feature test shows.
    EXPECT_EQ(device->getValue(element(device, ElementType::output, 0x08, 0x17), cached), Result::success);
}

TEST_F(HidManager, ArrivalAndInputQueuedBeforeCloseAreNotDelivered) {
    ASSERT_EQ(manager.open(), Result::success);
    // Nothing dispatches between here and close(), so the arrival and the button press can only be
    // waiting. The dispatch after close() must then find nothing to deliver.
    backend->plug(headset);
    headset->setButton(0x20, true);
    manager.close();
    dispatchMainLoop();
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(inputs.empty());
}

TEST_F(HidManager, ButtonsReachTheInputCallbackOnTheMainLoopOnlyWhenTheyChange) {
    const DevicePtr device = openWithHeadset();
    ASSERT_TRUE(headset->setButton(0x20, true));  // hook off
    ASSERT_TRUE(headset->pressButton(0x21));      // flash down and up
    EXPECT_TRUE(inputs.empty()) << "input waits for the main loop";
    dispatchMainLoop();
    // Reduced to usage and value, in order of delivery. The hook stays off during the flash, yet
    // its usage appears once, because its value did not change again.
    std::vector<std::pair<std::uint16_t, std::int64_t>> seen;
    for (const Value& v : inputs)
        seen.emplace_back(v.element.usage, v.integer);
    EXPECT_EQ(seen, (std::vector<std::pair<std::uint16_t, std::int64_t>>{{0x20, 1}, {0x21, 1}, {0x21, 0}}));
    EXPECT_EQ(inputs.front().element.type, ElementType::inputButton);
    EXPECT_EQ(inputs.front().element.usagePage, 0xFF30);
}

// Every usage an array holds reaches the input callback, which is what the HID library's driver takes its
// buttons from, and each one's release too: two keys and a modifier of a boot keyboard, the same keyboard with
// its Usage Page after the usages, and two keys of a keypad whose 4-bit slots share a byte.
TEST_F(HidManager, EveryUsageAnArrayHoldsReachesTheInputCallbackAndSoDoesItsRelease) {
    using Usage = std::pair<std::uint16_t, std::uint16_t>;
    const struct {
        const char* what;
        std::vector<std::uint8_t> descriptor;
        // For the keyboards, 0x02 in the first byte is bit 1 of the modifiers, usage 0xE0 + 1 =
        // 0xE1, and 0x04 and 0x14 are the usages of the two keys. For the keypad, the halves of
        // 0x51 are 1 and 5, expected as usages 0xB1 and 0xB5; its release report is 0xCC, not
        // zero.
        std::vector<std::uint8_t> pressed, released;
        // A set, so the order in which one report's values arrive does not matter to the test.
        std::set<Usage> held;
    } rows[] = {
        {"boot keyboard",
         orvik::testing::bootKeyboard,
         {0x02, 0, 0x04, 0x14, 0, 0, 0, 0},
         {0, 0, 0, 0, 0, 0, 0, 0},
         {{0x07, 0xE1}, {0x07, 0x04}, {0x07, 0x14}}},
        {"boot keyboard, page after the usages",
         orvik::testing::bootKeyboardWithPageAfterUsages(),
         {0x02, 0, 0x04, 0x14, 0, 0, 0, 0},
         {0, 0, 0, 0, 0, 0, 0, 0},
         {{0x07, 0xE1}, {0x07, 0x04}, {0x07, 0x14}}},
        {"speakerphone keypad", orvik::testing::speakerphone, {0, 0x51, 0}, {0, 0xCC, 0}, {{0x0B, 0xB1}, {0x0B, 0xB5}}},
    };
    // Opened once for all rows: each device is plugged into a running manager, and those of
    // earlier rows stay plugged in.
    ASSERT_EQ(manager.open(), Result::success);
    std::uint8_t port = 1;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        DeviceProperties properties;
        properties.vendorId = makerVendorId();
        // The rows share a vendor id, so each device gets a port of its own: 0x01100000,
        // 0x01200000, 0x01300000.
        properties.locationId = 0x01000000u | (std::uint32_t(port++) << 20);
        auto device = std::make_shared<VirtualDevice>(properties, row.descriptor);
        backend->plug(device);
        dispatchMainLoop();
        // Sends one report and sorts what it caused into usages that went on and usages that went
        // off. Clearing the inputs first keeps the previous report's values out of the result.
        const auto valuesOf = [&](const std::vector<std::uint8_t>& report) {
            inputs.clear();
            device->sendInputReport(report);
            dispatchMainLoop();
            std::set<Usage> on, off;
            for (const Value& v : inputs)
                (v.integer != 0 ? on : off).insert({v.element.usagePage, v.element.usage});
            return std::pair{on, off};
        };
        const auto [pressed, none] = valuesOf(row.pressed);
        EXPECT_EQ(pressed, row.held);
        EXPECT_TRUE(none.empty()) << "only what changed is news";
        // The release report must bring a zero for each usage held before, and no usage may still
        // be reported as on.
        const auto [still, released] = valuesOf(row.released);
        EXPECT_TRUE(still.empty());
        EXPECT_EQ(released, row.held);
    }
}

TEST_F(HidManager, SetValueSendsTheWholeReportFromCachedValues) {
    const DevicePtr device = openWithHeadset();
    const Element& offHook = element(device, ElementType::output, 0x08, 0x17);
    const Element& ringer = element(device, ElementType::output, 0x0B, 0x9E);
    // The two elements share one byte after the report id 0x01: off-hook is bit 0, the ringer bit
    // 4. The three calls therefore send 0x01, then 0x01 | 0x10 = 0x11, then 0x10 once bit 0 is
    // cleared.
    ASSERT_EQ(device->setIntegerValue(offHook, 1), Result::success);
    ASSERT_EQ(device->setIntegerValue(ringer, 1), Result::success);
    ASSERT_EQ(device->setIntegerValue(offHook, 0), Result::success);
    const auto transfers = headset->transfers();
    ASSERT_EQ(transfers.size(), 3u);
    EXPECT_EQ(transfers[0].report, (std::vector<std::uint8_t>{0x01, 0x01}));
    EXPECT_EQ(transfers[1].report, (std::vector<std::uint8_t>{0x01, 0x11})) << "the LED kept its cached value";
    EXPECT_EQ(transfers[2].report, (std::vector<std::uint8_t>{0x01, 0x10}));
    EXPECT_TRUE(headset->outputOn(0x0B, 0x9E));
    EXPECT_FALSE(headset->outputOn(0x08, 0x17));

    // Refusals the caller can tell apart.
    const Element& qxpOut = element(device, ElementType::output, 0xFF00, 0x01);
    // A 64-byte value is refused, whereas the six-byte request in the queue test is accepted.
    EXPECT_EQ(device->setValue(qxpOut, std::vector<std::uint8_t>(64, 1)), Result::badArgument);
    EXPECT_EQ(device->setIntegerValue(element(device, ElementType::inputButton, 0xFF30, 0x20), 1), Result::badArgument);
    // A copy that differs from a real output element in its cookie alone, so the refusal must come
    // from the cookie.
    Element foreign = offHook;
    foreign.cookie = 9999;
    EXPECT_EQ(device->setIntegerValue(foreign, 1), Result::badArgument);
    manager.close();
    // The call that succeeded at the start now gives notOpen, which a caller can tell from the
    // noDevice of an unplugged headset.
    EXPECT_EQ(device->setIntegerValue(offHook, 1), Result::notOpen);
}

TEST_F(HidManager, FeatureValuesAreWrittenAndReadFromTheDevice) {
    const DevicePtr device = openWithHeadset();
    const Element& feature = element(device, ElementType::feature, 0xFF30, 0xFFFF);
    Value value;
    ASSERT_EQ(device->getValue(feature, value), Result::success);
    EXPECT_EQ(value.integer, 0);
    ASSERT_EQ(device->setIntegerValue(feature, 1), Result::success);
    EXPECT_EQ(headset->transfers().back().type, ReportType::feature);
    // The report id 0x02 comes first, then the value.
    EXPECT_EQ(headset->transfers().back().report, (std::vector<std::uint8_t>{0x02, 0x01}));
    ASSERT_EQ(device->getValue(feature, value), Result::success);
    EXPECT_EQ(value.integer, 1);
    headset->unplug();
    // No dispatch is needed after unplug(): the transfer itself finds the device gone.
    EXPECT_EQ(device->getValue(feature, value), Result::noDevice);
}

TEST_F(HidManager, QueueFillsWhileTheMainThreadSleepsAndKeepsTheLatestWhenFull) {
    const DevicePtr device = openWithHeadset();
    const Element& in = element(device, ElementType::inputMisc, 0xFF00, 0x01);
    const Element& out = element(device, ElementType::output, 0xFF00, 0x01);
    auto queue = device->createQueue();
    EXPECT_EQ(queue->depth(), 10u);
    ASSERT_EQ(queue->addElement(in), Result::success);
    // An output element cannot be queued; the queue is for input values.
    EXPECT_EQ(queue->addElement(out), Result::badArgument);
    queue->start();

    ASSERT_EQ(device->setValue(out, readRequest(0x21, 0x02)), Result::success);
    EXPECT_EQ(queue->size(), 0u) << "the headset answers after its reply delay";
    // Sleeping on the virtual clock runs the headset's delayed reply. The value reaches the queue
    // without any dispatch, unlike the input callback, which waits for the main loop.
    time::sleepFor(std::chrono::seconds(1));
    auto reply = queue->copyNextValue();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->bytes[2], 0x21);
    EXPECT_EQ(reply->bytes.size(), 63u);
    EXPECT_FALSE(queue->copyNextValue());

    // Twelve packets into a queue of ten: the two oldest give way.
    for (std::uint8_t n = 0; n < 12; ++n)
        headset->sendPacket({0x01, 0x00, n, 0x07, 0x0E, 0x01, n});
    EXPECT_EQ(queue->size(), 10u);
    EXPECT_EQ(queue->droppedCount(), 2u);
    // Numbers 0 and 1 were dropped, so reading starts at 2 and must go on in the order of sending
    // up to 11.
    for (std::uint8_t n = 2; n < 12; ++n) {
        auto value = queue->copyNextValue();
        ASSERT_TRUE(value);
        EXPECT_EQ(value->bytes[2], n);
    }
    EXPECT_FALSE(queue->copyNextValue());

    // Identical packets are all delivered: a value array is news every time it comes.
    inputs.clear();
    // The packets sent above also wait for the input callback. They are drained here so that the
    // count taken next is a steady baseline.
    dispatchMainLoop();
    const auto before = inputs.size();
    headset->sendPacket({0x01, 0x00, 0x05, 0x07, 0x0E, 0x01, 0x05});
    headset->sendPacket({0x01, 0x00, 0x05, 0x07, 0x0E, 0x01, 0x05});
    dispatchMainLoop();
    EXPECT_EQ(inputs.size(), before + 2);

    // The two identical packets went into the queue as well. It is emptied so that a size of 0
    // after stop() proves that the last packet was not taken.
    while (queue->copyNextValue()) {
    }
    queue->stop();
    headset->sendPacket({0x01, 0x00, 0x30, 0x07, 0x0E, 0x01, 0x05});
    EXPECT_EQ(queue->size(), 0u) << "a stopped queue takes nothing";
}

TEST_F(HidManager, MalformedInputReportsAreDropped) {
    const DevicePtr device = openWithHeadset();
    // Handed straight to the device, so the result of each report can be checked.
    EXPECT_EQ(device->handleInputReport(std::vector<std::uint8_t>{0x03, 0x01}), Result::badArgument);
    EXPECT_EQ(device->handleInputReport(std::vector<std::uint8_t>{0x42, 0x01}), Result::badArgument);
    // A value queued by mistake would show up only after a dispatch, so one is needed before
    // looking at the inputs.
    dispatchMainLoop();
    EXPECT_TRUE(inputs.empty());
}
