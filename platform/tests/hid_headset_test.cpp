// The virtual headset answering QXP the way the library asks: write a request on the vendor output
// element, sleep on the clock, then take up to ten values from a queue on the vendor input element.

#include "platform/tests/support/simulated_hid.h"

#include "platform/hid/queue.h"

#include <cstdio>

using namespace orvik;
using namespace orvik::hid;
using orvik::testing::SimulatedHid;

namespace {

using Packet = std::vector<std::uint8_t>;

}  // namespace

// Drives a plugged-in virtual headset with raw packets and checks what comes back. Each test
// starts with a freshly opened device. A test scripts parameters or faults on the headset, then
// sends a request through `exchange`, which lets the clock run and returns the answers. What
// reaches the callbacks is checked after `dispatchMainLoop`. The faults belong to the headset, so
// one left unused would hit a later request of the same test.
class HidHeadset : public SimulatedHid {
protected:
    void SetUp() override { device = openWithHeadset(); }

    // One request/answer exchange as the protocol layer makes it; the answers taken, oldest first.
    std::vector<Packet> exchange(const Packet& request, std::chrono::milliseconds wait = std::chrono::seconds(1)) {
        // A new queue for each exchange keeps out answers that arrived earlier, but not a late one
        // that arrives during this wait.
        auto queue = device->createQueue(Queue::defaultDepth);
        EXPECT_EQ(queue->addElement(element(device, ElementType::inputMisc, 0xFF00, 0x01)), Result::success);
        // Started before the request is sent, so even an immediate answer is caught.
        queue->start();
        // Kept rather than asserted, so that a test can check it after the device has gone.
        lastSend = device->setValue(element(device, ElementType::output, 0xFF00, 0x01), request);
        time::sleepFor(wait);
        std::vector<Packet> answers;
        // Ten attempts, not a loop until empty: an attempt that finds nothing adds nothing, and
        // answers beyond ten would be left behind.
        for (int i = 0; i < 10; ++i)
            if (auto value = queue->copyNextValue())
                answers.push_back(value->bytes);
        return answers;
    }

    // Builds a six-byte request. In the packets spelled out in these tests the low four bits of
    // byte 3 equal the packet's length: 0x46 for six bytes here, 0x87 for the seven-byte write
    // below.
    static Packet read(std::uint8_t sequence, std::uint8_t main, std::uint8_t sub) {
        return {0x01, 0x00, sequence, 0x46, main, sub};
    }

    DevicePtr device;
    // Starts as an error, so a test that sends nothing cannot read success here.
    Result lastSend = Result::error;
};

TEST_F(HidHeadset, AnswersTheIdentityQueries) {
    auto answers = exchange(read(0x5A, 0x02, 0x02));
    ASSERT_EQ(answers.size(), 1u);
    const Packet& reply = answers[0];
    EXPECT_EQ(reply[0], 0x01);
    EXPECT_EQ(reply[2], 0x5A) << "the reply carries the request's sequence byte";
    // Nine bytes: six of header, then bytes 6 to 8, of which the last two are printed below.
    EXPECT_EQ(reply[3], 0xC0 + 9);
    EXPECT_EQ(reply[4], 0x02);
    EXPECT_EQ(reply[5], 0x02);
    // Four hex digits and the terminating null: 0x01 and 0x2C print as "012C".
    char text[5];
    std::snprintf(text, sizeof text, "%02X%02X", reply[7], reply[8]);
    EXPECT_STREQ(text, "012C");

    answers = exchange(read(0x5B, 0x02, 0x03));
    ASSERT_EQ(answers.size(), 1u);
    // Byte 6 is the text's length and the text starts at byte 7, so "1.2.3" takes bytes 7 to 11.
    // Without the length, whatever follows in the value would be compared too.
    EXPECT_EQ(std::string(answers[0].begin() + 7, answers[0].begin() + 7 + answers[0][6]), "1.2.3");

    answers = exchange(read(0x5C, 0x02, 0x13));
    ASSERT_EQ(answers.size(), 1u);
    // No length byte here: the number starts at byte 6, low byte first, so 0x01 and 0x0A give
    // 0x0A01.
    EXPECT_EQ(answers[0][6] | answers[0][7] << 8, 0x0A01);

    EXPECT_EQ(headset->requests(), (std::vector<Packet>{read(0x5A, 2, 2), read(0x5B, 2, 3), read(0x5C, 2, 0x13)}));
    // Three exchanges of one second each; sending and taking answers must not move the clock.
    EXPECT_EQ(clock.elapsed(), std::chrono::seconds(3)) << "the waits took virtual time only";
}

TEST_F(HidHeadset, ReadsAndWritesParametersFromItsTable) {
    headset->setParameter(0x0A, 0x10, {0x01});              // a configured bool parameter
    headset->setParameter(0x0B, 0x01, {0x21, 0x03}, 0x04);  // a child headset's data at address 4

    auto answers = exchange({0x01, 0x00, 0x10, 0x87, 0x0A, 0x10, 0x00});  // write 0
    ASSERT_EQ(answers.size(), 1u);
    // The acknowledgement has 0xFF in byte 4 and the request's 0x0A after it. Only six bytes are
    // compared, as the value spans the whole input element and not just the packet.
    EXPECT_EQ(Packet(answers[0].begin(), answers[0].begin() + 6), (Packet{0x01, 0x00, 0x10, 0xC6, 0xFF, 0x0A}));
    EXPECT_EQ(headset->parameter(0x0A, 0x10), Packet{0x00});

    answers = exchange(read(0x11, 0x0A, 0x10));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0][3], 0xC7);
    EXPECT_EQ(answers[0][6], 0x00);

    // Byte 0 selects the address, so this reads the entry stored for address 4.
    answers = exchange({0x04, 0x00, 0x12, 0x46, 0x0B, 0x01});
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0][0], 0x04);
    EXPECT_EQ(answers[0][6], 0x21);
    EXPECT_EQ(answers[0][7], 0x03);

    // An event changes the value without an answer.
    answers = exchange({0x01, 0x00, 0x00, 0x07, 0x0A, 0x10, 0x01});
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(headset->parameter(0x0A, 0x10), Packet{0x01});
}

TEST_F(HidHeadset, NacksWhatItDoesNotKnowAndScriptedNacks) {
    auto answers = exchange(read(0x20, 0x33, 0x44));
    ASSERT_EQ(answers.size(), 1u);
    // The refusal keeps the request's sequence byte and puts its code, 0xFE, in byte 4, where an
    // identity answer repeats the request's byte.
    EXPECT_EQ(Packet(answers[0].begin(), answers[0].begin() + 6), (Packet{0x01, 0x00, 0x20, 0xC6, 0xFE, 0xF6}));

    headset->queueFault({.kind = VirtualHeadset::FaultKind::nack, .nackCode = 0xFD});
    // This same query is answered normally when no fault is queued, so the 0xFD can only come from
    // the script.
    answers = exchange(read(0x21, 0x02, 0x02));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0][2], 0x21);
    EXPECT_EQ(answers[0][4], 0xFD);

    answers = exchange(read(0x22, 0x02, 0x02));  // the fault was used up
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0][4], 0x02);
}

TEST_F(HidHeadset, ScriptedSilenceDelayAndWrongSequence) {
    using Kind = VirtualHeadset::FaultKind;
    // Queued faults are used one per request, in order: silence for 0x30, the delay for 0x31, the
    // wrong sequence for 0x32.
    headset->queueFault({.kind = Kind::silence});
    headset->queueFault({.kind = Kind::delay, .delay = std::chrono::milliseconds(1500)});
    headset->queueFault({.kind = Kind::wrongSequence});

    EXPECT_TRUE(exchange(read(0x30, 0x02, 0x02)).empty());
    EXPECT_TRUE(exchange(read(0x31, 0x02, 0x02)).empty()) << "answered after the one-second wait";
    auto answers = exchange(read(0x32, 0x02, 0x02));
    // 0x31 leaves at 1 s and is answered at about 2.5 s. 0x32 leaves at 2 s and is answered within
    // milliseconds, so its answer comes first, and both fall before this wait ends at 3 s.
    ASSERT_EQ(answers.size(), 2u) << "the late answer to 0x31 arrived during this wait";
    EXPECT_NE(answers[0][2], 0x32);
    EXPECT_EQ(answers[0][4], 0x02);
    EXPECT_EQ(answers[1][2], 0x31);

    // A short wait (the 100 ms kind) still sees a prompt answer.
    answers = exchange(read(0x33, 0x02, 0x02), std::chrono::milliseconds(100));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0][2], 0x33);
}

TEST_F(HidHeadset, UnsolicitedPacketsComeBeforeTheAnswer) {
    const Packet battery{0x01, 0x00, 0x00, 0x08, 0x0E, 0x05, 0x01, 0x50};
    // Two identical packets, so merging duplicates would show up as a missing answer.
    headset->queueFault({.kind = VirtualHeadset::FaultKind::unsolicited, .packets = {battery, battery}});
    auto answers = exchange(read(0x40, 0x02, 0x02));
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(Packet(answers[0].begin(), answers[0].begin() + 8), battery);
    EXPECT_EQ(answers[2][2], 0x40);

    // Every QXP packet also reaches the input callback on the main loop, replies included.
    dispatchMainLoop();
    // Two battery packets and one reply: taking them from the queue does not withhold them from
    // the callback.
    EXPECT_EQ(inputs.size(), 3u);
}

TEST_F(HidHeadset, UnplugInTheMiddleOfARequest) {
    headset->queueFault({.kind = VirtualHeadset::FaultKind::unplug});
    auto answers = exchange(read(0x50, 0x02, 0x02));
    EXPECT_EQ(lastSend, Result::success) << "the request left before the cable was pulled";
    EXPECT_TRUE(answers.empty());
    // Already true before the main loop runs; the removal callback is checked after the dispatch
    // below.
    EXPECT_TRUE(device->isRemoved());
    EXPECT_EQ(device->setValue(element(device, ElementType::output, 0xFF00, 0x01), read(0x51, 2, 2)), Result::noDevice);
    dispatchMainLoop();
    EXPECT_EQ(removed, std::vector<DevicePtr>{device});
}

TEST_F(HidHeadset, EveryFaultAppliesUntilCleared) {
    headset->setEveryFault(VirtualHeadset::Fault{.kind = VirtualHeadset::FaultKind::wrongSequence});
    // Two requests in a row show that this fault, unlike a queued one, is not used up by the
    // first.
    for (std::uint8_t s : {0x60, 0x61}) {
        auto answers = exchange(read(s, 0x02, 0x03));
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_NE(answers[0][2], s);
    }
    headset->setEveryFault(std::nullopt);
    auto answers = exchange(read(0x62, 0x02, 0x03));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0][2], 0x62);
}

TEST_F(HidHeadset, WaitingOnTheQueueEndsAtTheFirstValueTheDeadlineOrTheDevicesDeparture) {
    auto queue = device->createQueue(Queue::defaultDepth);
    ASSERT_EQ(queue->addElement(element(device, ElementType::inputMisc, 0xFF00, 0x01)), Result::success);
    queue->start();
    const Element& output = element(device, ElementType::output, 0xFF00, 0x01);

    // The answer comes after the headset's 5 ms, not after the whole second allowed.
    auto start = clock.now();
    ASSERT_EQ(device->setValue(output, read(0x70, 0x02, 0x02)), Result::success);
    auto value = queue->waitForNextValue(clock.now() + std::chrono::seconds(1));
    ASSERT_TRUE(value);
    EXPECT_EQ(value->bytes[2], 0x70);
    // Exact equality works because the virtual clock stops at the moment the answer arrives, and
    // sending takes no virtual time.
    EXPECT_EQ(clock.now() - start, headset->config().replyDelay);

    // Silence: the deadline is the bound.
    headset->queueFault({.kind = VirtualHeadset::FaultKind::silence});
    start = clock.now();
    ASSERT_EQ(device->setValue(output, read(0x71, 0x02, 0x02)), Result::success);
    EXPECT_FALSE(queue->waitForNextValue(clock.now() + std::chrono::seconds(1)));
    EXPECT_EQ(clock.now() - start, std::chrono::seconds(1));

    // A device that leaves ends the wait at once, also for a queue made afterwards.
    headset->queueFault({.kind = VirtualHeadset::FaultKind::unplug});
    start = clock.now();
    ASSERT_EQ(device->setValue(output, read(0x72, 0x02, 0x02)), Result::success);
    EXPECT_FALSE(queue->waitForNextValue(clock.now() + std::chrono::seconds(1)));
    // This queue has no element and is not started; the device's absence alone must end its wait.
    EXPECT_FALSE(device->createQueue()->waitForNextValue(clock.now() + std::chrono::seconds(1)));
    // Unmoved since before the send: the unplugging happened within `setValue`, and neither wait
    // used any of its second.
    EXPECT_EQ(clock.now(), start);
}

// Without the fixture there is no virtual clock, so the test builds the backend, headset and
// manager itself.
TEST(HidHeadsetRealTime, AnswersOnTheSystemClockToo) {
    // The demo mode runs the headset on real time: its answer comes from the timer thread.
    auto backend = SimulatedBackend::create();
    auto headset = VirtualHeadset::create();
    // Plugged in before the manager opens, so the headset has to be found as a device already
    // present.
    backend->plug(headset);
    Manager manager(backend);
    ASSERT_EQ(manager.open(), Result::success);
    dispatchMainLoop();
    ASSERT_EQ(manager.devices().size(), 1u);
    DevicePtr device = manager.devices().front();
    auto qxp = device->matchingElements(0xFF00, 0x01);
    ASSERT_EQ(qxp.size(), 3u);  // the collection, the input and the output
    EXPECT_EQ(qxp[0].type, ElementType::collection);
    // Only the collection's place is relied on; input and output may come in either order.
    const Element& input = qxp[1].isInput() ? qxp[1] : qxp[2];
    const Element& output = qxp[1].isInput() ? qxp[2] : qxp[1];
    auto queue = device->createQueue();
    queue->addElement(input);
    queue->start();
    ASSERT_EQ(device->setValue(output, std::vector<std::uint8_t>{0x01, 0x00, 0x09, 0x46, 0x02, 0x02}), Result::success);
    const auto start = std::chrono::steady_clock::now();
    std::optional<Value> reply = queue->waitForNextValue(time::now() + std::chrono::seconds(1));
    ASSERT_TRUE(reply);
    // The bound lies below the one-second deadline, so an answer noticed only when the wait runs
    // out would fail.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900)) << "woken by the answer";
    EXPECT_EQ(reply->bytes[2], 0x09);
    manager.close();
    dispatchMainLoop();
}

TEST_F(HidHeadset, FirmwareDataTravelsOnTheConsumerValueArrays) {
    // The firmware update manager's read: write a block on report 4, wait 50 ms, take up to ten values.
    headset->setFirmwareDataAnswerer([](const Packet& block) {
        return std::vector<Packet>{{0xA0, block[0]}, {0xA1, block[0]}, {0xA2, block[0]}};
    });
    Element out, in;
    for (const Element& e : device->elements()) {
        // Both arrays are on the same page, so the report id and the direction tell them apart.
        if (e.usagePage == 0x0C && e.reportId == 4 && e.type == ElementType::output)
            out = e;
        if (e.usagePage == 0x0C && e.reportId == 5 && e.type == ElementType::inputMisc)
            in = e;
    }
    ASSERT_EQ(out.reportCount, 63u);
    ASSERT_EQ(in.reportCount, 63u);
    auto queue = device->createQueue();
    ASSERT_EQ(queue->addElement(in), Result::success);
    queue->start();
    ASSERT_EQ(device->setValue(out, Packet{0x42, 0x01, 0x02}), Result::success);
    time::sleepFor(std::chrono::milliseconds(50));
    Packet last;
    int taken = 0;
    // Takes values until the queue is empty, so `last` ends as the newest one, 0xA2 if order was
    // kept.
    while (auto value = queue->copyNextValue()) {
        last = value->bytes;
        ++taken;
    }
    EXPECT_EQ(taken, 3);
    EXPECT_EQ(last[0], 0xA2);
    EXPECT_EQ(last[1], 0x42);
    const auto blocks = headset->firmwareBlocks();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(Packet(blocks[0].begin(), blocks[0].begin() + 3), (Packet{0x42, 1, 2}));
}
