#include "platform/bundle/bundle.h"
#include "platform/files/atomic_file.h"
#include "platform/paths/paths.h"
#include "platform/tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

using namespace orvik;
using orvik::testing::TempDir;

TEST(Paths, FollowTheEnvironment) {
    TempDir dir;
    ::setenv("HOME", dir.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "cfg").c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
    ::unsetenv("ORVIK_LOCK_DIR");
    EXPECT_EQ(paths::userPreferences(), dir / "cfg/orvik");
    EXPECT_EQ(paths::userApplicationSupport(), dir / ".local/share/orvik");
    EXPECT_EQ(paths::sharedLocks(), dir / "run/orvik");
    ::setenv("ORVIK_LOCK_DIR", (dir / "locks").c_str(), 1);
    EXPECT_EQ(paths::sharedLocks(), dir / "locks");
    ::unsetenv("ORVIK_LOCK_DIR");
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("TMPDIR", (dir / "no-such-folder").c_str(), 1);
    EXPECT_EQ(paths::sharedLocks().parent_path(), "/tmp");  // falls back, never throws
    ::unsetenv("TMPDIR");
    ::setenv("XDG_CONFIG_HOME", "relative/not/allowed", 1);
    EXPECT_EQ(paths::userPreferences(), dir / ".config/orvik");
}

TEST(Paths, NamesFromOutsideStayInTheirFolder) {
    struct Case {
        const char* name;
        bool safe;
    };
    for (auto c : {Case{"QX1234", true}, Case{"1.2.3", true}, Case{"", false}, Case{".", false}, Case{"..", false},
                   Case{"a/b", false}, Case{"../etc", false}}) {
        EXPECT_EQ(paths::isSafeComponent(c.name), c.safe) << c.name;
    }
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
    EXPECT_TRUE(missing.info().get<plist::Dictionary>()->empty());
}

TEST(Bundle, ProgramBundleSitsUnderTheBuildTreesShareFolder) {
    // The build lays out share/orvik above bin/, as an installed prefix does.
    EXPECT_EQ(paths::resources().filename(), "orvik");
    EXPECT_EQ(Bundle::forProgram("DeviceHub").folder(), paths::resources() / "DeviceHub");
}
