// What a command-line run shows while it runs, as a terminal and as a pipe to a log receive it.
#include "firmware_assistant/QXFwuUIController/QXFwuTerminalProgress.h"
#include "platform/time/virtual_clock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QStringList>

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
    progress.phase("verifying the firmware");
    progress.finish("orvik-firmware: Solenne 20 updated from 1.2.3 to 2.0.0");
}

TEST(TerminalProgress, OnAPipeThePercentageComesAsPlainLinesAtMostOnceASecond) {
    orvik::time::VirtualClock clock;
    orvik::time::ScopedClock useClock(clock);
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_NONBLOCK), 0);
    QXFwuTerminalProgress progress(pipe[1]);
    playRun(progress, clock);
    EXPECT_TRUE(progress.hasChangedTheDevice());
    ::close(pipe[1]);
    EXPECT_EQ(drain(pipe[0]),
              "orvik-firmware: switching the device to its update mode\n"
              "orvik-firmware: writing 0%\n"
              "orvik-firmware: writing 50%\n"
              "orvik-firmware: writing 100%\n"
              "orvik-firmware: verifying the firmware\n"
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
    EXPECT_FALSE(progress.hasChangedTheDevice());
    progress.phase("switching the device to its update mode");
    progress.writing(0);
    progress.writing(0.4);  // the same whole figure: nothing new to show
    progress.writing(37.9);
    progress.writing(100);
    EXPECT_TRUE(progress.hasChangedTheDevice());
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

// The update manager's reports as each kind of device sends them, with the update's share, a second apart:
// a line per step the device goes through, and the share only while it writes.
TEST(TerminalProgress, EachDeviceShowsTheStepsItReports) {
    struct Report {
        int state, operation;
        double percent;
        std::optional<std::pair<int, double>> step{};  // the step's own figure told just before, by operation
    };
    struct Case {
        const char* device;
        std::vector<Report> reports;
        std::string lines;
    };
    const Case cases[] = {
        {"a DFU headset",
         {{2, 1, 0}, {4, 7, 0}, {4, 7, 60}, {4, 7, 100}, {5, 11, 0}, {5, 13, 0}},
         "switching the device to its update mode\nwriting 0%\nwriting 60%\nwriting 100%\n"
         "verifying the firmware\nrestarting the device\n"},
        {"a DfuSe part, erased page by page as it is written",
         {{4, 8, 0}, {4, 8, 100}, {5, 13, 0}},
         "erasing and writing 0%\nerasing and writing 100%\nrestarting the device\n"},
        {"a DECT base naming the first report of each step, two targets",
         {{2, 1, 0},
          {4, 4, 0},
          {4, 5, 1},
          {4, 0, 20},
          {4, 6, 34},
          {4, 0, 40},
          {4, 11, 67},
          {4, 0, 80},
          {4, 4, 50},
          {4, 5, 51},
          {4, 6, 67},
          {4, 11, 84},
          {5, 13, 0}},
         "switching the device to its update mode\nerasing the device's firmware\nwriting 34%\nwriting 40%\n"
         "verifying the firmware\nerasing the device's firmware\nwriting 67%\nverifying the firmware\n"
         "restarting the device\n"},
        {"a device that names no step", {{4, 4, 0}, {4, 0, 10}, {4, 0, 90}}, "writing 10%\nwriting 90%\n"},
        {"reports of no stage", {{3, 7, 50}, {0, 6, 10}}, ""},
        {"a DECT base telling how far its write is beside the update's share",
         {{4, 5, 1, {{5, 10}}},
          {4, 6, 34, {{6, 0}}},
          {4, 0, 50, {{0, 50}}},
          {4, 0, 66, {{0, 100}}},
          {4, 11, 67, {{11, 0}}},
          {4, 7, 70, {{9, 5}}},  // told for another report: not this one's, nor a later one's
          {4, 7, 80}},
         "erasing the device's firmware\nwriting 0%\nwriting 50%\nwriting 100%\nverifying the firmware\n"
         "writing 70%\nwriting 80%\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        orvik::time::VirtualClock clock;
        orvik::time::ScopedClock useClock(clock);
        int pipe[2];
        ASSERT_EQ(::pipe2(pipe, O_NONBLOCK), 0);
        QXFwuTerminalProgress progress(pipe[1]);
        for (const auto& r : c.reports) {
            if (r.step)
                progress.stepProgress(r.step->first, r.step->second);
            progress.report(r.state, r.operation, r.percent);
            clock.advance(1s);
        }
        ::close(pipe[1]);
        std::string expected;
        for (const auto& line : QString::fromStdString(c.lines).split('\n', Qt::SkipEmptyParts))
            expected += "orvik-firmware: " + line.toStdString() + "\n";
        EXPECT_EQ(drain(pipe[0]), expected);
        ::close(pipe[0]);
    }
}

// Erasing takes the old firmware away as writing does: a failure from then on cannot promise it is still there.
TEST(TerminalProgress, TheDeviceIsChangedFromItsEraseOn) {
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_NONBLOCK), 0);
    QXFwuTerminalProgress progress(pipe[1]);
    progress.report(2, 1, 0);
    progress.report(4, 4, 0);
    progress.report(5, 11, 0);
    EXPECT_FALSE(progress.hasChangedTheDevice());
    progress.report(4, 5, 1);
    EXPECT_TRUE(progress.hasChangedTheDevice());
    ::close(pipe[1]);
    ::close(pipe[0]);
}

}  // namespace
