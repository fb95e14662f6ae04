// QXP transfers and HID element access against the virtual headset: waits in virtual time, replies
// matched by sequence byte, ACK and NACK answers, transfer failures as exceptions, removed interfaces.

#include "hid_device_library/tests/simulated_bus.h"

#include "QXDeviceAPIException.h"
#include "c_QXDeviceLibraryTrace.h"
#include "c_QXProtocolInterface.h"

#include "platform/plist/plist.h"
#include "platform/tests/support/scoped_env.h"
#include "platform/tests/support/temp_dir.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

using namespace std::chrono_literals;
using orvik::hid::VirtualHeadset;
using orvik::hid::VirtualHeadsetConfig;
using Bytes = std::vector<std::uint8_t>;
using Fault = VirtualHeadset::Fault;
using FaultKind = VirtualHeadset::FaultKind;

namespace {

// Six header bytes come before the data, hence dataStart 6: the first test's request 01 00 07 46
// 05 01 ends with the main and sub command, and a value would follow.
c_QXPCommand qxpCommand(t_cmdAttribute attribute, t_deviceDataType type, std::uint8_t main, std::uint8_t sub) {
    c_QXPCommand c;
    c.attribute = attribute;
    c.dataType = type;
    c.mainCmd = main;
    c.subCmd = sub;
    c.dataStart = 6;
    return c;
}

// Runs a library call that must raise; returns the text of what it raised, and ends its journey.
template <class Call>
std::string raised(Call call) {
    // The library throws pointers, so the handler takes std::exception* and must free the object
    // itself. An empty result means that nothing was raised, which is why callers compare with "".
    try {
        call();
    } catch (std::exception* e) {
        // The text is copied before the delete, because what() points into the exception object.
        std::string text = e->what();
        delete e;
        return text;
    }
    return {};
}

}  // namespace

// Fixture with one default virtual headset on the simulated bus and a protocol interface opened on
// its handle. Time is the base's virtual clock, so the tests can compare waits exactly instead of
// within a tolerance.
class QxpTransport : public orvik::testing::SimulatedBus {
protected:
    void SetUp() override {
        SimulatedBus::SetUp();
        headset = VirtualHeadset::create(VirtualHeadsetConfig{});
        handle = plug(headset);
        // A fatal failure here keeps the test body from running, so no test meets an empty handle
        // or interface.
        ASSERT_TRUE(handle);
        // The 7 is the first sequence byte: it shows up as the third byte of the first request,
        // and the next request carries 8.
        qxp = std::make_unique<c_QXProtocolInterface>(handle, 0x01, 7);
    }
    void TearDown() override {
        // The interface goes first, while the bus and the headset handle it was built on are still
        // there.
        qxp.reset();
        SimulatedBus::TearDown();
    }
    // Sends a read command and hands back the decoded value. The tests release it with
    // c_object_deleteObject once they have looked at it.
    c_object read(t_deviceDataType type, std::uint8_t main, std::uint8_t sub) {
        return qxp->c_QXPInterface_GetReadCommandData(qxpCommand(k_cmdAttributeRead, type, main, sub));
    }
    // An event and a write of one byte raise nothing, and answer that nothing went out.
    void expectAByteEventAndWriteRaiseNothingAndAnswerNotSent() {
        c_object value;
        value.c_object_SetByteValue(1);
        // Both start as true, so the false checked at the end can only come from the calls' own
        // return values; a call that raised would leave its flag true.
        bool eventSent = true, writeSent = true;
        EXPECT_EQ(raised([&] {
                      eventSent = qxp->c_QXPInterface_SendEventCommandData(
                          qxpCommand(k_cmdAttributeEvent, k_dataTypeByte, 1, 1), value);
                  }),
                  "");
        EXPECT_EQ(raised([&] {
                      writeSent = qxp->c_QXPInterface_SendWriteCommandData(
                          qxpCommand(k_cmdAttributeWrite, k_dataTypeByte, 1, 1), value);
                  }),
                  "");
        EXPECT_FALSE(eventSent);
        EXPECT_FALSE(writeSent);
        value.c_object_deleteObject();
    }

    std::shared_ptr<VirtualHeadset> headset;
    IOHIDDeviceRef handle;
    std::unique_ptr<c_QXProtocolInterface> qxp;
};

TEST_F(QxpTransport, ReadEndsWithItsReplyAndDecodesIt) {
    // The value travels low byte first: FE FF is 0xFFFE, which as a signed 16-bit number is -2.
    headset->setParameter(0x05, 0x01, {0xFE, 0xFF});
    auto before = clock.elapsed();
    c_object value = read(k_dataTypeInt16, 0x05, 0x01);
    // Exactly the reply delay has passed, so the read returned when its answer came and did not
    // sit out its full bound.
    EXPECT_EQ(clock.elapsed() - before, headset->config().replyDelay);
    EXPECT_EQ(value.type, k_objectInt);
    EXPECT_EQ(value.intValue(), -2);
    value.c_object_deleteObject();
    ASSERT_EQ(headset->requests().size(), 1u);
    EXPECT_EQ(headset->requests()[0], (Bytes{0x01, 0x00, 0x07, 0x46, 0x05, 0x01}));

    // The identity text the headset knows from the start, and the next sequence byte.
    c_object version = read(k_dataTypeAsciiStringZeroTerminated, 0x02, 0x03);
    // Each request takes the next sequence byte, 7 and then 8, which is what lets a reply be told
    // from an answer to an earlier request.
    EXPECT_EQ(headset->requests().back()[2], 0x08);
    ASSERT_EQ(version.type, k_objectString);
    EXPECT_NE(version.stringValue()->find("1.2.3"), std::string::npos);
    version.c_object_deleteObject();

    // Without an answer the second is the bound.
    headset->queueFault(Fault{.kind = FaultKind::silence});
    before = clock.elapsed();
    read(k_dataTypeInt16, 0x05, 0x01).c_object_deleteObject();
    // Virtual time moves by exactly one second: the read gives up at its bound and returns instead
    // of blocking.
    EXPECT_EQ(clock.elapsed() - before, 1s);
}

// Main command 0x0D has a shorter bound than the one second seen for 0x05. An answer still ends
// the wait early, after the reply delay; only silence uses up the whole 100 ms.
TEST_F(QxpTransport, AdapterRequestsWaitATenthOfASecondAtMost) {
    headset->setParameter(0x0D, 0x32, {0x01});
    auto before = clock.elapsed();
    c_object value = read(k_dataTypeByte, 0x0D, 0x32);
    EXPECT_EQ(clock.elapsed() - before, headset->config().replyDelay);
    EXPECT_EQ(value.byteValue(), 0x01);
    value.c_object_deleteObject();
    headset->queueFault(Fault{.kind = FaultKind::silence});
    before = clock.elapsed();
    value = read(k_dataTypeByte, 0x0D, 0x32);
    EXPECT_EQ(clock.elapsed() - before, 100ms);
    EXPECT_EQ(value.type, k_objectNone);
}

// Runs the same read once per fault. The headset holds 34 12 for it, so 0x1234 appears only where
// the proper answer was picked out, and 0x1111 would mean that a packet sent ahead of it was taken
// instead.
TEST_F(QxpTransport, ReadsWithoutTheirOwnAnswerHaveNoValue) {
    orvik::testing::TempDir home, bundle;
    // The trace location in the plist is resolved below HOME, so HOME has to point at the
    // temporary folder before tracing is set up; the log is then read from there.
    orvik::testing::ScopedEnv homeVariable("HOME", home.path().string());
    ASSERT_TRUE(orvik::plist::writeFile(
        bundle / "Info.plist",
        orvik::plist::Value(orvik::plist::Dictionary{
            {"Trace File Location", "/qxp.log"}, {"Log Severity", "CRITICAL"}, {"Trace Enable Status", true}})));
    // Tracing takes its settings from the Info.plist in this folder, so the plist must be written
    // first.
    c_QXDeviceLibraryTrace::c_QXDeviceLibraryTrace_SetBundleFolder(bundle.path());

    headset->setParameter(0x05, 0x01, {0x34, 0x12});
    // "No answer" is a value of kind none, never an integer 0 that a device might really have sent.
    struct Case {
        const char* name;
        Fault fault;
        std::int32_t kind;
        std::int32_t expected;
    } cases[] = {
        {"another sequence byte", Fault{.kind = FaultKind::wrongSequence}, k_objectNone, 0},
        {"silence", Fault{.kind = FaultKind::silence}, k_objectNone, 0},
        {"NACK not supported", Fault{.kind = FaultKind::nack, .nackCode = 0xFE, .nackReason = 0xF6}, k_objectNone, 0},
        {"NACK rejected", Fault{.kind = FaultKind::nack, .nackCode = 0xFD, .nackReason = 0x00}, k_objectNone, 0},
        {"answer later than the wait", Fault{.kind = FaultKind::delay, .delay = 2s}, k_objectNone, 0},
        {"unrelated packets first",
         Fault{.kind = FaultKind::unsolicited, .packets = {{0x01, 0x00, 0x99, 0x08, 0x05, 0x01, 0x11, 0x11}}},
         k_objectInt, 0x1234},
        {"an event with the request's sequence byte first",
         Fault{.kind = FaultKind::unsolicited, .packets = {{0x01, 0x00, 0x07, 0x08, 0x05, 0x01, 0x11, 0x11}}},
         k_objectInt, 0x1234},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A queued fault is spent on the next request, so each case queues its own just before its
        // read.
        headset->queueFault(c.fault);
        c_object value = read(k_dataTypeInt16, 0x05, 0x01);
        EXPECT_EQ(value.type, c.kind);
        EXPECT_EQ(value.intValue(), c.expected);
        value.c_object_deleteObject();
        // The delayed case answers after 2 s although the read gave up at 1 s. Three more seconds
        // bring that answer in during this round, so it cannot mix with the next case's packets.
        clock.advance(3s);  // let a late answer land before the next request
        orvik::hid::dispatchMainLoop();
    }
    // The trace settings are static and outlive this fixture. Tracing is switched off here so that
    // later tests do not go on writing to a temporary folder that is about to disappear.
    c_QXDeviceLibraryTrace::c_QXDeviceLibraryTrace_SetBundleFolder({});
    c_QXDeviceLibraryTrace::c_QXDeviceLibraryTrace_SetTraceOn(false);
    std::ifstream in(home / "qxp.log");
    std::stringstream trace;
    trace << in.rdbuf();
    EXPECT_NE(trace.str().find("No reply with sequence byte"), std::string::npos);
    // The traced status agrees with the low four bits of the NACK code: 0xFE gives 14 here and
    // 0xFD gives 13 below. The 5 is the main command of the read.
    EXPECT_NE(trace.str().find("NACK received for Comnd : 5 with status[14]"), std::string::npos);
    EXPECT_NE(trace.str().find("NACK received for Comnd : 5 with status[13]"), std::string::npos);
}

TEST_F(QxpTransport, AnAcknowledgementWhereDataWasExpectedHasNoValue) {
    // A write command read back: the headset acknowledges instead of answering with data.
    c_QXPCommand c = qxpCommand(k_cmdAttributeWrite, k_dataTypeByte, 0x05, 0x01);
    // A stored byte makes the check sharper: the headset has 0x42 to give, yet the read must
    // report no value, because an acknowledgement carries none.
    headset->setParameter(0x05, 0x01, {0x42});
    c_object value = qxp->c_QXPInterface_GetReadCommandData(c);
    EXPECT_EQ(value.type, k_objectNone);
    value.c_object_deleteObject();
}

TEST_F(QxpTransport, WritesAndEventsReachTheHeadset) {
    // Zeros first, so the bytes found later can only have come from the write.
    headset->setParameter(0x05, 0x02, {0, 0, 0, 0});
    c_object number;
    number.c_object_SetIntValue(0x01020304);
    const auto before = clock.elapsed();
    EXPECT_TRUE(
        qxp->c_QXPInterface_SendWriteCommandData(qxpCommand(k_cmdAttributeWrite, k_dataTypeInt32, 0x05, 0x02), number));
    EXPECT_EQ(clock.elapsed() - before, headset->config().replyDelay) << "a write ends with its acknowledgement";
    // The integer goes out low byte first, so 0x01020304 arrives as 04 03 02 01.
    EXPECT_EQ(headset->parameter(0x05, 0x02), (Bytes{0x04, 0x03, 0x02, 0x01}));

    headset->setParameter(0x06, 0x01, {0});
    c_object on;
    on.c_object_SetBoolValue(true);
    EXPECT_TRUE(
        qxp->c_QXPInterface_SendEventCommandData(qxpCommand(k_cmdAttributeEvent, k_dataTypeBool, 0x06, 0x01), on));
    // The starting time is still the one taken before the write, so a total of one reply delay
    // means that the event added nothing.
    EXPECT_EQ(clock.elapsed() - before, headset->config().replyDelay);  // events do not wait
    // The event call returns before the headset has the packet; the clock must move on before the
    // parameter can be checked.
    clock.advance(10ms);
    EXPECT_EQ(headset->parameter(0x06, 0x01), (Bytes{0x01}));
    number.c_object_deleteObject();
    on.c_object_deleteObject();

    // A value that cannot be carried sends nothing.
    c_object tooLong(std::string(80, 'x'));
    // The count is taken before the two refused sends and compared after the same 10 ms that let
    // the event above arrive, so a packet still on its way would be noticed.
    const auto sent = headset->requests().size();
    EXPECT_FALSE(qxp->c_QXPInterface_SendWriteCommandData(qxpCommand(k_cmdAttributeWrite, k_dataTypeString, 0x07, 0x01),
                                                          tooLong));
    EXPECT_FALSE(qxp->c_QXPInterface_SendEventCommandData(qxpCommand(k_cmdAttributeEvent, k_dataTypeString, 0x07, 0x01),
                                                          tooLong));
    clock.advance(10ms);
    EXPECT_EQ(headset->requests().size(), sent);
    tooLong.c_object_deleteObject();

    qxp->c_QXPInterface_SendConnectedHeadsetEvent();
    clock.advance(10ms);
    // This event carries sequence byte 0 and not the running counter, which began at 7.
    EXPECT_EQ(headset->requests().back(), (Bytes{0x01, 0x00, 0x00, 0x46, 0x02, 0x04}));
}

TEST_F(QxpTransport, TransferFailuresReachTheCallerAsStandardExceptionPointers) {
    // A device without the QXP elements: the transfer error raises, as a std::exception pointer.
    auto plain = VirtualHeadset::create([] {
        VirtualHeadsetConfig config;
        // The fixture's default headset is already plugged in, so this one gets a location of its
        // own.
        config.properties.locationId = 0x01300000;
        config.reportDescriptor = orvik::hid::headsetReportDescriptor(0xFF30, false);
        return config;
    }());
    IOHIDDeviceRef plainHandle = plug(plain);
    ASSERT_TRUE(plainHandle);
    c_QXProtocolInterface noQxp(plainHandle, 0x01, 0);
    c_object value;
    value.c_object_SetByteValue(1);
    bool caughtAsSubclass = false;
    std::string text;
    // A handler is chosen by the static type of the thrown pointer. The library throws a
    // std::exception*, so the inner handler for the derived pointer is passed over and the outer
    // one runs, although the object really is a DeviceTransferErrorException, as the dynamic_cast
    // shows. Callers that want the kind of failure must catch the base pointer and cast.
    try {
        try {
            noQxp.c_QXPInterface_SendEventCommandData(qxpCommand(k_cmdAttributeEvent, k_dataTypeByte, 1, 1), value);
        } catch (DeviceTransferErrorException* e) {
            caughtAsSubclass = true;
            delete e;
        }
    } catch (std::exception* e) {
        text = e->what();
        EXPECT_NE(dynamic_cast<DeviceTransferErrorException*>(e), nullptr);
        // Deleting through the base pointer is correct because std::exception has a virtual
        // destructor.
        delete e;
    }
    EXPECT_FALSE(caughtAsSubclass);
    EXPECT_NE(text.find("Device Transfer Error exception happened"), std::string::npos);
    EXPECT_NE(text.find("Transfer error"), std::string::npos);
    EXPECT_NE(raised([&] {
                  noQxp.c_QXPInterface_SendWriteCommandData(qxpCommand(k_cmdAttributeWrite, k_dataTypeByte, 1, 1),
                                                            value);
              }),
              "");
    value.c_object_deleteObject();

    // A read reports nothing, and yields no value.
    c_object none = noQxp.c_QXPInterface_GetReadCommandData(qxpCommand(k_cmdAttributeRead, k_dataTypeByte, 1, 1));
    // Unlike the two sends, a read swallows the transfer error, so its caller has only the
    // returned value to go by.
    EXPECT_EQ(none.intValue(), 0);
    none.c_object_deleteObject();
}

// Gone from the bus before the library heard: the failure is only traced, but the sends answer that the
// device got nothing (a caller must not take "no exception" for "sent").
TEST_F(QxpTransport, AGoneDeviceIsOnlyTracedWhileTheInterfaceIsNotMarkedRemoved) {
    headset->unplug();  // transfers now answer noDevice: status 2, which raises nothing
    expectAByteEventAndWriteRaiseNothingAndAnswerNotSent();
}

// Here the headset stays plugged in and only the interface is told of the removal. The calls then
// fall into two groups: event, write, read, button output and feature get return quietly, while
// feature set and both firmware calls raise the detached exception.
TEST_F(QxpTransport, ARemovedInterfaceSendsNothing) {
    qxp->c_QXPInterface_DeviceRemoved();
    const auto before = clock.elapsed();
    expectAByteEventAndWriteRaiseNothingAndAnswerNotSent();
    c_object none = read(k_dataTypeInt16, 0x02, 0x13);
    EXPECT_EQ(none.type, k_objectNone);
    none.c_object_deleteObject();
    EXPECT_EQ(raised([&] { qxp->c_QXPInterface_SetButtonOutput(0x08, 0x17, true, false); }), "");
    // Starts as true so that a get which wrote a default false into its result would be noticed.
    bool feature = true;
    EXPECT_EQ(raised([&] { qxp->c_QXPInterface_GetButtonFeature(0xFF30, 0xFFFF, feature); }), "");
    EXPECT_TRUE(feature);

    const std::string detached = "Device Detached exception happened";
    // Position 0 means that the text begins with the detached message. If nothing were raised, the
    // text would be empty and find would give npos, so this checks the raise as well.
    EXPECT_EQ(raised([&] { qxp->c_QXPInterface_SetButtonFeature(0xFF30, 0xFFFF, true); }).find(detached), 0u);
    std::uint8_t block[4] = {1, 2, 3, 4};
    t_HIDFwuCommand firmware{0, 2, 4, 5, 0x0C, 0, block, sizeof block};
    EXPECT_EQ(raised([&] { qxp->c_QXPInterface_WriteFwData(firmware); }).find(detached), 0u);
    // The delete[] frees the buffer should the call return one after all; when it raises, the
    // delete is never reached.
    EXPECT_EQ(raised([&] { delete[] qxp->c_QXPInterface_ReadFwData(firmware); }).find(detached), 0u);

    EXPECT_TRUE(headset->requests().empty());
    EXPECT_TRUE(headset->transfers().empty());
    // No virtual time has passed either: on a removed interface the read does not wait for an
    // answer that cannot come.
    EXPECT_EQ(clock.elapsed(), before);
}

TEST_F(QxpTransport, ButtonOutputsAndFeatures) {
    qxp->c_QXPInterface_SetButtonOutput(0x08, 0x17, true, true);
    EXPECT_TRUE(headset->outputOn(0x08, 0x17));
    // A second output is switched on before the first is switched off, which shows that clearing
    // 08/17 leaves 0B/9E as it was.
    qxp->c_QXPInterface_SetButtonOutput(0x0B, 0x9E, true, false);
    qxp->c_QXPInterface_SetButtonOutput(0x08, 0x17, false, false);
    EXPECT_FALSE(headset->outputOn(0x08, 0x17));
    EXPECT_TRUE(headset->outputOn(0x0B, 0x9E));
    // The headset has no output for usage 0x99, and that raises instead of being ignored.
    EXPECT_NE(raised([&] { qxp->c_QXPInterface_SetButtonOutput(0x08, 0x99, true, false); }).find("Transfer error"),
              std::string::npos);

    // Starts as false, so the true below must have been read back from the headset; the second
    // round checks the opposite change.
    bool feature = false;
    qxp->c_QXPInterface_SetButtonFeature(0xFF30, 0xFFFF, true);
    qxp->c_QXPInterface_GetButtonFeature(0xFF30, 0xFFFF, feature);
    EXPECT_TRUE(feature);
    qxp->c_QXPInterface_SetButtonFeature(0xFF30, 0xFFFF, false);
    qxp->c_QXPInterface_GetButtonFeature(0xFF30, 0xFFFF, feature);
    EXPECT_FALSE(feature);

    bool untouched = true;
    EXPECT_NE(raised([&] { qxp->c_QXPInterface_GetButtonFeature(0xFF30, 0x41, untouched); }).find("Transfer error"),
              std::string::npos);
    // A get that raises leaves the caller's variable alone, so its old value must not be taken for
    // the device's answer.
    EXPECT_TRUE(untouched);
}

// Every set and get of a value is traced as the platform completes it, the device's answer or its absence.
TEST_F(QxpTransport, EachSetAndGetOfAValueIsTracedAsItCompletes) {
    orvik::testing::TempDir home, bundle;
    orvik::testing::ScopedEnv homeVariable("HOME", home.path().string());
    ASSERT_TRUE(orvik::plist::writeFile(
        bundle / "Info.plist",
        orvik::plist::Value(orvik::plist::Dictionary{
            {"Trace File Location", "/qxp.log"}, {"Log Severity", "INFO"}, {"Trace Enable Status", true}})));
    c_QXDeviceLibraryTrace::c_QXDeviceLibraryTrace_SetBundleFolder(bundle.path());
    // Opens the log anew on each call, so every check sees what has been written up to that
    // moment.
    const auto trace = [&] {
        std::ifstream in(home / "qxp.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    // These four texts are matched letter for letter, including the spelling and the line end, so
    // rewording the library's trace means changing them too.
    const std::string setDone = "c_QXProtocolInterface_Handle_IOHIDSetValueCallback : Value Set is successfull \n";
    const std::string setFailed = "c_QXProtocolInterface_Handle_IOHIDSetValueCallback : failed to set the value \n";
    const std::string getDone = "c_QXProtocolInterface_Handle_IOHIDGetValueCallback : Value Get is successfull \n";
    const std::string getFailed = "c_QXProtocolInterface_Handle_IOHIDGetValueCallback : failed to get the value \n";

    qxp->c_QXPInterface_SetButtonFeature(0xFF30, 0xFFFF, true);
    bool feature = false;
    qxp->c_QXPInterface_GetButtonFeature(0xFF30, 0xFFFF, feature);
    EXPECT_NE(trace().find(setDone), std::string::npos);
    EXPECT_NE(trace().find(getDone), std::string::npos);
    // No failure is in the log yet, so the failure lines found at the end must come from the calls
    // made after the unplugging.
    EXPECT_EQ(trace().find(setFailed), std::string::npos);
    EXPECT_EQ(trace().find(getFailed), std::string::npos);

    headset->unplug();
    // The returned texts are dropped on purpose: raised only catches and frees what these calls
    // may throw, and the log is what gets checked.
    raised([&] { qxp->c_QXPInterface_SetButtonFeature(0xFF30, 0xFFFF, false); });
    raised([&] { qxp->c_QXPInterface_GetButtonFeature(0xFF30, 0xFFFF, feature); });
    c_QXDeviceLibraryTrace::c_QXDeviceLibraryTrace_SetBundleFolder({});
    c_QXDeviceLibraryTrace::c_QXDeviceLibraryTrace_SetTraceOn(false);
    EXPECT_NE(trace().find(setFailed), std::string::npos);
    EXPECT_NE(trace().find(getFailed), std::string::npos);
}

TEST_F(QxpTransport, ElementLookupsFindNothingRatherThanAnotherElement) {
    // Only inputs match page 0xFF30 usage 0x20: an output lookup finds none.
    EXPECT_FALSE(c_QXProtocolInterface::c_QXProtocolInterface_GetHIDButtonElementForPage(handle, 0xFF30, 0x20,
                                                                                         k_reportTypeOutput));
    // The same page and usage are found as an input, so the miss above is due to the direction
    // alone.
    EXPECT_TRUE(c_QXProtocolInterface::c_QXProtocolInterface_GetHIDButtonElementForPage(handle, 0xFF30, 0x20,
                                                                                        k_reportTypeInput));
    // Right page, usage and direction, but the element is a button, and the data lookup does not
    // return buttons.
    EXPECT_FALSE(
        c_QXProtocolInterface::c_QXProtocolInterface_GetHIDDataElementForPage(handle, 0xFF30, 0x20, k_reportTypeInput));
    auto qxpIn =
        c_QXProtocolInterface::c_QXProtocolInterface_GetHIDDataElementForPage(handle, 0xFF00, 0x01, k_reportTypeInput);
    ASSERT_TRUE(qxpIn);
    EXPECT_EQ(qxpIn->type, orvik::hid::ElementType::inputMisc);
    // The array lookup goes by report id and size only, on any page.
    auto array = c_QXProtocolInterface::c_QXProtocolInterface_GetHIDArrayElementForPage(handle, 0x1234, 0x99, 3,
                                                                                        k_reportTypeFeature);
    ASSERT_TRUE(array);
    // Neither page 0x1234 nor usage 0x99 belongs to the element that came back; report id 3 and
    // the feature type were enough to find it.
    EXPECT_EQ(array->usagePage, 0xFF00);
    EXPECT_FALSE(
        c_QXProtocolInterface::c_QXProtocolInterface_GetHIDArrayElementForPage(handle, 0x0C, 0, 9, k_reportTypeOutput));
    EXPECT_FALSE(
        c_QXProtocolInterface::c_QXProtocolInterface_GetHIDDataElementForPage(nullptr, 0xFF00, 1, k_reportTypeInput));
}

TEST_F(QxpTransport, FirmwareDataTravelsOverTheValueArrays) {
    std::uint8_t block[5] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4};
    t_HIDFwuCommand write{0, 2, 4, 0, 0x0C, 0, block, sizeof block};
    EXPECT_EQ(qxp->c_QXPInterface_WriteFwData(write), 0);
    Bytes sent = headset->hostValue(0x0C, 0x01, orvik::hid::ReportType::output);
    // The block has 5 bytes but the whole 63-byte value is sent, a 64-byte report less its id. The
    // sixth byte checked below is the start of the zero padding.
    ASSERT_EQ(sent.size(), 63u);
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 6), (Bytes{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0x00}));

    // Not a value array for that report: nothing is sent, and the write says so.
    headset->clearTransfers();
    t_HIDFwuCommand wrongReport = write;
    wrongReport.outputReportId = 1;
    EXPECT_NE(qxp->c_QXPInterface_WriteFwData(wrongReport), 0);
    t_HIDFwuCommand wrongPage = write;
    wrongPage.usagePage = 0xFF31;
    EXPECT_NE(qxp->c_QXPInterface_WriteFwData(wrongPage), 0);
    EXPECT_TRUE(headset->transfers().empty());

    // A read keeps the last of the device's answers that came within its wait.
    for (std::uint8_t n : {1, 2, 3}) {
        Bytes report(64, 0);
        report[0] = 0x05;
        report[1] = 0xB0 + n;
        report[2] = n;
        // The answers arrive after 10, 20 and 30 ms, all inside the 50 ms wait, and each replaces
        // the one before it.
        headset->sendInputReportAfter(std::chrono::milliseconds(10 * n), report);
    }
    t_HIDFwuCommand read{0, 2, 4, 5, 0x0C, 0, block, sizeof block};
    const auto before = clock.elapsed();
    std::uint8_t* answer = qxp->c_QXPInterface_ReadFwData(read);
    // The read always sits out its 50 ms when answers come, since a later one may still replace
    // what it has.
    EXPECT_EQ(clock.elapsed() - before, 50ms);
    ASSERT_NE(answer, nullptr);
    // The buffer starts after the report id, so answer[0] is report[1], 0xB0 + 3 for the last
    // report, and answer[1] is report[2].
    EXPECT_EQ(answer[0], 0xB3);
    EXPECT_EQ(answer[1], 3);
    // The buffer belongs to the caller and was allocated as an array, hence delete[].
    delete[] answer;

    // No answer: no buffer, so silence is not read as zeros.
    EXPECT_EQ(qxp->c_QXPInterface_ReadFwData(read), nullptr);

    // Without a device nothing is read, and the read does not claim success.
    std::uint8_t unread[63] = {};
    EXPECT_NE(qxp->c_QXProtocolInterface_ReadFwData(nullptr, read, unread), IOReturn::success);
    orvik::hid::dispatchMainLoop();
}
