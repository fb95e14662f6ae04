// What a command-line run shows while it runs, as a terminal and as a pipe to a log receive it.
#include "firmware_assistant/QXFwuUIController/QXFwuTerminalProgress.h"
#include "platform/time/virtual_clock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>
#include <string>

namespace {

using namespace std::chrono_literals;

std::string drain(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, std::size_t(n));
    return text;
}

// A run's reports, with the clock moving 100 ms between percentages: ten writes a second.
void playRun(QXFwuTerminalProgress& progress, orvik::time::VirtualClock& clock) {
    progress.phase("switching the device to its update mode");
    progress.phase("switching the device to its update mode");
    for (int percent = 0; percent <= 100; percent += 5) {
        progress.writing(percent);
        clock.advance(100ms);
    }
    progress.phase("verifying the firmware and restarting the device");
    progress.finish("orvik-firmware: Solenne 20 updated from 1.2.3 to 2.0.0");
}

TEST(TerminalProgress, OnAPipeThePercentageComesAsPlainLinesAtMostOnceASecond) {
    orvik::time::VirtualClock clock;
    orvik::time::ScopedClock useClock(clock);
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_NONBLOCK), 0);
    QXFwuTerminalProgress progress(pipe[1]);
    playRun(progress, clock);
    EXPECT_TRUE(progress.hasWritten());
    ::close(pipe[1]);
    EXPECT_EQ(drain(pipe[0]),
              "orvik-firmware: switching the device to its update mode\n"
              "orvik-firmware: writing 0%\n"
              "orvik-firmware: writing 50%\n"
              "orvik-firmware: writing 100%\n"
              "orvik-firmware: verifying the firmware and restarting the device\n"
              "orvik-firmware: Solenne 20 updated from 1.2.3 to 2.0.0\n");
    ::close(pipe[0]);
}

TEST(TerminalProgress, OnATerminalThePercentageIsRewrittenInPlace) {
    orvik::time::VirtualClock clock;
    orvik::time::ScopedClock useClock(clock);
    int controller = -1, terminal = -1;
    ASSERT_EQ(::openpty(&controller, &terminal, nullptr, nullptr, nullptr), 0);
    // The terminal's own line handling off: the bytes arrive as written.
    termios raw{};
    ::tcgetattr(terminal, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(terminal, TCSANOW, &raw);
    QXFwuTerminalProgress progress(terminal);
    EXPECT_FALSE(progress.hasWritten());
    progress.phase("switching the device to its update mode");
    progress.writing(0);
    progress.writing(0.4);  // the same whole figure: nothing new to show
    progress.writing(37.9);
    progress.writing(100);
    EXPECT_TRUE(progress.hasWritten());
    progress.finish("FirmwareAssistant: failed (why)");
    ::fcntl(controller, F_SETFL, O_NONBLOCK);
    EXPECT_EQ(drain(controller),
              "orvik-firmware: switching the device to its update mode\n"
              "\rorvik-firmware: writing 0%\x1b[K"
              "\rorvik-firmware: writing 37%\x1b[K"
              "\rorvik-firmware: writing 100%\x1b[K"
              "\nFirmwareAssistant: failed (why)\n");
    ::close(terminal);
    ::close(controller);
}

}  // namespace
