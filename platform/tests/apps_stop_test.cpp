// Stopping a program: every process of this user and session running it ends, and nothing else does.

#include "platform/apps/apps.h"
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

extern char** environ;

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
    const auto start = [&](const std::filesystem::path& program, const char* sessionBus = nullptr) {
        std::vector<std::string> variables;
        for (char** variable = environ; *variable; ++variable) {
            if (!sessionBus || !std::string_view(*variable).starts_with("DBUS_SESSION_BUS_ADDRESS="))
                variables.emplace_back(*variable);
        }
        if (sessionBus)
            variables.push_back(std::string("DBUS_SESSION_BUS_ADDRESS=") + sessionBus);
        std::vector<char*> envp;
        for (std::string& variable : variables)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execle(program.c_str(), program.c_str(), "30", static_cast<char*>(nullptr), envp.data());
            ::_exit(127);
        }
        return pid;
    };
    const pid_t first = start(menu), second = start(menu), other = start(bystander);
    const pid_t otherSession = start(menu, "unix:path=/run/user/4242/bus");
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
