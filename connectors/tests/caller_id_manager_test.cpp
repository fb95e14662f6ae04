// The caller-id call manager on a virtual headset: one table of transitions, each row with what the
// Sametime rules and what the Bria rules give; the on-hook timer in virtual time; a headset locked by
// another connector.

#include "QXCallerIdCallManager.h"
#include "connector_core/tests/connector_test_support.h"
#include "connectors/tests/support/caller_id_recording_link.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace {

using namespace std::chrono_literals;
using callerid::QXSoftPhoneCallManager;
using callerid::Variant;
using connectortest::OtherConnector;
using connectortest::Outputs;

using RecordingLink = connectortest::CallerIdRecordingLink;

// Puts the shared call manager between a recording softphone link and a spy around a virtual
// headset, then feeds it reports from either side. Each table row prepares a situation with
// `before`, runs `event`, and is compared on five points: the call list, the commands sent to the
// softphone, the writes to the headset, the device's outputs and the locks. The manager is one
// shared instance, so start() resets and configures it before any use, and both recordings are
// emptied before a test begins. The tests after the table cover a foreign lock, redial, a change
// of headset and the parsing of caller ids.
class CallerIdManager : public connectortest::CallManagerBus<QXSoftPhoneCallManager, RecordingLink> {
public:
    void start(Variant variant) {
        // The reset comes before configure(), and only then is the instance fetched, so that each
        // start gets a fresh manager with the rules of its variant.
        QXSoftPhoneCallManager::resetSharedInstance();
        QXSoftPhoneCallManager::configure(variant);
        ASSERT_TRUE(plugWithSpy(solenne()));
        m = QXSoftPhoneCallManager::getSharedInstance();
        m->setSP(spy.get());
        m->setSoftphoneInterface(&link);
        m->setHeadset(spy.get());
        // Writes caused by the selection have to land before the lists are cleared, or they would
        // show up as part of the test.
        settle();
        link.commands.clear();
        spy->written.clear();
    }
    // The foreign lock lasts as long as `other` does; a test gives it up by resetting that
    // pointer.
    void anotherConnectorHoldsTheHeadset() {
        device->ConstructLockFilePath();
        other = std::make_unique<OtherConnector>(device, true);
        ASSERT_TRUE(other->locked());
    }
    QStringList calls() const {
        QStringList out;
        for (const auto* call : m->allCalls())
            out << QStringLiteral("%1:%2").arg(call->Id()).arg(call->state());
        return out;
    }
};

using F = CallerIdManager;
using M = QXSoftPhoneCallManager;

struct Expected {
    // The states are numbers. In these rows a reported outgoing call stands at 0, an incoming one
    // at 1, one in progress at 2 and a held one at 3. Requests not yet confirmed have their own: 4
    // after an end, 5 after a flash that accepts or resumes, 6 after a flash that holds, 7 after
    // an accept by the hook.
    QStringList calls;         // "id:state" in list order, afterwards
    QStringList linkCommands;  // during the event
    QStringList written;       // headset outputs and releases during the event
    // Read from the device, so they include what `before` left behind: a row can expect no writes
    // and still have the ringer on.
    bool hook, ringer;         // the device's outputs afterwards
    // A call first reported as incoming or outgoing brings the softphone lock with it; one first
    // reported as in progress takes only the headset lock.
    bool headsetLockOurs, softphoneLockOurs;
};

struct Row {
    // Becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores only.
    const char* name;
    // Only what `event` causes is compared with the two lists of commands and writes; `before`
    // just sets the scene.
    std::function<void(F&, M&)> before, event;
    Expected sametime, bria;
};

// GoogleTest finds this by its name and argument, and prints the row's name in a failure instead
// of its raw bytes.
void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

const Row kRows[] = {
    // ---- ringing ----
    {"IncomingRingsAndShowsTheCallerId",
     [](F&, M&) {},
     [](F&, M& m) { m.fromSoftphoneIncomingCall("1", "CN=Front Desk,OU=Sales"); },
     {{"1:1"}, {}, {"ringer 1", "callerId Front Desk"}, false, true, true, true},
     {{"1:1"}, {}, {"ringer 1", "callerId CN"}, false, true, true, true}},
    {"CallerIdOfDigitsOnly",
     [](F&, M&) {},
     [](F&, M& m) { m.fromSoftphoneIncomingCall("1", "5551234"); },
     {{"1:1"}, {}, {"ringer 1"}, false, true, true, true},
     {{"1:1"}, {}, {"ringer 1", "callerId 5551234"}, false, true, true, true}},
    {"SecondIncomingReplacesTheRingingOneAndKeepsRinging",
     [](F&, M& m) { m.fromSoftphoneIncomingCall("1", "CN=A,OU=x"); },
     [](F&, M& m) { m.fromSoftphoneIncomingCall("2", "CN=B,OU=y"); },
     {{"2:1"}, {}, {"callerId B"}, false, true, true, true},
     {{"2:1"}, {}, {"callerId CN"}, false, true, true, true}},
    {"TheRingingCallReportedAgainChangesNothing",
     [](F&, M& m) { m.fromSoftphoneIncomingCall("1", "CN=A,OU=x"); },
     [](F&, M& m) { m.fromSoftphoneIncomingCall("1", "CN=A,OU=x"); },
     {{"1:1"}, {}, {}, false, true, true, true},
     {{"1:1"}, {}, {}, false, true, true, true}},
    {"EndOfAReplacedCallIsNotFound",
     [](F&, M& m) {
         // The second call takes the place of the first, so the late end of 1 matches nothing and
         // must not silence the ringer of 2.
         m.fromSoftphoneIncomingCall("1", "");
         m.fromSoftphoneIncomingCall("2", "");
     },
     [](F&, M& m) { m.fromSoftphoneCallEnded("1", ""); },
     {{"2:1"}, {}, {}, false, true, true, true},
     {{"2:1"}, {}, {}, false, true, true, true}},
    {"ACallRungWithoutAHeadsetRingsOnTheOneThatArrivesAndItsHookAnswers",
     [](F&, M& m) {
         m.setHeadset(nullptr);
         m.fromSoftphoneIncomingCall("1", "CN=Front Desk,OU=Sales");
     },
     [](F& f, M& m) {
         // Selecting the headset starts the ringer for the call already recorded. Under Bria the
         // caller id is shown whole on this path, not cut to "CN" as for a call that arrives with
         // a headset present. The hook then only asks for the accept: the ringer stays on until
         // the softphone reports back.
         m.setHeadset(f.spy.get());
         m.fromHeadsetHookSwitch(true);
     },
     {{"1:7"}, {"accept 1"}, {"ringer 1"}, false, true, true, true},
     {{"1:7"}, {"accept 1"}, {"ringer 1", "callerId CN=Front Desk,OU=Sales"}, false, true, true, true}},
    // ---- hook switch ----
    {"OffHookAnswersTheRingingCall",
     [](F&, M& m) { m.fromSoftphoneIncomingCall("1", ""); },
     [](F&, M& m) { m.fromHeadsetHookSwitch(true); },
     {{"1:7"}, {"accept 1"}, {}, false, true, true, true},
     {{"1:7"}, {"accept 1"}, {}, false, true, true, true}},
    {"OffHookDialsTypedDigits",
     [](F&, M& m) {
         // The keys collect into "123", which going off-hook dials. No call is listed and no lock
         // is held yet, as that waits for the softphone's own report.
         for (char key : {'1', '2', '3'})
             m.fromHeadsetPhoneKeyNumber(key, false);
     },
     [](F&, M& m) { m.fromHeadsetHookSwitch(true); },
     {{}, {"dial 123"}, {}, false, false, false, false},
     {{}, {"dial 123"}, {}, false, false, false, false}},
    {"OffHookWithoutDigitsDialsNothing",
     [](F&, M&) {},
     [](F&, M& m) { m.fromHeadsetHookSwitch(true); },
     {{}, {}, {}, false, false, false, false},
     {{}, {}, {}, false, false, false, false}},
    {"OnHookWithTwoConnectedCalls",
     [](F&, M& m) {
         // Sametime asks to end both calls and marks them 4. Bria asks for the first only and
         // leaves both at 2. In either case the hook output stays on until the softphone reports
         // an end.
         m.fromSoftphoneCallInProgress("1", "a");
         m.fromSoftphoneCallInProgress("2", "b");
     },
     [](F&, M& m) { m.fromHeadsetHookSwitch(false); },
     {{"1:4", "2:4"}, {"end 1", "end 2"}, {}, true, false, true, false},
     {{"1:2", "2:2"}, {"end 1"}, {}, true, false, true, false}},
    // ---- flash ----
    {"FlashHoldsTheActiveCall",
     [](F&, M& m) { m.fromSoftphoneCallInProgress("1", "a"); },
     [](F&, M& m) { m.fromHeadsetFlash(); },
     {{"1:6"}, {"hold 1"}, {"hold 1", "hook 0"}, false, false, true, false},
     {{"1:6"}, {"hold 1"}, {"hold 1", "hook 0"}, false, false, true, false}},
    {"FlashAnswersARingingCallBesideTheActiveOne",
     [](F&, M& m) {
         // One flash does two things here: it holds 1, then accepts 2. The calls stand at 6 and 5
         // because neither request has been confirmed, yet the headset's outputs change at once.
         m.fromSoftphoneCallInProgress("1", "a");
         m.fromSoftphoneIncomingCall("2", "");
     },
     [](F&, M& m) { m.fromHeadsetFlash(); },
     {{"1:6", "2:5"}, {"hold 1", "accept 2"}, {"hold 1", "hook 1", "ringer 0"}, true, false, true, true},
     {{"1:6", "2:5"}, {"hold 1", "accept 2"}, {"hold 1", "hook 1", "ringer 0"}, true, false, true, true}},
    {"FlashResumesAHeldCall",
     [](F&, M& m) {
         // With only a held call, the flash asks for a resume and raises the hook without waiting
         // for the softphone. The call moves to 5, not straight to 2.
         m.fromSoftphoneCallInProgress("1", "a");
         m.fromSoftphoneCallOnHold("1", "a");
     },
     [](F&, M& m) { m.fromHeadsetFlash(); },
     {{"1:5"}, {"resume 1"}, {"hook 1", "hold 0", "mute 0"}, true, false, true, false},
     {{"1:5"}, {"resume 1"}, {"hook 1", "hold 0", "mute 0"}, true, false, true, false}},
    // ---- reject ----
    {"RejectEndsEveryHeldCallByItsOwnId",
     [](F&, M& m) {
         // Each call is held before the next step, so none is active or ringing. The reject then
         // has to send an end for both ids, not the same id twice.
         m.fromSoftphoneCallInProgress("1", "a");
         m.fromSoftphoneCallOnHold("1", "a");
         m.fromSoftphoneCallInProgress("2", "b");
         m.fromSoftphoneCallOnHold("2", "b");
     },
     [](F&, M& m) { m.fromHeadsetRejectCall(); },
     {{"1:4", "2:4"}, {"end 1", "end 2"}, {}, false, false, true, false},
     {{"1:4", "2:4"}, {"end 1", "end 2"}, {}, false, false, true, false}},
    {"RejectDeclinesTheRingingCall",
     [](F&, M& m) { m.fromSoftphoneIncomingCall("1", ""); },
     [](F&, M& m) { m.fromHeadsetRejectCall(); },
     {{"1:1"}, {"reject 1"}, {}, false, true, true, true},
     {{"1:1"}, {"reject 1"}, {}, false, true, true, true}},
    // ---- softphone reports ----
    {"LastCallEndsAndBothLocksGo",
     [](F&, M& m) {
         // The order of the writes is part of the check: the outputs are turned off while the
         // headset is still locked, then the headset lock goes, and the softphone lock last.
         m.fromSoftphoneIncomingCall("1", "");
         m.fromSoftphoneCallInProgress("1", "");
     },
     [](F&, M& m) { m.fromSoftphoneCallEnded("1", ""); },
     {{}, {}, {"mute 0", "hook 0", "hold 0", "mute 0", "unlock", "unlockSP"}, false, false, false, false},
     {{}, {}, {"mute 0", "hook 0", "hold 0", "mute 0", "unlock", "unlockSP"}, false, false, false, false}},
    {"RingingCallEndsWhileAnotherRings",
     [](F&, M& m) {
         // At the event, call 1 is held (3), call 2 is accepted but unconfirmed (5) and only 3
         // rings. When 3 ends, the ringer stops, and the hold and hook outputs are set again for
         // the two that remain.
         m.fromSoftphoneCallInProgress("1", "a");
         m.fromSoftphoneIncomingCall("2", "");
         m.fromHeadsetFlash();
         m.fromSoftphoneCallOnHold("1", "a");
         m.fromSoftphoneIncomingCall("3", "");
     },
     [](F&, M& m) { m.fromSoftphoneCallEnded("3", ""); },
     {{"1:3", "2:5"}, {}, {"ringer 0", "hold 1", "hook 1"}, true, false, true, true},
     {{"1:3", "2:5"}, {}, {"ringer 0", "hold 1", "hook 1"}, true, false, true, true}},
    {"InProgressFollowsTheMuteOfTheCallOrOfTheManager",
     [](F&, M& m) {
         // The mute is reported while the call still rings. When it is then in progress, Sametime
         // writes "mute 0" all the same, while Bria carries the reported mute over as "mute 1".
         m.fromSoftphoneIncomingCall("1", "a");
         m.fromSoftphoneMicrophoneMute(true, "", "");
     },
     [](F&, M& m) { m.fromSoftphoneCallInProgress("1", "a"); },
     {{"1:2"}, {}, {"hook 1", "hold 0", "ringer 0", "mute 0"}, true, false, true, true},
     {{"1:2"}, {}, {"hook 1", "hold 0", "ringer 0", "mute 1"}, true, false, true, true}},
    {"HeldCallConfirmedSetsTheHoldLedOnlyForBria",
     [](F&, M& m) {
         // The flash has already moved the call to 6 and lowered the hook. The confirmation moves
         // it to 3 and writes "hook 1" and "hold 0" for both variants; Bria adds a "hold 1" after
         // these, and the last write counts.
         m.fromSoftphoneCallInProgress("1", "a");
         m.fromHeadsetFlash();
     },
     [](F&, M& m) { m.fromSoftphoneCallOnHold("1", "a"); },
     {{"1:3"}, {}, {"hook 1", "hold 0"}, true, false, true, false},
     {{"1:3"}, {}, {"hook 1", "hold 0", "hold 1"}, true, false, true, false}},
    {"LoggedOffSilencesTheHeadsetAndDropsTheCalls",
     [](F&, M& m) { m.fromSoftphoneIncomingCall("1", ""); },
     [](F&, M& m) { m.fromSoftphoneLoggedOff(); },
     {{}, {}, {"ringer 0", "mute 0", "unlock", "unlockSP"}, false, false, false, false},
     {{}, {}, {"ringer 0", "mute 0", "unlock", "unlockSP"}, false, false, false, false}},
    {"LoggedOffDropsCallsOfAHeadsetNoLongerSelected",
     [](F&, M& m) {
         // The calls are dropped even so, but with no headset selected nothing is written: the
         // ringer and both locks stay as they were.
         m.fromSoftphoneIncomingCall("1", "");
         m.setHeadset(nullptr);
     },
     [](F&, M& m) { m.fromSoftphoneLoggedOff(); },
     {{}, {}, {}, false, true, true, true},
     {{}, {}, {}, false, true, true, true}},
    // ---- the on-hook timer, in virtual time ----
    {"HoldWithNothingElseLetsTheHookGoAfterOneSecond",
     [](F&, M& m) {
         m.fromSoftphoneCallInProgress("1", "a");
         m.fromSoftphoneCallInProgress("2", "b");
         m.fromSoftphoneCallEnded("2", "");
     },
     [](F& f, M& m) {
         m.fromSoftphoneCallOnHold("1", "a");
         // The hold report has already written "hook 0", so the test raises the hook itself.
         // Otherwise the timer's own "hook 0" could not be told from the first one.
         f.spy->setHeadSetHookState(true);
         // 999 ms must leave the hook up and one more must lower it, which pins the delay at
         // exactly 1000 ms.
         f.elapse(999ms);
         EXPECT_TRUE(Outputs::of(*f.headset).hook) << "still within the second";
         f.elapse(1ms);
     },
     {{"1:3"}, {}, {"hold 1", "hook 0", "hook 1", "hook 0"}, false, false, true, false},
     {{"1:3"}, {}, {"hold 1", "hook 0", "hook 1", "hook 0"}, false, false, true, false}},
    {"AReportOfACallInProgressCancelsTheOnHookTimer",
     [](F&, M& m) {
         // Holding the only call starts the timer, so it is already running when the event begins.
         m.fromSoftphoneCallInProgress("1", "a");
         m.fromSoftphoneCallOnHold("1", "a");
     },
     [](F& f, M& m) {
         // The second call comes half way through the delay. The 2 s afterwards run well past the
         // deadline, and no "hook 0" may follow.
         f.elapse(500ms);
         m.fromSoftphoneCallInProgress("2", "b");
         f.elapse(2s);
     },
     {{"1:3", "2:2"}, {}, {"hook 1", "hold 1", "ringer 0", "mute 0"}, true, false, true, false},
     {{"1:3", "2:2"}, {}, {"hook 1", "hold 1", "ringer 0", "mute 0"}, true, false, true, false}},
    {"AnOutgoingReportCancelsTheOnHookTimer",
     [](F&, M& m) {
         m.fromSoftphoneCallInProgress("1", "a");
         m.fromSoftphoneCallOnHold("1", "a");
     },
     [](F& f, M& m) {
         // Call 2 is only being placed (0), yet that is enough to keep the hook up: "hook 1" is
         // the single write in 2 s.
         m.fromSoftphoneOutgoingCall("2", "555");
         f.elapse(2s);
     },
     {{"1:3", "2:0"}, {}, {"hook 1"}, true, false, true, true},
     {{"1:3", "2:0"}, {}, {"hook 1"}, true, false, true, true}},
    {"AHookPressCancelsTheOnHookTimer",
     [](F&, M& m) {
         m.fromSoftphoneCallInProgress("1", "a");
         m.fromSoftphoneCallOnHold("1", "a");
     },
     [](F& f, M& m) {
         // With only a held call, the press sends no command and leaves the call at 3; its one
         // effect here is to stop the timer. The "hook 1" in the expected writes is the test's
         // own, from the next line, and has to survive the 2 s.
         m.fromHeadsetHookSwitch(true);
         f.spy->setHeadSetHookState(true);
         f.elapse(2s);
     },
     {{"1:3"}, {}, {"hook 1"}, true, false, true, false},
     {{"1:3"}, {}, {"hook 1"}, true, false, true, false}},
};

// Each parameter pairs a row with a variant, so every row runs under both sets of rules.
class CallerIdManagerTable : public CallerIdManager, public ::testing::WithParamInterface<std::tuple<Row, Variant>> {};

TEST_P(CallerIdManagerTable, Transition) {
    const auto& [row, variant] = GetParam();
    start(variant);
    startThenEvent(*this, row);

    const Expected& expected = variant == Variant::bria ? row.bria : row.sametime;
    EXPECT_EQ(calls(), expected.calls);
    EXPECT_EQ(link.commands, expected.linkCommands);
    EXPECT_EQ(spy->written, expected.written);
    const Outputs outputs = Outputs::of(*headset);
    EXPECT_EQ(outputs.hook, expected.hook);
    EXPECT_EQ(outputs.ringer, expected.ringer);
    // Asked of the device itself, so a lock that was kept is proved too; `written` shows only
    // releases.
    EXPECT_EQ(spy->real.isHeadSetlockedBy(nullptr), expected.headsetLockOurs);
    EXPECT_EQ(spy->real.isSPlockedBy(nullptr), expected.softphoneLockOurs);
}

INSTANTIATE_TEST_SUITE_P(Rows, CallerIdManagerTable,
                         ::testing::Combine(::testing::ValuesIn(kRows),
                                            ::testing::Values(Variant::sametime, Variant::bria)),
                         [](const auto& info) {
                             // The suffix keeps the two runs of a row apart, as in
                             // OffHookDialsTypedDigits_Bria and OffHookDialsTypedDigits_Sametime.
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == Variant::bria ? "_Bria" : "_Sametime");
                         });

TEST_F(CallerIdManager, CallsReportedWhileAnotherConnectorHoldsTheHeadsetAreNotRecorded) {
    for (const Variant variant : {Variant::sametime, Variant::bria}) {
        start(variant);
        anotherConnectorHoldsTheHeadset();
        m->fromSoftphoneIncomingCall("1", "x");
        m->fromSoftphoneOutgoingCall("2", "555");
        m->fromSoftphoneCallInProgress("3", "y");
        // Nothing is expected to happen, so pending work gets its chance to run before the lists
        // are checked for being empty.
        settle();
        EXPECT_TRUE(calls().isEmpty());
        EXPECT_TRUE(spy->written.isEmpty());
        // The dialled number is remembered, but the softphone lock is not kept for a call not recorded.
        EXPECT_EQ(m->redialNumber(), QStringLiteral("555"));
        EXPECT_FALSE(spy->real.isSPlockedBy(nullptr));
        // Each round cleans up by hand, in this order: the foreign lock goes, then the manager,
        // which holds a pointer to the spy, then the spy, and last the device. The next start()
        // plugs in a new one.
        other.reset();
        QXSoftPhoneCallManager::resetSharedInstance();
        spy.reset();
        unplug(headset);
    }
}

TEST_F(CallerIdManager, RedialThatDialsNothingGivesTheLockBack) {
    start(Variant::bria);
    // No number has been dialled yet, so there is nothing to repeat, and the headset must not
    // remain locked.
    m->fromHeadsetRedial();
    EXPECT_TRUE(link.commands.isEmpty());
    EXPECT_FALSE(spy->real.isHeadSetlockedBy(nullptr));
    // An outgoing report is what teaches the manager the number; the end of the call does not
    // erase it.
    m->fromSoftphoneOutgoingCall("1", "555");
    m->fromSoftphoneCallEnded("1", "");
    link.commands.clear();
    m->fromHeadsetRedial();
    EXPECT_EQ(link.commands, QStringList{QStringLiteral("dial 555")});
}

TEST_F(CallerIdManager, ANewlySelectedHeadsetIsBroughtIntoLineWithTheCalls) {
    start(Variant::bria);
    m->fromSoftphoneIncomingCall("1", "Front");
    settle();
    // The selected headset goes; another one takes its place.
    m->setHeadset(nullptr);
    m->setSP(nullptr);
    // Deselecting a headset does not release its locks, so the test frees the first one by hand
    // before the second takes over.
    spy->real.unlockHeadSet(nullptr);
    spy->real.unlockSP(nullptr);
    auto second = solenne(3);
    second->setParameter(0x02, 0x10, {'S', 'N', '-', '4', '3', 0});
    c_QXDevice* secondDevice = plugAndGet(second);
    ASSERT_NE(secondDevice, nullptr);
    connectortest::HeadsetSpy secondSpy(secondDevice);
    m->setSP(&secondSpy);
    m->setHeadset(&secondSpy);
    settle();
    // The call rang before this headset was selected. Selecting it must start the ringer, show the
    // caller and take the softphone lock without a new report from the softphone.
    EXPECT_TRUE(Outputs::of(*second).ringer);
    EXPECT_EQ(secondSpy.written, (QStringList{"ringer 1", "callerId Front"}));
    EXPECT_TRUE(secondSpy.real.isSPlockedBy(nullptr));
    // secondSpy is a local object, so the manager has to let go of it before the test returns.
    m->setHeadset(nullptr);
    m->setSP(nullptr);
}

TEST(CallerIdParsing, EachFormShowsItsPartOfTheCallerId) {
    struct Row {
        QString callerId, sametime, bria;
    };
    // In these rows the text is cut at "=" and ",": Bria takes the first piece and Sametime the
    // second. "a=b=c,d" gives "a" and "b"; "5551234" has no second piece, so Sametime shows
    // nothing. QString's == treats null and empty as equal, so the table does not tell them apart.
    const Row rows[] = {{"CN=Front Desk,OU=Sales", "Front Desk", "CN"},
                        {"5551234", QString(), "5551234"},
                        {"a=b=c,d", "b", "a"},
                        {"", QString(), ""},
                        {QString(), QString(), QString()}};
    for (const Row& row : rows) {
        QXSoftPhoneCallManager::resetSharedInstance();
        QXSoftPhoneCallManager::configure(Variant::sametime);
        EXPECT_EQ(QXSoftPhoneCallManager::getSharedInstance()->SCM_parseCallerId(row.callerId), row.sametime)
            << row.callerId.toStdString();
        QXSoftPhoneCallManager::resetSharedInstance();
        QXSoftPhoneCallManager::configure(Variant::bria);
        EXPECT_EQ(QXSoftPhoneCallManager::getSharedInstance()->SCM_parseCallerId(row.callerId), row.bria)
            << row.callerId.toStdString();
    }
    // Leaves no Bria manager behind for whichever test runs next.
    QXSoftPhoneCallManager::resetSharedInstance();
}

}  // namespace
