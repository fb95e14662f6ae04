#include "platform/tests/support/private_bus.h"
#include "platform/tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <QProcess>
#include <QProcessEnvironment>
#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

ORVIK_USE_PRIVATE_BUS();

// How long the test program may take to launch, or to end by itself, before it counts as hung. Under the
// sanitizers either is real work, relocating the program and at its end the leak check's scan of its memory,
// about a second of processor time that took up to 16 s beside other sanitized programs and builds. A program
// that runs as it should is done long before; the bound only ends a wait for one that hangs.
constexpr int kProgramStepMs = 60000;

TEST(ApplicationMain, QuitsThroughTheEventLoopOnSigtermAndSigint) {
    for (int signal : {SIGTERM, SIGINT}) {
        QProcess program;
        program.start(ORVIK_APP_TEST_PROGRAM, {});
        ASSERT_TRUE(program.waitForStarted(5000));
        ASSERT_TRUE(program.waitForReadyRead(kProgramStepMs));
        EXPECT_EQ(program.readAllStandardOutput().trimmed(), "launched");
        ::kill(static_cast<pid_t>(program.processId()), signal);
        ASSERT_TRUE(program.waitForFinished(kProgramStepMs));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
        EXPECT_EQ(program.readAllStandardOutput().trimmed(), "terminated");
    }
}

TEST(ApplicationMain, AProgramStuckInAReadStillEndsSoonAfterSigterm) {
    QProcess program;
    program.start(ORVIK_APP_TEST_PROGRAM, {"--hang"});
    ASSERT_TRUE(program.waitForStarted(5000));
    ASSERT_TRUE(program.waitForReadyRead(kProgramStepMs));
    EXPECT_EQ(program.readAllStandardOutput().trimmed(), "launched");
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    // It ends at the quit deadline; the bound is generous for a loaded machine.
    ASSERT_TRUE(program.waitForFinished(5000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_TRUE(program.readAllStandardError().contains("ending now"));
    EXPECT_TRUE(program.readAllStandardOutput().isEmpty()) << "the loop never ran the termination hook";
}

// The deadline also ends a program whose end after main is slow, when its static objects are gone already:
// what it says then was freed with them.
TEST(ApplicationMain, AProgramSlowToEndAfterMainIsEndedAtTheDeadlineWithItsWholeMessage) {
    QProcess program;
    program.start(ORVIK_APP_TEST_PROGRAM, {"--slow-end"});
    ASSERT_TRUE(program.waitForStarted(5000));
    ASSERT_TRUE(program.waitForReadyRead(kProgramStepMs));
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    // It ends at the quit deadline; the bound is generous for a loaded machine.
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_EQ(program.readAllStandardOutput().trimmed(), "launched\nterminated");
    EXPECT_EQ(program.readAllStandardError(),
              "app_test_program: still busy 750 ms after being told to quit: ending now\n");
}

TEST(ApplicationMain, WithoutASessionBusSaysSoAndExitsOne) {
    QProcess program;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvik-no-bus");
    program.setProcessEnvironment(environment);
    program.start(ORVIK_APP_TEST_PROGRAM, {});
    ASSERT_TRUE(program.waitForFinished(kProgramStepMs));
    EXPECT_EQ(program.exitCode(), 1);
    // Named as the user started it, so a line among several programs' says whose it is.
    EXPECT_TRUE(program.readAllStandardError().contains("app_test_program: no D-Bus session bus"));
    EXPECT_TRUE(program.readAllStandardOutput().isEmpty()) << "nothing starts without a bus";
}

TEST(ApplicationInstances, AProgramFindsItsOtherRunningCopiesOnly) {
    // A copy under a name of its own, so programs of other test runs are not counted.
    orvik::testing::TempDir folder;
    const auto program = folder.path() / "orvik-instance-probe";
    std::filesystem::copy_file(ORVIK_APP_TEST_PROGRAM, program);
    const auto othersSeen = [&] {
        QProcess probe;
        probe.start(QString::fromStdString(program.string()), {"--count-instances"});
        EXPECT_TRUE(probe.waitForFinished(kProgramStepMs));
        return probe.readAllStandardOutput().trimmed();
    };
    EXPECT_EQ(othersSeen(), "0") << "the asking process is not another copy";

    QProcess running;
    running.start(QString::fromStdString(program.string()), {});
    ASSERT_TRUE(running.waitForReadyRead(kProgramStepMs));
    EXPECT_EQ(othersSeen(), "1");

    ::kill(static_cast<pid_t>(running.processId()), SIGTERM);
    ASSERT_TRUE(running.waitForFinished(kProgramStepMs));
    EXPECT_EQ(othersSeen(), "0");

    // A copy that has ended but is not yet reaped by its parent runs nothing.
    const pid_t ended = ::fork();
    if (ended == 0) {
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const auto exe = "/proc/" + std::to_string(ended) + "/exe";
    for (int i = 0; i < 500; ++i) {
        std::error_code error;
        if (std::filesystem::read_symlink(exe, error) == program)
            break;
        ::usleep(10000);
    }
    ::kill(ended, SIGKILL);
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, ended, &info, WEXITED | WNOWAIT), 0);
    EXPECT_EQ(othersSeen(), "0");
    ::waitpid(ended, nullptr, 0);
}
