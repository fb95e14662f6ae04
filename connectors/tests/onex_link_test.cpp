// The one-X link against a simulated one-X headset interface (a program of its own owning
// "ASCHeadSetConnection" on a private bus), with the Avaya call manager on a virtual headset and the
// device service in this process.

#include "QXAvayaCallManager.h"
#include "QXOneXInterface.h"
#include "connector_test_support.h"
#include "onex_payloads.h"
#include "simulated_device_service.h"
#include "simulated_onex.h"
#include "support/avaya_link_support.h"

#include "platform/tests/support/private_bus.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>

#include <signal.h>
#include <sys/prctl.h>

using namespace std::chrono_literals;

ORVIK_USE_PRIVATE_BUS();

namespace {

using connectortest::Outputs;
using Calls = std::vector<std::pair<int, int>>;

QVariantMap usb(const char* product) {
    return {{"device", QStringLiteral("AppleUSBAudioEngine:Orvik:%1:1410000:2").arg(product)}};
}

class OneXLink : public connectortest::AvayaLinkBus<onex::QXAvayaInterface> {
protected:
    void SetUp() override {
        HeadsetBus::SetUp();
        ASSERT_TRUE(orvik::testing::installPrivateBus());
        ASSERT_NO_FATAL_FAILURE(installManager(QXAvayaCallManager::Form::OneX));
        makeLink();
        link->setCallTimeout(2s);
    }
    void startRegistered() {
        ASSERT_TRUE(softphone.start());
        softphone.control("setAudioDevices:", {QVariant(QVariantList{usb("Solenne 20"), usb("Solenne 20")})});
        running = true;
        link->initializeAvaya();
        ASSERT_TRUE(link->isRegistered());
        m->setHeadset(spy.get());
        softphone.control("clearRecord");
    }
    QList<int> reported() const {
        QList<int> statuses;
        for (const auto& call : service.calls())
            if (call.arguments.size() == 2 && call.arguments[0].toString().startsWith("Avaya one-X"))
                statuses << call.arguments[1].toInt();
        return statuses;
    }

    SimulatedOneX softphone;
};

TEST_F(OneXLink, RegistersOnlyWithASoftphoneThatHasAUser) {
    running = true;
    link->initializeAvaya();  // nobody owns the name
    EXPECT_FALSE(link->isRegistered());
    EXPECT_EQ(reported().front(), 10);

    ASSERT_TRUE(softphone.start());
    softphone.control("setRegistered:", {false});
    link->registerWithAvayaProxy();
    EXPECT_FALSE(link->isRegistered());
    EXPECT_EQ(softphone.record(), QStringList{"isAvayaOneXRegistered"});

    softphone.control("setRegistered:", {true});
    softphone.control("setAudioDevices:", {QVariant(QVariantList{usb("Solenne 20"), usb("Solenne 20")})});
    softphone.control("clearRecord");
    softphone.post("kASCDidRegister");
    ASSERT_TRUE(waitFor([&] { return link->isRegistered(); }));
    // The link is registered once it has the softphone's handle; its report of "running" waits for DeviceHub's
    // answer and the headset's choice follows that report, so both are waited for, not read at once.
    ASSERT_TRUE(waitFor([&] { return !reported().isEmpty() && reported().back() == 9; }));
    ASSERT_TRUE(waitFor([&] { return !audio.selected.isEmpty(); }));
    EXPECT_EQ(softphone.record(), (QStringList{"isAvayaOneXRegistered", "registerConnection", "selectedAudioDevices"}));
    EXPECT_EQ(audio.selected.back(), "Solenne 20");
}

TEST_F(OneXLink, ARingingCallIsAnsweredFromTheHeadset) {
    startRegistered();
    softphone.post("kASCIncomingCallSession", {{"callIdKey", 4}, {"callerIdKey", "Ada"}});
    ASSERT_TRUE(waitFor([&] { return ringing(); }));
    EXPECT_EQ(spy->written.filter("callerId"), QStringList{"callerId Ada"});
    m->fromHeadsetHookSwitch(true);
    EXPECT_EQ(softphone.record(), QStringList{"answerCallWithAudio: 4"});
    softphone.post("kASCEstablishedCallSession", {{"callIdKey", 4}});
    ASSERT_TRUE(waitFor([&] { return registry() == Calls{{4, 2}}; }));
    EXPECT_TRUE(Outputs::of(*headset).hook);
    EXPECT_FALSE(ringing());

    softphone.post("kASCPhoneMutedEvent");
    ASSERT_TRUE(waitFor([&] { return Outputs::of(*headset).mute; }));
    m->fromHeadsetHookSwitch(false);
    softphone.post("kASCCallEnded", {{"callIdKey", 4}});
    ASSERT_TRUE(waitFor([&] { return registry().empty(); }));
    EXPECT_FALSE(Outputs::of(*headset).hook);
    EXPECT_EQ(softphone.record(), (QStringList{"answerCallWithAudio: 4", "unMuteCallWithId: 4", "endCallWithId: 4"}));
}

TEST_F(OneXLink, WhatTheSoftphoneSaysWhileItAnswersACommandWaitsForTheCommandToEnd) {
    startRegistered();
    softphone.post("kASCIncomingCallSession", {{"callIdKey", 4}, {"callerIdKey", "Ada"}});
    ASSERT_TRUE(waitFor([&] { return ringing(); }));
    // The softphone connects the call before its answer to the accept leaves.
    softphone.control("postInNextCall:userInfo:", {"kASCEstablishedCallSession", QVariantMap{{"callIdKey", 4}}});
    m->fromHeadsetHookSwitch(true);
    ASSERT_TRUE(waitFor([&] { return registry() == Calls{{4, 2}}; }));
    EXPECT_TRUE(Outputs::of(*headset).hook);

    // It ends the call before its answer to the hang-up leaves: the call is gone only once the manager is
    // done with it.
    softphone.control("postInNextCall:userInfo:", {"kASCCallEnded", QVariantMap{{"callIdKey", 4}}});
    m->fromHeadsetHookSwitch(false);
    ASSERT_TRUE(waitFor([&] { return registry().empty(); }));
    EXPECT_FALSE(Outputs::of(*headset).hook);
    EXPECT_EQ(softphone.record(), (QStringList{"answerCallWithAudio: 4", "unMuteCallWithId: 4", "endCallWithId: 4"}));
}

TEST_F(OneXLink, NotificationsCountOnlyFromTheRegisteredOwner) {
    ASSERT_TRUE(softphone.start());
    softphone.control("setRegistered:", {false});
    running = true;
    link->initializeAvaya();
    m->setHeadset(spy.get());
    softphone.post("kASCIncomingCallSession", {{"callIdKey", 1}});
    waitFor([] { return false; }, 300);
    EXPECT_EQ(registry(), Calls{}) << "not registered";

    softphone.control("setRegistered:", {true});
    orvik::ipc::post("kASCDidRegister");  // from this program, not the softphone
    waitFor([] { return false; }, 300);
    EXPECT_FALSE(link->isRegistered());
    softphone.post("kASCDidRegister");
    ASSERT_TRUE(waitFor([&] { return link->isRegistered(); }));
    orvik::ipc::post("kASCIncomingCallSession", {}, {{"callIdKey", 2}});
    waitFor([] { return false; }, 300);
    EXPECT_EQ(registry(), Calls{}) << "a foreign sender";

    // Without userInfo: call id 0, no name.
    softphone.post("kASCIncomingCallSession");
    ASSERT_TRUE(waitFor([&] { return registry() == Calls{{0, 1}}; }));
}

TEST_F(OneXLink, TheSoftphoneDyingIsItsLeaving) {
    startRegistered();
    softphone.post("kASCIncomingCallSession", {{"callIdKey", 4}, {"callerIdKey", "Ada"}});
    ASSERT_TRUE(waitFor([&] { return ringing(); }));
    softphone.control("die");
    ASSERT_TRUE(waitFor([&] { return !link->isRegistered() && registry().empty(); }));
    EXPECT_FALSE(ringing()) << "no headset left ringing";
    EXPECT_FALSE(spy->real.isHeadSetlockedBy(nullptr));
    // The status goes to the device service without waiting: it arrives a turn or more later.
    EXPECT_TRUE(waitFor([&] { return !reported().isEmpty() && reported().back() == 10; })) << "not running";
    m->fromHeadsetHookSwitch(true);  // nothing to send to
}

// The softphone's name leaves the bus while the link waits inside its call to it: the link drops the watch
// and the proxy it is calling through.
TEST_F(OneXLink, TheSoftphoneDyingInsideACallIsItsLeaving) {
    startRegistered();
    softphone.post("kASCIncomingCallSession", {{"callIdKey", 4}, {"callerIdKey", "Ada"}});
    ASSERT_TRUE(waitFor([&] { return ringing(); }));
    softphone.control("dieInNextCall");
    m->fromHeadsetHookSwitch(true);
    ASSERT_TRUE(waitFor([&] { return !link->isRegistered() && registry().empty(); }));
    EXPECT_FALSE(ringing()) << "no headset left ringing";
    EXPECT_FALSE(spy->real.isHeadSetlockedBy(nullptr));
    // The status goes to the device service without waiting: it arrives a turn or more later.
    EXPECT_TRUE(waitFor([&] { return !reported().isEmpty() && reported().back() == 10; })) << "not running";
    waitFor([] { return false; }, 200);  // the rest of the watcher's signals and its deferred end
}

TEST_F(OneXLink, AHungSoftphoneGivesNoAnswerInBoundedTime) {
    startRegistered();
    link->setCallTimeout(300ms);
    softphone.control("hangNextCall:", {1500});
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(link->getCurrentStateFromSP());
    EXPECT_LT(timer.elapsed(), 1400);
}

TEST_F(OneXLink, SleepAndSelectedDeviceNotifications) {
    startRegistered();
    softphone.control("setAudioDevices:", {QVariant(QVariantList{usb("Speakers"), usb("Speakers")})});
    softphone.post("kASCSelectedAudioDevice", {{"anything", "else"}});
    ASSERT_TRUE(waitFor([&] { return reported().back() == 0; })) << "checked on a fresh list";
    EXPECT_EQ(softphone.record(), QStringList{"selectedAudioDevices"});

    softphone.post("kASCIncomingCallSession", {{"callIdKey", 4}});
    ASSERT_TRUE(waitFor([&] { return ringing(); }));
    link->receiveSleepNotification();
    EXPECT_FALSE(link->isRegistered());
    EXPECT_EQ(registry(), Calls{});
    EXPECT_FALSE(ringing());
    EXPECT_EQ(reported().back(), 10);
}

TEST(OneXPayloads, AudioDeviceNames) {
    const std::pair<QVariant, std::optional<QString>> entries[] = {
        {QVariantMap{{"k", "AppleUSBAudioEngine:Orvik:Solenne 20:1410000:2"}}, "Solenne 20"},
        {QVariantMap{{"k", "AppleUSBAudioEngine:Orvik"}}, std::nullopt},
        {QVariantMap{{"k", "AppleHDAEngineInput:1B,0,1,0:1"}}, "AppleHDAEngineInput"},
        {QVariantMap{}, std::nullopt},
        {QVariant("AppleUSBAudioEngine:a:b"), std::nullopt},
        {QVariant(), std::nullopt},
    };
    for (const auto& [entry, name] : entries)
        EXPECT_EQ(onex::audioDeviceName(entry), name) << entry.toString().toStdString();
    EXPECT_FALSE(onex::audioDeviceNames(QVariantMap{{"a", 1}}));
    const auto names = onex::audioDeviceNames(QVariantList{usb("In")});
    ASSERT_TRUE(names);
    EXPECT_EQ(names->input, "In");
    EXPECT_FALSE(names->output);
    EXPECT_EQ(onex::callIdOf({{"callIdKey", "12"}}), 12);
    EXPECT_EQ(onex::callIdOf({}), 0);
    EXPECT_EQ(onex::callIdOf({{"callIdKey", 1e20}}), 0);
}

TEST_F(OneXLink, TheAudioCheckNamesTheSoftphonesDevice) {
    startRegistered();
    const QVariantMap builtInIn{{"k", "AppleHDAEngineInput:1B,0,1,0:1"}};
    const QVariantMap builtInOut{{"k", "AppleHDAEngineOutput:1B,0,1,1:0"}};
    struct Row {
        const char* name;
        QVariantList devices;
        int status;
        const char* selected;
    };
    const Row rows[] = {
        {"ours on both", {usb("Solenne 20"), usb("Solenne 20")}, 9, "Solenne 20"},
        {"another on both", {usb("Speakers"), usb("Speakers")}, 0, "Speakers"},
        {"built-in pair", {builtInIn, builtInOut}, 0, "AppleHDAEngineInput"},
        {"two others", {usb("Mic"), usb("Solenne 20")}, 1, "Mic"},
        {"only our output", {QVariantMap{}, usb("Solenne 20")}, 1, "(none)"},
        {"nothing", {QVariantMap{}, QVariantMap{}}, 0, "(none)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        link->updateAudioStatus(row.devices);
        EXPECT_EQ(reported().back(), row.status);
        EXPECT_EQ(audio.selected.back(), row.selected);
    }
}

}  // namespace

// An idle link looks at its softphone every 10 s: the status goes to the trace when it changes, not at each
// look (an idle day wrote 0.66 MB of the same line).
TEST_F(OneXLink, AnIdleLinkTracesItsStatusOnlyWhenItChanges) {
    connectortest::expectIdleStatusTracedOnlyOnChange(
        *link, [this](auto duration) { elapse(duration); }, 10s);
}
