#include "platform/tests/support/private_bus.h"

#include <gtest/gtest.h>
#include <QProcess>
#include <QProcessEnvironment>
#include <csignal>

static const bool privateBus = orvik::testing::installPrivateBus();

TEST(ApplicationMain, QuitsThroughTheEventLoopOnSigtermAndSigint) {
    for (int signal : {SIGTERM, SIGINT}) {
        QProcess program;
        program.start(ORVIK_APP_TEST_PROGRAM, {});
        ASSERT_TRUE(program.waitForStarted(5000));
        ASSERT_TRUE(program.waitForReadyRead(10000));
        EXPECT_EQ(program.readAllStandardOutput().trimmed(), "launched");
        ::kill(static_cast<pid_t>(program.processId()), signal);
        ASSERT_TRUE(program.waitForFinished(10000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
        EXPECT_EQ(program.readAllStandardOutput().trimmed(), "terminated");
    }
}

TEST(ApplicationMain, WithoutASessionBusSaysSoAndExitsOne) {
    QProcess program;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvik-no-bus");
    program.setProcessEnvironment(environment);
    program.start(ORVIK_APP_TEST_PROGRAM, {});
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitCode(), 1);
    EXPECT_TRUE(program.readAllStandardError().contains("no D-Bus session bus"));
    EXPECT_TRUE(program.readAllStandardOutput().isEmpty()) << "nothing starts without a bus";
}
