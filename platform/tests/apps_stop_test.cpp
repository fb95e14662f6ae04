// Stopping a program: every process of this user running it ends, and nothing else does.

#include "platform/apps/apps.h"
#include "platform/tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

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
    const auto start = [&](const std::filesystem::path& program) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execl(program.c_str(), program.c_str(), "30", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return pid;
    };
    const pid_t first = start(menu), second = start(menu), other = start(bystander);
    // Each child runs its program once its executable is that program (a loaded machine may take a while).
    const auto runs = [](pid_t pid, const std::filesystem::path& program) {
        for (int i = 0; i < 500; ++i) {
            std::error_code error;
            if (std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) == program)
                return true;
            ::usleep(10000);
        }
        return false;
    };
    ASSERT_TRUE(runs(first, menu) && runs(second, menu) && runs(other, bystander));

    orvik::apps::Application application;
    application.command = {menu.string()};
    EXPECT_EQ(orvik::apps::stop(application), 2);
    EXPECT_TRUE(endsWithin(first, 50));
    EXPECT_TRUE(endsWithin(second, 50));
    EXPECT_FALSE(endsWithin(other, 3));
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
}
