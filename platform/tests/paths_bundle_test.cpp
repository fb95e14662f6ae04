/*
 * Checks where the user's folders, the lock folder and a bundle's resources are found for a given
 * environment and file system. The tests set variables and lay out temporary folders, then compare
 * the paths they get back, or the reason for a refusal. The environment is read at the time of the
 * call, so changing a variable between two calls changes the answer. The bundle tests build on the
 * same folders, and the last one ties a program's bundle to the resources path.
 */
#include "platform/bundle/bundle.h"
#include "platform/files/atomic_file.h"
#include "platform/paths/paths.h"
#include "platform/tests/support/scoped_env.h"
#include "platform/tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <functional>

using namespace orvik;
using orvik::testing::ScopedEnv;
using orvik::testing::TempDir;

TEST(Paths, FollowTheEnvironment) {
    TempDir dir;
    ::setenv("HOME", dir.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "cfg").c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
    ::unsetenv("ORVIK_LOCK_DIR");
    EXPECT_EQ(paths::userPreferences(), dir / "cfg/orvik");
    // With XDG_DATA_HOME unset the folder falls back to .local/share under HOME.
    EXPECT_EQ(paths::userApplicationSupport(), dir / ".local/share/orvik");
    EXPECT_EQ(paths::sharedLocks(), dir / "run/orvik");
    ::setenv("ORVIK_LOCK_DIR", (dir / "locks").c_str(), 1);
    // ORVIK_LOCK_DIR wins over the runtime folder and is taken as it stands, with no orvik folder
    // added below it.
    EXPECT_EQ(paths::sharedLocks(), dir / "locks");
    ::unsetenv("ORVIK_LOCK_DIR");
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("XDG_CONFIG_HOME", "relative/not/allowed", 1);
    // A relative XDG_CONFIG_HOME is passed over as if unset, so the answer is the default under
    // HOME.
    EXPECT_EQ(paths::userPreferences(), dir / ".config/orvik");
}

// Without a runtime folder the locks go to a folder in the temporary folder, whose name anyone can take
// first: it is made closed to others, and one that is not this user's own is refused with its reason.
TEST(Paths, LockFolderWithoutARuntimeFolderIsTheUsersOwnOrNone) {
    TempDir temp;
    // TMPDIR moves the fallback into this test's own folder, and the two empty variables below
    // count as unset, so the fallback is reached.
    ScopedEnv tmpdir("TMPDIR", temp.path().string());
    ScopedEnv noLockDir("ORVIK_LOCK_DIR", "");
    ScopedEnv noRuntime("XDG_RUNTIME_DIR", "");
    const auto folder = temp / ("orvik-" + std::to_string(::getuid()));
    // Giving a folder to another user takes root, so without root the last case changes nothing
    // and expects the folder to be accepted.
    const bool root = ::geteuid() == 0;
    const struct {
        const char* name;
        std::function<void()> prepare;  // what stands at the folder's name before the first program
        const char* refusal;            // none: the folder is used
    } cases[] = {
        {"absent", [] {}, nullptr},
        {"made by this user, closed",
         [&] {
             std::filesystem::create_directory(folder);
             ::chmod(folder.c_str(), 0700);
         },
         nullptr},
        {"open to others",
         [&] {
             // The mode is set by a separate chmod because the umask would cut down what
             // create_directory makes.
             std::filesystem::create_directory(folder);
             ::chmod(folder.c_str(), 0777);
         },
         "is open to other users (mode 0777)"},
        {"open to the user's group",
         [&] {
             std::filesystem::create_directory(folder);
             ::chmod(folder.c_str(), 0750);
         },
         "is open to other users (mode 0750)"},
        {"a link to a folder of this user",
         [&] {
             std::filesystem::create_directory(temp / "elsewhere");
             ::chmod((temp / "elsewhere").c_str(), 0700);
             // The link's target belongs to this user and has mode 0700, so it would pass by
             // itself; the refusal has to come from looking at the link and not through it.
             std::filesystem::create_directory_symlink(temp / "elsewhere", folder);
         },
         "is not a folder"},
        {"a file", [&] { ASSERT_TRUE(files::writeAtomically(folder, "")); }, "is not a folder"},
        {"another user's",
         [&] {
             std::filesystem::create_directory(folder);
             ::chmod(folder.c_str(), 0700);
             ASSERT_EQ(::chown(folder.c_str(), root ? 65534 : ::getuid(), root ? 65534 : ::getgid()), 0);
         },
         root ? "belongs to another user (uid 65534)" : nullptr},
    };
    for (const auto& c : cases) {
        // This removes a link itself and not its target, so each case starts with nothing at the
        // folder's name.
        std::filesystem::remove_all(folder);
        c.prepare();
        std::string error;
        const auto locks = paths::sharedLocks(&error);
        if (!c.refusal) {
            ASSERT_TRUE(locks) << c.name << ": " << error;
            EXPECT_EQ(*locks, folder) << c.name;
            // lstat reports on the name itself without following a link, and the mask drops the
            // file type bits. For the absent case this shows that the folder was created with mode
            // 0700.
            struct stat status {};
            ASSERT_EQ(::lstat(folder.c_str(), &status), 0) << c.name;
            EXPECT_EQ(status.st_mode & 07777, 0700u) << c.name;
        } else {
            EXPECT_FALSE(locks) << c.name;
            // The message has to hold the folder's path directly followed by the reason.
            EXPECT_NE(error.find(folder.string() + " " + c.refusal), std::string::npos) << c.name << ": " << error;
        }
    }
}

TEST(Paths, NamesFromOutsideStayInTheirFolder) {
    struct Case {
        const char* name;
        bool safe;
    };
    // Dots inside a name are allowed, as in 1.2.3; the names refused are the empty one, the two
    // special dot names and those with a slash.
    for (auto c : {Case{"QX1234", true}, Case{"1.2.3", true}, Case{"", false}, Case{".", false}, Case{"..", false},
                   Case{"a/b", false}, Case{"../etc", false}}) {
        EXPECT_EQ(paths::isSafeComponent(c.name), c.safe) << c.name;
    }
    // Unlike a single component, a path under the home folder may have several parts, but it may
    // not climb out or be absolute.
    EXPECT_TRUE(paths::underHome("Library/Logs/trace.txt"));
    EXPECT_FALSE(paths::underHome("../other/trace.txt"));
    EXPECT_FALSE(paths::underHome("/etc/passwd"));
}

TEST(Bundle, ReadsInfoAndFindsResources) {
    TempDir dir;
    ASSERT_TRUE(plist::writeFile(dir / "Info.plist", plist::Dictionary{{"CFBundleIdentifier", "com.orvik.test"}}));
    ASSERT_TRUE(files::writeAtomically(dir / "DeviceParameters.xml", "<x/>"));
    Bundle bundle(dir.path());
    EXPECT_EQ(bundle.infoString("CFBundleIdentifier"), "com.orvik.test");
    EXPECT_EQ(bundle.infoString("Missing"), std::nullopt);
    EXPECT_EQ(bundle.resource("DeviceParameters", "xml"), dir / "DeviceParameters.xml");
    EXPECT_EQ(bundle.resource("DeviceParameters", "bin"), std::nullopt);
    EXPECT_EQ(bundle.resource("../Info", "plist"), std::nullopt);
    Bundle missing(dir / "nowhere");
    // A bundle whose folder does not exist still gives a dictionary, an empty one, so callers need
    // no separate check for it.
    EXPECT_TRUE(missing.info().get<plist::Dictionary>()->empty());
}

// An installation check reads these lines to learn what a program looked up and did not find.
TEST(Bundle, TracedLookupsSayWhatWasLookedForAndWhetherItIsThere) {
    TempDir dir;
    ASSERT_TRUE(files::writeAtomically(dir / "DeviceParameters", "x"));
    std::filesystem::create_directory(dir / "DeviceSettings.xml");  // a folder is no resource
    Bundle bundle(dir.path());
    // Runs one lookup that succeeds, one that meets a folder instead of a file and one with a
    // refused name, and returns what they wrote to stderr.
    const auto lookups = [&] {
        ::testing::internal::CaptureStderr();
        (void)bundle.resource("DeviceParameters");
        (void)bundle.resource("DeviceSettings", "xml");
        (void)bundle.resource("..", "");
        return ::testing::internal::GetCapturedStderr();
    };
    {
        ScopedEnv trace("ORVIK_RESOURCE_TRACE", "1");
        EXPECT_EQ(lookups(), "orvik resource: found: " + (dir / "DeviceParameters").string() + "\n" +
                                 "orvik resource: missing: " + (dir / "DeviceSettings.xml").string() + "\n" +
                                 "orvik resource: refused (a name that is not one path component) in: " +
                                 dir.path().string() + "\n");
    }
    // An empty value turns the trace off just as an unset one would.
    ScopedEnv quiet("ORVIK_RESOURCE_TRACE", "");
    EXPECT_EQ(lookups(), "");
}

TEST(Bundle, ProgramBundleSitsUnderTheBuildTreesShareFolder) {
    // The build lays out share/orvik above bin/, as an installed prefix does.
    EXPECT_EQ(paths::resources().filename(), "orvik");
    EXPECT_EQ(Bundle::forProgram("DeviceHub").folder(), paths::resources() / "DeviceHub");
}
