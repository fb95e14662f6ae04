/*
 * Checks how preferences are seeded from a system copy, looked up, saved, locked between processes
 * and traced. Each test builds a PreferenceSandbox before its first preference call, because the
 * file locations come from the environment, then writes a system copy, a user file or neither, and
 * compares returned values, the file on disk or the trace text. The locking tests fork children
 * that inherit the sandbox's environment; pipes and waitpid put the steps of the two processes in
 * order. Trace settings and the parse counter belong to the whole process, so tests reset the
 * former and compare the latter with a baseline.
 */
#include "Common/tests/preference_sandbox.h"
#include "QXPreferenceFile.h"
#include "QXTrace.h"
#include "QXUtilities.h"

#include "platform/files/atomic_file.h"
#include "platform/tests/support/full_disk.h"

#include <gtest/gtest.h>

#include <QVariantList>
#include <QVariantMap>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>
#include <utility>

namespace {

using orvik::plist::Dictionary;
using orvik::plist::Value;

// Traces to a scratch file at every severity for the life of the object.
class TraceCapture {
public:
    // The settings are static in QXTrace, so two captures must not overlap. The path is set before
    // tracing is turned on, so no line goes elsewhere.
    TraceCapture() {
        QXTrace::setTraceFilePath(QString::fromStdString(file_.string()));
        QXTrace::setLogSeverity(6);
        QXTrace::setTraceOn(true);
    }
    // Tracing stops before the path is cleared, and both happen while the scratch folder member is
    // still alive.
    ~TraceCapture() {
        QXTrace::setTraceOn(false);
        QXTrace::setTraceFilePath(QString());
    }
    // Removing the file makes the next call return just what was traced since this one. That needs
    // the tracer to create the file again for later lines. When nothing was traced there is no
    // file, and the result is empty.
    std::string take() {
        std::ifstream in(file_, std::ios::binary);
        std::string text(std::istreambuf_iterator<char>(in), {});
        std::filesystem::remove(file_);
        return text;
    }

private:
    orvik::testing::TempDir dir_;
    // Declared after dir_, because its initializer uses that folder.
    std::filesystem::path file_ = dir_ / "trace.log";
};

// Runs `body` in a child process that is killed when it takes longer than `seconds`; true
// when the child finished in time and `body` returned true.
bool inChildWithin(int seconds, const std::function<bool()>& body) {
    // The alarm signal's default action ends the child, so a deadlock in `body` becomes a false
    // result instead of a hung test run. `_exit` keeps the child from going on into the parent's
    // remaining tests and from running exit handlers copied from the parent.
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(static_cast<unsigned>(seconds));
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    // A failed fork gives -1 and stops at the first test, without a wait. A child ended by the
    // alarm fails WIFEXITED, and one whose `body` returned false has exit status 1.
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(PreferenceFile, FirstUseSeedsFromSystemCopyAndValuesRoundTrip) {
    orvik::testing::PreferenceSandbox sandbox;
    sandbox.writeTemplate({{"pListVersion", "1.2.0"}, {"pauseITune", "TRUE"}});

    // No user file exists yet, so this lookup has to create it from the system copy before it can
    // answer.
    EXPECT_EQ(QXUtilities::getValueFromUserDefaultForKey("pauseITune"), QVariant(QStringLiteral("TRUE")));
    EXPECT_TRUE(std::filesystem::exists(sandbox.userFile()));

    // A map inside a list, with a string, an integer and a boolean, shows that nested values come
    // back with their contents unchanged.
    const QVariantMap record{{"SerialNo", "ABCDEFGHIJK"}, {"LocationID", qint64{0x14100000}}, {"Flag", true}};
    QXUtilities::saveUserDefaultsValueWithKey("orvikpreferredSP", QStringLiteral("Skype"));
    QXUtilities::saveUserDefaultsValueWithKey("prefPaneTabIndex", 3);
    QXUtilities::saveUserDefaultsValueWithKey("records", QVariantList{record});
    EXPECT_EQ(QXUtilities::getValueFromUserDefaultForKey("orvikpreferredSP").toString(), "Skype");
    EXPECT_EQ(QXUtilities::getValueFromUserDefaultForKey("prefPaneTabIndex").toLongLong(), 3);
    EXPECT_EQ(QXUtilities::getValueFromUserDefaultForKey("records").toList().value(0).toMap(), record);
    EXPECT_FALSE(QXUtilities::getValueFromUserDefaultForKey("absent").isValid());

    // A null value removes a key; for a new key it changes nothing.
    QXUtilities::saveUserDefaultsValueWithKey("pauseITune", QVariant());
    QXUtilities::saveUserDefaultsValueWithKey("neverThere", QVariant());
    QXUtilities::clearKeyValueFromStandardUserDefaults("orvikpreferredSP");
    // Reads the file itself, since a lookup could not tell a missing key from one stored without a
    // usable value. The version key must still be there: removing keys leaves the others alone.
    const Dictionary stored = sandbox.readUser();
    EXPECT_EQ(stored.count("pauseITune"), 0u);
    EXPECT_EQ(stored.count("neverThere"), 0u);
    EXPECT_EQ(stored.count("orvikpreferredSP"), 0u);
    EXPECT_EQ(stored.count("pListVersion"), 1u);
}

TEST(PreferenceFile, VersionChangeOfSystemCopyReseedsOnlyWhenVersionsDiffer) {
    orvik::testing::PreferenceSandbox sandbox;
    // Any difference reseeds, in either direction, and the user's own value gives way to the
    // system copy's.
    for (const char* userVersion : {"1.10", "1.9.1"}) {  // newer and older than the system copy
        sandbox.writeTemplate({{"pListVersion", "1.9"}, {"key", "template"}});
        sandbox.writeUser({{"pListVersion", userVersion}, {"key", "user"}});
        EXPECT_EQ(QXUtilities::getValueFromUserDefaultForKey("key").toString(), "template") << userVersion;
    }
    // Equal versions (also with leading zeros) and a user file without a version keep the user's values.
    for (const Dictionary& user :
         {Dictionary{{"pListVersion", "1.09"}, {"key", "user"}}, Dictionary{{"key", "user"}}}) {
        // The system copy still has version 1.9 from the loop above. 1.09 equals it because the
        // parts compare as numbers: 1 with 1, then 09 with 9.
        sandbox.writeUser(user);
        EXPECT_EQ(QXUtilities::getValueFromUserDefaultForKey("key").toString(), "user");
    }
    // A user file that is no property list is replaced by the system copy, and kept aside rather than lost.
    std::ofstream(sandbox.userFile()) << "not a property list";
    EXPECT_EQ(QXUtilities::getValueFromUserDefaultForKey("key").toString(), "template");
    std::ifstream aside(sandbox.userFile().string() + ".unreadable");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(aside), {}), "not a property list");
}

// With room for the system copy but not for a second copy of the user's unreadable file, what is kept aside
// is still the whole of it: a copy aside was cut short and the rest of the user's file lost with the
// replacement.
TEST(PreferenceFile, AnUnreadableFileIsKeptAsideWholeOnAFullDisk) {
    orvik::testing::PreferenceSandbox sandbox;
    sandbox.writeTemplate({{"pListVersion", "1.9"}, {"key", "template"}});
    // The first line has 20 bytes, so the whole is 8212, more than twice the 4096 passed to
    // FullDisk below. It is written before that limit starts.
    const std::string unreadable = "not a property list\n" + std::string(8192, 'v');
    ASSERT_TRUE(orvik::files::writeAtomically(sandbox.userFile(), unreadable));
    {
        // The limit ends with this block, before the file kept aside is read back.
        orvik::testing::FullDisk full(4096);
        EXPECT_EQ(QXUtilities::getValueFromUserDefaultForKey("key").toString(), "template");
    }
    // A missing file counts as 0 bytes in the message. The comparison is a plain boolean so that a
    // failure prints two sizes and not 8 KB of text.
    const auto aside = orvik::files::readAll(sandbox.userFile().string() + ".unreadable").value_or("");
    EXPECT_TRUE(aside == unreadable) << "kept aside: " << aside.size() << " of " << unreadable.size() << " bytes";
}

TEST(PreferenceFile, ALookupParsesTheFileAgainOnlyWhenItChanged) {
    orvik::testing::PreferenceSandbox sandbox;
    sandbox.writeTemplate({{"pListVersion", "1.0"}});
    sandbox.writeUser({{"pListVersion", "1.0"}, {"key", "first"}});
    const auto lookup = [] { return QXUtilities::getValueFromUserDefaultForKey("key").toString(); };
    EXPECT_EQ(lookup(), "first");
    // Taken after the first lookup because the counter covers the whole process, including parses
    // by earlier tests. The checks below compare with this baseline.
    const auto parsed = QXPreferenceFile::parsesSoFar();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(lookup(), "first");
    EXPECT_EQ(QXPreferenceFile::parsesSoFar(), parsed);

    // Replaced by another program, as every writer does.
    sandbox.writeUser({{"pListVersion", "1.0"}, {"key", "other"}});
    EXPECT_EQ(lookup(), "other");
    // One more parse, not two: the system copy did not change and is not parsed again.
    EXPECT_EQ(QXPreferenceFile::parsesSoFar(), parsed + 1);
    // Edited in place to the same size: its modification time tells.
    std::string text = orvik::plist::toXml(Value(Dictionary{{"pListVersion", "1.0"}, {"key", "third"}}));
    // Opening with `in` and `out` together does not truncate, so the same file is overwritten in
    // place. "other" and "third" both have five letters, which keeps the length equal.
    std::ofstream(sandbox.userFile(), std::ios::binary | std::ios::in | std::ios::out) << text;
    EXPECT_EQ(lookup(), "third");
    EXPECT_EQ(QXPreferenceFile::parsesSoFar(), parsed + 2);
    EXPECT_EQ(lookup(), "third");
    EXPECT_EQ(QXPreferenceFile::parsesSoFar(), parsed + 2);
}

TEST(PreferenceFile, WithoutAnyFileReadsGiveNoneAndSavesLeaveNoFile) {
    orvik::testing::PreferenceSandbox sandbox;
    // With nothing to seed from, synchronizing reports failure, a lookup gives an invalid value,
    // and a save does not start a file of its own.
    EXPECT_FALSE(QXUtilities::synchronizePreferencePlist());
    EXPECT_FALSE(QXUtilities::getValueFromUserDefaultForKey("pauseITune").isValid());
    QXUtilities::saveUserDefaultsValueWithKey("pauseITune", QStringLiteral("TRUE"));
    EXPECT_FALSE(std::filesystem::exists(sandbox.userFile()));

    // A user file stays usable when the system copy is gone.
    sandbox.writeUser({{"pListVersion", "1.0"}, {"key", "user"}});
    EXPECT_EQ(QXUtilities::getValueFromUserDefaultForKey("key").toString(), "user");
}

TEST(PreferenceFile, PreferredSoftphoneIdAndPresenceSwitch) {
    orvik::testing::PreferenceSandbox sandbox;
    sandbox.writeTemplate({{"pListVersion", "1.0"}});
    EXPECT_EQ(QXUtilities::getPreferredSoftphoneID(), 7);  // no value
    struct Case {
        const char* title;
        int id;
    };
    // Titles match by exact case: "Standard" gives 255, while "standard" falls back to 7, the
    // result for no value. 7 is also the id for "Skype".
    for (const Case& c : {Case{"Standard", 255},
                          {"standard", 7},
                          {"None (Audio Only)", 8},
                          {"Microsoft Lync & Skype for Business", 0},
                          {"Skype", 7}}) {
        QXUtilities::saveUserDefaultsValueWithKey("orvikpreferredSP", QString::fromUtf8(c.title));
        EXPECT_EQ(QXUtilities::getPreferredSoftphoneID(), c.id) << c.title;
    }

    struct Presence {
        const char* selected;
        const char* enabled;
        bool expected;
    };
    // Both switches must hold exactly "TRUE"; the last row shows that lower-case "true" counts as
    // off.
    for (const Presence& p : {Presence{"TRUE", "TRUE", true},
                              {"TRUE", "FALSE", false},
                              {"FALSE", "TRUE", false},
                              {"TRUE", "true", false}}) {
        QXUtilities::saveUserDefaultsValueWithKey("PresenceUpdateSelected", QString::fromLatin1(p.selected));
        QXUtilities::saveUserDefaultsValueWithKey("PresenceUpdateEnabled", QString::fromLatin1(p.enabled));
        EXPECT_EQ(QXUtilities::willUpdateSpPresence(), p.expected) << p.selected << " " << p.enabled;
    }
}

TEST(PreferenceFile, TwoProcessesWritingAtOnceLoseNothing) {
    orvik::testing::PreferenceSandbox sandbox;
    sandbox.writeTemplate({{"pListVersion", "1.0"}});
    // Seeds the user file before the fork, so both processes start from the same file and neither
    // replaces it with a fresh copy midway.
    ASSERT_TRUE(QXUtilities::synchronizePreferencePlist());

    constexpr int kWrites = 40;
    // Each save changes one key but replaces the whole file. Unless the lock covers reading as
    // well as writing, one process can write back a dictionary that lacks the key the other has
    // just added. The prefixes keep the 40 keys of each process apart.
    const auto writeKeys = [](const char* prefix) {
        for (int i = 0; i < kWrites; ++i) {
            QXUtilities::saveUserDefaultsValueWithKey(QStringLiteral("%1-%2").arg(QLatin1String(prefix)).arg(i),
                                                      QStringLiteral("TRUE"));
        }
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        writeKeys("child");
        ::_exit(0);
    }
    writeKeys("parent");
    int status = 0;
    // The child must be finished before the file is read, or its last keys could still be on their
    // way.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const Dictionary stored = sandbox.readUser();
    for (const char* prefix : {"child", "parent"}) {
        for (int i = 0; i < kWrites; ++i) {
            EXPECT_EQ(stored.count(std::string(prefix) + "-" + std::to_string(i)), 1u) << prefix << " " << i;
        }
    }
}

// Another program holds the lock again the moment it lets it go, time after time, as one saving value after
// value does: a save here still gets its turn within its wait instead of finding the lock taken at every look.
TEST(PreferenceFile, AProgramTakingTheLockBackAtOnceLetsAnotherHaveItsTurn) {
    orvik::testing::PreferenceSandbox sandbox;
    sandbox.writeTemplate({{"pListVersion", "1.0"}});
    ASSERT_TRUE(QXUtilities::synchronizePreferencePlist());
    int ready[2], stop[2];
    ASSERT_EQ(::pipe(ready), 0);
    // `ready` blocks, so the parent can wait on it until the lock is held. `stop` must not block:
    // the holder looks at it on each pass, and an empty pipe has to return at once for the loop to
    // go on.
    ASSERT_EQ(::pipe2(stop, O_NONBLOCK), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    // The alarm ends the holder even if the parent leaves the test early and never sends the stop
    // byte.
    if (holder == 0) {
        ::alarm(60);
        bool told = false;
        for (char byte = 0; ::read(stop[0], &byte, 1) != 1;) {
            // Takes the lock when built and gives it up at the end of the pass, after the sleep.
            // The lock is thus held for about 250 ms at a time and free just for the moment it
            // takes to look at `stop`.
            QXPreferenceFile held;
            // `exchange` runs when the lock is really held, so the parent gets one byte, on the
            // first successful pass, and none on later ones.
            if (held.holdsLock() && !std::exchange(told, true))
                (void)!::write(ready[1], "1", 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        ::_exit(0);
    }
    char byte = 0;
    // Waits for that byte, so the save below starts while the lock is in use by the other process.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);

    QXUtilities::saveUserDefaultsValueWithKey("inTurn", QStringLiteral("TRUE"));
    (void)!::write(stop[1], "1", 1);
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(sandbox.readUser().count("inTurn"), 1u);
    for (const int fd : {ready[0], ready[1], stop[0], stop[1]})
        ::close(fd);
}

TEST(PreferenceFile, TraceLinesAndSeverities) {
    orvik::testing::PreferenceSandbox sandbox;
    const std::string user = sandbox.userFile().string();
    struct Case {
        const char* what;
        std::function<void()> act;
        std::vector<std::string> lines;  // category, severity and text, in this order in the trace
    };
    const std::vector<Case> cases = {
        {"neither file",
         [] { QXUtilities::getValueFromUserDefaultForKey("pauseITune"); },
         {"Pref Controller HIGH Home Directory plist path value is " + user,
          "Pref Controller CRITICAL Plist is not available", "Pref Controller CRITICAL Plist not found",
          "Pref Controller INFO getValueFromUserDefaultForKey : synchronizePreferencePlist failed for pauseITune"}},
        {"first use",
         [&] {
             sandbox.writeTemplate({{"pListVersion", "1.0"}, {"pauseITune", "TRUE"}});
             QXUtilities::synchronizePreferencePlist();
         },
         {"Pref Controller CRITICAL Plist is not available", "Pref Controller HIGH Copy successful"}},
        {"equal versions",
         [] { QXUtilities::getValueFromUserDefaultForKey("pauseITune"); },
         {"Pref Controller HIGH pListVersion value is 1.0", "Pref Controller HIGH pListVersion value is 1.0",
          "Pref Controller HIGH plist version is matching and it exists for this user : successful",
          "Pref Controller INFO getValueFromUserDefaultForKey before releasing value is TRUE",
          "Pref Controller INFO getValueFromUserDefaultForKey value is TRUE"}},
        {"absent key",
         [] { QXUtilities::getValueFromUserDefaultForKey("absent"); },
         {"Pref Controller INFO getValueFromUserDefaultForKey value is (null)"}},
        {"versions differ",
         [&] {
             sandbox.writeTemplate({{"pListVersion", "2.0"}});
             QXUtilities::synchronizePreferencePlist();
         },
         {"Pref Controller HIGH pListVersion value is 1.0", "Pref Controller HIGH pListVersion value is 2.0",
          "Pref Controller HIGH Copy successful"}},
        {"copy fails",
         [&] {
             const std::filesystem::path userFile = sandbox.userFile();
             std::filesystem::remove(userFile);
             // A directory stands where the file should go, and its version is traced as 0.0.0. It
             // is removed again at the end so that the next case can seed a normal file.
             std::filesystem::create_directories(userFile);  // nothing can replace it
             QXUtilities::synchronizePreferencePlist();
             std::filesystem::remove_all(userFile);
         },
         {"Pref Controller HIGH pListVersion value is 0.0.0", "Pref Controller HIGH pListVersion value is 2.0",
          "Pref Controller CRITICAL Copy failed"}},
        {"save and clear",
         [] {
             QXUtilities::saveUserDefaultsValueWithKey("orvikpreferredSP", QStringLiteral("Skype"));
             QXUtilities::clearKeyValueFromStandardUserDefaults("orvikpreferredSP");
         },
         {"Utilities CRITICAL saveUserDefaultsValueWithKey :writeToFile returns 1\n",
          "Utilities INFO clearKeyValueFromStandardUserDefaults :writeToFile returns 1\n"}},
        {"preferred softphone",
         [] { QXUtilities::getPreferredSoftphoneID(); },
         {"Utilities CRITICAL getPreferredSoftphoneIDFor :In String: (null)\n",
          "Utilities CRITICAL getPreferredSoftphoneIDFor :returns ID: 7\n"}},
    };
    TraceCapture trace;
    for (const Case& c : cases) {
        c.act();
        const std::string text = trace.take();
        std::size_t at = 0;
        for (const std::string& line : c.lines) {
            // The search starts behind the previous match, so the lines must come in order, though
            // others may stand between them, and two equal expected lines need two occurrences.
            // The two spaces tie a match to the start of the category. A newline at the end of an
            // expected line pins where the text stops: "ID: 7" would otherwise also match "ID:
            // 70".
            const auto found = text.find("  " + line, at);
            EXPECT_NE(found, std::string::npos) << c.what << ": no \"" << line << "\" in\n" << text.substr(at);
            if (found != std::string::npos)
                at = found + line.size();
        }
    }
}

TEST(PreferenceFile, NestedUseInOneProcessDoesNotDeadlock) {
    orvik::testing::PreferenceSandbox sandbox;
    sandbox.writeTemplate({{"pListVersion", "1.0"}});
    // The save opens the preference file a second time while `outer` has the lock. If it waited
    // for its own process, the child would run into the time limit.
    EXPECT_TRUE(inChildWithin(20, [] {
        QXPreferenceFile outer;
        QXUtilities::saveUserDefaultsValueWithKey("inner", QStringLiteral("TRUE"));
        // The end of the inner use must not release the outer lock, and `outer` must see the value
        // saved meanwhile.
        return outer.holdsLock() && outer.read() && outer.read()->count("inner") == 1;
    }));
    EXPECT_EQ(sandbox.readUser().count("inner"), 1u);
}

TEST(PreferenceFile, AHungHolderOfTheLockCostsABoundedWaitAndChangesNothing) {
    orvik::testing::PreferenceSandbox sandbox;
    sandbox.writeTemplate({{"pListVersion", "1.0"}});
    sandbox.writeUser({{"pListVersion", "1.0"}, {"key", "user"}});
    // Another program takes the lock and stops.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        const int fd = ::open((sandbox.userFile().string() + ".lock").c_str(), O_RDWR | O_CREAT, 0644);
        // The byte tells a lock really taken (1) from a failed setup (0); the parent checks its
        // value as well as its arrival.
        const char byte = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 1 : 0;
        (void)!::write(ready[1], &byte, 1);
        ::alarm(60);
        for (;;)
            ::pause();
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 1);

    TraceCapture trace;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(QXUtilities::getValueFromUserDefaultForKey("key").toString(), "user");  // reads still work
    QXUtilities::saveUserDefaultsValueWithKey("key", QStringLiteral("changed"));
    // The limit covers the lookup and the save together, including any waiting that each does for
    // the lock.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    EXPECT_EQ(sandbox.readUser().at("key"), Value("user"));
    const std::string text = trace.take();
    EXPECT_NE(text.find("Pref Controller CRITICAL Preference file lock not taken in time: "), std::string::npos)
        << text;
    // The save returns nothing to its caller; the 0 in the trace is how its failure shows.
    EXPECT_NE(text.find("saveUserDefaultsValueWithKey :writeToFile returns 0"), std::string::npos) << text;

    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    // The system drops the lock when the killed holder's descriptor closes, and the wait above
    // makes sure that has happened. The same save now goes through.
    QXUtilities::saveUserDefaultsValueWithKey("key", QStringLiteral("changed"));
    EXPECT_EQ(sandbox.readUser().at("key"), Value("changed"));
}

}  // namespace
