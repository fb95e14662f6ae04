// Programs a test starts as this desktop session's or another's, for the checks that count only this
// session's processes.
//
// Ownership: the caller reaps what it starts (kill and waitpid). Threads: any. Failure: startInSession
// answers 0 when the program could not be started.
//
//   const pid_t other = orvik::testing::startInSession(copyOfSleep, "unix:path=/run/user/4242/bus");
//   ASSERT_TRUE(orvik::testing::runsProgram(other, copyOfSleep));
#pragma once

#include <spawn.h>
#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace orvik::testing {

// Starts `program 30` (a copy of sleep) in a process group of its own with this process's environment; given
// a session bus address, as a program of the desktop session on that bus.
inline pid_t startInSession(const std::filesystem::path& program, const char* sessionBus = nullptr) {
    constexpr std::string_view kBusVariable = "DBUS_SESSION_BUS_ADDRESS=";
    std::vector<std::string> variables;
    for (char** variable = environ; *variable; ++variable) {
        if (!sessionBus || !std::string_view(*variable).starts_with(kBusVariable))
            variables.emplace_back(*variable);
    }
    if (sessionBus)
        variables.push_back(std::string(kBusVariable) + sessionBus);
    std::vector<char*> envp;
    for (std::string& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::string file = program.string();
    std::string seconds = "30";
    char* argv[] = {file.data(), seconds.data(), nullptr};
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, file.c_str(), nullptr, &attributes, argv, envp.data());
    posix_spawnattr_destroy(&attributes);
    return spawned == 0 ? pid : 0;
}

// Waits, boundedly (5 s: a loaded machine may take a while), until a started process runs this program with
// its environment in place. The kernel names the new program before it lays out the arguments and
// environment: a process read in between runs the program with an empty environment, so no session's.
inline bool runsProgram(pid_t pid, const std::filesystem::path& program) {
    const std::filesystem::path process = "/proc/" + std::to_string(pid);
    for (int i = 0; i < 500; ++i) {
        std::error_code error;
        if (std::filesystem::read_symlink(process / "exe", error) == program) {
            std::ifstream environment(process / "environ", std::ios::binary);
            if (environment.get() != std::char_traits<char>::eof())
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The processes of this user that run this program in the desktop session of that bus (started with it as
// DBUS_SESSION_BUS_ADDRESS): a test counts its own programs, never another test's or the user's. A process
// that has ended runs no program any more and is not counted.
inline std::vector<pid_t> sessionProcessesOf(const std::filesystem::path& program, const std::string& sessionBus) {
    const std::string wanted = "DBUS_SESSION_BUS_ADDRESS=" + sessionBus;
    std::vector<pid_t> found;
    std::error_code error;
    const auto executable = std::filesystem::weakly_canonical(program, error);
    for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code linkError;
        if (std::filesystem::read_symlink(it->path() / "exe", linkError) != executable)
            continue;
        std::ifstream environment(it->path() / "environ", std::ios::binary);
        for (std::string variable; std::getline(environment, variable, '\0');) {
            if (variable == wanted) {
                found.push_back(static_cast<pid_t>(std::stol(name)));
                break;
            }
        }
    }
    return found;
}

}  // namespace orvik::testing
