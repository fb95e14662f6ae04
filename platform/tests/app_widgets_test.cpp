#include <gtest/gtest.h>
#include <QProcess>
#include <QProcessEnvironment>
#include <csignal>

namespace {

// The program's next line on standard output, waiting at most ten seconds.
QByteArray nextLine(QProcess& program) {
    while (!program.canReadLine())
        if (!program.waitForReadyRead(10000))
            return {};
    return program.readLine().trimmed();
}

struct WidgetsProgram {
    explicit WidgetsProgram(const QStringList& arguments = {},
                            const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
        program.setProcessEnvironment(environment);
        program.start(ORVIK_APP_WIDGETS_TEST_PROGRAM, arguments);
    }
    ~WidgetsProgram() {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(10000);
        }
    }
    void send(const QByteArray& line) { program.write(line + "\n"); }
    int exitCode() {
        EXPECT_TRUE(program.waitForFinished(10000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        return program.exitCode();
    }
    QProcess program;
};

QProcessEnvironment withoutDisplay() {
    auto environment = QProcessEnvironment::systemEnvironment();
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(variable);
    return environment;
}

TEST(WidgetsApplicationMain, ACommandLineRunWithoutDisplayGoesOffscreenAWindowedOneSaysSo) {
    WidgetsProgram commandLine({"--command-line"}, withoutDisplay());
    EXPECT_EQ(nextLine(commandLine.program), "launched offscreen");
    commandLine.send("quit 0");
    EXPECT_EQ(nextLine(commandLine.program), "terminated 0");
    EXPECT_EQ(commandLine.exitCode(), 0);

    WidgetsProgram windowed({}, withoutDisplay());
    EXPECT_EQ(windowed.exitCode(), 1);
    EXPECT_TRUE(windowed.program.readAllStandardError().contains("no display"));
    EXPECT_TRUE(windowed.program.readAllStandardOutput().isEmpty()) << "nothing starts without a display";
}

TEST(WidgetsApplicationMain, RequestedQuitsAskTheProgramFirst) {
    // Each way the user or the system asks: refused while the program vetoes, then granted with the
    // status of a requested quit, the clean-up running once.
    const std::function<void(WidgetsProgram&)> asks[] = {
        [](WidgetsProgram& p) { ::kill(static_cast<pid_t>(p.program.processId()), SIGTERM); },
        [](WidgetsProgram& p) { ::kill(static_cast<pid_t>(p.program.processId()), SIGINT); },
        [](WidgetsProgram& p) { p.send("close"); },
        [](WidgetsProgram& p) { p.send("request"); },
    };
    int way = 0;
    for (const auto& ask : asks) {
        SCOPED_TRACE(way++);
        WidgetsProgram program;
        ASSERT_EQ(nextLine(program.program), "launched offscreen");
        program.send("veto");
        ASSERT_EQ(nextLine(program.program), "ok");
        ask(program);
        EXPECT_EQ(nextLine(program.program), "refused");
        program.send("visible?");
        EXPECT_EQ(nextLine(program.program), "visible") << "a refused close leaves the window open";
        program.send("allow");
        ASSERT_EQ(nextLine(program.program), "ok");
        ask(program);
        EXPECT_EQ(nextLine(program.program), "terminated 3");
        EXPECT_EQ(program.exitCode(), 3);
        EXPECT_TRUE(program.program.readAllStandardOutput().isEmpty());
    }
}

TEST(WidgetsApplicationMain, AQuitEndsWithItsStatusWhateverTheVeto) {
    WidgetsProgram program;
    ASSERT_EQ(nextLine(program.program), "launched offscreen");
    program.send("veto");
    ASSERT_EQ(nextLine(program.program), "ok");
    program.send("quit 1");
    EXPECT_EQ(nextLine(program.program), "terminated 1");
    EXPECT_EQ(program.exitCode(), 1);
}

}  // namespace
