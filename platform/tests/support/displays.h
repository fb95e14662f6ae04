// Displays for the tests of programs that need one: a virtual X server (Xvfb) that answers, a Unix socket
// that a client can connect to as to a Wayland compositor, and the name of an X display that nobody serves.
//
// Ownership: each object ends what it started (Xvfb, the socket) when it goes. Threads: any. Failure: an
// empty display() or path(), with error() saying why.
//
//   orvik::testing::VirtualDisplay x;
//   ASSERT_FALSE(x.display().empty()) << x.error();
//   environment.insert("DISPLAY", QString::fromStdString(x.display()));
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

extern char** environ;

namespace orvik::testing {

// Xvfb on a display number of its own, once it says it accepts clients (-displayfd); no TCP. Each test program
// tries from a number of its process id up: programs that all tried from 0 at once met each other's servers
// half made (one took the number while another still held its socket).
class VirtualDisplay {
public:
    // The sockets it listens on: both local ones (as X servers do), or only one of them.
    enum class Sockets { both, abstractOnly, fileOnly };

    explicit VirtualDisplay(Sockets sockets = Sockets::both) : sockets_(sockets) {
        const int first = 100 + ::getpid() % 20000;
        for (int number = first; number < first + 20 && display_.empty(); ++number)
            start(number);
    }
    ~VirtualDisplay() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    const std::string& display() const { return display_; }
    const std::string& error() const { return error_; }

private:
    void start(int number) {
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0) {
            error_ = std::strerror(errno);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe[1], kDisplayFd);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        const std::string display = ":" + std::to_string(number);
        const std::string fd = std::to_string(kDisplayFd);
        // -nopn: a server that cannot listen on each of its sockets ends rather than runs half reachable.
        // Another "-nolisten" for a server on one local socket: "unix" leaves the abstract one, "local" the file.
        // -noreset: an X server resets when its last client leaves, refusing connections meanwhile, and a program
        // started just after the one before it ended met a server resetting.
        const char* onlyOne = sockets_ == Sockets::abstractOnly ? "unix" : "local";
        const char* argv[] = {"Xvfb",       display.c_str(), "-displayfd",
                              fd.c_str(),   "-screen",       "0",
                              "640x480x24", "-nolisten",     "tcp",
                              "-nopn",      "-noreset",      sockets_ == Sockets::both ? nullptr : "-nolisten",
                              onlyOne,      nullptr};
        const int spawned = ::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe[1]);
        if (spawned != 0) {
            pid_ = -1;
            error_ = std::string("cannot start Xvfb: ") + std::strerror(spawned);
            ::close(pipe[0]);
            return;
        }
        // A loaded machine may take a while to start a server; one whose number is taken ends at once.
        std::string said;
        pollfd readable{pipe[0], POLLIN, 0};
        char byte = 0;
        while (::poll(&readable, 1, 30000) > 0 && ::read(pipe[0], &byte, 1) == 1 && byte != '\n')
            said += byte;
        ::close(pipe[0]);
        if (said == std::to_string(number)) {
            display_ = display;
            return;
        }
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        error_ = "Xvfb did not start on " + display;
    }

    static constexpr int kDisplayFd = 3;
    Sockets sockets_;
    pid_t pid_ = -1;
    std::string display_;
    std::string error_;
};

// A Unix socket that takes connections (the kernel queues them; nobody reads), at a path of the caller's.
class ListeningSocket {
public:
    explicit ListeningSocket(const std::filesystem::path& path)
        : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string name = path.string();
        if (fd_ < 0 || name.size() >= sizeof address.sun_path) {
            error_ = "cannot make a socket at " + name;
            return;
        }
        std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 8) != 0) {
            error_ = name + ": " + std::strerror(errno);
            return;
        }
        path_ = path;
    }
    ~ListeningSocket() {
        if (fd_ >= 0)
            ::close(fd_);
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;

    const std::filesystem::path& path() const { return path_; }
    const std::string& error() const { return error_; }

private:
    int fd_;
    std::filesystem::path path_;
    std::string error_;
};

// An X display that no server holds now: neither its lock file nor its socket exists, and no abstract socket
// of that name is bound. From 77 up, far from the numbers Xvfb -displayfd and desktops take first.
inline std::string silentDisplay() {
    std::ifstream table("/proc/net/unix");
    const std::string sockets((std::istreambuf_iterator<char>(table)), std::istreambuf_iterator<char>());
    for (int number = 77;; ++number) {
        const std::string n = std::to_string(number);
        std::error_code error;
        if (!std::filesystem::exists("/tmp/.X" + n + "-lock", error) &&
            !std::filesystem::exists("/tmp/.X11-unix/X" + n, error) &&
            sockets.find("@/tmp/.X11-unix/X" + n + "\n") == std::string::npos)
            return ":" + n;
    }
}

}  // namespace orvik::testing
