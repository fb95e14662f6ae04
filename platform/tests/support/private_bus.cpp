/*
 * Runs a dbus-daemon as a child process on a socket in a temporary folder, learns its address
 * through a pipe and publishes it in DBUS_SESSION_BUS_ADDRESS. A GoogleTest environment holds one
 * such bus for the whole program and makes the Qt application after it, so the application never
 * sees the earlier address. The waiting helpers at the end run the Qt event loop on the calling
 * thread, so replies and signals are handled while a test waits.
 */
#include "platform/tests/support/private_bus.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

namespace orvik::testing {

namespace {

// Only what a session bus needs: one socket in our own folder, the user's own credentials, no services
// started on demand.
std::string configuration(const std::string& socket) {
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:path=" +
           socket +
           "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
}

constexpr int kAddressFd = 3;

}  // namespace

PrivateBus::PrivateBus() {
    start();
}

PrivateBus::~PrivateBus() {
    stop();
}

void PrivateBus::start() {
    const std::string config = folder_ / "bus.conf";
    // The unnamed stream closes at the end of this statement, so the file is complete before the
    // daemon reads it.
    std::ofstream(config) << configuration(folder_ / "socket");

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        error_ = "cannot make a pipe";
        return;
    }
    // These strings are built before the fork, so the child needs no allocation, which could
    // deadlock if another thread held the heap's lock.
    const std::string configArgument = "--config-file=" + config;
    const std::string addressArgument = "--print-address=" + std::to_string(kAddressFd);
    const char* argv[] = {"dbus-daemon", configArgument.c_str(), "--nofork", addressArgument.c_str(), nullptr};

    // The daemon's own complaints go to a file, shown only when it fails to start.
    const std::string daemonLog = folder_ / "daemon.log";
    const int logFd = ::open(daemonLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The daemon must not outlive a test program that crashes.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, no signal would ever come; a changed parent
        // id reveals that.
        if (::getppid() != parent)
            ::_exit(127);
        ::dup2(pipeFds[1], kAddressFd);
        if (logFd >= 0) {
            ::dup2(logFd, STDOUT_FILENO);
            ::dup2(logFd, STDERR_FILENO);
        }
        ::execvp(argv[0], const_cast<char* const*>(argv));
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    if (logFd >= 0)
        ::close(logFd);
    if (pid < 0) {
        ::close(pipeFds[0]);
        error_ = "cannot fork";
        return;
    }
    // From here running() is true and stop() has a child to end and reap.
    pid_ = pid;

    std::string address;
    pollfd readable{pipeFds[0], POLLIN, 0};
    char buffer[512];
    // The address may come in pieces, each waited for up to 5 s. With our write end closed, a
    // daemon that exits early gives end-of-file at once instead of using up that time.
    while (address.find('\n') == std::string::npos && ::poll(&readable, 1, 5000) > 0) {
        const auto n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        address.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    if (const auto newline = address.find('\n'); newline != std::string::npos)
        address.resize(newline);
    if (address.empty()) {
        std::ifstream log(daemonLog);
        error_ = "dbus-daemon gave no address: " + std::string(std::istreambuf_iterator<char>(log), {});
        // Resets pid_, so running() answers false after a failed start.
        stop();
        return;
    }
    address_ = address;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

void PrivateBus::stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        bool gone = false;
        // Up to 200 checks 10 ms apart give the daemon about 2 s to end by itself before SIGKILL.
        for (int i = 0; i < 200 && !gone; ++i) {
            gone = ::waitpid(pid_, &status, WNOHANG) == pid_;
            if (!gone)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!gone) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }
}

namespace {

class PrivateBusEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        bus_ = std::make_unique<PrivateBus>();
        ASSERT_TRUE(bus_->running()) << bus_->error();
        if (!QCoreApplication::instance())
            application_ = std::make_unique<QCoreApplication>(argc_, argv_);
    }
    void TearDown() override {
        // The application goes first, while its bus still runs.
        application_.reset();
        bus_.reset();
    }

private:
    std::unique_ptr<PrivateBus> bus_;
    std::unique_ptr<QCoreApplication> application_;
    // QCoreApplication keeps references to these arguments, so they must live as long as it does.
    int argc_ = 1;
    char name_[5] = "test";
    char* argv_[2] = {name_, nullptr};
};

}  // namespace

bool installPrivateBus() {
    // The static's initialiser runs once however many files call this; GoogleTest owns and deletes
    // the environment.
    static const bool installed = (::testing::AddGlobalTestEnvironment(new PrivateBusEnvironment), true);
    return installed;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() >= timeout.count())
            return condition();
        QEventLoop slice;
        // Wakes the loop even when no event comes, so the condition is checked again about every
        // 20 ms.
        QTimer::singleShot(20, &slice, &QEventLoop::quit);
        slice.exec();
    }
    return true;
}

bool answersWithin(const orvik::ipc::Peer& peer, const QString& selector, const QVariantList& arguments,
                   std::chrono::milliseconds timeout) {
    QElapsedTimer timer;
    timer.start();
    if (!waitUntil([&] { return orvik::ipc::ownerOf(peer.service()).has_value(); }, timeout))
        return false;
    // With a timeout of 1000 ms and the name owned after 300, the call gets 700; a name that
    // appears at the very end still leaves 1 ms, never zero or less.
    const auto left = std::max(timeout - std::chrono::milliseconds(timer.elapsed()), std::chrono::milliseconds(1));
    return peer.call(selector, arguments, left).answered;
}

}  // namespace orvik::testing
