// A connector's own copy of its bundle's device settings is made whole or not at all: a copy cut short by a
// full disk would pass for the user's settings at every later start and never be seeded again. Until the
// copy is made the bundle's is used; the user's own copy is kept.

#include "QXConnectorProgram.h"
#include "QXTrace.h"

#include "platform/files/atomic_file.h"
#include "platform/tests/support/full_disk.h"
#include "platform/tests/support/scoped_env.h"
#include "platform/tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

class ConnectorSettingsSeed : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(orvik::files::writeAtomically(shipped, seed));
        ASSERT_GT(seed.size(), 64u) << "the seed must be larger than what the full disk takes";
    }
    void TearDown() override {
        QXTrace::setTraceOn(false);
        QXTrace::setTraceFilePath(QString());
    }

    std::string settingsPath() const { return QXConnectorProgram::deviceSettingsPath("SkypeBridge", bundle); }

    orvik::testing::TempDir data;
    orvik::testing::ScopedEnv dataHome{"XDG_DATA_HOME", data.path().string()};
    orvik::testing::TempDir bundleFolder;
    orvik::Bundle bundle{bundleFolder.path()};
    const fs::path shipped = bundleFolder.path() / "DeviceSettings.xml";
    const fs::path copy = data.path() / "orvik/SkypeBridge/DeviceSettings.xml";
    const std::string seed = R"(<?xml version="1.0" encoding="utf-8"?>
<deviceSettings formatVersion="2.0"><device productId="QX0A10"><parameterValues><parameterValue id="52">9</parameterValue></parameterValues></device></deviceSettings>
)";
};

}  // namespace

TEST_F(ConnectorSettingsSeed, IsWrittenWholeOrNotAtAllAndTheUsersCopyIsKept) {
    {
        orvik::testing::FullDisk full;
        EXPECT_EQ(settingsPath(), shipped.string());
    }
    EXPECT_FALSE(fs::exists(copy)) << "a cut-short copy is left";
    for (const auto& entry : fs::directory_iterator(copy.parent_path()))
        ADD_FAILURE() << "left behind: " << entry.path();

    EXPECT_EQ(settingsPath(), copy.string());
    EXPECT_EQ(orvik::files::readAll(copy), seed);

    const std::string users = "<deviceSettings formatVersion=\"2.0\"/>\n";
    ASSERT_TRUE(orvik::files::writeAtomically(copy, users));
    EXPECT_EQ(settingsPath(), copy.string());
    EXPECT_EQ(orvik::files::readAll(copy), users);
    // Without a shipped copy the user's is used all the same, and with neither there is none.
    fs::remove(shipped);
    EXPECT_EQ(settingsPath(), copy.string());
    fs::remove(copy);
    EXPECT_EQ(settingsPath(), "");
}

TEST_F(ConnectorSettingsSeed, ACopyThatCannotBeMadeIsTracedWithItsReason) {
    const fs::path trace = data.path() / "SkypeBridge.log";
    QXTrace::setTraceFilePath(QString::fromStdString(trace.string()));
    QXTrace::setLogSeverity(6);
    QXTrace::setTraceOn(true);
    // A file stands where the copy's folder should be.
    ASSERT_TRUE(orvik::files::writeAtomically(copy.parent_path(), "not a folder"));
    EXPECT_EQ(settingsPath(), shipped.string());
    const std::string traced = orvik::files::readAll(trace).value_or("");
    EXPECT_NE(traced.find("DeviceSettings copy failed: cannot create a temporary file for " + copy.string()),
              std::string::npos)
        << traced;
}
