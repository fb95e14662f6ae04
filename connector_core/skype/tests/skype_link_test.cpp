// The Skype link against the simulated Skype on a private bus, with Skype's desktop entry in a scratch XDG
// tree (its program is this test program, so Skype counts as running), a virtual headset and virtual time.
#include "QXSkypeInterface.h"
#include "connector_core/tests/connector_test_support.h"
#include "connector_core/tests/simulated_device_service.h"

#include "QXServiceProtocols.h"

#include "platform/audio/default_devices.h"
#include "platform/ipc/names.h"
#include "platform/ipc/service.h"
#include "platform/skype/simulated/simulated_skype.h"
#include "platform/tests/support/private_bus.h"
#include "platform/tests/support/scoped_env.h"
#include "platform/tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QSet>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>

using namespace std::chrono_literals;
using orvik::skype::SimulatedSkype;

ORVIK_USE_PRIVATE_BUS();

namespace {

// What the headset provider would answer and hear.
struct Provider : orvik_softphone_driver_delegate {
    QSet<QString> ours;
    QStringList selected;
    std::function<void()> whileJudging;          // runs once inside the link's verdict, as a wait there would
    std::function<void(const QString&)> select;  // what the provider does with the selection
    void onSelectedDevice(const QString& name) override {
        selected << name;
        if (select)
            select(name);
    }
    bool onSelectedDeviceFound(const QString& name) override {
        if (auto inside = std::exchange(whileJudging, nullptr))
            inside();
        return ours.contains(name);
    }
};

// Skype as the desktop sees it: installed and running, installed but not running, or too old.
class SkypeDesktop {
public:
    SkypeDesktop() : dataHome_("XDG_DATA_HOME", (dir_ / "data").string()) {
        std::filesystem::create_directories(dir_ / "data/applications");
        std::filesystem::create_directories(dir_ / "data/metainfo");
        running();
    }
    void running() { entry(std::filesystem::read_symlink("/proc/self/exe").string()); }
    void notRunning() { entry((dir_ / "not-started").string()); }
    void version(const std::string& version) {
        std::ofstream(dir_ / "data/metainfo/com.skype.skype.metainfo.xml")
            << "<component><releases><release version=\"" << version << "\"/></releases></component>\n";
    }

private:
    void entry(const std::string& program) {
        std::ofstream(dir_ / "data/applications/com.skype.skype.desktop")
            << "[Desktop Entry]\nType=Application\nName=Skype\nExec=" << program << "\n";
    }
    orvik::testing::TempDir dir_;
    orvik::testing::ScopedEnv dataHome_;
};

class SkypeLink : public connectortest::HeadsetBus {
public:
    void SetUp() override {
        HeadsetBus::SetUp();
        QXSoftPhoneCallManager::resetSharedInstance();
        orvik::audio::setNameSource([this](orvik::audio::Direction d) -> std::optional<QString> {
            const auto& name = d == orvik::audio::Direction::input ? systemIn : systemOut;
            return name.isEmpty() ? std::nullopt : std::optional<QString>(name);
        });
    }
    void TearDown() override {
        link.reset();
        QXSoftPhoneCallManager::resetSharedInstance();
        spy.reset();
        orvik::audio::setNameSource({});
        HeadsetBus::TearDown();
    }

    // The headset plugged and selected, the link made and attached.
    void start(bool attach = true) {
        headset = solenne();
        device = plugAndGet(headset);
        ASSERT_NE(device, nullptr);
        spy = std::make_unique<connectortest::HeadsetSpy>(device);
        auto* m = QXSoftPhoneCallManager::getSharedInstance();
        m->setSP(spy.get());
        m->setHeadset(spy.get());
        link = std::make_unique<QXSkypeInterface>(500ms);
        link->setDriverDelegate(&provider);
        link->connectToSkype();
        if (attach) {
            ASSERT_TRUE(until([&] { return m->isSoftphoneAvailable(); }));
            attachNoticesRead();
        }
    }
    // Skype follows the attach with notices of its own: its CONNSTATUS, then the user status. They come
    // after the replies, so a test that goes on sooner could have the CONNSTATUS read late, where it
    // stores 8 over the verdict the test looks at.
    void attachNoticesRead() {
        ASSERT_TRUE(until([] { return QXSoftPhoneCallManager::getSharedInstance()->skypePresence() == "ONLINE"; }));
    }

    bool until(const std::function<bool()>& condition) {
        QElapsedTimer timer;
        timer.start();
        while (!condition()) {
            if (timer.elapsed() > 5000)
                return false;
            settle();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }
    // The call manager holds the call as in progress (state 2): Skype's reply and its notification are in.
    static bool connected(int call) {
        const auto calls = QXSoftPhoneCallManager::getSharedInstance()->allCalls();
        return calls.size() == 1 && calls[0]->Id() == call && calls[0]->state() == 2;
    }
    void pause() {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 200)
            settle();
    }

    SkypeDesktop desktop;
    SimulatedSkype skype;
    Provider provider;
    QString systemIn, systemOut;
    std::shared_ptr<connectortest::VirtualHeadset> headset;
    c_QXDevice* device = nullptr;
    std::unique_ptr<connectortest::HeadsetSpy> spy;
    std::unique_ptr<QXSkypeInterface> link;
};

}  // namespace

TEST_F(SkypeLink, AttachesOnceAndCarriesACallFromRingToHangUp) {
    start();
    EXPECT_EQ(skype.commands().mid(0, 5), (QStringList{"NAME SkypeBridge", "PROTOCOL 5", "GET AUDIO_IN",
                                                       "GET AUDIO_OUT", "#INIT_COMPLETE GET SKYPEVERSION"}));
    EXPECT_EQ(skype.commands().count("NAME SkypeBridge"), 1) << "a connect while attaching does nothing";
    EXPECT_EQ(link->spStatus(), 8);

    const int call = skype.ring("echo123");
    ASSERT_TRUE(until([&] { return connectortest::Outputs::of(*headset).ringer; }));
    auto* m = QXSoftPhoneCallManager::getSharedInstance();
    m->fromHeadsetHookSwitch(true);
    ASSERT_TRUE(until([&] { return connected(call); }));
    EXPECT_TRUE(connectortest::Outputs::of(*headset).hook);
    EXPECT_EQ(skype.callStatus(call).value_or(""), "INPROGRESS");
    EXPECT_FALSE(connectortest::Outputs::of(*headset).ringer);

    // The headset's mute button reaches Skype, both ways.
    m->fromHeadsetMicrophoneMute();
    ASSERT_TRUE(until([&] { return skype.commands().contains("SET MUTE ON"); }));
    m->fromHeadsetMicrophoneMute();
    ASSERT_TRUE(until([&] { return skype.commands().contains("SET MUTE OFF"); }));

    m->fromHeadsetHookSwitch(false);
    ASSERT_TRUE(until([&] { return skype.callStatus(call) == QString("FINISHED"); }))
        << skype.commands().join(" | ").toStdString() << "\n"
        << spy->written.join(" | ").toStdString();
    ASSERT_TRUE(until([&] { return m->allCalls().isEmpty(); }));
    elapse(2s);
    EXPECT_FALSE(connectortest::Outputs::of(*headset).hook);
    EXPECT_FALSE(spy->real.isHeadSetlockedBy(nullptr));
}

// SkypeBridge closing its link (Skype gone for good, or the bridge ending) leaves the call manager, which
// outlives it, with no softphone: the headset's buttons then reach nothing rather than a link that is gone.
TEST_F(SkypeLink, AClosedLinkIsNoLongerTheCallManagersSoftphone) {
    start();
    auto* m = QXSoftPhoneCallManager::getSharedInstance();
    ASSERT_TRUE(m->isSoftphoneAvailable());
    link.reset();
    EXPECT_FALSE(m->isSoftphoneAvailable());
    const int sent = skype.commands().size();
    m->fromHeadsetHookSwitch(true);
    m->fromHeadsetMicrophoneMute();
    pause();
    EXPECT_EQ(skype.commands().size(), sent);
}

// A call the user places in Skype itself, and holds there, is followed by the call manager.
TEST_F(SkypeLink, SkypesOwnOutgoingAndHeldCallsReachTheCallManager) {
    start();
    const auto stateOf12 = [] {
        const auto calls = QXSoftPhoneCallManager::getSharedInstance()->allCalls();
        return calls.size() == 1 && calls[0]->Id() == 12 ? calls[0]->state() : -1;
    };
    ASSERT_TRUE(skype.notify(QStringLiteral("CALL 12 STATUS ROUTING")));
    EXPECT_TRUE(until([&] { return stateOf12() == QXSoftPhoneCall::Outgoing; }));
    ASSERT_TRUE(skype.notify(QStringLiteral("CALL 12 STATUS INPROGRESS")));
    EXPECT_TRUE(until([&] { return stateOf12() == QXSoftPhoneCall::InProgress; }));
    ASSERT_TRUE(skype.notify(QStringLiteral("CALL 12 STATUS LOCALHOLD")));
    EXPECT_TRUE(until([&] { return stateOf12() == QXSoftPhoneCall::OnHold; })) << stateOf12();
}

// What the call manager asks of the link reaches Skype as the API's own command.
TEST_F(SkypeLink, EachRequestReachesSkypeAsItsApiCommand) {
    start();
    const struct {
        std::function<void(QXSkypeInterface&)> request;
        const char* command;
    } rows[] = {
        {[](QXSkypeInterface& l) { l.acceptIncomingCall(7); }, "SET CALL 7 STATUS INPROGRESS"},
        {[](QXSkypeInterface& l) { l.rejectIncomingCall(7); }, "SET CALL 7 STATUS FINISHED"},
        {[](QXSkypeInterface& l) { l.endActiveCall(8); }, "SET CALL 8 STATUS FINISHED"},
        {[](QXSkypeInterface& l) { l.setActiveCallOnHold(7); }, "SET CALL 7 STATUS ONHOLD"},
        {[](QXSkypeInterface& l) { l.resumeHeldCall(8); }, "SET CALL 8 STATUS INPROGRESS"},
        {[](QXSkypeInterface& l) { l.setMicrophoneMute(true); }, "SET MUTE ON"},
        {[](QXSkypeInterface& l) { l.setMicrophoneMute(false); }, "SET MUTE OFF"},
        {[](QXSkypeInterface& l) { l.openContacts(); }, "OPEN CONTACTS"},
        {[](QXSkypeInterface& l) { l.dial(QStringLiteral("alice")); }, "RedialRequest"},
        {[](QXSkypeInterface& l) { l.redial(QStringLiteral("alice")); }, "RedialRequest"},
        {[](QXSkypeInterface& l) { l.partnerHandleForCallID(7); }, "GET CALL 7 PARTNER_HANDLE"},
        {[](QXSkypeInterface& l) { l.partnerDisplayNameForCallID(7); }, "GET CALL 7 PARTNER_DISPNAME"},
        {[](QXSkypeInterface& l) { l.sendToSkype(QStringLiteral("FOCUS")); }, "FOCUS"},
        {[](QXSkypeInterface& l) { l.setUserStatus(QStringLiteral("DND")); }, "SET USERSTATUS DND"},
        {[](QXSkypeInterface& l) { l.call(QStringLiteral("alice")); }, "CALL alice"},
    };
    for (const auto& row : rows) {
        const qsizetype before = skype.commands().size();
        row.request(*link);
        EXPECT_TRUE(skype.commands().mid(before).contains(QString::fromLatin1(row.command))) << row.command;
    }
}

// Skype that quits and is back on the bus within the second is attached again, and the look at the Skype
// that went away, due a second after it left, is not taken: the link does not call the new Skype gone.
TEST_F(SkypeLink, SkypeBackWithinTheSecondIsAttachedAgainAndNotTakenForGone) {
    start();
    auto* m = QXSoftPhoneCallManager::getSharedInstance();
    skype.quit();
    ASSERT_TRUE(until([&] { return !m->isSoftphoneAvailable(); }));
    SimulatedSkype back;
    ASSERT_TRUE(back.registered());
    ASSERT_TRUE(until([&] { return m->isSoftphoneAvailable(); }));
    EXPECT_EQ(back.commands().count("NAME SkypeBridge"), 1);
    elapse(2s);
    EXPECT_TRUE(link->skypeAvailable());
    EXPECT_TRUE(m->isSoftphoneAvailable());
}

// SkypeBridge quitting detaches from Skype first: what the headset asks after that is not sent to Skype.
TEST_F(SkypeLink, ADetachedLinkSendsSkypeNothingMore) {
    start();
    const int call = skype.ring("echo123");
    ASSERT_TRUE(until([&] { return connectortest::Outputs::of(*headset).ringer; }));
    auto* m = QXSoftPhoneCallManager::getSharedInstance();
    m->fromHeadsetHookSwitch(true);
    ASSERT_TRUE(until([&] { return connected(call); }));
    link->disconnectFromSkype();
    const int sent = skype.commands().size();
    m->fromHeadsetMicrophoneMute();
    pause();
    EXPECT_EQ(skype.commands().mid(sent), QStringList{});
}

TEST_F(SkypeLink, AudioDevicesDecideTheStatus) {
    struct Row {
        const char *in, *out, *systemIn, *systemOut;
        bool ours;
        int status;
        const char* selected;
    };
    const Row rows[] = {
        {"Same as System", "Same as System", "Orvik Solenne 20", "Orvik Solenne 20", true, 9, "Orvik Solenne 20"},
        {"Orvik Solenne 20", "Orvik Solenne 20", "", "", false, 0, "Orvik Solenne 20"},
        {"Built-in Microphone", "Built-in Output", "", "", false, 0, "Built-in Microphone"},
        {"Orvik Solenne 20", "Built-in Output", "", "", true, 1, "Orvik Solenne 20"},
        {"Same as System", "Same as System", "Orvik Solenne 20", "", true, 8, nullptr},  // no system output
    };
    start();
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.in) + " / " + row.out);
        // A refusal reports 5, which stops the poll that the attach started or the last row left running.
        link->skypeAttachResponse(0);
        settle();
        ASSERT_FALSE(link->audioPollRunning());
        provider.selected.clear();
        provider.ours = row.ours ? QSet<QString>{"Orvik Solenne 20"} : QSet<QString>{};
        skype.setAudioDevices(row.in, row.out);
        systemIn = row.systemIn;
        systemOut = row.systemOut;
        // Back to "running": the audio poll starts and judges at once.
        skype.notify("CONNSTATUS ONLINE");
        ASSERT_TRUE(until([&] { return link->audioPollRunning(); }));
        until([&] { return link->spStatus() == row.status && provider.selected.size() == (row.selected ? 1 : 0); });
        pause();
        EXPECT_EQ(link->spStatus(), row.status);
        EXPECT_EQ(provider.selected.value(0), row.selected ? QString(row.selected) : QString());
    }
}

// The status push of a verdict may wait for the device service, and that wait serves Skype's next pair of
// audio answers: the outer verdict still selects the device it judged, never an empty name.
TEST_F(SkypeLink, AVerdictServedInsideAnotherKeepsItsDevice) {
    start();
    link->skypeAttachResponse(0);
    settle();
    provider.selected.clear();
    provider.ours = {"Orvik Solenne 20"};
    provider.whileJudging = [&] {
        link->skypeNotificationReceived("AUDIO_IN Orvik Solenne 20");
        link->skypeNotificationReceived("AUDIO_OUT Orvik Solenne 20");
    };
    link->skypeNotificationReceived("AUDIO_IN Orvik Solenne 20");
    link->skypeNotificationReceived("AUDIO_OUT Orvik Solenne 20");
    EXPECT_EQ(provider.selected, (QStringList{"Orvik Solenne 20", "Orvik Solenne 20"}));
}

// The headset is Skype's audio device but not yet selected when Skype rings in the middle of the verdict's
// status push (the push waits for the device service and serves Skype's notifications meanwhile): the
// verdict has selected it already, so the headset rings.
TEST_F(SkypeLink, ACallRingingWhileTheVerdictIsPushedRingsTheHeadset) {
    start();
    link->skypeAttachResponse(0);
    settle();
    auto* m = QXSoftPhoneCallManager::getSharedInstance();
    m->setHeadset(nullptr);  // Skype's devices were not the headset until now
    provider.ours = {"Orvik Solenne 20"};
    provider.select = [&](const QString& name) { m->setHeadset(provider.ours.contains(name) ? spy.get() : nullptr); };
    orvik::ipc::Service deviceService(QString::fromLatin1(QXServiceProtocols::kDeviceServiceName));
    bool rang = false;
    deviceService.handle(QString::fromLatin1(QXServiceProtocols::kApplicationServiceDelegate),
                         "updateSoftphoneInfo:softphoneStatus:", [&](const QVariantList& arguments) -> QVariant {
                             if (arguments.value(1).toInt() == 9 && !std::exchange(rang, true))
                                 link->skypeNotificationReceived("CALL 40 STATUS RINGING");
                             return {};
                         });
    ASSERT_TRUE(deviceService.registerName());

    link->skypeNotificationReceived("AUDIO_IN Orvik Solenne 20");
    link->skypeNotificationReceived("AUDIO_OUT Orvik Solenne 20");
    ASSERT_TRUE(rang);
    EXPECT_TRUE(until([&] { return connectortest::Outputs::of(*headset).ringer; }))
        << spy->written.join(" | ").toStdString();
}

// Skype running but not signed in to the link when SkypeBridge starts: the first status look, before the
// link attaches, tells DeviceHub so.
TEST_F(SkypeLink, TheFirstStatusLookTellsDeviceHubSkypeIsSignedOut) {
    SimulatedDeviceService service;
    ASSERT_TRUE(service.registerName());
    link = std::make_unique<QXSkypeInterface>(500ms);
    const auto told = [&] {
        for (const auto& call : service.calls())
            if (call.member == orvik::ipc::memberName("updateSoftphoneInfo:softphoneStatus:"))
                return call.arguments;
        return QVariantList();
    };
    ASSERT_TRUE(until([&] { return !told().isEmpty(); }));
    EXPECT_EQ(told(), (QVariantList{"Skype", 8}));
    EXPECT_EQ(link->spStatus(), 8);
}

TEST_F(SkypeLink, StatusPollFollowsSkypeAndKeepsTheAudioVerdict) {
    desktop.notRunning();
    start(false);
    ASSERT_TRUE(until([&] { return link->spStatus() == 7; }));
    attachNoticesRead();
    EXPECT_FALSE(link->audioPollRunning());
    desktop.running();
    elapse(10s);
    EXPECT_EQ(link->spStatus(), 8);

    ASSERT_TRUE(until([] { return QXSoftPhoneCallManager::getSharedInstance()->isSoftphoneAvailable(); }));
    provider.ours = {"Orvik Solenne 20"};
    skype.setAudioDevices("Orvik Solenne 20", "Orvik Solenne 20");
    // Skype's CONNSTATUS after the attach found Skype "not running": the next one starts the audio poll.
    skype.notify("CONNSTATUS ONLINE");
    ASSERT_TRUE(until([&] { return link->audioPollRunning(); }));
    elapse(2s);
    ASSERT_TRUE(until([&] { return link->spStatus() == 9; }));
    elapse(10s);
    EXPECT_EQ(link->spStatus(), 9) << "the poll leaves the audio verdict alone";

    desktop.version("5.8.0.944");
    skype.notify("CONNSTATUS ONLINE");
    ASSERT_TRUE(until([&] { return link->spStatus() == 6; }));
    EXPECT_FALSE(link->audioPollRunning());
}

TEST_F(SkypeLink, ARefusedAttachReportsFiveOnce) {
    skype.setAttachAnswer(SimulatedSkype::AttachAnswer::refuse);
    start(false);
    ASSERT_TRUE(until([&] { return link->spStatus() == 5; }));
    link->connectToSkype();
    pause();
    EXPECT_EQ(link->spStatus(), 5);
    EXPECT_GE(skype.commands().count("NAME SkypeBridge"), 1);
}

TEST_F(SkypeLink, SkypeQuittingMidCallFreesTheHeadset) {
    start();
    const int call = skype.ring("echo123");
    ASSERT_TRUE(until([&] { return connectortest::Outputs::of(*headset).ringer; }));
    QXSoftPhoneCallManager::getSharedInstance()->fromHeadsetHookSwitch(true);
    ASSERT_TRUE(until([&] { return connected(call); }));
    EXPECT_TRUE(connectortest::Outputs::of(*headset).hook);
    EXPECT_EQ(skype.callStatus(call).value_or(""), "INPROGRESS");

    desktop.notRunning();
    skype.quit();
    // Its status is read a second after it left.
    ASSERT_TRUE(until([&] {
        elapse(100ms);
        return !link->skypeAvailable();
    }));
    EXPECT_EQ(link->spStatus(), 7);
    EXPECT_TRUE(QXSoftPhoneCallManager::getSharedInstance()->allCalls().isEmpty());
    const auto outputs = connectortest::Outputs::of(*headset);
    EXPECT_FALSE(outputs.hook) << spy->written.join(" | ").toStdString();
    EXPECT_FALSE(outputs.ringer);
    EXPECT_FALSE(spy->real.isHeadSetlockedBy(nullptr));
}

// Skype's name leaves the bus while the link waits for the answer to the hook going off.
TEST_F(SkypeLink, SkypeQuittingInsideACommandFreesTheHeadset) {
    start();
    const int call = skype.ring("echo123");
    ASSERT_TRUE(until([&] { return connectortest::Outputs::of(*headset).ringer; }));
    desktop.notRunning();
    skype.quitInNextCommand();
    QXSoftPhoneCallManager::getSharedInstance()->fromHeadsetHookSwitch(true);
    // Its status is read a second after it left.
    ASSERT_TRUE(until([&] {
        elapse(100ms);
        return !link->skypeAvailable();
    }));
    EXPECT_EQ(link->spStatus(), 7);
    EXPECT_TRUE(QXSoftPhoneCallManager::getSharedInstance()->allCalls().isEmpty());
    EXPECT_FALSE(connectortest::Outputs::of(*headset).ringer);
    EXPECT_FALSE(spy->real.isHeadSetlockedBy(nullptr));
    EXPECT_NE(skype.callStatus(call).value_or(""), "INPROGRESS");
}

TEST_F(SkypeLink, ASilentSkypeLeavesTheCallManagerUntold) {
    start();
    skype.setSilent(true);
    QElapsedTimer timer;
    timer.start();
    link->acceptIncomingCall(41);
    link->getAudioDeviceNameFromSkype();
    EXPECT_LT(timer.elapsed(), 4000);
    EXPECT_TRUE(QXSoftPhoneCallManager::getSharedInstance()->allCalls().isEmpty());
    EXPECT_EQ(link->spStatus(), 8);
}

namespace {

// The softphone statuses the link pushed to DeviceHub, in order.
QList<int> statusesTold(const SimulatedDeviceService& service) {
    QList<int> statuses;
    for (const auto& call : service.calls())
        if (call.member == orvik::ipc::memberName("updateSoftphoneInfo:softphoneStatus:"))
            statuses << call.arguments.value(1).toInt();
    return statuses;
}

}  // namespace

// Skype's status is looked at every ten seconds, not sooner nor later: each change goes to DeviceHub once,
// except "running" (8), which only ends "not running" (7): after any other status the audio verdict that
// follows the attach tells DeviceHub more than "running" would.
TEST_F(SkypeLink, TheStatusLookRelaysEachChangeOnceEveryTenSeconds) {
    SimulatedDeviceService service;
    ASSERT_TRUE(service.registerName());
    desktop.notRunning();
    link = std::make_unique<QXSkypeInterface>(500ms);
    ASSERT_TRUE(until([&] { return statusesTold(service) == QList<int>{7}; }));
    // The link attaches to the Skype on the bus by itself, and Skype's CONNSTATUS notice after the attach reads
    // the status too: read before the looks, or it would tell a change of the first look early.
    attachNoticesRead();

    const struct {
        std::function<void()> desktopChange;
        int status;
        QList<int> told;
    } looks[] = {
        {[&] {
             desktop.version("5.8.0.944");
             desktop.running();
         },
         6,
         {7, 6}},                                            // too old
        {[&] { desktop.version("5.8.0.945"); }, 6, {7, 6}},  // running: not told after 6
        {[&] { desktop.notRunning(); }, 7, {7, 6, 7}},
        {[&] { desktop.running(); }, 8, {7, 6, 7, 8}},
        {[] {}, 8, {7, 6, 7, 8}},  // no change, nothing told
    };
    for (const auto& look : looks) {
        SCOPED_TRACE(look.status);
        const auto before = statusesTold(service);
        look.desktopChange();
        elapse(9999ms);
        pause();
        EXPECT_EQ(statusesTold(service), before) << "looked before the ten seconds";
        elapse(1ms);
        until([&] { return statusesTold(service) == look.told; });
        pause();
        EXPECT_EQ(statusesTold(service), look.told);
        EXPECT_EQ(link->spStatus(), look.status);
    }
}

// Skype left the bus: its status is read once, a second later (its process may still be on its way out),
// and the next look is the regular one.
TEST_F(SkypeLink, SkypeGoneIsLookedAtOnceASecondLater) {
    start();
    auto* m = QXSoftPhoneCallManager::getSharedInstance();
    ASSERT_EQ(link->spStatus(), 8);
    desktop.notRunning();
    skype.quit();
    ASSERT_TRUE(until([&] { return !m->isSoftphoneAvailable(); }));
    elapse(999ms);
    EXPECT_EQ(link->spStatus(), 8) << "read before the second";
    EXPECT_TRUE(link->skypeAvailable());
    elapse(1ms);
    EXPECT_EQ(link->spStatus(), 7);
    EXPECT_FALSE(link->skypeAvailable());

    // Skype's program runs again but Skype is not back on the bus: nothing reads it until the regular look.
    desktop.running();
    elapse(3s);
    EXPECT_EQ(link->spStatus(), 7) << "the wait for a Skype that went away read it again";
}

// Skype's own mute button: the link answers with the mute Skype asks for (the opposite of the state sent).
TEST_F(SkypeLink, SkypesOwnMuteButtonIsAnsweredWithSetMute) {
    start();
    for (const auto& [notice, answer] : {std::pair{"#MUTE_BTN_PRESSED MUTE ON", "SET MUTE OFF"},
                                         std::pair{"#MUTE_BTN_PRESSED MUTE OFF", "SET MUTE ON"}}) {
        SCOPED_TRACE(notice);
        const auto before = skype.commands().size();
        skype.notify(notice);
        ASSERT_TRUE(until([&] { return skype.commands().size() > before; }));
        EXPECT_EQ(skype.commands().mid(before), QStringList{answer});
    }
}

// DeviceHub asking for Skype's status gets the link's own verdict; only a status not known yet is looked up.
TEST_F(SkypeLink, DeviceHubAskingTheStatusGetsTheLinksVerdict) {
    link = std::make_unique<QXSkypeInterface>(500ms);  // its first look waits for the main loop
    EXPECT_EQ(link->getSoftphoneStatus().state, 8);
    link.reset();

    start();
    link->skypeAttachResponse(0);
    settle();
    provider.ours = {"Orvik Solenne 20"};
    link->skypeNotificationReceived("AUDIO_IN Orvik Solenne 20");
    link->skypeNotificationReceived("AUDIO_OUT Orvik Solenne 20");
    ASSERT_EQ(link->spStatus(), 9);
    const QXStatusSoftphone asked = link->getSoftphoneStatus();
    EXPECT_EQ(asked.name, "Skype");
    EXPECT_EQ(asked.state, 9);
    EXPECT_EQ(link->spStatus(), 9);
}

// The audio poll asks each call's status, and Skype's mute for a call in progress only.
TEST_F(SkypeLink, TheAudioPollAsksTheMuteOfACallInProgressOnly) {
    start();
    const int call = skype.ring("echo123");
    ASSERT_TRUE(until([&] { return connectortest::Outputs::of(*headset).ringer; }));
    const auto pollAsks = [&] {
        const auto before = skype.commands().size();
        link->getAudioDeviceNameFromSkype();
        settle();
        return skype.commands().mid(before);
    };
    const QString status = QStringLiteral("GET CALL %1 STATUS").arg(call);
    QStringList asked = pollAsks();
    EXPECT_TRUE(asked.contains(status));
    EXPECT_FALSE(asked.contains("GET MUTE")) << "asked while it rings";

    QXSoftPhoneCallManager::getSharedInstance()->fromHeadsetHookSwitch(true);
    ASSERT_TRUE(until([&] { return connected(call); }));
    asked = pollAsks();
    EXPECT_TRUE(asked.contains(status));
    EXPECT_TRUE(asked.contains("GET MUTE"));
}

// What Skype tells of a call in its own notices reaches the call's record: the caller's name for the
// headset's display, Skype's own mute, the partner's handle (the redial number of a call placed in Skype, spelt as
// Skype sent it), a hold by the far end (which the headset's flash then leaves alone) and the conference joined.
TEST_F(SkypeLink, SkypesNoticesOfACallReachItsRecord) {
    start();
    auto* m = QXSoftPhoneCallManager::getSharedInstance();
    const int call = skype.ring("bob");
    ASSERT_TRUE(until([&] { return connectortest::Outputs::of(*headset).ringer; }));
    const auto notice = [&](const QString& what) {
        ASSERT_TRUE(skype.notify(QStringLiteral("CALL %1 %2").arg(call).arg(what)));
    };
    notice("PARTNER_DISPNAME Carol Smith");
    EXPECT_TRUE(
        until([&] { return QXSoftPhoneCall::findCall(call)->partnerDisplayName().trimmed() == "Carol Smith"; }));
    EXPECT_FALSE(spy->written.filter("Carol Smith").isEmpty()) << spy->written.join(" | ").toStdString();

    m->fromHeadsetHookSwitch(true);
    ASSERT_TRUE(until([&] { return connected(call); }));
    ASSERT_TRUE(skype.notify("MUTE ON"));  // muted in Skype itself: the headset's mute light follows
    EXPECT_TRUE(until([&] { return connectortest::Outputs::of(*headset).mute; }));
    notice("CONF_ID 77");
    EXPECT_TRUE(until([&] { return QXSoftPhoneCall::findCall(call)->conferenceId() == 77; }));
    notice("STATUS REMOTEHOLD");
    ASSERT_TRUE(until([&] { return QXSoftPhoneCall::findCall(call)->isOnRemotehold(); }));
    const auto sent = skype.commands().size();
    m->fromHeadsetFlash();
    pause();
    EXPECT_FALSE(skype.commands().mid(sent).contains(QStringLiteral("SET CALL %1 STATUS ONHOLD").arg(call)));

    // A call the user places in Skype itself: its handle is the number the redial button calls.
    ASSERT_TRUE(skype.notify("CALL 30 STATUS ROUTING"));
    ASSERT_TRUE(until([&] { return QXSoftPhoneCall::findCall(30) != nullptr; }));
    ASSERT_TRUE(skype.notify("CALL 30 PARTNER_HANDLE Bob.Smith"));
    EXPECT_TRUE(until([&] { return m->redialNumber() == "Bob.Smith"; })) << m->redialNumber().toStdString();
    EXPECT_EQ(QXSoftPhoneCall::findCall(30)->calledParty(), "Bob.Smith");
}

// The version Skype gives at the attach is kept, and so is the one a later notice gives.
TEST_F(SkypeLink, SkypesVersionIsKept) {
    skype.setVersion("8.99.0.201");
    start();
    EXPECT_TRUE(until([&] { return link->skypeVersion() == "8.99.0.201"; })) << link->skypeVersion().toStdString();
    ASSERT_TRUE(skype.notify("#INIT_COMPLETE SKYPEVERSION 8.100.0.7"));
    EXPECT_TRUE(until([&] { return link->skypeVersion() == "8.100.0.7"; }));
}

// The user signing out of Skype says nothing of Skype's program or audio devices: the link's status and its
// audio poll stay as they were (the regular status look follows Skype from there).
TEST_F(SkypeLink, SigningOutOfSkypeLeavesTheStatusAndTheAudioPoll) {
    start();
    link->skypeAttachResponse(0);  // a refusal: status 5, the poll stopped
    settle();
    ASSERT_EQ(link->spStatus(), 5);
    ASSERT_FALSE(link->audioPollRunning());
    ASSERT_TRUE(skype.notify("CONNSTATUS LOGGEDOUT"));
    // Notices are read in order: the user status after it shows the logout was read.
    ASSERT_TRUE(skype.notify("USERSTATUS AWAY"));
    ASSERT_TRUE(until([] { return QXSoftPhoneCallManager::getSharedInstance()->skypePresence() == "AWAY"; }));
    EXPECT_EQ(link->spStatus(), 5);
    EXPECT_FALSE(link->audioPollRunning());
}
