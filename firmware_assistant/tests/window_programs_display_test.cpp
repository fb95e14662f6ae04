// The suite's window programs and the display they are given: on one that does not answer (a stale DISPLAY
// of an ssh or sudo shell) each says so and ends with status 1, where Qt would abort; on one that answers
// (Xvfb) each starts; and FirmwareAssistant's command line needs no display at all, so its arguments are
// checked whatever DISPLAY names.

#include "Common/QXServiceProtocols.h"
#include "platform/ipc/peer.h"
#include "platform/tests/support/displays.h"
#include "platform/tests/support/private_bus.h"
#include "platform/tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <QProcess>
#include <QProcessEnvironment>
#include <algorithm>
#include <csignal>

ORVIK_USE_PRIVATE_BUS();

namespace {

using namespace std::chrono_literals;

struct WindowProgram {
    const char* command;
    const char* path;
    QStringList arguments;
    const char* service;  // its own name on the bus, taken once it is up
};

const WindowProgram kWindowPrograms[] = {
    {"orvik-menu", ORVIK_MENU_BAR_ITEM, {}, QXServiceProtocols::kStatusAppServerName},
    {"orvik-settings", ORVIK_SETTINGS_WINDOW, {ORVIK_PANE_FOLDER}, "OrvikSettingsWindow"},
    {"orvik-firmware", ORVIK_FIRMWARE_ASSISTANT, {}, QXServiceProtocols::kFirmwareUpdateServerName},
};

QProcessEnvironment onDisplay(const std::string& display) {
    auto environment = QProcessEnvironment::systemEnvironment();
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"})
        environment.remove(variable);
    if (!display.empty())
        environment.insert("DISPLAY", QString::fromStdString(display));
    return environment;
}

struct ProgramRun {
    bool ended = false;
    QProcess::ExitStatus how = QProcess::CrashExit;
    int status = -1;
    QString said;
};

ProgramRun runToItsEnd(const char* path, const QStringList& arguments, const QProcessEnvironment& environment) {
    QProcess program;
    program.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    program.setProcessEnvironment(environment);
    program.setStandardOutputFile(QProcess::nullDevice());
    program.start(QString::fromLatin1(path), arguments);
    ProgramRun run;
    run.ended = program.waitForFinished(60000);
    if (!run.ended) {
        program.kill();
        program.waitForFinished(5000);
    }
    run.how = program.exitStatus();
    run.status = program.exitCode();
    run.said = QString::fromUtf8(program.readAllStandardError());
    return run;
}

}  // namespace

TEST(WindowPrograms, OnADisplayThatDoesNotAnswerEachSaysSoAndEndsWithOne) {
    const std::string stale = orvik::testing::silentDisplay();
    for (const WindowProgram& program : kWindowPrograms) {
        SCOPED_TRACE(program.command);
        const ProgramRun run = runToItsEnd(program.path, program.arguments, onDisplay(stale));
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.how, QProcess::NormalExit) << run.said.toStdString();
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.said.trimmed().toStdString(),
                  std::string(program.command) + ": the display " + stale + " does not answer: exiting");
    }
}

TEST(WindowPrograms, OnADisplayThatAnswersEachStarts) {
    const orvik::testing::VirtualDisplay x;
    ASSERT_FALSE(x.display().empty()) << x.error();
    const auto environment = onDisplay(x.display());
    for (const WindowProgram& program : kWindowPrograms) {
        SCOPED_TRACE(program.command);
        QProcess process;
        process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(QString::fromLatin1(program.path), program.arguments);
        EXPECT_TRUE(orvik::testing::waitUntil(
            [&] { return orvik::ipc::ownerOf(QString::fromLatin1(program.service)).has_value(); }, 30s));
        process.kill();
        process.waitForFinished(10000);
    }
}

// The command line is refused for its arguments, as without a display: with status 2 for a product id that
// is no number, 1 for a file that is not there.
TEST(WindowPrograms, TheFirmwareCommandLineNeedsNoDisplay) {
    orvik::testing::TempDir scratch;
    const QString missing = QString::fromStdString((scratch / "missing.dfu").string());
    const struct {
        QStringList arguments;
        int status;
        QString named;  // the argument its refusal names
    } refusals[] = {
        {{"CommandLine", "abc"}, 2, "'abc'"},
        {{"CommandLine", "2577", missing}, 1, missing},
    };
    for (const std::string& display : {std::string(), orvik::testing::silentDisplay()}) {
        for (const auto& refusal : refusals) {
            SCOPED_TRACE("DISPLAY=" + display + " " + refusal.arguments.join(' ').toStdString());
            const ProgramRun run = runToItsEnd(ORVIK_FIRMWARE_ASSISTANT, refusal.arguments, onDisplay(display));
            ASSERT_TRUE(run.ended);
            EXPECT_EQ(run.how, QProcess::NormalExit) << run.said.toStdString();
            EXPECT_EQ(run.status, refusal.status) << run.said.toStdString();
            const QStringList lines = run.said.split('\n');
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString& line) {
                return line.startsWith("orvik-firmware: " + refusal.named);
            })) << run.said.toStdString();
        }
    }
}
