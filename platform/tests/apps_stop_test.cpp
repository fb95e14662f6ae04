// Stopping a program: every process of this user and session running it ends, and nothing else does.

#include "platform/apps/apps.h"
#include "platform/tests/support/session_process.h"
#include "platform/tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool endsWithin(pid_t pid, int tenths) {
    for (int i = 0; i < tenths; ++i) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return true;
        ::usleep(100000);
    }
    return false;
}

}  // namespace

TEST(AppsStopTest, OnlyThatProgramsProcessesEnd) {
    orvik::testing::TempDir folder;
    const auto copy = [&](const char* name) {
        const auto path = folder.path() / name;
        std::filesystem::copy_file("/bin/sleep", path);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    };
    // sleep copies named apart: the program to stop twice, and a bystander.
    const auto menu = copy("orvik-menu-item");
    const auto bystander = copy("orvik-other-item");
    // Another desktop session's copy (another session bus) is that session's to stop.
    using orvik::testing::startInSession;
    const pid_t first = startInSession(menu), second = startInSession(menu), other = startInSession(bystander);
    const pid_t otherSession = startInSession(menu, "unix:path=/run/user/4242/bus");
    const auto runs = orvik::testing::runsProgram;
    ASSERT_TRUE(runs(first, menu) && runs(second, menu) && runs(other, bystander) && runs(otherSession, menu));

    orvik::apps::Application application;
    application.command = {menu.string()};
    EXPECT_EQ(orvik::apps::stop(application), 2);
    EXPECT_TRUE(endsWithin(first, 50));
    EXPECT_TRUE(endsWithin(second, 50));
    EXPECT_FALSE(endsWithin(other, 3));
    EXPECT_FALSE(endsWithin(otherSession, 1));
    for (const pid_t left : {other, otherSession}) {
        ::kill(left, SIGKILL);
        ::waitpid(left, nullptr, 0);
    }
}
