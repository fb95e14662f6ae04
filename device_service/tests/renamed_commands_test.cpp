// A user's own desktop entries that start a command by its old name start the new one.

#include "RenamedCommands.h"

#include "platform/tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

TEST(RenamedCommands, EntriesOfTheOldNamesStartTheNewOnes) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"Exec=DeviceHub\n", "Exec=orvik-devicehub\n"},
        {"Exec=/usr/bin/DeviceHub\nName=DeviceHub\n", "Exec=/usr/bin/orvik-devicehub\nName=DeviceHub\n"},
        {"Exec=\"/usr/bin/Orvik menu bar item\" --demo", "Exec=\"/usr/bin/orvik-menu\" --demo"},
        // A quoted program stays quoted, so a folder with spaces still names one program.
        {"Exec=\"/opt/my tools/DeviceHub\"\n", "Exec=\"/opt/my tools/orvik-devicehub\"\n"},
        {"TryExec=FirmwareAssistant\nExec=FirmwareAssistant CommandLine 2577 %f\n",
         "TryExec=orvik-firmware\nExec=orvik-firmware CommandLine 2577 %f\n"},
        {"Exec=SkypeBridge --demo\nX-GNOME-Autostart-enabled=false\n",
         "Exec=orvik-skype --demo\nX-GNOME-Autostart-enabled=false\n"},
        {"Exec=orvik-devicehub\n", std::nullopt},               // already the new name
        {"Exec=orvik-settings\n", std::nullopt},                // never renamed
        {"Exec=/opt/DeviceHubTools/run\n", std::nullopt},       // another program
        {"Name=DeviceHub\nComment=DeviceHub\n", std::nullopt},  // only what starts a program
    };
    for (const auto& [entry, expected] : cases)
        EXPECT_EQ(withRenamedCommands(entry), expected) << entry;
}

TEST(RenamedCommands, AFolderIsMendedFileByFile) {
    orvik::testing::TempDir folder;
    const auto write = [&](const char* name, const char* text) { std::ofstream(folder.path() / name) << text; };
    const auto read = [&](const char* name) {
        std::ostringstream text;
        text << std::ifstream(folder.path() / name).rdbuf();
        return text.str();
    };
    write("DeviceHub.desktop", "[Desktop Entry]\nType=Application\nExec=DeviceHub\nHidden=true\n");
    write("other.desktop", "[Desktop Entry]\nExec=/usr/bin/true\n");
    write("notes.txt", "Exec=DeviceHub\n");
    EXPECT_EQ(mendRenamedCommands(folder.path()), 1);
    EXPECT_EQ(read("DeviceHub.desktop"), "[Desktop Entry]\nType=Application\nExec=orvik-devicehub\nHidden=true\n");
    EXPECT_EQ(read("other.desktop"), "[Desktop Entry]\nExec=/usr/bin/true\n");
    EXPECT_EQ(read("notes.txt"), "Exec=DeviceHub\n");
    EXPECT_EQ(mendRenamedCommands(folder.path()), 0) << "mended once";
    EXPECT_EQ(mendRenamedCommands(folder.path() / "missing"), 0);
}

// A user's copy of the former login item takes the new name: it no longer shadows the installed item, yet the
// user's choice holds, and with TryExec it starts nothing once the suite is removed.
TEST(RenamedCommands, TheFormerLoginItemTakesTheNewNameWithTryExec) {
    struct Case {
        const char* former;               // the user's DeviceHub.desktop
        std::optional<std::string> mine;  // an orvik-devicehub.desktop the user has already
        std::string expected;             // orvik-devicehub.desktop afterwards
    };
    const Case cases[] = {
        {"[Desktop Entry]\nType=Application\nExec=DeviceHub\n", std::nullopt,
         "[Desktop Entry]\nTryExec=orvik-devicehub\nType=Application\nExec=orvik-devicehub\n"},
        {"[Desktop Entry]\nExec=/usr/bin/DeviceHub\nHidden=true\n", std::nullopt,
         "[Desktop Entry]\nTryExec=orvik-devicehub\nExec=/usr/bin/orvik-devicehub\nHidden=true\n"},
        {"[Desktop Entry]\nTryExec=DeviceHub\nExec=DeviceHub\nX-GNOME-Autostart-enabled=false\n", std::nullopt,
         "[Desktop Entry]\nTryExec=orvik-devicehub\nExec=orvik-devicehub\nX-GNOME-Autostart-enabled=false\n"},
        {"[Desktop Entry]\nExec=DeviceHub\n", "[Desktop Entry]\nExec=orvik-devicehub\nHidden=true\n",
         "[Desktop Entry]\nExec=orvik-devicehub\nHidden=true\n"},
    };
    for (const auto& [former, mine, expected] : cases) {
        orvik::testing::TempDir folder;
        std::ofstream(folder.path() / "DeviceHub.desktop") << former;
        if (mine)
            std::ofstream(folder.path() / "orvik-devicehub.desktop") << *mine;
        EXPECT_TRUE(retireFormerLoginItem(folder.path())) << former;
        std::ostringstream text;
        text << std::ifstream(folder.path() / "orvik-devicehub.desktop").rdbuf();
        EXPECT_EQ(text.str(), expected);
        EXPECT_FALSE(std::filesystem::exists(folder.path() / "DeviceHub.desktop")) << former;
    }
    orvik::testing::TempDir empty;
    EXPECT_FALSE(retireFormerLoginItem(empty.path()));
    EXPECT_TRUE(std::filesystem::is_empty(empty.path()));
}
