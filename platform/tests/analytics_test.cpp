// The local analytics file: one line per call, every text one escaped, bounded field.

#include "platform/analytics/analytics.h"
#include "platform/tests/support/scoped_env.h"
#include "platform/tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fstream>
#include <sstream>

namespace {

TEST(Analytics, EachCallAppendsOneLine) {
    orvik::testing::TempDir data;
    orvik::testing::ScopedEnv home("XDG_DATA_HOME", data.path().string());
    orvik::analytics::Monitor monitor("6D1E0C4B9A2F47E38B5D0A1C2E3F4B5A", "3.4.1");
    monitor.start();
    monitor.trackFeature("Device.Solenne\n20");
    monitor.trackFeatureValue("Devices", -3);
    EXPECT_EQ(monitor.file(), data.path() / "orvik" / "analytics" / "6D1E0C4B9A2F47E38B5D0A1C2E3F4B5A.log");
    std::ifstream file(monitor.file());
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line.substr(line.find('\t') + 1));
    EXPECT_EQ(lines, (std::vector<std::string>{"start\t3.4.1", "feature\tDevice.Solenne\\n20", "value\tDevices\t-3"}));

    orvik::analytics::Monitor unsafe("../elsewhere", "1");
    unsafe.start();
    EXPECT_TRUE(unsafe.file().empty());
}

// What the user did is the user's alone: the file is made readable by its owner only, whatever the umask.
TEST(Analytics, TheFileIsTheUsersAlone) {
    orvik::testing::TempDir data;
    orvik::testing::ScopedEnv home("XDG_DATA_HOME", data.path().string());
    const mode_t umask = ::umask(0);
    orvik::analytics::Monitor monitor("6D1E0C4B9A2F47E38B5D0A1C2E3F4B5A", "3.4.1");
    monitor.start();
    ::umask(umask);
    struct stat status {};
    ASSERT_EQ(::stat(monitor.file().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
}

TEST(Analytics, FieldsAreEscapedAndCutAtWholeCharacters) {
    using orvik::analytics::escapeField;
    using orvik::analytics::kMaxFieldBytes;
    EXPECT_EQ(escapeField("a\\b\tc\rd\x01\x7F"), "a\\\\b\\tc\\rd\\x01\\x7F");
    EXPECT_EQ(escapeField("Fran\xC3\xA7"
                          "ais"),
              "Fran\xC3\xA7"
              "ais");
    EXPECT_EQ(escapeField(std::string(5000, 'x')).size(), kMaxFieldBytes);
    // A two-byte character that would straddle the bound is left out whole.
    const std::string cut = escapeField(std::string(kMaxFieldBytes - 1, 'x') + "\xC3\xA7");
    EXPECT_EQ(cut, std::string(kMaxFieldBytes - 1, 'x'));
    // An escape that would straddle it too.
    EXPECT_EQ(escapeField(std::string(kMaxFieldBytes - 1, 'x') + "\n"), std::string(kMaxFieldBytes - 1, 'x'));
}

}  // namespace
