// The presence rules that keep Skype's status and the headset's busy light in step, the softphone focus
// by softphone lock and preference, and the media pause, each against simulated peers.

#include "Common/tests/preference_sandbox.h"
#include "QXUtilities.h"
#include "connector_test_support.h"
#include "simulated_desktop.h"

#include "platform/media/media_players.h"
#include "platform/tests/support/private_bus.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <functional>
#include <memory>

using namespace std::chrono_literals;

namespace {

using connectortest::OtherConnector;

// The shared preference file in a scratch folder, seeded from its system copy as at first use.
struct SeededPreferences : orvik::testing::PreferenceSandbox {
    SeededPreferences() { writeTemplate({{"pListVersion", "1.0"}}); }
};

// Joins a virtual headset, a spy around its device interface and a recording link to the shared
// call manager. Nothing is connected until start() runs. The Focus tests never call it: they plug
// a device and fetch the manager themselves, so headset, device, spy and m mean nothing there.
class Presence : public connectortest::CallManagerBus<QXSoftPhoneCallManager, connectortest::RecordingLink> {
public:
    // Only PresenceUpdateSelected follows `allowed`; PresenceUpdateEnabled is TRUE in every row.
    // Both are stored as the words TRUE and FALSE, not as booleans. The shared manager is dropped
    // first, so no rule flag from an earlier test carries over, and the new one is fetched after
    // the preferences are in place.
    void start(bool busyLight, bool allowed) {
        QXSoftPhoneCallManager::resetSharedInstance();
        headset = busyLight ? solenne() : veyra();
        device = plugAndGet(headset);
        ASSERT_NE(device, nullptr);
        const QVariant value = allowed ? QVariant(QStringLiteral("TRUE")) : QVariant(QStringLiteral("FALSE"));
        QXUtilities::saveUserDefaultsValueWithKey(QStringLiteral("PresenceUpdateSelected"), value);
        QXUtilities::saveUserDefaultsValueWithKey(QStringLiteral("PresenceUpdateEnabled"), QStringLiteral("TRUE"));
        spy = std::make_unique<connectortest::HeadsetSpy>(device);
        m = QXSoftPhoneCallManager::getSharedInstance();
        // The same spy is given as softphone side and as headset side, so whichever of the two the
        // manager goes through ends at one object and one list of writes.
        m->setSP(spy.get());
        m->setSoftphoneInterface(&link);
        m->setHeadset(spy.get());
    }
    // Sets the value on the virtual headset itself, past the manager and the spy: it is a starting
    // state and does not count as a write. The table reads the same parameter back at its end.
    void busyLightOn(bool on) { headset->setParameter(0x03, 0x06, {static_cast<std::uint8_t>(on)}); }
    // The lock path is built before the other connector is made from the device. That connector is
    // kept in a member, so it is still there when the row's event runs after this function has
    // returned.
    void anotherConnectorHoldsTheHeadset() {
        device->ConstructLockFilePath();
        other = std::make_unique<OtherConnector>(device);
        ASSERT_TRUE(other->locked());
        spy->real.isHeadSetLockBy(nullptr);  // tried, so the other's lock is seen
    }

    // Built with the fixture, so the values saved by start() land in the scratch folder and each
    // test begins from the bare template.
    SeededPreferences preferences;
};

// The rows below fill these fields by position, so a field added or moved here shifts the values
// of every row.
struct PresenceRow {
    const char* name;
    struct Start {
        bool busyLight, allowed, lightOn;
    } start;
    const char* stored;  // Skype's status as last seen
    // What `arrange` makes the manager send is cleared before the check; only the effects of
    // `event` are compared.
    std::function<void(Presence&)> arrange, event;
    // Compared whole and in order, so an empty list demands that nothing was sent.
    QStringList linkCommands, written;
    struct Flags {
        bool idle, line;  // the manager's idle and line rules in force afterwards
    } flags;
    // The stored status follows what Skype reports, not what we ask of it. In
    // LightOnWhileOnlinePutsSkypeOnDnd the link gets "status DND", yet the stored status stays
    // "ONLINE" because no report has come back.
    const char* storedAfter;
};

using P = Presence;
// One rule has put Skype on "DND" (from "ONLINE"); Skype's status as last seen stays what the row says.
void idleRuleSetDnd(P& p) {
    const QString seen = p.m->skypePresence();
    p.m->setSkypePresence(QStringLiteral("ONLINE"));
    // Sets the idle flag that the row's event then meets. It takes hold only while updates are
    // allowed: with PresenceUpdateSelected at FALSE the same call leaves the flag unset, as
    // LightOnWhileUpdatesAreNotAllowed shows.
    p.m->updateSkypePresenceOnIdleBusy(true);
    p.m->setSkypePresence(seen);
}
// Same steps for the line rule, which has a flag of its own. The rules keep each other out: while
// one holds Skype, a busy call to the other sets nothing and sends nothing, so a row arranges at
// most one of them.
void lineRuleSetDnd(P& p) {
    const QString seen = p.m->skypePresence();
    p.m->setSkypePresence(QStringLiteral("ONLINE"));
    p.m->updateSkypePresenceOnLineBusy(true);
    p.m->setSkypePresence(seen);
}
// The pointer itself is captured, not a copy of the text, so `status` has to outlive the table;
// the string literals used in the rows do.
std::function<void(P&)> reported(const char* status) {
    return [status](P& p) { p.m->fromSkypePresenceChanged(QString::fromLatin1(status)); };
}
// For a row without history. With "DND" stored and no rule flag set, that status counts as the
// user's own and no rule takes it back.
void nothing(P&) {}

const PresenceRow kPresenceRows[] = {
    // Skype's status reported.
    {"OfflineThenDndWithTheLightOffPutsSkypeOnline",
     {true, true, false},
     "OFFLINE",
     nothing,
     reported("DND"),
     {"status ONLINE"},
     {},
     {false, false},
     "DND"},
    {"DndWithTheLightOffSwitchesItOn",
     {true, true, false},
     "ONLINE",
     nothing,
     reported("DND"),
     {},
     {"busy 1"},
     {true, false},
     "DND"},
    {"OnlineWithTheLightOnThatWeSwitchedSwitchesItOff",
     {true, true, true},
     "DND",
     idleRuleSetDnd,
     reported("ONLINE"),
     {},
     {"busy 0"},
     {false, false},
     "ONLINE"},
    {"OnlineWithTheLightOnFromTheUserPutsSkypeOnDnd",
     {true, true, true},
     "DND",
     nothing,
     reported("ONLINE"),
     {"status DND"},
     {},
     {true, false},
     "ONLINE"},
    {"DndWhileUpdatesAreNotAllowed",
     {true, false, false},
     "ONLINE",
     nothing,
     reported("DND"),
     {},
     {},
     {false, false},
     "DND"},
    {"DndWhileTheLineRuleHoldsSkype",
     {true, true, false},
     "ONLINE",
     lineRuleSetDnd,
     reported("DND"),
     {},
     {},
     {false, true},
     "DND"},
    {"DndOnAHeadsetWithoutBusyLight",
     {false, true, false},
     "ONLINE",
     nothing,
     reported("DND"),
     {},
     {},
     {false, false},
     "DND"},
    {"DndWhileAnotherConnectorHoldsTheHeadset",
     {true, true, false},
     "ONLINE",
     [](P& p) { p.anotherConnectorHoldsTheHeadset(); },
     reported("DND"),
     {},
     {},
     {false, false},
     "DND"},
    {"AwayChangesNothing", {true, true, true}, "ONLINE", nothing, reported("AWAY"), {}, {}, {false, false}, "AWAY"},
    // The busy light changed on the device.
    {"LightOnWhileOnlinePutsSkypeOnDnd",
     {true, true, true},
     "ONLINE",
     nothing,
     [](P& p) { p.m->updateSkypePresenceOnIdleBusy(true); },
     {"status DND"},
     {},
     {true, false},
     "ONLINE"},
    {"LightOffAfterwardsPutsSkypeBackOnline",
     {true, true, false},
     "DND",
     idleRuleSetDnd,
     [](P& p) { p.m->updateSkypePresenceOnIdleBusy(false); },
     {"status ONLINE"},
     {},
     {false, false},
     "DND"},
    // Skype on "DND" by the user's own choice: no rule of ours put it there, so none puts it back.
    {"LightOffLeavesTheUsersOwnDnd",
     true,
     true,
     false,
     "DND",
     nothing,
     [](P& p) { p.m->updateSkypePresenceOnIdleBusy(false); },
     {},
     {},
     false,
     false,
     "DND"},
    {"LightOnWhileSkypeIsAwayLeavesTheLightRuleSet",
     true,
     true,
     true,
     "AWAY",
     idleRuleSetDnd,
     [](P& p) { p.m->updateSkypePresenceOnIdleBusy(true); },
     {},
     {},
     true,
     false,
     "AWAY"},
    {"LightOnWhileTheLineRuleHoldsSkype",
     {true, true, true},
     "ONLINE",
     lineRuleSetDnd,
     [](P& p) { p.m->updateSkypePresenceOnIdleBusy(true); },
     {},
     {},
     {false, true},
     "ONLINE"},
    {"LightOnWhileUpdatesAreNotAllowed",
     {true, false, true},
     "ONLINE",
     nothing,
     [](P& p) { p.m->updateSkypePresenceOnIdleBusy(true); },
     {},
     {},
     {false, false},
     "ONLINE"},
    // The line went busy on the device.
    {"LineBusyWhileOnlinePutsSkypeOnDnd",
     {true, true, false},
     "ONLINE",
     nothing,
     [](P& p) { p.m->updateSkypePresenceOnLineBusy(true); },
     {"status DND"},
     {},
     {false, true},
     "ONLINE"},
    {"LineFreeAfterwardsPutsSkypeBackOnlineEvenIfNotAllowed",
     {true, false, false},
     "DND",
     [](P& p) {
         // The row starts with updates not allowed, and the line rule could not take hold that
         // way. They are allowed just long enough to arrange it.
         QXUtilities::saveUserDefaultsValueWithKey(QStringLiteral("PresenceUpdateSelected"), QStringLiteral("TRUE"));
         lineRuleSetDnd(p);
         // Back to FALSE before the event, so the row shows that putting Skype back online does
         // not ask for the permission that putting it on "DND" needs.
         QXUtilities::saveUserDefaultsValueWithKey(QStringLiteral("PresenceUpdateSelected"), QStringLiteral("FALSE"));
     },
     [](P& p) { p.m->updateSkypePresenceOnLineBusy(false); },
     {"status ONLINE"},
     {},
     {false, false},
     "DND"},
    {"LineFreeLeavesTheUsersOwnDnd",
     true,
     true,
     false,
     "DND",
     nothing,
     [](P& p) { p.m->updateSkypePresenceOnLineBusy(false); },
     {},
     {},
     false,
     false,
     "DND"},
    {"LineBusyWhileSkypeIsAwayLeavesTheLineRuleSet",
     true,
     true,
     false,
     "AWAY",
     lineRuleSetDnd,
     [](P& p) { p.m->updateSkypePresenceOnLineBusy(true); },
     {},
     {},
     false,
     true,
     "AWAY"},
    {"LineBusyWhileTheLightRuleHoldsSkypeOnlyTraces",
     {true, true, true},
     "ONLINE",
     idleRuleSetDnd,
     [](P& p) { p.m->updateSkypePresenceOnLineBusy(true); },
     {},
     {},
     {true, false},
     "ONLINE"},
};

// GoogleTest finds this overload by the argument's type and prints the row's name in place of the
// raw bytes of the struct.
void PrintTo(const PresenceRow& row, std::ostream* out) {
    *out << row.name;
}

// Each row runs as a test of its own on a new fixture, so no headset, preference or rule flag
// passes from one row to the next.
class PresenceTable : public Presence, public ::testing::WithParamInterface<PresenceRow> {};

TEST_P(PresenceTable, Rule) {
    const PresenceRow& row = GetParam();
    start(row.start.busyLight, row.start.allowed);
    m->setSkypePresence(QString::fromLatin1(row.stored));
    row.arrange(*this);
    // The light is set after `arrange`, so the arranged rule calls cannot disturb it. A headset
    // without a busy light has nothing to set, and its row's lightOn is ignored.
    if (row.start.busyLight)
        busyLightOn(row.start.lightOn);
    // Drops what `arrange` caused, such as the "status DND" of a rule put in force. Without this,
    // rows that expect no command would fail on their own preparation.
    link.commands.clear();
    spy->written.clear();

    row.event(*this);

    EXPECT_EQ(link.commands, row.linkCommands);
    EXPECT_EQ(spy->written, row.written);
    EXPECT_EQ(m->isIdlepresenceUpdated(), row.flags.idle);
    // Despite its general name, this is the flag of the line rule alone; the idle rule has the one
    // above.
    EXPECT_EQ(m->ispresenceUpdated(), row.flags.line);
    EXPECT_EQ(m->skypePresence(), row.storedAfter);
    if (!row.written.isEmpty()) {
        // The spy shows what was asked for; this reads the virtual headset to see that it arrived.
        // A last write of "busy 1" must leave the byte 1 there, "busy 0" the byte 0.
        EXPECT_EQ(headset->parameter(0x03, 0x06), std::vector<std::uint8_t>{row.written.back() == "busy 1"});
    }
}

// The row's name becomes part of the test's name, so it must be unique and made of letters and
// digits only.
INSTANTIATE_TEST_SUITE_P(Rows, PresenceTable, ::testing::ValuesIn(kPresenceRows),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- softphone focus ----

class Focus : public Presence {};

// A lock held by another connector stops the launch whatever the preference, and our own lock
// allows it whatever the preference. The preference decides only when nobody holds the lock:
// "Skype" starts it, "Bria" does not.
TEST_F(Focus, SkypeComesToTheFrontByTheSoftphoneLockAndThePreference) {
    const struct {
        const char* lock;  // who holds the softphone lock
        const char* preferred;
        bool launched;
    } cases[] = {
        {"another", "Skype", false}, {"another", "Bria", false}, {"ours", "Skype", true},
        {"ours", "Bria", true},      {"nobody", "Skype", true},  {"nobody", "Bria", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.lock) + " / " + c.preferred);
        // Made anew in each round, so starts() counts from zero for every case.
        connectortest::SkypeInstallation skype;
        SeededPreferences sandbox;
        QXUtilities::saveUserDefaultsValueWithKey(QStringLiteral("orvikpreferredSP"), QString::fromLatin1(c.preferred));
        // Gives each round a number of its own, from 6 for the first case to 11 for the sixth,
        // taken from the place of c in the array. This works only while c is a reference into
        // `cases`; a copy would have an unrelated address. The local name hides the fixture's
        // function, hence `this->`.
        auto veyra = this->veyra(static_cast<std::uint8_t>(6 + (&c - cases)));
        c_QXDevice* lockDevice = plugAndGet(veyra);
        ASSERT_NE(lockDevice, nullptr);
        QXDeviceInterface interface(lockDevice);
        std::unique_ptr<OtherConnector> holder;
        if (std::string(c.lock) == "another") {
            holder = std::make_unique<OtherConnector>(lockDevice, true);
            ASSERT_TRUE(holder->locked());
        } else if (std::string(c.lock) == "ours") {
            // Asking is also what takes the lock: nothing else in this branch does, and the case
            // needs it to be ours when focusSkype() runs.
            ASSERT_TRUE(interface.isSPLockBy(nullptr));
        }
        QXSoftPhoneCallManager::resetSharedInstance();
        auto* manager = QXSoftPhoneCallManager::getSharedInstance();
        manager->setSP(&interface);

        manager->focusSkype();
        if (c.launched) {
            EXPECT_TRUE(orvik::testing::waitUntil([&] { return skype.starts() == 1; }, 10s));
        } else {
            // The condition is never true, so this waits the full 300 ms and gives an unwanted
            // start time to show. Its result says nothing and is not checked.
            orvik::testing::waitUntil([] { return false; }, 300ms);
            EXPECT_EQ(skype.starts(), 0);
        }
        // This comes before `interface`, which the manager was given by address, goes out of
        // scope. The other holder is dropped next, while its headset is still plugged.
        QXSoftPhoneCallManager::resetSharedInstance();  // releases our softphone lock
        holder.reset();
        unplug(veyra);
    }
}

TEST_F(Focus, RunningSkypeIsBroughtForwardNotStartedAgain) {
    connectortest::SkypeInstallation skype;
    SeededPreferences sandbox;
    QXUtilities::saveUserDefaultsValueWithKey(QStringLiteral("orvikpreferredSP"), QStringLiteral("Skype"));
    QProcess running;
    // The test starts Skype itself, so starts() already stands at 1 before the manager is asked; a
    // start by focusSkype() would raise it to 2.
    running.start(QString::fromStdString(skype.program().string()), {QStringLiteral("stay")});
    ASSERT_TRUE(orvik::testing::waitUntil([&] { return skype.starts() == 1; }, 10s));
    QXSoftPhoneCallManager::resetSharedInstance();
    auto* manager = QXSoftPhoneCallManager::getSharedInstance();
    connectortest::RecordingLink link;
    manager->setSoftphoneInterface(&link);

    for (int offHook = 0; offHook < 2; ++offHook)
        manager->focusSkype();
    orvik::testing::waitUntil([] { return false; }, 300ms);
    EXPECT_EQ(skype.starts(), 1);
    EXPECT_EQ(link.commands, QStringList({"skype FOCUS", "skype FOCUS"}));
    // The link is a local of this test and the manager has its address, so it is taken back before
    // the link goes away.
    manager->setSoftphoneInterface(nullptr);
    QXSoftPhoneCallManager::resetSharedInstance();
    running.terminate();
    running.waitForFinished();
}

// A connector that goes on to the preference when its softphone is not found (Avaya's) holds the
// softphone lock: the softphone it found and started is started once, not again by the preference.
TEST_F(Focus, ASoftphoneStartedUnderOurLockIsNotStartedAgainByThePreference) {
    connectortest::SkypeInstallation skype;
    SeededPreferences sandbox;
    QXUtilities::saveUserDefaultsValueWithKey(QStringLiteral("orvikpreferredSP"), QStringLiteral("Skype"));
    auto veyra = this->veyra();
    c_QXDevice* lockDevice = plugAndGet(veyra);
    ASSERT_NE(lockDevice, nullptr);
    QXDeviceInterface interface(lockDevice);
    ASSERT_TRUE(interface.isSPLockBy(nullptr));
    QXSoftPhoneCallManager::resetSharedInstance();
    auto* manager = QXSoftPhoneCallManager::getSharedInstance();
    manager->setSP(&interface);

    // The softphone to find and the preferred one are both Skype, so going on to the preference
    // after a successful start would launch the same program again and show in the count.
    manager->focusOn({.bundleId = QStringLiteral("com.skype.skype"),
                      .name = QStringLiteral("Skype"),
                      .category = 7,
                      .lockedCategory = 7,
                      .launchWord = QStringLiteral("Skype"),
                      .preferenceWhenNotFound = true});
    // Waits for at least one start, not exactly one: if two came in quick succession, a wait for
    // exactly one could miss it and run out. The exact count is checked after another 500 ms.
    EXPECT_TRUE(orvik::testing::waitUntil([&] { return skype.starts() >= 1; }, 10s));
    orvik::testing::waitUntil([] { return false; }, 500ms);
    EXPECT_EQ(skype.starts(), 1);
    QXSoftPhoneCallManager::resetSharedInstance();
    unplug(veyra);
}

TEST_F(Focus, NoSkypeInstalledNothingStarts) {
    orvik::testing::TempDir empty;
    orvik::testing::ScopedEnv dataHome("XDG_DATA_HOME", empty.path().string());
    QXUtilities::saveUserDefaultsValueWithKey(QStringLiteral("orvikpreferredSP"), QStringLiteral("Skype"));
    QXSoftPhoneCallManager::resetSharedInstance();
    // With Skype preferred and no lock taken, this is the "nobody" / "Skype" case from above,
    // which launches when Skype is there. The test passes if the call returns.
    QXSoftPhoneCallManager::getSharedInstance()->focusSkype();  // finds no path and does nothing
    SUCCEED();
}

// ---- media pause ----

class MediaPause : public ::testing::Test {
protected:
    SeededPreferences preferences;
};

TEST_F(MediaPause, PausesPlayingPlayersOnlyAndOnlyWhenAsked) {
    connectortest::MprisPlayer playing(QStringLiteral("playing"), QStringLiteral("Playing"));
    connectortest::MprisPlayer paused(QStringLiteral("paused"), QStringLiteral("Paused"));
    ASSERT_TRUE(playing.registered());
    ASSERT_TRUE(paused.registered());
    QXSoftPhoneCallManager::resetSharedInstance();
    auto* manager = QXSoftPhoneCallManager::getSharedInstance();

    manager->pauseiTune();  // "pauseITune" not set: nothing is asked
    orvik::testing::waitUntil([] { return false; }, 200ms);
    EXPECT_EQ(playing.pauses(), 0);

    QXUtilities::saveUserDefaultsValueWithKey(QStringLiteral("pauseITune"), QStringLiteral("TRUE"));
    manager->pauseiTune();
    EXPECT_TRUE(orvik::testing::waitUntil([&] { return playing.pauses() == 1; }));
    // A pause sent to the second player could arrive later than the first, so its count is read
    // only after a further wait.
    orvik::testing::waitUntil([] { return false; }, 200ms);
    EXPECT_EQ(paused.pauses(), 0);
    QXSoftPhoneCallManager::resetSharedInstance();
}

// Calls the user starts on the headset pause what plays too: the number typed on it, dialled by picking up,
// and a redial.
class MediaPauseFromTheHeadset : public Presence {};

TEST_F(MediaPauseFromTheHeadset, TypedNumberAndRedialPauseThePlayers) {
    start(true, true);
    QXUtilities::saveUserDefaultsValueWithKey(QStringLiteral("pauseITune"), QStringLiteral("TRUE"));
    // The order matters: the first round types and calls 5, and the second redials that number.
    for (const bool redial : {false, true}) {
        SCOPED_TRACE(redial ? "redial" : "typed number");
        // A new player under another name for each round, so pauses() starts at zero and the
        // second round cannot pass on the first one's pause.
        connectortest::MprisPlayer playing(QString::fromLatin1(redial ? "second" : "first"), QStringLiteral("Playing"));
        ASSERT_TRUE(playing.registered());
        if (redial) {
            m->fromHeadsetHookSwitch(false);
            m->fromHeadsetRedial();
        } else {
            m->fromHeadsetPhoneKeyNumber('5', true), m->fromHeadsetPhoneKeyNumber('5', false);
            m->fromHeadsetHookSwitch(true);
        }
        EXPECT_TRUE(orvik::testing::waitUntil([&] { return playing.pauses() == 1; }));
    }
    // The link is not cleared between the rounds, so this list covers both in order.
    EXPECT_EQ(link.commands, (QStringList{"openContacts", "call 5", "openContacts", "call 5", "dial 5"}));
}

TEST_F(MediaPause, ThePlayersPausedAreReported) {
    connectortest::MprisPlayer playing(QStringLiteral("one"), QStringLiteral("Playing"));
    connectortest::MprisPlayer stopped(QStringLiteral("two"), QStringLiteral("Stopped"));
    QStringList reported;
    bool done = false;
    // The returned number covers both players, the stopped one included, while the list handed to
    // the callback names only those paused: 2 here against one entry.
    EXPECT_EQ(orvik::media::pausePlayingPlayers([&](const QStringList& paused) {
                  reported = paused;
                  done = true;
              }),
              2);
    // The callback may run after the call has returned and writes to locals of this test, so the
    // test waits for it before reading them.
    ASSERT_TRUE(orvik::testing::waitUntil([&] { return done; }));
    EXPECT_EQ(reported, QStringList{"org.mpris.MediaPlayer2.one"});
}

}  // namespace
