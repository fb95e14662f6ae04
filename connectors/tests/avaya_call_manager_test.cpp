// The Avaya form of the call manager against a virtual headset: the softphone's call lists, putting the
// calls onto a newly selected headset, the headset's buttons and the softphone's reports, in both forms.

#include "Common/tests/preference_sandbox.h"
#include "QXAvayaCallManager.h"
#include "QXAvayaProviderForm.h"
#include "QXHeadSetProvider.h"
#include "QXStatusAppDO.h"
#include "QXUtilities.h"
#include "connector_test_support.h"
#include "simulated_device_service.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace {

using connectortest::OtherConnector;
using connectortest::Outputs;
using Form = QXAvayaCallManager::Form;
using Calls = std::vector<std::pair<int, int>>;  // (id, state) in the registry's order

// The link commands as text; the call list and audio devices it answers are the test's script.
class AvayaRecorder : public QXAvayaInterface {
public:
    // Commands and queries share this one list in call order, so a test can check both what was
    // sent and when. A trailing ? marks a query, and audio! marks the audio devices being handed
    // back.
    QStringList commands;
    // Starts without a value, which is the answer of a softphone that has no list to give. start()
    // does not clear it.
    std::optional<QVariantList> callList;

    void acceptIncomingCall(std::int32_t id) override { note("accept", id); }
    void rejectIncomingCall(std::int32_t id) override { note("reject", id); }
    void endActiveCall(std::int32_t id) override { note("end", id); }
    void setActiveCallOnHold(std::int32_t id) override { note("hold", id); }
    void resumeHeldCall(std::int32_t id) override { note("resume", id); }
    // Written as id, then 1 for mute or 0 for unmute: "mute 1 0" unmutes call 1.
    void setMicrophoneMute(std::int32_t id, bool mute) override {
        commands << QStringLiteral("mute %1 %2").arg(id).arg(mute ? 1 : 0);
    }
    void call(const QString& number) override { commands << "call " + number; }
    void dial(const QString& number) override { commands << "dial " + number; }
    std::optional<QVariantList> getCurrentStateFromSP() override {
        commands << QStringLiteral("calls?");
        return callList;
    }
    // Answers with an empty list rather than no value, so a caller that passes the answer on still
    // has something to pass.
    std::optional<QVariantList> getCurrentAudioSelected() override {
        commands << QStringLiteral("audio?");
        return QVariantList{};
    }
    // The devices handed over are ignored; the tests check that the step happens, not its content.
    void updateAudioStatus(const std::optional<QVariantList>&) override { commands << QStringLiteral("audio!"); }

private:
    void note(const char* what, std::int32_t id) { commands << QStringLiteral("%1 %2").arg(what).arg(id); }
};

// The one-X key set carries the id as text, the Equinox one below as a number. The merge has to
// read both, so keep this difference when adding fields.
QVariantMap oneXCall(int id, const char* state, const char* name = "") {
    return {{"callIdKey", QString::number(id)}, {"stateOfCallKey", state}, {"callerIdKey", name}};
}
QVariantMap equinoxCall(int id, const char* state, const char* name = "") {
    return {{"callId", id}, {"callState", state}, {"remotePartyName", name}};
}

// The base supplies the members used but not declared here, among them m, link, spy, headset,
// device and other.
class AvayaCallManager : public connectortest::CallManagerBus<QXAvayaCallManager, AvayaRecorder> {
protected:
    // A fresh manager of the form with the link attached; the headset (also the lock device) is plugged
    // and selected unless the test selects it itself.
    void start(Form form, bool holdLed = true, bool select = true) {
        // Tests call start() once per form in a loop, and a fresh manager keeps the calls and ids
        // of one pass out of the next.
        QXSoftPhoneCallManager::resetSharedInstance();
        // The parameter is removed before the headset is plugged in. This variant signals a
        // ringing call through the ring output, the one with a hold light through ringer.
        if (!holdLed)
            withoutParameters("QX0C30", {"LED_HOLD"});
        ASSERT_TRUE(plugWithSpy(holdLed ? solenne() : veyra()));
        m = QXAvayaCallManager::install(form);
        ASSERT_EQ(m->form(), form);
        m->setSP(spy.get());
        // The link goes in before the headset, because selecting a headset asks the link for the
        // softphone's calls.
        m->setSoftphoneInterface(&link);
        if (select)
            m->setHeadset(spy.get());
        // Selecting the headset has already recorded "calls?". Clearing here lets a test compare
        // the whole command list with what its own steps caused.
        link.commands.clear();
    }
    // Call this while our connector does not hold the headset lock. A test that has had a call
    // gives its locks back first, as the log-off test does. other->kill() ends the foreign hold.
    void anotherConnectorHoldsTheHeadset() {
        device->ConstructLockFilePath();
        other = std::make_unique<OtherConnector>(device);
        ASSERT_TRUE(other->locked());
        spy->real.isHeadSetLockBy(nullptr);  // tried once: the held lock is visible from now on
    }
    // Accepts either output, since which one a headset uses for ringing depends on its model.
    bool ringing() const {
        const Outputs out = Outputs::of(*headset);
        return out.ringer || out.ring;
    }
    bool ours() { return spy->real.isHeadSetlockedBy(nullptr); }
    // Checked apart from the headset lock: in the one-X form a call can ring on the headset while
    // the softphone lock is not ours.
    bool spOurs() { return spy->real.isSPlockedBy(nullptr); }
    // States as the tests meet them: 0 outgoing, 1 ringing, 2 in progress, 3 on hold, 4 ended from
    // the headset but not yet reported over, 7 answered from the headset but not yet confirmed, 8
    // ignored. The registry is shared by the whole process, hence static.
    static Calls registry() {
        Calls calls;
        for (QXSoftPhoneCall* call : QXSoftPhoneCall::allCalls())
            calls.emplace_back(call->Id(), call->state());
        return calls;
    }
};

TEST_F(AvayaCallManager, CallListsMergeIntoTheRegistryInBothKeySets) {
    for (Form form : {Form::OneX, Form::Equinox}) {
        SCOPED_TRACE(form == Form::OneX ? "one-X" : "Equinox");
        start(form);
        // Call 5 is known before the list arrives, ringing under another name, so the list has to
        // update a record as well as add new ones.
        m->fromSoftphoneIncomingCall(QStringLiteral("Old"), 5);
        const bool x = form == Form::OneX;
        m->SCM_parseCallState(x ? QVariantList{oneXCall(5, "Active", "Ada"), oneXCall(6, "OnHold", "Bo"),
                                               oneXCall(7, "Incoming"), oneXCall(8, "Ringing")}
                                : QVariantList{equinoxCall(5, "established", "Ada"), equinoxCall(6, "held", "Bo"),
                                               equinoxCall(7, "alerting"), equinoxCall(8, "Incoming")});
        // Call 5 went from 1 to 2 and took its new name, while 6 and 7 were added. Call 8 is left
        // out because its state word does not belong to the form's set: "Ringing" in one-X, and
        // one-X's own "Incoming" in Equinox.
        EXPECT_EQ(registry(), (Calls{{5, 2}, {6, 3}, {7, 1}}));
        EXPECT_EQ(QXSoftPhoneCall::findCall(5)->partnerDisplayName(), "Ada");
        EXPECT_EQ(QXSoftPhoneCall::findCall(6)->partnerDisplayName(), "Bo");
        EXPECT_EQ(QXSoftPhoneCall::nextOnHoldCall()->Id(), 6);
        EXPECT_EQ(m->managerCallIds(), (QList<std::int32_t>{5, 6, 7}));

        // No list, an empty list and an entry whose id is not a number each change nothing. An
        // empty list therefore does not mean that the known calls are over. The last entry carries
        // both id keys so that it serves both forms.
        m->SCM_parseCallState(std::nullopt);
        m->SCM_parseCallState(QVariantList{});
        m->SCM_parseCallState(QVariantList{QVariantMap{{"callIdKey", "x"}, {"callId", "x"}}});
        EXPECT_EQ(registry(), (Calls{{5, 2}, {6, 3}, {7, 1}}));
    }
}

// One row of the table: the softphone's calls and mute flag going in, then the registry, the
// outputs and the caller id line expected after the headset is selected.
struct Selection {
    const char* name;
    Form form;
    bool holdLed;
    // Both lists describe the same calls; the test uses the one that matches form.
    QVariantList oneX, equinox;  // the softphone's calls, in each key set
    bool muted;
    Calls calls;
    bool hook, hold, ringer, mute;
    QString callerId;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name on a
// failure instead of the raw bytes of the struct.
void PrintTo(const Selection& row, std::ostream* out) {
    *out << row.name;
}

class PutCallsOnHeadset : public AvayaCallManager, public ::testing::WithParamInterface<Selection> {};

// The forms get the list at different moments. One-X reads it from the link during setHeadset, so
// it must be scripted beforehand. Equinox only sends the request there, and the calls follow in a
// separate update.
TEST_P(PutCallsOnHeadset, FromTheSoftphonesList) {
    const Selection& row = GetParam();
    start(row.form, row.holdLed, false);
    // Set before the selection, so the row shows whether a mute flag that is already on reaches
    // the new headset along with an active call.
    m->setMuted(row.muted);
    if (row.form == Form::OneX) {
        link.callList = row.oneX;
        m->setHeadset(spy.get());
        // value(0) gives an empty string when nothing was recorded, so a missing query fails the
        // comparison instead of reading past the end.
        EXPECT_EQ(link.commands.value(0), "calls?") << "read before the headset is stored";
    } else {
        m->setHeadset(spy.get());
        EXPECT_EQ(link.commands, QStringList{"calls?"});
        m->fromSoftphoneCallUpdate(row.equinox);
    }
    settle();
    EXPECT_EQ(registry(), row.calls);
    const Outputs out = Outputs::of(*headset);
    EXPECT_EQ(out.hook, row.hook);
    EXPECT_EQ(out.hold, row.hold);
    EXPECT_EQ(row.holdLed ? out.ringer : out.ring, row.ringer);
    EXPECT_EQ(out.mute, row.mute);
    // The whole filtered list is compared, so a name written twice fails, and so does any caller
    // id line in a row that expects none.
    EXPECT_EQ(spy->written.filter("callerId"), row.callerId.isEmpty() ? QStringList{} : QStringList{row.callerId});
    // The headset is locked for a call, not for being selected: the NoCall row must leave it free
    // for other connectors.
    EXPECT_EQ(ours(), !row.calls.empty());
}

// Builds each case once per form, 8 cases for 2 forms, so 16 rows. Both forms must lead to the
// same result from the same calls.
std::vector<Selection> selections() {
    std::vector<Selection> rows;
    for (Form form : {Form::OneX, Form::Equinox}) {
        const bool x = form == Form::OneX;
        auto add = [&](const char* name, bool holdLed, std::vector<std::pair<int, const char*>> calls, bool muted,
                       Calls result, bool hook, bool hold, bool ringer, bool mute, const char* callerId) {
            // Cases are written in one-X words and translated here. A word missing from this table
            // makes at() throw, so a case with a new state needs an entry first.
            static const std::map<std::string, const char*> equinoxWord{
                {"Active", "established"}, {"OnHold", "held"}, {"Incoming", "alerting"}};
            Selection row{name, form, holdLed, {}, {}, muted, result, hook, hold, ringer, mute, callerId};
            for (auto [id, word] : calls) {
                row.oneX << oneXCall(id, word, "Ada");
                row.equinox << equinoxCall(id, equinoxWord.at(word), "Ada");
            }
            rows.push_back(row);
        };
        (void)x;
        add("NoCall", true, {}, false, {}, false, false, false, false, "");
        add("Ringing", true, {{1, "Incoming"}}, false, {{1, 1}}, false, false, true, false, "callerId Ada");
        add("Active", true, {{1, "Active"}}, false, {{1, 2}}, true, false, false, false, "");
        add("ActiveMuted", true, {{1, "Active"}}, true, {{1, 2}}, true, false, false, true, "");
        add("OnlyHeld", true, {{1, "OnHold"}}, false, {{1, 3}}, false, true, false, false, "");
        add("ActiveAndHeld", true, {{1, "Active"}, {2, "OnHold"}}, false, {{1, 2}, {2, 3}}, true, true, false, false,
            "");
        // Without a hold light the held call is recorded as 2, not 3, and shown by the hook. The
        // OnlyHeld row has the same softphone list on a headset with the light and expects 3 with
        // hold on.
        add("HeldWithoutHoldLed", false, {{1, "OnHold"}}, false, {{1, 2}}, true, false, false, false, "");
        // Hook and ringer are on together: the active call keeps the hook while the second one
        // rings with its name.
        add("ActiveAndRinging", true, {{1, "Active"}, {2, "Incoming"}}, false, {{1, 2}, {2, 1}}, true, false, true,
            false, "callerId Ada");
    }
    return rows;
}

// The form is put in front because both forms use the same case names and a suite needs unique
// ones, such as OneXRinging and EquinoxRinging. Case names may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Rows, PutCallsOnHeadset, ::testing::ValuesIn(selections()), [](const auto& info) {
    return std::string(info.param.form == Form::OneX ? "OneX" : "Equinox") + info.param.name;
});

TEST_F(AvayaCallManager, AnsweringEndingAndTheRingingNameInBothForms) {
    for (Form form : {Form::OneX, Form::Equinox}) {
        SCOPED_TRACE(form == Form::OneX ? "one-X" : "Equinox");
        start(form);
        m->fromSoftphoneIncomingCall(QStringLiteral("Ada"), 1);
        EXPECT_TRUE(ringing());
        EXPECT_EQ(spy->written.filter("callerId"), QStringList{"callerId Ada"});
        m->fromHeadsetHookSwitch(true);
        EXPECT_EQ(link.commands, QStringList{"accept 1"});
        // The off-hook alone does not make the call active. It waits in 7 until the softphone
        // reports it in progress, which moves it to 2 and stops the ringer.
        EXPECT_EQ(registry(), (Calls{{1, 7}}));
        m->fromSoftphoneCallInProgress(1);
        EXPECT_EQ(registry(), (Calls{{1, 2}}));
        EXPECT_FALSE(ringing());
        EXPECT_TRUE(Outputs::of(*headset).hook);

        // A second call rings, the first one ends: the second rings again with its name.
        m->fromSoftphoneIncomingCall(QStringLiteral("Bo"), 2);
        spy->real.unlockSP(nullptr);
        m->fromSoftphoneCallEnded(1);
        EXPECT_FALSE(Outputs::of(*headset).hook) << "the talk ended; the other call still rings";
        EXPECT_TRUE(ringing());
        m->fromHeadsetHookSwitch(false);
        link.commands.clear();
        spy->written.clear();
        m->fromSoftphoneCallEnded(2);
        EXPECT_EQ(registry(), Calls{});
        EXPECT_FALSE(ringing());
        EXPECT_FALSE(ours());
        // The registry is empty by now, but the manager's own id list still holds both numbers, so
        // the two must not be taken for the same thing.
        EXPECT_EQ(m->managerCallIds(), (QList<std::int32_t>{1, 2})) << "ended calls stay until log-off";
    }
}

// The user plugs the headset in because the phone rings, before the softphone's list of calls is at hand.
TEST_F(AvayaCallManager, ACallRungWithoutAHeadsetRingsWithItsNameOnTheOneThatArrives) {
    for (Form form : {Form::OneX, Form::Equinox}) {
        SCOPED_TRACE(form == Form::OneX ? "one-X" : "Equinox");
        start(form, true, false);
        m->fromSoftphoneIncomingCall(QStringLiteral("Ada"), 1);
        EXPECT_EQ(registry(), (Calls{{1, 1}}));
        EXPECT_FALSE(ringing());
        // The link has no call list to give in this test, so the ringing and the name come from
        // the record made while no headset was there.
        m->setHeadset(spy.get());
        EXPECT_TRUE(ringing());
        EXPECT_EQ(spy->written.filter("callerId"), QStringList{"callerId Ada"});
        link.commands.clear();
        m->fromHeadsetHookSwitch(true);
        EXPECT_EQ(link.commands, QStringList{"accept 1"});
        EXPECT_EQ(registry(), (Calls{{1, 7}}));
    }
}

TEST_F(AvayaCallManager, AnEndedCallLetsTheOtherRingAgainAndEquinoxTakesTheSoftphoneLock) {
    for (Form form : {Form::OneX, Form::Equinox}) {
        SCOPED_TRACE(form == Form::OneX ? "one-X" : "Equinox");
        start(form);
        m->fromSoftphoneIncomingCall(QStringLiteral("Ada"), 1);
        m->fromSoftphoneIncomingCall(QStringLiteral("Bo"), 2);
        // Given away on purpose, so that the last check of the pass shows whether the manager
        // takes it again for the call that still rings.
        spy->real.unlockSP(nullptr);
        spy->written.clear();
        m->fromSoftphoneCallEnded(1);
        // The order matters: the ringer goes off for call 1 before it goes on for call 2, and Bo's
        // name follows. The other way round the headset would end up silent with a call waiting.
        EXPECT_EQ(spy->written, (QStringList{"ringer 0", "ringer 1", "callerId Bo", "hold 0"}));
        EXPECT_TRUE(ringing());
        EXPECT_EQ(spOurs(), form == Form::Equinox);
    }
}

TEST_F(AvayaCallManager, WhatRemainsAfterACallEndsDrivesTheHeadset) {
    start(Form::OneX);
    // A held call remains: hold light on, hook off as nothing is active.
    m->fromSoftphoneIncomingCall(QStringLiteral("Ada"), 1);
    m->fromSoftphoneCallInProgress(1);
    m->fromSoftphoneIncomingCall(QStringLiteral("Bo"), 2);
    m->fromSoftphoneCallInProgress(2);
    // Call 1 is now held and call 2 in progress, so ending 2 leaves just a held call.
    m->fromSoftphoneCallOnHold(1);
    m->fromSoftphoneCallEnded(2);
    Outputs out = Outputs::of(*headset);
    EXPECT_TRUE(out.hold);
    EXPECT_FALSE(out.hook);

    // Another call active: hook on, hold light off.
    m->fromSoftphoneIncomingCall(QStringLiteral("Cy"), 3);
    m->fromSoftphoneCallInProgress(3);
    link.commands.clear();
    // This time the held call ends and call 3 stays active, the reverse of the case above.
    m->fromSoftphoneCallEnded(1);
    out = Outputs::of(*headset);
    EXPECT_TRUE(out.hook);
    EXPECT_FALSE(out.hold);

    // Hung up from the headset while a call rings: the hook stays until the on-hook timer.
    m->fromSoftphoneIncomingCall(QStringLiteral("Di"), 4);
    // Only call 3, the active one, is ended; the ringing call 4 is neither rejected nor answered
    // by this on-hook.
    m->fromHeadsetHookSwitch(false);
    EXPECT_EQ(link.commands, QStringList{"end 3"});
    EXPECT_TRUE(m->isOffHookEventWindowOpen());
    // The softphone confirms while the window is still open, so the hook output is left to the
    // timer. The ringing call must come through that delay unharmed.
    m->fromSoftphoneCallEnded(3);
    EXPECT_TRUE(m->hasOnHookTimer());
    elapse(std::chrono::milliseconds(1000));
    EXPECT_FALSE(Outputs::of(*headset).hook);
    EXPECT_TRUE(ringing()) << "the other call still rings";

    // The last call ends: everything off and both locks given back.
    m->fromSoftphoneCallEnded(4);
    EXPECT_FALSE(ringing());
    EXPECT_FALSE(ours());
    EXPECT_FALSE(spOurs());
}

TEST_F(AvayaCallManager, OnHookEndsActiveCallsAndKeepsIgnoredOnesForTheNextOffHook) {
    start(Form::Equinox);
    m->fromSoftphoneIncomingCall(QStringLiteral("Ada"), 1);
    m->fromSoftphoneCallIgnored(1);
    EXPECT_EQ(registry(), (Calls{{1, 8}}));
    EXPECT_FALSE(ringing());
    // Call 1 is in state 8 here and stays in the registry, which is what lets a later off-hook
    // answer it.
    m->fromHeadsetHookSwitch(false);
    EXPECT_TRUE(link.commands.isEmpty()) << "an ignored call is not ended by the on-hook";

    // A second call rings: ignoring the first would not stop it, and the off-hook answers the ringing one.
    m->fromSoftphoneIncomingCall(QStringLiteral("Bo"), 2);
    m->fromSoftphoneCallIgnored(1);
    EXPECT_TRUE(ringing());
    // Two calls could be answered, 1 ignored and 2 ringing, and the ringing one takes precedence.
    // Once 2 is over, the next off-hook falls back to 1.
    m->fromHeadsetHookSwitch(true);
    m->fromSoftphoneCallInProgress(2);
    m->fromSoftphoneCallEnded(2);
    link.commands.clear();
    m->fromHeadsetHookSwitch(true);
    EXPECT_EQ(link.commands, QStringList{"accept 1"}) << "no call rings: the ignored one is answered";
    m->fromSoftphoneCallInProgress(1);
    link.commands.clear();
    m->fromHeadsetHookSwitch(false);
    EXPECT_EQ(link.commands, QStringList{"end 1"});
    // No other call is ringing, so the hook goes off at once and not by the timer. The record
    // stays in 4 until the softphone reports the end.
    EXPECT_FALSE(Outputs::of(*headset).hook);
    EXPECT_EQ(registry(), (Calls{{1, 4}}));
}

// Selecting the headset puts active call 1 on its hook while call 2 rings. The first off-hook
// after that is used up without a command, so call 2 is not picked up by the switch itself; the
// second one sends "accept 2".
TEST_F(AvayaCallManager, TheOffHookAfterAHeadsetSwitchAnswersNothing) {
    start(Form::OneX, true, false);
    link.callList = QVariantList{oneXCall(1, "Active"), oneXCall(2, "Incoming", "Bo")};
    m->setHeadset(spy.get());
    link.commands.clear();
    m->fromHeadsetHookSwitch(true);
    EXPECT_TRUE(link.commands.isEmpty());
    m->fromHeadsetHookSwitch(true);
    EXPECT_EQ(link.commands, QStringList{"accept 2"});
}

TEST_F(AvayaCallManager, RedialPlacesOneCallAfterTheLastHold) {
    start(Form::OneX);
    m->setRedialNumber(QStringLiteral("5551"));
    m->fromSoftphoneOutgoingCall(1);
    m->fromHeadsetRedial();
    EXPECT_TRUE(link.commands.isEmpty()) << "an outgoing call exists";
    // Gives call 1 the same handle as the redial number, which blocks the redial even after the
    // call is no longer an outgoing one.
    m->fromSoftphonePartnerHandle(QStringLiteral("5551"), 1);
    m->fromSoftphoneCallInProgress(1);
    link.commands.clear();
    m->fromHeadsetRedial();
    EXPECT_TRUE(link.commands.isEmpty()) << "a call with the same party exists";

    m->setRedialNumber(QStringLiteral("5552"));
    // With calls 1 and 2 both in progress, the redial has to send two holds and wait for both
    // reports before it places its own call.
    m->fromSoftphoneIncomingCall(QStringLiteral("Bo"), 2);
    m->fromSoftphoneCallInProgress(2);
    link.commands.clear();
    m->fromHeadsetRedial();
    EXPECT_EQ(link.commands, (QStringList{"hold 1", "hold 2"}));
    EXPECT_TRUE(m->isRedialPending());
    m->fromSoftphoneCallOnHold(1);
    EXPECT_EQ(link.commands, (QStringList{"hold 1", "hold 2"})) << "one hold still pending";
    m->fromSoftphoneCallOnHold(2);
    EXPECT_EQ(link.commands, (QStringList{"hold 1", "hold 2", "call 5552"}));
    EXPECT_EQ(registry(), (Calls{{1, 3}, {2, 3}}));
    EXPECT_FALSE(m->isRedialPending());

    link.commands.clear();
    m->fromSoftphoneCallEnded(1);
    m->fromSoftphoneCallEnded(2);
    // The number is not set again: 5552 is still stored after the first redial has used it.
    m->fromHeadsetRedial();
    EXPECT_EQ(link.commands, QStringList{"call 5552"}) << "no hold pending: at once, and never dial:";
}

TEST_F(AvayaCallManager, AHoldOnAHeadsetWithoutHoldLightStillMovesTheCallAndTheRedial) {
    start(Form::OneX, false);
    m->fromSoftphoneIncomingCall(QStringLiteral("Ada"), 1);
    m->fromSoftphoneCallInProgress(1);
    m->setRedialNumber(QStringLiteral("5551"));
    link.commands.clear();
    m->fromHeadsetRedial();
    spy->written.clear();
    // The hold report does two things that must not depend on the light: it moves the call to 3
    // and, being the last one awaited, releases the redial. Nothing is written to the headset's
    // hold or hook.
    m->fromSoftphoneCallOnHold(1);
    EXPECT_EQ(registry(), (Calls{{1, 3}}));
    EXPECT_EQ(link.commands, (QStringList{"hold 1", "call 5551"}));
    EXPECT_TRUE(spy->written.filter("hold").isEmpty());
    EXPECT_TRUE(spy->written.filter("hook").isEmpty());

    m->fromSoftphoneCallOnHold(1);
    EXPECT_EQ(registry(), (Calls{{1, 3}})) << "already held";
}

TEST_F(AvayaCallManager, MuteGoesToTheCallInProgressAndTheLightFollowsTheSoftphone) {
    start(Form::OneX);
    m->fromSoftphoneIncomingCall(QStringLiteral("Ada"), 1);
    // The call is only ringing, so the toggle changes the flag and nothing else. The flag is kept
    // and sent as "mute 1 1" once the call is in progress.
    m->fromHeadsetMicrophoneMute();
    EXPECT_TRUE(link.commands.isEmpty()) << "no call in progress: nothing sent";
    EXPECT_TRUE(m->isMuted()) << "the flag toggles anyway";
    EXPECT_FALSE(Outputs::of(*headset).mute);
    m->fromSoftphoneCallInProgress(1);
    EXPECT_EQ(link.commands, QStringList{"mute 1 1"});
    link.commands.clear();
    m->fromHeadsetMicrophoneMute();
    // The command goes out at once, but the light changes only on the softphone's own report, so
    // it shows the softphone's state and not the user's request.
    EXPECT_EQ(link.commands, QStringList{"mute 1 0"});
    EXPECT_TRUE(Outputs::of(*headset).mute) << "until the softphone answers";
    m->fromSoftphoneMicrophoneMute(false);
    EXPECT_FALSE(Outputs::of(*headset).mute);
}

TEST_F(AvayaCallManager, LogOffDropsEveryRecordAndFreesTheHeadset) {
    start(Form::OneX);
    m->fromSoftphoneIncomingCall(QStringLiteral("Ada"), 1);
    m->fromSoftphoneIncomingCall(QStringLiteral("Bo"), 2);
    m->fromSoftphoneCallInProgress(2);
    // Call 2 has left the registry but its id is still in the manager's list, so the log-off has
    // both kinds of leftovers to remove.
    m->fromSoftphoneCallEnded(2);
    m->fromSoftphoneLoggedOff();
    EXPECT_EQ(registry(), Calls{});
    EXPECT_TRUE(m->managerCallIds().isEmpty());
    EXPECT_FALSE(ringing());
    EXPECT_FALSE(Outputs::of(*headset).hook);
    EXPECT_FALSE(ours());
    EXPECT_FALSE(spOurs());

    // Held by another connector: this connector's records go all the same.
    m->fromSoftphoneIncomingCall(QStringLiteral("Cy"), 3);
    // Our call 3 holds both locks, and the other connector can take the headset only after they
    // are given back.
    spy->real.unlockHeadSet(nullptr);
    spy->real.unlockSP(nullptr);
    anotherConnectorHoldsTheHeadset();
    m->fromSoftphoneLoggedOff();
    EXPECT_EQ(registry(), Calls{});
    EXPECT_TRUE(m->managerCallIds().isEmpty());
    other->kill();
    m->fromSoftphoneIncomingCall(QStringLiteral("Cy"), 3);
    EXPECT_EQ(registry(), (Calls{{3, 1}})) << "the same id is a new call";
}

TEST_F(AvayaCallManager, AnOutgoingCallThatIsNotRecordedLeavesTheSoftphoneLock) {
    start(Form::Equinox);
    anotherConnectorHoldsTheHeadset();
    // The headset belongs to another connector, so the call is not recorded. The softphone lock
    // must stay free then, as no call of ours would later give it back.
    m->fromSoftphoneOutgoingCall(1);
    EXPECT_EQ(registry(), Calls{});
    EXPECT_FALSE(spOurs());
    other->kill();
    m->fromSoftphoneOutgoingCall(1);
    EXPECT_EQ(registry(), (Calls{{1, 0}}));
    EXPECT_TRUE(spOurs());
    EXPECT_TRUE(Outputs::of(*headset).hook);
}

TEST_F(AvayaCallManager, TheLinkGoingAwayEmptiesTheRegistry) {
    start(Form::Equinox);
    m->fromSoftphoneIncomingCall(QStringLiteral("Ada"), 1);
    // The manager lives on without a link, so calls that can no longer be reported as ended are
    // dropped and the headset is released.
    m->setSoftphoneInterface(nullptr);
    EXPECT_EQ(registry(), Calls{});
    EXPECT_TRUE(m->managerCallIds().isEmpty());
    EXPECT_FALSE(ours());
}

TEST_F(AvayaCallManager, InstallingAgainReturnsTheManagerAndKeepsItsCalls) {
    start(Form::Equinox);
    m->fromSoftphoneIncomingCall(QStringLiteral("Ada"), 4);
    // Installing the same form again is not a reset; a fresh manager needs resetSharedInstance()
    // first, as in start().
    EXPECT_EQ(QXAvayaCallManager::install(Form::Equinox), m);
    EXPECT_EQ(registry(), (Calls{{4, 1}}));
}

TEST_F(AvayaCallManager, AnAttachedHeadsetAsksForTheSelectedAudioDevices) {
    start(Form::OneX);
    m->fromHeadsetDeviceAttached();
    // One-X hands the answer straight back to the link, while Equinox stops after asking.
    EXPECT_EQ(link.commands, (QStringList{"audio?", "audio!"}));
    start(Form::Equinox);
    m->fromHeadsetDeviceAttached();
    EXPECT_EQ(link.commands, QStringList{"audio?"});
}

// The provider in the Avaya form of the test's parameter, on devices plugged into the simulated bus.
class AvayaProvider : public connectortest::HeadsetBus, public ::testing::WithParamInterface<Form> {
protected:
    // The manager and its link must be in place before the provider is built, as the provider
    // reports arriving devices and buttons to them.
    void SetUp() override {
        HeadsetBus::SetUp();
        QXSoftPhoneCallManager::resetSharedInstance();
        m = QXAvayaCallManager::install(GetParam());
        m->setSoftphoneInterface(&link);
        provider = std::make_unique<QXHeadSetProvider>(QByteArray::fromStdString(configuration), settingsPath.string(),
                                                       avayaProviderForm(GetParam()));
        run();
    }
    // The provider goes first, then the manager. The link is a member of the fixture and outlives
    // both, so neither is left with a dangling pointer to it.
    void TearDown() override {
        provider.reset();
        QXSoftPhoneCallManager::resetSharedInstance();
        HeadsetBus::TearDown();
    }
    bool oneX() const { return GetParam() == Form::OneX; }
    // The index counts the devices present now, so it shifts when one leaves: after the first of
    // two is unplugged, the former device(1) is device(0). The provider keeps ownership.
    QXDeviceInterface* device(int index) const { return provider->availableDevices().at(index).get(); }
    static QString usbName(QXDeviceInterface* device) {
        return QString::fromStdString(device->device()->c_QXDevice_GetUSBDeviceName());
    }

    // Written in the constructor because members are built before SetUp() runs, so the template
    // exists by the time the provider is created.
    struct SeededPreferences : orvik::testing::PreferenceSandbox {
        SeededPreferences() { writeTemplate({{"pListVersion", "1.0"}}); }
    } preferences;
    std::unique_ptr<QXHeadSetProvider> provider;
    AvayaRecorder link;
    QXAvayaCallManager* m = nullptr;
};

TEST_P(AvayaProvider, ADeviceArrivingWithoutSelectionAsksTheSoftphoneForItsAudioDevice) {
    // Starts as FALSE so that an unwanted switch to on would show.
    QXUtilities::saveUserDefaultsValueWithKey("PresenceUpdateEnabled", QStringLiteral("FALSE"));
    auto first = solenne(2), second = veyra(5);
    plug(first);
    EXPECT_EQ(link.commands, (oneX() ? QStringList{"audio?", "audio!"} : QStringList{"audio?"}));
    EXPECT_EQ(QXUtilities::getValueFromUserDefaultForKey("PresenceUpdateEnabled").toString(), "FALSE")
        << "no presence: a single line-busy headset does not switch the preference on";

    provider->onSelectedDevice(usbName(device(0)));
    ASSERT_EQ(provider->selectedHeadset(), device(0));
    link.commands.clear();
    plug(second);
    EXPECT_TRUE(link.commands.isEmpty()) << "a headset is selected";

    // Equinox looks the softphone's device up again when the selected headset leaves.
    unplug(first);
    EXPECT_EQ(link.commands, (oneX() ? QStringList{} : QStringList{"audio?"}));
}

// The softphone lock is suite-wide; which device carries it shows when that device leaves.
TEST_P(AvayaProvider, TheSoftphoneLockIsCarriedByTheFirstDeviceOrInEquinoxByTheSelectedOne) {
    // The veyra is plugged in first and so carries the lock in one-X, while the second device is
    // selected by its own name.
    auto config = headsetConfig(0x0A10, 2);  // the second device's own name tells the two apart
    config.productTypeId = 0x0A10;
    config.properties.product = "Orvik Solenne 20";
    auto first = veyra(5), second = connectortest::VirtualHeadset::create(config);
    plug(first);
    plug(second);
    provider->onSelectedDevice("Orvik Solenne 20");
    ASSERT_EQ(provider->selectedHeadset(), device(1));
    // After this the selected headset is device(0). One-X has lost its lock carrier, Equinox has
    // not, and the call must ring on the selected headset in both.
    unplug(first);
    m->fromSoftphoneIncomingCall(QStringLiteral("Ada"), 4);
    run();
    EXPECT_TRUE(Outputs::of(*second).ringer);
    EXPECT_EQ(device(0)->isSPlockedBy(nullptr), !oneX()) << "one-X lost its lock device with the first one";
    m->fromSoftphoneCallEnded(4);
    run();
    EXPECT_FALSE(device(0)->isSPlocked()) << "given back with the last call";
}

TEST_P(AvayaProvider, RedialGoesToTheSoftphoneOnlyWhenTheDeviceServicePrefersIt) {
    const QString name = oneX() ? QStringLiteral("Avaya one-X\u00ae Communicator") : QStringLiteral("Avaya Equinox");
    auto headset = solenne();
    plug(headset);
    provider->onSelectedDevice(usbName(device(0)));
    for (const QString& preferred : {QStringLiteral("Skype"), name}) {
        SCOPED_TRACE(preferred.toStdString());
        // Created anew for each pass, so the preference and the reports of one pass do not reach
        // the next.
        SimulatedDeviceService service;
        service.setPreferredSoftphone(preferred);
        ASSERT_TRUE(service.registerName());
        // Both softphones report the same status, which leaves the preference as the one
        // difference between the two passes.
        QXStatusAppDO().sendSoftphoneInfo("Skype", 9);
        QXStatusAppDO().sendSoftphoneInfo(name, 9);
        m->setRedialNumber("4711");
        link.commands.clear();
        provider->onDeviceButtonEvent(device(0)->device(), k_buttonRedial, true);
        EXPECT_EQ(link.commands.contains("call 4711"), preferred == name) << link.commands.join(", ").toStdString();
        // Frees the headset so that the second pass does not start with a lock left from the
        // first.
        device(0)->unlockHeadSet(nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, AvayaProvider, ::testing::Values(Form::OneX, Form::Equinox),
                         [](const auto& info) { return info.param == Form::OneX ? "OneX" : "Equinox"; });

}  // namespace
