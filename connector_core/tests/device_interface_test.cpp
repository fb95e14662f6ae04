// The device interface on virtual devices: which parameter each output writes, the busy light of a base
// with child headsets, an interface without a device, library failures, the firmware-data length, and
// the device lock between two connector processes.

#include "connector_test_support.h"
#include "hid_device_library/tests/device_parts.h"

#include "QXTrace.h"
#include "platform/files/atomic_file.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

namespace {

using connectortest::OtherConnector;
using connectortest::Outputs;

// Fixture that adds a trace log to the simulated bus. Outputs are checked from two sides: what the
// virtual headset received, and which parameter name the interface wrote to the log.
class DeviceInterface : public connectortest::HeadsetBus {
public:
    void SetUp() override {
        HeadsetBus::SetUp();
        QXTrace::setTraceFilePath(QString::fromStdString((folder / "connector.log").string()));
        QXTrace::setLogSeverity(6);
        QXTrace::setTraceOn(true);
    }
    void TearDown() override {
        // The trace settings are static and outlive the test, so tracing goes off before the base
        // fixture is torn down.
        QXTrace::setTraceOn(false);
        HeadsetBus::TearDown();
    }
    // A missing log reads as empty text. An expectation that a message is absent would pass on
    // that too, so pair it with one for a message that is present.
    std::string traceText() const { return orvik::files::readAll(folder / "connector.log").value_or(""); }

    // The Taldor 50 DECT base with two headsets: at address 2 one the configuration does not know (so it
    // has no busy light), at address 3 its own headset, which has one.
    std::shared_ptr<connectortest::VirtualHeadset> baseWithTwoHeadsets() {
        auto config = headsetConfig(0x0B20, 3);
        config.address = 4;
        config.productTypeId = 0x0B20;
        auto base = connectortest::VirtualHeadset::create(config);
        base->setParameter(0x02, 0x10, {'B', '-', '1', 0});
        // The trailing argument is the child's address. The two children differ in this value: 0F
        // 01 at address 2, 0B 28 at address 3.
        base->setParameter(0x02, 0x14, {0x0F, 0x01}, 2);
        base->setParameter(0x02, 0x11, {'O', 't', 'h', 'e', 'r', 0}, 2);
        base->setParameter(0x02, 0x14, {0x0B, 0x28}, 3);
        // It starts at 1 so that switching the light off later shows as a change to 0.
        base->setParameter(0x03, 0x06, {0x01}, 3);  // its busy light is on
        return base;
    }
    // Call this once the base is plugged. The address is the packet's last byte, and run() lets
    // the library take the packet in, so attachedHeadsets can be checked on return.
    void attachChild(const std::shared_ptr<connectortest::VirtualHeadset>& base, std::uint8_t address) {
        base->sendPacket({0x04, 0x00, 0x00, 0x07, 0x05, 0x01, address});  // ATTACH_EVENT
        run();
    }
};

TEST_F(DeviceInterface, RingerFallsBackFromTelRingerToLedRing) {
    // `this->` is needed: the new variable already hides the method of the same name in its own
    // initializer.
    auto solenne = this->solenne();
    auto veyra = this->veyra();
    QXDeviceInterface withTelRinger(plugAndGet(solenne));
    QXDeviceInterface withLedRing(plugAndGet(veyra));

    withTelRinger.setHeadSetRinger(true);
    withLedRing.setHeadSetRinger(true);
    EXPECT_TRUE(Outputs::of(*solenne).ringer);
    // The fallback must not ring twice: a device with TEL_RINGER leaves its other ring output
    // alone.
    EXPECT_FALSE(Outputs::of(*solenne).ring);
    EXPECT_TRUE(Outputs::of(*veyra).ring);
    EXPECT_NE(traceText().find("Sent command TEL_RINGER"), std::string::npos);
    EXPECT_NE(traceText().find("Sent command LED_RING"), std::string::npos);
}

TEST_F(DeviceInterface, ADeviceWithBothRingOutputsRingsThroughTelRinger) {
    // The Solenne's entry given the speakerphone's "LED_RING" too, listed before its "TEL_RINGER".
    const std::string close = "</parameter>";
    // The configuration text is edited before the first plugAndGet(), which starts the manager. If
    // the product is not found, the search that follows starts at npos and fails as well, so the
    // one assertion covers both.
    const auto speakerphone = configuration.find("productId=\"QX0C30\"");
    const auto ledRing = configuration.find("<parameter name=\"LED_RING\"", speakerphone);
    ASSERT_NE(ledRing, std::string::npos);
    // Copies the whole element with its closing tag. With the element at 100 and its closing tag
    // at 140, the length is 140 + 12 - 100 = 52.
    const std::string parameter =
        configuration.substr(ledRing, configuration.find(close, ledRing) + close.size() - ledRing);
    const auto telRinger =
        configuration.find("<parameter name=\"TEL_RINGER\"", configuration.find("productId=\"QX0A10\""));
    ASSERT_NE(telRinger, std::string::npos);
    // Inserted in front of TEL_RINGER, so an interface that took the first ring parameter listed
    // would pick LED_RING and fail the test.
    configuration.insert(telRinger, parameter);

    auto solenne = this->solenne();
    c_QXDevice* device = plugAndGet(solenne);
    // Shows that the edit reached the device. Without LED_RING in its entry, the expectations
    // below would hold without testing the preference.
    ASSERT_TRUE(device->c_QXDevice_IsParameterSupported("LED_RING"));
    ASSERT_TRUE(device->c_QXDevice_IsParameterSupported("TEL_RINGER"));
    QXDeviceInterface both(device);
    both.setHeadSetRinger(true);
    EXPECT_TRUE(Outputs::of(*solenne).ringer);
    EXPECT_FALSE(Outputs::of(*solenne).ring);
    EXPECT_NE(traceText().find("Sent command TEL_RINGER"), std::string::npos);
    EXPECT_EQ(traceText().find("Sent command LED_RING"), std::string::npos);
}

TEST_F(DeviceInterface, ADeviceWithoutRingerStaysSilent) {
    withoutParameters("QX0C30", {"LED_RING"});
    auto veyra = this->veyra();
    QXDeviceInterface silent(plugAndGet(veyra));
    // Drops the transfers made while plugging in, so that whatever is left comes from the ringer
    // call.
    veyra->clearTransfers();
    silent.setHeadSetRinger(true);
    EXPECT_TRUE(veyra->transfers().empty());
}

TEST_F(DeviceInterface, BusyLightOfABaseGoesToTheFirstHeadsetThatHasOne) {
    auto base = baseWithTwoHeadsets();
    c_QXDevice* device = plugAndGet(base);
    ASSERT_NE(device, nullptr);
    // The order matters: the headset without a busy light is attached first, so the write has to
    // pass over it.
    attachChild(base, 2);
    attachChild(base, 3);
    ASSERT_EQ(device->attachedHeadsets.size(), 2u);
    QXDeviceInterface interface(device);

    // Support is asked of the first headset only, which has no busy light.
    EXPECT_FALSE(interface.isDeviceSupportedBusyLight());
    // The state and the write go to the second headset, the first one with a busy light.
    EXPECT_TRUE(interface.isSetBusyLightSupported());
    interface.setBusyLight(false);
    const auto writes = requestsFor(*base, 0x03, 0x06);
    // Guards the back() calls below, which are undefined on an empty list. The last request is the
    // one examined, as earlier ones for this parameter may be reads.
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back()[0], 3);            // the address of the second headset
    EXPECT_EQ(writes.back()[3] & 0xC0, 0x80);  // a write
    EXPECT_EQ(base->parameter(0x03, 0x06, 3), std::vector<std::uint8_t>{0x00});
}

TEST_F(DeviceInterface, AnInterfaceWithoutDeviceAnswersNoAndWritesNothing) {
    QXDeviceInterface empty;
    EXPECT_FALSE(empty.isHeadSetlocked());
    EXPECT_FALSE(empty.isHeadSetlockedBy(nullptr));
    EXPECT_FALSE(empty.isHeadSetLockBy(nullptr));
    EXPECT_FALSE(empty.isSPlocked());
    EXPECT_FALSE(empty.isSPlockedBy(nullptr));
    EXPECT_FALSE(empty.isSPLockBy(nullptr));
    EXPECT_FALSE(empty.isHeadSetSupportedCallerId());
    EXPECT_FALSE(empty.isHeadSetSupportedOnHold());
    // The interface's own device is null here too, so a bare pointer comparison would answer true.
    // No device must match nothing, not even null.
    EXPECT_FALSE(empty.isHeadSetdeviceMatch(nullptr));
    EXPECT_FALSE(empty.isSetBusyLightSupported());
    EXPECT_FALSE(empty.isDeviceSupportedBusyLight());
    // These calls return nothing to check; the test is that they come back without touching the
    // missing device.
    empty.setHeadSetHookState(true);
    empty.setHeadSetRinger(true);
    empty.setHeadSetCallerId(QStringLiteral("x"));
    empty.setBusyLight(true);
    empty.unlockHeadSet(nullptr);
    empty.unlockSP(nullptr);
    // Starts at a value other than 0, so the 0 expected below must have been written by the call.
    std::uint64_t size = 7;
    std::array<std::uint8_t, 8> data{};
    EXPECT_EQ(empty.writeFirmwareData(data.data(), data.size(), &size), 0);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(empty.readFirmwareData(data.data(), data.size()), nullptr);
}

TEST_F(DeviceInterface, OutputsAndMessageWaitingOnTheDevice) {
    auto headset = solenne();
    QXDeviceInterface interface(plugAndGet(headset));
    interface.setHeadSetHookState(true);
    interface.setHeadSetMicrophoneMute(true);
    interface.setHeadSetOnHold(true);
    const Outputs on = Outputs::of(*headset);
    EXPECT_TRUE(on.hook && on.mute && on.hold);
    EXPECT_TRUE(interface.isHeadSetSupportedCallerId());
    EXPECT_TRUE(interface.isHeadSetSupportedOnHold());
    EXPECT_TRUE(interface.isHeadSetdeviceMatch(client.attached.back()));

    // Clears the transfers of the outputs above. Message waiting is accepted by the interface but
    // must send nothing to this device.
    headset->clearTransfers();
    interface.SetMessageWaiting(true);
    EXPECT_TRUE(headset->transfers().empty());
}

TEST_F(DeviceInterface, FirmwareDataLongerThanOneTransferIsRefused) {
    auto headset = solenne();
    QXDeviceInterface interface(plugAndGet(headset));
    // 300 does not fit in one byte: 300 - 256 = 44, so a length narrowed to a byte would pass as a
    // short block.
    std::vector<std::uint8_t> data(300, 0xAB);
    std::uint64_t size = 9;
    EXPECT_EQ(interface.writeFirmwareData(data.data(), data.size(), &size), 0);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(interface.readFirmwareData(data.data(), data.size()), nullptr);
    EXPECT_TRUE(headset->firmwareBlocks().empty());  // not cut to 44 bytes and sent

    // An accepted write returns 0 just as the refused one did, so the result cannot tell them
    // apart. The block that reached the headset does.
    EXPECT_EQ(interface.writeFirmwareData(data.data(), 16, &size), 0);
    ASSERT_EQ(headset->firmwareBlocks().size(), 1u);
    EXPECT_EQ(headset->firmwareBlocks()[0][0], 0xAB);
}

TEST_F(DeviceInterface, TheDeviceLockBetweenTwoConnectors) {
    auto veyra = this->veyra();
    c_QXDevice* device = plugAndGet(veyra);
    QXDeviceInterface ours(device);

    // The constructor returns once the helper process has reported whether it got the lock, so the
    // checks below do not race with it.
    OtherConnector other(device);
    ASSERT_TRUE(other.locked());
    // This has to come before our first attempt. The same question answers true after the failed
    // attempt below, although the helper held the lock all along.
    EXPECT_FALSE(ours.isHeadSetlocked()) << "never tried: no lock file to look at";
    EXPECT_FALSE(ours.isHeadSetLockBy(nullptr)) << "held by a live connector";
    EXPECT_TRUE(ours.isHeadSetlocked());
    EXPECT_FALSE(ours.isHeadSetlockedBy(nullptr));

    // kill() also waits for the process, so its pid no longer belongs to a lingering child when
    // the lock is tried again.
    other.kill();
    EXPECT_TRUE(ours.isHeadSetLockBy(nullptr)) << "taken over from a dead owner";
    EXPECT_TRUE(ours.isHeadSetLockBy(nullptr)) << "taking it twice";
    EXPECT_TRUE(ours.isHeadSetlockedBy(nullptr));
    // The softphone lock is separate from the device lock: it is taken and released by its own
    // calls.
    EXPECT_TRUE(ours.isSPLockBy(nullptr));
    EXPECT_TRUE(ours.isSPlockedBy(nullptr));

    // One unlock is enough although the lock was taken twice, so taking it is not counted.
    ours.unlockHeadSet(nullptr);
    ours.unlockSP(nullptr);
    EXPECT_FALSE(ours.isHeadSetlocked());
    EXPECT_FALSE(ours.isSPlocked());
}

// A device whose every transfer fails: its endpoint raises the library's transfer exception.
class FailingEndpoint : public orvik::testing::RecordingEndpoint {
public:
    bool c_QXPInterface_SendWriteCommandData(c_QXPCommand, c_object) override { fail(); }
    bool c_QXPInterface_SendEventCommandData(c_QXPCommand, c_object) override { fail(); }
    void c_QXPInterface_SetButtonOutput(std::uint16_t, std::uint16_t, bool, bool) override { fail(); }
    int c_QXPInterface_WriteFwData(t_HIDFwuCommand) override { fail(); }

private:
    // Being noreturn lets the overrides that return bool or int end in this call without a return
    // statement.
    [[noreturn]] static void fail() {
        // What is thrown is a pointer to a heap object, typed as std::exception*. A handler for
        // std::exception& does not match it, nor does one for DeviceTransferErrorException*.
        throw static_cast<std::exception*>(new DeviceTransferErrorException(nullptr, "transfer failed"));
    }
};

// Builds the device by hand, without manager or bus, so that the failing endpoint can take the
// place of a real one.
TEST(DeviceInterfaceFailures, ALibraryFailureCostsTheOutputNotTheProcess) {
    orvik::testing::SharedTableEnvironment table;
    orvik::testing::TempDir dir;
    QXTrace::setTraceFilePath(QString::fromStdString((dir / "connector.log").string()));
    QXTrace::setLogSeverity(6);
    QXTrace::setTraceOn(true);
    const std::string configuration = orvik::testing::shippedConfiguration();
    c_QXConfig config;
    config.c_QXConfig_ConfigureXMLReader(static_cast<std::int32_t>(configuration.size()), configuration.data());
    c_deviceAttributes* solenne = nullptr;
    // Iterates by reference because the address is kept: it must point into `config`, which
    // outlives the device. The first matching entry wins.
    for (auto& attributes : config.devicesAttributes) {
        if (attributes.productId == "QX0A10" && !solenne)
            solenne = &attributes;
    }
    ASSERT_NE(solenne, nullptr);
    c_QXSettings settings((dir / "DeviceSettings.xml").string());
    c_deviceInfo info;
    info.productId = "QX0A10";
    info.productTypeId = "0A10";
    info.firmwareVersion = "2.0";
    FailingEndpoint endpoint;
    // Declared after the settings, attributes and endpoint it is given, so it is destroyed before
    // them.
    c_QXDevice device(&info, settings, solenne, endpoint, 1);
    QXDeviceInterface interface(&device);

    // An exception that escaped any of these calls would end the test here, before the later
    // outputs were tried.
    interface.setHeadSetRinger(true);
    interface.setHeadSetCallerId(QStringLiteral("Alice"));
    interface.setBusyLight(true);
    interface.setHeadSetHookState(true);
    interface.setHeadSetMicrophoneMute(true);
    interface.setHeadSetOnHold(true);
    std::array<std::uint8_t, 8> data{};
    std::uint64_t size = 5;
    EXPECT_EQ(interface.writeFirmwareData(data.data(), data.size(), &size), 0);
    EXPECT_EQ(size, 0u);

    const std::string trace = orvik::files::readAll(dir / "connector.log").value_or("");
    // Looks for a logged failure per operation, so a call that quietly did nothing, and never
    // reached the endpoint, fails the test too.
    for (const char* operation : {"setHeadSetRinger", "setHeadSetCallerId", "setBusyLight", "setHeadSetHookState",
                                  "setHeadSetMicrophoneMute", "setHeadSetOnHold", "writeFirmwareData"})
        EXPECT_NE(trace.find(std::string("Exception in device Interface: ") + operation), std::string::npos)
            << operation;
    // There is no fixture to clean up here, so the test itself stops the trace and removes its
    // device from shared memory.
    QXTrace::setTraceOn(false);
    device.c_QXDevice_RemoveFromSharedMemory();
}

}  // namespace
