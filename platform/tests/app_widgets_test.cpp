/*
 * Starts a small windowed program as a child process and checks how it launches, refuses to quit
 * and ends. The tests talk to it in lines: a command goes to its standard input, and the next line
 * on its standard output is the answer or the report of what it did. Because each step waits for
 * the expected line before the next one is taken, the order of sends and reads is part of what is
 * tested. The exit status is read last, once the program has reported its clean-up or has failed
 * to start.
 */
#include "platform/tests/support/displays.h"

#include <gtest/gtest.h>
#include <QProcess>
#include <QProcessEnvironment>
#include <csignal>

namespace {

// The program's next line on standard output, waiting at most ten seconds.
QByteArray nextLine(QProcess& program) {
    // Output may arrive in pieces or several lines at once, so this waits until a whole line is
    // buffered and leaves later lines for the next call. A timeout or an ended program gives an
    // empty array, which fails the caller's comparison instead of hanging.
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
    // A failed ASSERT leaves the test early with the program still running, so it is killed and
    // waited for here.
    ~WidgetsProgram() {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(10000);
        }
    }
    // The program compares whole lines, hence the newline. QProcess may hold the bytes until a
    // later wait, so follow this with nextLine or exitCode.
    void send(const QByteArray& line) { program.write(line + "\n"); }
    // Call it once, after the program was told to quit or could not start: waitForFinished returns
    // false for a process already seen to finish.
    int exitCode() {
        EXPECT_TRUE(program.waitForFinished(10000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        return program.exitCode();
    }
    QProcess program;
};

QProcessEnvironment withDisplay(const std::string& display, const QString& platform = {}) {
    auto environment = QProcessEnvironment::systemEnvironment();
    // Cleared first, so the display settings of the test run itself cannot decide a case. An empty
    // argument leaves its variable unset, not set to nothing.
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(variable);
    if (!display.empty())
        environment.insert("DISPLAY", QString::fromStdString(display));
    if (!platform.isEmpty())
        environment.insert("QT_QPA_PLATFORM", platform);
    return environment;
}

// A command-line run needs no display at all, and leaves the platform of the programs it starts alone; a
// windowed run starts on a display that answers, and on none, or one that does not answer, says so and
// exits 1 where Qt would abort.
TEST(WidgetsApplicationMain, ACommandLineRunGoesOffscreenAWindowedOneNeedsADisplayThatAnswers) {
    const orvik::testing::VirtualDisplay x;
    ASSERT_FALSE(x.display().empty()) << x.error();
    const std::string stale = orvik::testing::silentDisplay();
    const struct {
        const char* what;
        bool commandLine;
        std::string display;
        QByteArray launched;  // empty: it does not start
        QByteArray said;
        QByteArray platform = "unset";  // QT_QPA_PLATFORM, as it is given and as the programs it starts see it
    } cases[] = {
        {"command line, no display", true, "", "launched offscreen", ""},
        {"command line, a stale display", true, stale, "launched offscreen", ""},
        {"command line, a display that answers", true, x.display(), "launched offscreen", ""},
        {"command line, a platform chosen", true, x.display(), "launched offscreen", "", "xcb"},
        {"windowed, a display that answers", false, x.display(), "launched xcb", ""},
        {"windowed, no display", false, "", "",
         "app_widgets_test_program: no display to show windows on (DISPLAY, WAYLAND_DISPLAY): exiting"},
        {"windowed, a stale display", false, stale, "",
         QByteArray("app_widgets_test_program: the display ") + stale.c_str() + " does not answer: exiting"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // "unset" leaves the variable out, and is also what the program answers when it has none.
        // With "xcb" it launches offscreen, yet must still answer "xcb".
        WidgetsProgram program(c.commandLine ? QStringList{"--command-line"} : QStringList{},
                               withDisplay(c.display, c.platform == "unset" ? QString() : QString(c.platform)));
        if (c.launched.isEmpty()) {
            EXPECT_EQ(program.exitCode(), 1);
            EXPECT_EQ(program.program.readAllStandardError().trimmed(), c.said);
            EXPECT_TRUE(program.program.readAllStandardOutput().isEmpty()) << "nothing starts without a display";
            continue;
        }
        ASSERT_EQ(nextLine(program.program), c.launched) << program.program.readAllStandardError().toStdString();
        program.send("platform variable?");
        EXPECT_EQ(nextLine(program.program), c.platform);
        program.send("quit 0");
        EXPECT_EQ(nextLine(program.program), "terminated 0");
        EXPECT_EQ(program.exitCode(), 0);
    }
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
        // Signals are not ordered with standard input: without waiting for "ok", SIGTERM could
        // arrive before the veto is set.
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
        // Reading after the exit shows that no second "terminated 3" followed the first.
        EXPECT_TRUE(program.program.readAllStandardOutput().isEmpty());
    }
}

TEST(WidgetsApplicationMain, AQuitEndsWithItsStatusWhateverTheVeto) {
    WidgetsProgram program;
    ASSERT_EQ(nextLine(program.program), "launched offscreen");
    program.send("veto");
    ASSERT_EQ(nextLine(program.program), "ok");
    // Had the veto been asked, "refused" would come first; the status is the 1 given here, not the
    // 3 of requested quits.
    program.send("quit 1");
    EXPECT_EQ(nextLine(program.program), "terminated 1");
    EXPECT_EQ(program.exitCode(), 1);
}

}  // namespace
