// The real program's command line answered before any wait: a malformed argument with status 2, a file
// that cannot be used with 1, each at once with its reason on standard error; a good one waits for its
// device, says so, and an interrupt then ends it with 130.
#include "firmware_assistant/QXFwuCommandLineCheck.h"
#include "platform/tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QProcess>
#include <csignal>
#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Below the 30 s device wait, with room for a loaded machine to start a sanitized Qt program (13 s seen);
// that the run never began its wait is checked by what it said.
constexpr int kAtOnceMs = 25000;

// Bytes that end in a DFU suffix: product 0x0A11, signature "UFD", length 16 (the CRC is not looked at
// before the run).
std::string dfuBytes() {
    std::string bytes(64, '\x5A');
    const unsigned char suffix[16] = {0x00, 0x01, 0x11, 0x0A, 0x00, 0x00, 0x00, 0x01, 'U', 'F', 'D', 16, 0, 0, 0, 0};
    bytes.append(reinterpret_cast<const char*>(suffix), sizeof suffix);
    return bytes;
}

struct ProgramRun {
    int status = -1;
    QString standardError;
    qint64 ms = 0;
};

// Root reads every file whatever its mode: without the two capabilities that let it, it meets a file's
// permissions as any user does (setpriv is util-linux's, in every Debian).
QStringList withoutReadOverride(const QStringList& arguments) {
    return QStringList{"--inh-caps=-all", "--bounding-set=-dac_override,-dac_read_search", "--",
                       ORVIK_FIRMWARE_ASSISTANT} +
           arguments;
}

ProgramRun runProgram(const QStringList& arguments, bool asAnyUser = false) {
    QProcess program;
    QElapsedTimer clock;
    clock.start();
    if (asAnyUser && ::geteuid() == 0)
        program.start("setpriv", withoutReadOverride(arguments));
    else
        program.start(ORVIK_FIRMWARE_ASSISTANT, arguments);
    const bool ended = program.waitForFinished(60000);
    ProgramRun run{ended ? program.exitCode() : -1, QString::fromUtf8(program.readAllStandardError()), clock.elapsed()};
    if (!ended)
        program.kill();
    return run;
}

const QString kBareSRecords =
    "neither a DFU file nor a firmware package (S-records go onto a device only inside their package)";

TEST(CommandLineCheck, BadArgumentsAreAnsweredAtOnceWithTheirReason) {
    orvik::testing::TempDir scratch;
    const auto folder = QString::fromStdString(scratch.path().string());
    std::ofstream(scratch.path() / "text.dfu") << "hostname\n";
    std::ofstream(scratch.path() / "fake.zip") << "not an archive";
    // S-records with data for the Conexant chip, and ones with its header, 16- and 24-bit data and end but no
    // S3 record: either goes onto the chip only from its package.
    std::ofstream(scratch.path() / "chip.s3") << "S00600004844521B\nS3090000100001020304DC\nS70500000000FA\n";
    std::ofstream(scratch.path() / "s1.dfu") << "S00600004844521B\nS1050000000000\nS206000000000000F9\nS9030000FC\n";
    std::ofstream(scratch.path() / "locked.dfu") << dfuBytes();
    std::filesystem::permissions(scratch.path() / "locked.dfu", std::filesystem::perms::none);
    const struct {
        const char* what;
        QStringList arguments;
        int status;
        QString line;
    } cases[] = {
        {"an id that is no number",
         {"CommandLine", "abc"},
         2,
         "orvik-firmware: 'abc' is not a product id (a decimal number such as 2577)"},
        {"a hexadecimal id",
         {"CommandLine", "0x0A11", folder + "/text.dfu"},
         2,
         "orvik-firmware: '0x0A11' is not a product id (a decimal number such as 2577)"},
        {"an id past 16 bits",
         {"CommandLine", "70000"},
         2,
         "orvik-firmware: '70000' is not a product id (a decimal number such as 2577)"},
        {"a missing file",
         {"CommandLine", "2577", folder + "/x.dfu"},
         1,
         "orvik-firmware: " + folder + "/x.dfu: No such file or directory"},
        {"an unreadable file",
         {"CommandLine", "2577", folder + "/locked.dfu"},
         1,
         "orvik-firmware: " + folder + "/locked.dfu: Permission denied"},
        {"a folder", {"CommandLine", "2577", folder}, 1, "orvik-firmware: " + folder + ": Is a directory"},
        {"a text file",
         {"CommandLine", "2577", folder + "/text.dfu"},
         1,
         "orvik-firmware: " + folder + "/text.dfu: not a DFU file (no DFU suffix)"},
        {"a package that is no archive",
         {"CommandLine", "2577", folder + "/fake.zip"},
         1,
         "orvik-firmware: " + folder + "/fake.zip: not a firmware package (not a zip archive)"},
        {"bare S-records for the chip",
         {"CommandLine", "2577", folder + "/chip.s3"},
         1,
         "orvik-firmware: " + folder + "/chip.s3: " + kBareSRecords},
        {"bare S-records with nothing for the chip",
         {"CommandLine", "2577", folder + "/s1.dfu"},
         1,
         "orvik-firmware: " + folder + "/s1.dfu: " + kBareSRecords},
        {"a device node", {"CommandLine", "2577", "/dev/null"}, 1, "orvik-firmware: /dev/null: not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ProgramRun run = runProgram(c.arguments, c.line.contains("locked"));
        EXPECT_EQ(run.status, c.status);
        EXPECT_TRUE(run.standardError.split('\n').contains(c.line)) << run.standardError.toStdString();
        EXPECT_LT(run.ms, kAtOnceMs);
        EXPECT_FALSE(run.standardError.contains("waiting up to")) << run.standardError.toStdString();
    }
}

// A DFU file is told by its suffix, whatever its image starts with, and a suffix only by a length the file
// holds; a package by its first bytes, whatever it holds.
TEST(CommandLineCheck, DfuFilesAndPackagesPassWhateverTheirContentLooksLike) {
    orvik::testing::TempDir scratch;
    const std::string suffixAlone = dfuBytes().substr(64);
    std::string suffixPastTheFile = "\x5A\x5A\x5A\x5A" + suffixAlone;
    suffixPastTheFile[4 + 11] = 21;  // one byte more than the file's 20
    const struct {
        const char* name;
        std::string bytes;
        const char* refusal;  // empty: the file passes
    } cases[] = {
        {"s3start.dfu", "S3" + dfuBytes(), ""},
        {"records.zip", std::string("PK\3\4") + "S3090000100001020304DC\n", ""},
        {"suffix-alone.dfu", suffixAlone, ""},
        {"suffix-past-the-file.dfu", suffixPastTheFile, "not a DFU file (no DFU suffix)"},
    };
    for (const auto& c : cases) {
        std::ofstream(scratch.path() / c.name, std::ios::binary) << c.bytes;
        QXFwuLaunchArguments launch;
        launch.mode = QXFwuLaunchMode::commandLine;
        launch.isRunningFromCmd = true;
        launch.cmdLineDfuPid = QString("2577");
        launch.cmdLineDFUFilePath = QString::fromStdString((scratch.path() / c.name).string());
        const auto refusal = checkCommandLine(launch);
        const std::string said = refusal ? refusal->message.toStdString() : "";
        if (*c.refusal == '\0')
            EXPECT_EQ(said, "") << c.name;
        else
            EXPECT_NE(said.find(c.refusal), std::string::npos) << c.name << ": " << said;
    }
}

// Interrupted while it waits for its device, the run did not do what it was asked: not status 0.
TEST(CommandLineCheck, AGoodCommandLineWaitsForItsDeviceAndAnInterruptEndsItWith130) {
    orvik::testing::TempDir scratch;
    std::ofstream(scratch.path() / "fw.dfu") << dfuBytes();
    QProcess program;
    program.start(ORVIK_FIRMWARE_ASSISTANT,
                  {"CommandLine", "2577", QString::fromStdString((scratch.path() / "fw.dfu").string())});
    ASSERT_TRUE(program.waitForStarted());
    QByteArray said;
    const QByteArray waiting = "orvik-firmware: waiting up to 30 s for a device with product id 2577…\n";
    QElapsedTimer clock;
    clock.start();
    while (!said.contains(waiting) && clock.elapsed() < 20000 && program.state() == QProcess::Running) {
        program.waitForReadyRead(200);
        said += program.readAllStandardError();
    }
    ASSERT_TRUE(said.contains(waiting)) << said.toStdString();
    ::kill(pid_t(program.processId()), SIGINT);
    ASSERT_TRUE(program.waitForFinished(20000));
    said += program.readAllStandardError();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 130) << said.toStdString();
    EXPECT_EQ(said.count(waiting), 1) << said.toStdString();
}

}  // namespace
