#include "Common/tests/preference_sandbox.h"
#include "QXUtilities.h"

#include <gtest/gtest.h>

#include <QVariantList>
#include <QVariantMap>

#include <sys/wait.h>
#include <unistd.h>
#include <fstream>

namespace {

using orvik::plist::Dictionary;
using orvik::plist::Value;

TEST(PreferenceFile, FirstUseSeedsFromSystemCopyAndValuesRoundTrip) {
    orvik::testing::PreferenceSandbox sandbox;
    sandbox.writeTemplate({{"pListVersion", "1.2.0"}, {"pauseITune", "TRUE"}});

    EXPECT_EQ(QXUtilities::getValueFromUserDefaultForKey("pauseITune"), QVariant(QStringLiteral("TRUE")));
    EXPECT_TRUE(std::filesystem::exists(sandbox.userFile()));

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
    const Dictionary stored = sandbox.readUser();
    EXPECT_EQ(stored.count("pauseITune"), 0u);
    EXPECT_EQ(stored.count("neverThere"), 0u);
    EXPECT_EQ(stored.count("orvikpreferredSP"), 0u);
    EXPECT_EQ(stored.count("pListVersion"), 1u);
}

TEST(PreferenceFile, VersionChangeOfSystemCopyReseedsOnlyWhenVersionsDiffer) {
    orvik::testing::PreferenceSandbox sandbox;
    for (const char* userVersion : {"1.10", "1.9.1"}) {  // newer and older than the system copy
        sandbox.writeTemplate({{"pListVersion", "1.9"}, {"key", "template"}});
        sandbox.writeUser({{"pListVersion", userVersion}, {"key", "user"}});
        EXPECT_EQ(QXUtilities::getValueFromUserDefaultForKey("key").toString(), "template") << userVersion;
    }
    // Equal versions (also with leading zeros) and a user file without a version keep the user's values.
    for (const Dictionary& user :
         {Dictionary{{"pListVersion", "1.09"}, {"key", "user"}}, Dictionary{{"key", "user"}}}) {
        sandbox.writeUser(user);
        EXPECT_EQ(QXUtilities::getValueFromUserDefaultForKey("key").toString(), "user");
    }
    // A user file that is no property list is replaced by the system copy, and kept aside rather than lost.
    std::ofstream(sandbox.userFile()) << "not a property list";
    EXPECT_EQ(QXUtilities::getValueFromUserDefaultForKey("key").toString(), "template");
    std::ifstream aside(sandbox.userFile().string() + ".unreadable");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(aside), {}), "not a property list");
}

TEST(PreferenceFile, WithoutAnyFileReadsGiveNoneAndSavesLeaveNoFile) {
    orvik::testing::PreferenceSandbox sandbox;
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
    ASSERT_TRUE(QXUtilities::synchronizePreferencePlist());

    constexpr int kWrites = 40;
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
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const Dictionary stored = sandbox.readUser();
    for (const char* prefix : {"child", "parent"}) {
        for (int i = 0; i < kWrites; ++i) {
            EXPECT_EQ(stored.count(std::string(prefix) + "-" + std::to_string(i)), 1u) << prefix << " " << i;
        }
    }
}

}  // namespace
