// The call manager's state machine against a virtual headset: softphone reports and headset commands
// take the calls from a start to an end state, with the link commands, headset outputs and locks that
// the transitions write.

#include "connector_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

using namespace std::chrono_literals;

namespace {

using connectortest::OtherConnector;
using connectortest::Outputs;
using connectortest::RecordingLink;
using Calls = std::vector<std::pair<int, int>>;  // (id, state) in the registry's order

// Public: the rows of the table reach into it.
class CallManager : public connectortest::CallManagerBus<QXSoftPhoneCallManager, RecordingLink> {
public:
    // A fresh manager with the headset selected (also its lock device) and the link attached.
    void start(bool holdLed = true) {
        // The manager is one shared instance, so whatever an earlier test attached to it has to go
        // before this test sets up its own.
        QXSoftPhoneCallManager::resetSharedInstance();
        // The variant without a hold LED uses the veyra() headset and takes LED_HOLD out of the
        // QX0C30 parameters before the device is plugged in.
        if (!holdLed)
            withoutParameters("QX0C30", {"LED_HOLD"});
        // ASSERT_TRUE returns from the function it stands in and needs that function to be void,
        // so start() hands the manager over through m instead of returning it.
        ASSERT_TRUE(plugWithSpy(holdLed ? solenne() : veyra()));
        m = QXSoftPhoneCallManager::getSharedInstance();
        m->setSP(spy.get());
        m->setSoftphoneInterface(&link);
        // Selected last, because setHeadset() can take locks and send link commands, as the rows
        // that select a headset during a call show. The lock device and the link have to be in
        // place by then.
        m->setHeadset(spy.get());
    }
    // Gives the headset's lock to a second holder, kept in the fixture so that the lock outlives
    // this function. If the manager under test already has the lock, the caller gives it back
    // first, or the assertion below fails.
    void anotherConnectorHoldsTheHeadset() {
        device->ConstructLockFilePath();  // read from the device before the helper takes its copy
        other = std::make_unique<OtherConnector>(device);
        ASSERT_TRUE(other->locked());
    }

    // Reads the shared list of calls rather than asking the manager. States become plain ints, so
    // a row may write them as numbers or as QXSoftPhoneCall names.
    static Calls registry() {
        Calls calls;
        for (QXSoftPhoneCall* call : QXSoftPhoneCall::allCalls())
            calls.emplace_back(call->Id(), call->state());
        return calls;
    }
};

// One row of the transition table: before brings the manager to the starting state, event is the
// step under test, and the rest is what must hold afterwards. The entries are filled by position,
// so a new field in the middle would shift the values of the rows.
struct Row {
    const char* name;
    bool holdLed;
    std::function<void(CallManager&, QXSoftPhoneCallManager&)> before, event;
    Calls calls;
    QStringList linkCommands;  // during the event
    QStringList written;       // headset outputs and releases during the event
    // The state at the end, as opposed to the writes on the way there: an output that was on
    // before the event and is not written again still has to be true here.
    struct After {
        bool hook, ringer;  // the device's output elements
        bool headsetLockOurs, softphoneLockOurs;
    } after;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Row's namespace.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

class CallManagerTable : public CallManager, public ::testing::WithParamInterface<Row> {};

TEST_P(CallManagerTable, Transition) {
    const Row& row = GetParam();
    start(row.holdLed);
    // Has to follow start(), since the row's functions work on the manager that start() creates.
    startThenEvent(*this, row);

    EXPECT_EQ(registry(), row.calls);
    EXPECT_EQ(link.commands, row.linkCommands);
    EXPECT_EQ(spy->written, row.written);
    // Read from the virtual device, not worked out from the list of writes, so a write that never
    // reached the device would show here.
    const Outputs outputs = Outputs::of(*headset);
    EXPECT_EQ(outputs.hook, row.after.hook);
    // The ringer is read from a different output element on the headset without a hold LED.
    EXPECT_EQ(row.holdLed ? outputs.ringer : outputs.ring, row.after.ringer);
    // Null asks about our own lock: the answer is false when the lock is free and also when
    // another connector has it.
    EXPECT_EQ(spy->real.isHeadSetlockedBy(nullptr), row.after.headsetLockOurs);
    EXPECT_EQ(spy->real.isSPlockedBy(nullptr), row.after.softphoneLockOurs);
}

using M = QXSoftPhoneCallManager;
using F = CallManager;

// The starts several rows share.
void connected(F&, M& m) {
    // Leaves call 1 in state 2, with the hook on and both locks ours.
    m.fromSoftphoneIncomingCall(1);
    m.fromSoftphoneCallInProgress(1);
}
void held(F& f, M& m) {
    // Holding the sole call on a headset with a hold LED starts a one-second timer that lets the
    // hook go. Rows built on this start with that timer running.
    connected(f, m);
    m.fromSoftphoneCallOnHold(1);
}
void resuming(F& f, M& m) {  // the held call, flashed back
    // The flash sends "resume 1" and leaves call 1 in state 5, waiting for the softphone's report.
    // The rows that use this supply the report.
    held(f, m);
    m.fromHeadsetFlash();
}
void connectedAndRinging(F& f, M& m) {
    // Call 1 stays connected in state 2 while call 2 rings in state 1.
    connected(f, m);
    m.fromSoftphoneIncomingCall(2);
}
void inAConference(F& f, M& m) {  // calls 1 and 2, both connected, legs of conference 9
    // The conference id is reported after both calls are connected. It ties them together, so one
    // flash then acts on both legs.
    connectedAndRinging(f, m);
    m.fromSoftphoneCallInProgress(2);
    m.fromSoftphoneCallIsConference(1, 9);
    m.fromSoftphoneCallIsConference(2, 9);
}

// The state numbers can be read from the events: 0 follows an outgoing call, 1 an incoming one, 2
// a call in progress and 3 a hold reported by the softphone. The others wait for a report after a
// command was sent: 4 after "end", 5 after "resume", or "accept" for a held conference leg, 6
// after "hold" and 7 after "accept" for a ringing call. The last braces are hook, ringer, headset
// lock and softphone lock.
const Row kCallRows[] = {
    {"TwoIncomingCallsRingOnce",
     true,
     [](F&, M& m) { m.fromSoftphoneIncomingCall(1); },
     [](F&, M& m) { m.fromSoftphoneIncomingCall(2); },
     {{1, 1}, {2, 1}},
     {},
     {},
     {false, true, true, true}},
    {"FirstRingingCallEndsAndTheSecondRingsAgain",
     true,
     [](F&, M& m) {
         // Call 2 arrives while the ringer is already on and causes no write of its own. When call
         // 1 ends, the ringer goes off and on again, and the name of call 2 is asked for at that
         // moment.
         m.fromSoftphoneIncomingCall(1);
         m.fromSoftphoneIncomingCall(2);
     },
     [](F&, M& m) { m.fromSoftphoneCallEnded(1); },
     {{2, 1}},
     {"name? 2"},
     {"ringer 0", "ringer 1", "hold 0"},
     {false, true, true, true}},
    {"HoldWithNothingActiveLetsTheHookGoAfterOneSecond",
     true,
     connected,
     [](F& f, M& m) {
         // 999 ms and then 1 ms test both sides of the limit: the hook is still on just before the
         // full second and off once it is reached.
         m.fromSoftphoneCallOnHold(1);
         f.elapse(999ms);
         EXPECT_TRUE(Outputs::of(*f.headset).hook) << "still within the second";
         f.elapse(1ms);
     },
     {{1, 3}},
     {},
     {"hold 1", "hook 1", "hook 0"},
     {false, false, true, true}},
    {"ANewCallWithinTheSecondCancelsTheOnHookTimer",
     true,
     held,
     [](F& f, M& m) {
         // The new call comes halfway through the second. The 2 s that follow run well past the
         // old deadline, so a timer that was not cancelled would add a "hook 0" to the writes.
         f.elapse(500ms);
         m.fromSoftphoneOutgoingCall(2);
         f.elapse(2s);
     },
     {{1, 3}, {2, 0}},
     {"handle? 2"},
     {"hook 1"},
     {true, false, true, true}},
    {"PickingUpTheHookWithinTheSecondKeepsItOn",
     true,
     held,
     [](F& f, M& m) {
         // As in the row above, the long wait would expose a timer still running. The hook is
         // already on, so picking up writes nothing.
         f.elapse(500ms);
         m.fromHeadsetHookSwitch(true);
         f.elapse(2s);
     },
     {{1, 3}},
     {},
     {},
     {true, false, true, true}},
    {"EndAskedByTheHeadsetWhileAnotherRingsKeepsTheHookOn",
     true,
     [](F& f, M& m) {
         // Here the user hangs up first and call 2 rings afterwards. In the next row call 2 is
         // already ringing when the user hangs up, and there the hook does go off.
         connected(f, m);
         m.fromHeadsetHookSwitch(false);
         m.fromSoftphoneIncomingCall(2);
     },
     [](F& f, M& m) {
         // Two seconds outlast the one-second window, so the missing "hook 0" means that no window
         // was opened.
         m.fromSoftphoneCallEnded(1);
         f.elapse(2s);
     },
     {{2, 1}},
     {},
     {"mute 0", "hold 0"},
     {true, true, true, true}},
    {"OnHookWhileACallRingsOpensTheOffHookWindow",
     true,
     connectedAndRinging,
     [](F& f, M& m) {
         // Hanging up sends "end 1" but leaves the ringing call 2 alone. The hook output stays on
         // for one more second and then goes off, while the ringer stays on for call 2.
         m.fromHeadsetHookSwitch(false);
         m.fromSoftphoneCallEnded(1);
         f.elapse(999ms);
         EXPECT_TRUE(Outputs::of(*f.headset).hook) << "the hook stays on for a second";
         f.elapse(1ms);
     },
     {{2, 1}},
     {"end 1"},
     {"hold 0", "hook 0"},
     {false, true, true, true}},
    {"PickingUpAfterTheOffHookWindowOpenedClosesIt",
     true,
     [](F& f, M& m) {
         // No time passes in this setup, so the pick-up falls inside the window's second. Ending
         // call 2 then gives the same writes as in the row where the last call ends, with no trace
         // of the window.
         connectedAndRinging(f, m);
         m.fromHeadsetHookSwitch(false);
         m.fromSoftphoneCallEnded(1);
         m.fromHeadsetHookSwitch(true);
         m.fromSoftphoneCallInProgress(2);
     },
     [](F&, M& m) { m.fromSoftphoneCallEnded(2); },
     {},
     {},
     {"mute 0", "hook 0", "hold 0", "mute 0", "unlock", "unlockSP"},
     {false, false, false, false}},
    {"FlashAnswersARingingCallWithTheHookOnAndNeitherHoldNorMute",
     true,
     [](F&, M& m) { m.fromSoftphoneIncomingCall(1); },
     [](F&, M& m) { m.fromHeadsetFlash(); },
     {{1, QXSoftPhoneCall::IncomingRingInProgressPending}},
     {"accept 1"},
     {"hook 1", "hold 0", "mute 0", "ringer 0"},
     {true, false, true, true}},
    {"FlashHoldsEveryLegOfAConference",
     true,
     inAConference,
     [](F&, M& m) { m.fromHeadsetFlash(); },
     {{1, QXSoftPhoneCall::OnHoldPending}, {2, QXSoftPhoneCall::OnHoldPending}},
     {"hold 1", "hold 2"},
     {},
     {true, false, true, true}},
    {"FlashHoldsTheOnlyCallAndLetsTheHookGo",
     true,
     connected,
     [](F&, M& m) { m.fromHeadsetFlash(); },
     {{1, QXSoftPhoneCall::OnHoldPending}},
     {"hold 1"},
     {"hold 1", "hook 0"},
     {false, false, true, true}},
    {"FlashResumesAHeldConferenceLegByLeg",
     true,
     [](F& f, M& m) {
         // Each held leg gets its own "accept", whereas a held call outside a conference gets
         // "resume". The hook is still on, so nothing is written.
         inAConference(f, m);
         m.fromSoftphoneCallOnHold(1);
         m.fromSoftphoneCallOnHold(2);
     },
     [](F&, M& m) { m.fromHeadsetFlash(); },
     {{1, QXSoftPhoneCall::InProgressPending}, {2, QXSoftPhoneCall::InProgressPending}},
     {"accept 1", "accept 2"},
     {},
     {true, false, true, true}},
    {"WithoutAHoldLedAHeldCallKeepsTheHookOn",
     false,
     connected,
     [](F& f, M& m) {
         // With no LED to show the hold, the lit hook has to stand for the call. The 2 s wait
         // shows that the one-second timer is not started on such a headset.
         m.fromSoftphoneCallOnHold(1);
         f.elapse(2s);
     },
     {{1, 3}},
     {},
     {"hook 1"},
     {true, false, true, true}},
    {"SelectingAHeadsetWithoutHoldLedConnectsTheHeldRecord",
     false,
     [](F& f, M& m) {
         // Unselecting the headset during a call does not free its lock, so the row frees it by
         // hand. The new selection then has to take it again, and the record goes from state 3 to
         // 2 because this headset cannot show a hold.
         held(f, m);
         m.setHeadset(nullptr);
         f.spy->real.unlockHeadSet(nullptr);
     },
     [](F& f, M& m) { m.setHeadset(f.spy.get()); },
     {{1, 2}},
     {"skype GET MUTE"},
     {"hook 1"},
     {true, false, true, true}},
    {"ACallRungWithoutAHeadsetRingsOnTheOneThatArrivesAndItsHookAnswers",
     true,
     [](F&, M& m) {
         // The call is recorded although there is no headset to ring.
         m.setHeadset(nullptr);
         m.fromSoftphoneIncomingCall(1);
     },
     [](F& f, M& m) {
         // Selecting the headset asks for the caller's name and starts the ringer. Picking up then
         // sends "accept 1" and writes nothing, so the hook is still off and the ringer on at the
         // end. Answering by flash, in contrast, writes both at once.
         m.setHeadset(f.spy.get());
         m.fromHeadsetHookSwitch(true);
     },
     {{1, 7}},
     {"name? 1", "accept 1"},
     {"ringer 1"},
     {false, true, true, true}},
    {"ACallPlacedWithoutAHeadsetLightsTheHookOfTheOneThatArrivesAndNeverRingsIt",
     true,
     [](F&, M& m) {
         // The incoming report carries the id of a call already recorded as outgoing and leaves it
         // in state 0. That is why the arriving headset gets the hook and not the ringer. Of the
         // two locks, the headset's is the one taken here.
         m.setHeadset(nullptr);
         m.fromSoftphoneOutgoingCall(1);
         m.fromSoftphoneIncomingCall(1);  // Skype's word that the far end rings
     },
     [](F& f, M& m) { m.setHeadset(f.spy.get()); },
     {{1, 0}},
     {"skype GET MUTE", "skype GET CALL 1 STATUS"},
     {"hook 1"},
     {true, false, true, false}},
    {"AnOutgoingCallTakesBothLocksAndItsSecondReportChangesNothing",
     true,
     [](F&, M& m) { m.fromSoftphoneOutgoingCall(1); },
     [](F&, M& m) { m.fromSoftphoneOutgoingCall(1); },
     {{1, 0}},
     {},
     {},
     {true, false, true, true}},
    {"RemoteHoldOfAResumingCallConnectsIt",
     true,
     resuming,
     [](F&, M& m) { m.fromSoftphoneCallOnRemoteHold(1); },
     {{1, 2}},
     {},
     {"hook 1", "hold 0"},
     {true, false, true, true}},
    {"HoldReportedForAResumingCallConnectsIt",
     true,
     resuming,
     [](F&, M& m) { m.fromSoftphoneCallOnHold(1); },
     {{1, 2}},
     {},
     {"hook 1", "hold 0"},
     {true, false, true, true}},
    // The headset was unselected mid-call while its flash was on its way: the call stays as it is.
    {"AFlashFromAHeadsetNoLongerSelectedHoldsNothing",
     true,
     [](F& f, M& m) {
         // Unselecting keeps the record, both locks and the lit hook, which is why the expected
         // end state still shows them.
         connected(f, m);
         m.setHeadset(nullptr);
     },
     [](F&, M& m) { m.fromHeadsetFlash(); },
     {{1, 2}},
     {},
     {},
     {true, false, true, true}},
    {"FlashResumesTheHeldCall",
     true,
     held,
     [](F&, M& m) { m.fromHeadsetFlash(); },
     {{1, 5}},
     {"resume 1"},
     {"hook 1", "hold 0"},
     {true, false, true, true}},
    {"FlashSwapsTheConnectedAndTheHeldCall",
     true,
     [](F& f, M& m) {
         // Ends with call 1 held and call 2 connected, the pair that the flash swaps.
         held(f, m);
         m.fromSoftphoneIncomingCall(2);
         m.fromSoftphoneCallInProgress(2);
     },
     [](F&, M& m) {
         // Without the confirmation call 2 would stay in state 6. Call 1 ends in state 5, because
         // nothing in this row reports it in progress again.
         m.fromHeadsetFlash();
         m.fromSoftphoneCallOnHold(2);  // Skype confirms the hold the flash asked for
     },
     {{1, 5}, {2, 3}},
     {"hold 2", "resume 1"},
     {"hold 1", "hook 1", "hook 1", "hold 0"},
     {true, false, true, true}},
    {"FlashHoldsTheConnectedCallAndAnswersTheRingingOne",
     true,
     connectedAndRinging,
     [](F&, M& m) { m.fromHeadsetFlash(); },
     {{1, 6}, {2, 7}},
     {"hold 1", "accept 2"},
     {"hold 1", "hook 1", "ringer 0"},
     {true, false, true, true}},
    {"RedialHoldsTheConnectedCallAndDialsAtOnce",
     true,
     [](F&, M& m) {
         // Call 1 exists to leave "alice" behind as the redial number. Its handle has to be
         // reported before it ends, while the record is still there.
         m.fromSoftphoneOutgoingCall(1);
         m.fromSoftphonePartnerHandle(QStringLiteral("alice"), 1);
         m.fromSoftphoneCallEnded(1);
         m.fromSoftphoneIncomingCall(2);
         m.fromSoftphoneCallInProgress(2);
     },
     [](F&, M& m) {
         // "dial alice" goes out while call 2 is still in state 6, without waiting for the hold to
         // be confirmed. A redial with no call present sends "openContacts" and "call alice"
         // before it.
         m.fromHeadsetRedial();
         EXPECT_TRUE(m.isRedialPending());
     },
     {{2, 6}},
     {"hold 2", "dial alice"},
     {},
     {true, false, true, true}},
    {"FirstOffHookAfterATransferIsIgnored",
     true,
     [](F& f, M& m) {
         connected(f, m);
         m.fromSoftphoneIncomingCall(2);
         m.setHeadset(nullptr);
         m.setHeadset(f.spy.get());  // selected while a call is connected and another rings
     },
     [](F&, M& m) {
         // Two off-hook reports bring a single "accept 2", and call 1 stays connected.
         m.fromHeadsetHookSwitch(true);
         m.fromHeadsetHookSwitch(true);
     },
     {{1, 2}, {2, 7}},
     {"accept 2"},
     {},
     {true, true, true, true}},
    {"LogoffWithTheHeadsetOursClearsItAndFreesBothLocks",
     true,
     connectedAndRinging,
     [](F&, M& m) { m.fromSoftphoneLoggedOff(); },
     {},
     {},
     {"hook 0", "ringer 0", "mute 0", "unlock", "unlockSP"},
     {false, false, false, false}},
    {"LogoffWithTheHeadsetAnothersDropsTheRecordsAndWritesNothing",
     true,
     [](F& f, M& m) {
         // Both locks are given back first, since the other connector could not take the headset
         // otherwise. After the logoff the hook is still lit: the headset is no longer ours to
         // write to.
         connected(f, m);
         f.spy->real.unlockHeadSet(nullptr);  // the selection moved away
         f.spy->real.unlockSP(nullptr);
         f.anotherConnectorHoldsTheHeadset();
     },
     [](F&, M& m) { m.fromSoftphoneLoggedOff(); },
     {},
     {},
     {},
     {true, false, false, false}},
    {"LastCallEndingWritesTheOutputsThenFreesBothLocks",
     true,
     [](F& f, M& m) {
         // Muting first gives the "mute 0" at the end something to clear. The outputs come before
         // "unlock" in the expected list, because once the lock is free another connector may take
         // the headset.
         connected(f, m);
         m.fromSoftphoneMicrophoneMute(true);
     },
     [](F&, M& m) { m.fromSoftphoneCallEnded(1); },
     {},
     {},
     {"mute 0", "hook 0", "hold 0", "mute 0", "unlock", "unlockSP"},
     {false, false, false, false}},
    {"IncomingCallWhileAnotherConnectorHoldsTheHeadsetIsNotRecorded",
     true,
     [](F& f, M&) { f.anotherConnectorHoldsTheHeadset(); },
     [](F&, M& m) { m.fromSoftphoneIncomingCall(1); },
     {},
     {},
     {},
     {false, false, false, false}},
    {"OutgoingCallNotRecordedLeavesTheSoftphoneLockFree",
     true,
     [](F& f, M&) { f.anotherConnectorHoldsTheHeadset(); },
     [](F&, M& m) { m.fromSoftphoneOutgoingCall(1); },
     {},
     {},
     {},
     {false, false, false, false}},
};

// GoogleTest takes these names as parts of the test names, so each row's name has to be unique and
// free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Rows, CallManagerTable, ::testing::ValuesIn(kCallRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CallManager, AfterALogoffTheSameCallIdIsANewCall) {
    start();
    m->fromSoftphoneIncomingCall(1);
    m->fromSoftphoneCallInProgress(1);
    spy->real.unlockHeadSet(nullptr);
    spy->real.unlockSP(nullptr);
    anotherConnectorHoldsTheHeadset();
    // The headset is another connector's here, so the logoff drops the record without writing to
    // the device.
    m->fromSoftphoneLoggedOff();
    other->kill();  // the other connector goes; its lock is taken over

    m->setSoftphoneInterface(&link);
    m->setHeadset(spy.get());  // no calls left: the headset stays free
    EXPECT_FALSE(spy->real.isHeadSetlockedBy(nullptr));
    // The same id as before the logoff. A record that had survived would show up in its old state
    // and not as a fresh call in state 1 with the ringer on.
    m->fromSoftphoneIncomingCall(1);
    EXPECT_EQ(registry(), (Calls{{1, 1}}));
    EXPECT_TRUE(Outputs::of(*headset).ringer);
}

TEST_F(CallManager, OnHookEndsConnectedCallsAndKeysDialOnOffHook) {
    start();
    // Each digit is sent as a press and a release, and the pair counts once: the result is "123",
    // not "112233".
    for (char key : std::string("123"))
        m->fromHeadsetPhoneKeyNumber(key, true), m->fromHeadsetPhoneKeyNumber(key, false);
    EXPECT_EQ(m->currentPhoneKeys(), "123");
    // With no call present, picking up dials the typed digits and makes them the redial number.
    m->fromHeadsetHookSwitch(true);
    EXPECT_EQ(link.commands, (QStringList{"openContacts", "call 123"}));
    EXPECT_EQ(m->redialNumber(), "123");

    // Hanging up drops what was typed: the next pick-up dials nothing.
    link.commands.clear();
    for (char key : std::string("45"))
        m->fromHeadsetPhoneKeyNumber(key, true), m->fromHeadsetPhoneKeyNumber(key, false);
    // The hang-up comes between typing and picking up, so "45" is neither dialled nor stored, and
    // the redial number stays "123".
    m->fromHeadsetHookSwitch(false);
    m->fromHeadsetHookSwitch(true);
    EXPECT_TRUE(link.commands.isEmpty()) << link.commands.join(", ").toStdString();
    EXPECT_EQ(m->redialNumber(), "123");

    // So does the flash button.
    m->fromHeadsetPhoneKeyNumber('6', true), m->fromHeadsetPhoneKeyNumber('6', false);
    m->fromHeadsetFlash();
    m->fromHeadsetHookSwitch(true);
    EXPECT_TRUE(link.commands.isEmpty()) << link.commands.join(", ").toStdString();
}

// No softphone attached (Skype not running): typed digits and every button leave the headset as it is.
TEST_F(CallManager, ButtonsWithoutASoftphoneDoNothing) {
    start();
    m->setSoftphoneInterface(nullptr);
    spy->written.clear();
    for (char key : std::string("123"))
        m->fromHeadsetPhoneKeyNumber(key, true), m->fromHeadsetPhoneKeyNumber(key, false);
    m->fromHeadsetHookSwitch(true);
    m->fromHeadsetFlash();
    m->fromHeadsetRejectCall();
    m->fromHeadsetHookSwitch(false);
    settle();
    EXPECT_TRUE(link.commands.isEmpty());
    EXPECT_TRUE(registry().empty());
    // With a softphone attached, the same digits and pick-up would have made "123" the redial
    // number.
    EXPECT_TRUE(m->redialNumber().isEmpty());
}

TEST_F(CallManager, DigitsAreNotDialledWhileAnotherConnectorHoldsTheHeadset) {
    start();
    anotherConnectorHoldsTheHeadset();
    spy->real.isHeadSetLockBy(nullptr);  // tried once: the held lock is visible from now on
    m->fromHeadsetPhoneKeyNumber('7', false);
    m->fromHeadsetHookSwitch(true);
    EXPECT_TRUE(link.commands.isEmpty());
}

TEST_F(CallManager, ARedialThatDialsNothingLeavesTheHeadsetFree) {
    start();
    m->fromHeadsetRedial();  // no redial number yet
    EXPECT_TRUE(link.commands.isEmpty());
    // A redial needs the headset's lock, but one that dials nothing must not keep it, or other
    // connectors would be shut out with no call to show for it.
    EXPECT_FALSE(spy->real.isHeadSetlockedBy(nullptr));

    // With a number set, the same button dials and keeps the lock before any call is recorded.
    m->setRedialNumber(QStringLiteral("alice"));
    m->fromHeadsetRedial();
    EXPECT_EQ(link.commands, (QStringList{"openContacts", "call alice", "dial alice"}));
    EXPECT_TRUE(spy->real.isHeadSetlockedBy(nullptr)) << "kept for the call Skype reports next";
}

// The redial button dials nothing when the number is in a call already, when a call goes out, without a
// softphone (the lock it took is given back) or while another connector holds the headset.
TEST_F(CallManager, ARedialIsRefusedWhenItCannotOrNeedNotDial) {
    start();
    m->setRedialNumber(QStringLiteral("alice"));
    // Clears the list before the press and returns a copy, so each check sees the commands of that
    // one press.
    const auto redial = [&] {
        link.commands.clear();
        m->fromHeadsetRedial();
        return link.commands;
    };
    m->fromSoftphoneIncomingCall(1);
    m->fromSoftphonePartnerHandle(QStringLiteral("alice"), 1);
    EXPECT_EQ(redial(), QStringList{}) << "alice is in a call already";
    // Ended so that the next refusal cannot be put down to alice's call.
    m->fromSoftphoneCallEnded(1);

    // No handle is reported for call 2, so it is the outgoing call itself that refuses the redial,
    // not a match with the number.
    m->fromSoftphoneOutgoingCall(2);
    EXPECT_EQ(redial(), QStringList{}) << "a call goes out";
    m->fromSoftphoneCallEnded(2);

    // The helper would prove nothing here, as a detached link records no commands in any case. The
    // lock is checked instead.
    m->setSoftphoneInterface(nullptr);
    m->fromHeadsetRedial();
    EXPECT_FALSE(spy->real.isHeadSetlockedBy(nullptr)) << "the lock taken without a softphone is given back";
    // Attached again so that the last check would see a dial if there was one.
    m->setSoftphoneInterface(&link);

    anotherConnectorHoldsTheHeadset();
    spy->real.isHeadSetLockBy(nullptr);  // tried once: the held lock is visible from now on
    EXPECT_EQ(redial(), QStringList{}) << "another connector holds the headset";
}

TEST_F(CallManager, RejectEndsHeldCallsWhenTheRingingOneIsNotOurs) {
    start();
    m->fromSoftphoneIncomingCall(1);
    m->fromSoftphoneCallInProgress(1);
    m->fromSoftphoneCallOnHold(1);
    m->fromSoftphoneIncomingCall(2);
    m->fromHeadsetRejectCall();
    // The setup has left commands of its own in the list, so just the last one is compared.
    EXPECT_EQ(link.commands.back(), "reject 2");

    // Without the headset's lock the same button passes over the ringing call 2 and ends the held
    // call 1. Call 1 waits in state 4 for the report of its end. Call 2 is still in state 1, since
    // sending "reject 2" does not change its record.
    spy->real.unlockHeadSet(nullptr);
    link.commands.clear();
    m->fromHeadsetRejectCall();
    EXPECT_EQ(link.commands, QStringList{"end 1"});
    EXPECT_EQ(registry(), (Calls{{1, 4}, {2, 1}}));
}

}  // namespace

// A link that reports at once, inside the command, as a softphone answering on the same turn may.
class AnsweringLink : public connectortest::RecordingLink {
public:
    // The command is recorded first and then reported back, so the manager is entered again while
    // its own call into the link is still running. The record of this call may be gone when the
    // command returns.
    void endActiveCall(std::int32_t id) override {
        RecordingLink::endActiveCall(id);
        QXSoftPhoneCallManager::getSharedInstance()->fromSoftphoneCallEnded(id);
    }
    void acceptIncomingCall(std::int32_t id) override {
        RecordingLink::acceptIncomingCall(id);
        QXSoftPhoneCallManager::getSharedInstance()->fromSoftphoneCallInProgress(id);
    }
};

TEST_F(CallManager, ALinkReportingInsideItsCommandLeavesNoStaleCall) {
    start();
    AnsweringLink answering;
    m->setSoftphoneInterface(&answering);
    m->fromSoftphoneIncomingCall(1);
    m->fromSoftphoneIncomingCall(2);
    // Call 1 has to end up InProgress. Setting the pending state after the command returned would
    // overwrite what the softphone has already reported.
    m->fromHeadsetHookSwitch(true);  // accepted and in progress before the command returns
    EXPECT_EQ(registry(), (Calls{{1, QXSoftPhoneCall::InProgress}, {2, QXSoftPhoneCall::IncomingRing}}));
    m->fromHeadsetHookSwitch(false);  // call 1 ends inside the command; the ringing one stays
    EXPECT_EQ(registry(), (Calls{{2, QXSoftPhoneCall::IncomingRing}}));
    // Looks for the two commands instead of comparing the whole list, which may hold other
    // requests as well.
    EXPECT_TRUE(answering.commands.contains("accept 1") && answering.commands.contains("end 1"));
    // The manager was given the address of a local object, so the fixture's link goes back in
    // before that object is destroyed.
    m->setSoftphoneInterface(&link);
}

// A conference: ending one leg ends them all, each reported before the command returns.
class ConferenceLink : public connectortest::RecordingLink {
public:
    void endActiveCall(std::int32_t id) override {
        RecordingLink::endActiveCall(id);
        for (const std::int32_t leg : {1, 2})
            QXSoftPhoneCallManager::getSharedInstance()->fromSoftphoneCallEnded(leg);
    }
};

TEST_F(CallManager, HangingUpAConferenceWhoseLegsEndTogetherEndsItOnce) {
    start();
    ConferenceLink conference;
    m->setSoftphoneInterface(&conference);
    // No conference id is reported, so to the manager these are two separate connected calls, and
    // it cannot know that ending one ends the other.
    for (const std::int32_t leg : {1, 2}) {
        m->fromSoftphoneIncomingCall(leg);
        m->fromSoftphoneCallInProgress(leg);
    }
    // Both records vanish inside "end 1". Whatever goes through the connected calls here has to
    // cope with call 2 being gone by the time its turn comes.
    m->fromHeadsetHookSwitch(false);
    EXPECT_TRUE(registry().empty());
    // Filtered to the end commands, as the setup records others. An "end 2" would be addressed to
    // a call that is already over.
    EXPECT_EQ(conference.commands.filter("end "), QStringList{"end 1"});
    m->setSoftphoneInterface(&link);
}
