/*
 * Points two environment variables at subfolders of a scratch folder, so that preference code run
 * while the object lives works on files the test controls. Tests write property lists to the two
 * paths, run the code and read the user's file back from disk.
 */
#pragma once
// Scratch preference folders and environment for the shared-utilities tests.

#include "platform/plist/plist.h"
#include "platform/tests/support/scoped_env.h"
#include "platform/tests/support/temp_dir.h"

#include <filesystem>
#include <string>

namespace orvik::testing {

// The user's and the system's preference folders in a scratch folder.
class PreferenceSandbox {
public:
    PreferenceSandbox()
        : config_("XDG_CONFIG_HOME", (dir_ / "config").string()),
          system_("ORVIK_SYSCONF_DIR", (dir_ / "etc").string()) {}

    std::filesystem::path userFile() const { return dir_ / "config/orvik/com.orvik.prefsettings.plist"; }
    std::filesystem::path templateFile() const { return dir_ / "etc/com.orvik.prefsettings.plist"; }
    std::filesystem::path systemFolder() const { return dir_ / "etc"; }

    void writeTemplate(const orvik::plist::Dictionary& values) const { write(templateFile(), values); }
    void writeUser(const orvik::plist::Dictionary& values) const { write(userFile(), values); }
    // A missing file, an unreadable one and one whose root is no dictionary all give an empty
    // dictionary.
    orvik::plist::Dictionary readUser() const {
        auto read = orvik::plist::readFile(userFile());
        if (!read || !read.value->is<orvik::plist::Dictionary>())
            return {};
        return *read.value->get<orvik::plist::Dictionary>();
    }
    const orvik::testing::TempDir& dir() const { return dir_; }

private:
    static void write(const std::filesystem::path& path, const orvik::plist::Dictionary& values) {
        std::filesystem::create_directories(path.parent_path());
        orvik::plist::writeFile(path, orvik::plist::Value(values));
    }

    // Must stay the first member: the initializers of the two variables below use its path, and it
    // is destroyed after them.
    orvik::testing::TempDir dir_;
    ScopedEnv config_;
    ScopedEnv system_;
};

}  // namespace orvik::testing
