// The real program's command line answered before any wait: a malformed argument with status 2, a file
// that cannot be used with 1, each at once with its reason on standard error; a good one waits for its
// device, says so, and an interrupt then ends it with 130.
#include "dfu_library/tests/dfu_file_builders.h"
#include "firmware_assistant/QXFwuCommandLineCheck.h"
#include "firmware_assistant/tests/package_writer.h"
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

std::string text(const dfu_test::Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// A whole DFU file: product 0x0A11, signature "UFD", length 16, its CRC right.
std::string dfuBytes() {
    return text(dfu_test::withSuffix(dfu_test::Bytes(64, 0x5A), 0x0000, 0x0A11, 0x0100));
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
         "orvik-firmware: 'abc' is not a product id (a decimal number such as 2577, or hexadecimal such as 0x0A11)"},
        {"an id past 16 bits",
         {"CommandLine", "70000"},
         2,
         "orvik-firmware: '70000' is not a product id (a decimal number such as 2577, or hexadecimal such as 0x0A11)"},
        {"a hexadecimal id past 16 bits",
         {"CommandLine", "0x10000"},
         2,
         "orvik-firmware: '0x10000' is not a product id (a decimal number such as 2577, or hexadecimal such as "
         "0x0A11)"},
        {"an argument past the file",
         {"CommandLine", "2577", folder + "/text.dfu", "extra"},
         2,
         "orvik-firmware: unexpected argument 'extra' (CommandLine [<product id> [<firmware file>]])"},
        {"a hexadecimal id takes the file's check",
         {"CommandLine", "0x0a11", folder + "/text.dfu"},
         1,
         "orvik-firmware: " + folder + "/text.dfu: not a DFU file (no DFU suffix)"},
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

QXFwuLaunchArguments commandLineWith(const std::filesystem::path& file) {
    QXFwuLaunchArguments launch;
    launch.mode = QXFwuLaunchMode::commandLine;
    launch.isRunningFromCmd = true;
    launch.cmdLineDfuPid = QString("2577");
    launch.cmdLineDFUFilePath = QString::fromStdString(file.string());
    return launch;
}

std::string refusalOf(const std::filesystem::path& file) {
    const auto refusal = checkCommandLine(commandLineWith(file));
    return refusal ? refusal->message.toStdString() : "";
}

// A DFU file is told by its suffix, whatever its image starts with, and a suffix only by a length the file
// holds; a package by its first bytes, whatever else it holds.
TEST(CommandLineCheck, DfuFilesAndPackagesPassWhateverTheirContentLooksLike) {
    orvik::testing::TempDir scratch;
    const std::string suffixAlone = text(dfu_test::withSuffix({}, 0x0000, 0x0A11, 0x0100));
    std::string suffixPastTheFile = "\x5A\x5A\x5A\x5A" + suffixAlone;
    suffixPastTheFile[4 + 11] = 21;  // one byte more than the file's 20
    std::string s3Start = dfuBytes();
    s3Start.replace(0, 2, "S3");
    const auto s3Whole = dfu_test::withSuffix(dfu_test::Bytes(s3Start.begin(), s3Start.end() - 16), 0, 0x0A11, 0x0100);
    ASSERT_TRUE(package_testing::writeZip(scratch.path() / "records.zip",
                                          {{"info.xml", "<firmware/>"}, {"fw.s3", "S3090000100001020304DC\n"}}));
    const struct {
        const char* name;
        std::string bytes;    // none: written above
        const char* refusal;  // empty: the file passes
    } cases[] = {
        {"s3start.dfu", text(s3Whole), ""},
        {"records.zip", "", ""},
        {"suffix-alone.dfu", suffixAlone, ""},
        {"suffix-past-the-file.dfu", suffixPastTheFile, "not a DFU file (no DFU suffix)"},
    };
    for (const auto& c : cases) {
        if (!c.bytes.empty())
            std::ofstream(scratch.path() / c.name, std::ios::binary) << c.bytes;
        const std::string said = refusalOf(scratch.path() / c.name);
        if (*c.refusal == '\0')
            EXPECT_EQ(said, "") << c.name;
        else
            EXPECT_NE(said.find(c.refusal), std::string::npos) << c.name << ": " << said;
    }
}

// Every byte of the file is judged with the arguments: a file damaged anywhere is refused before any device
// is asked for, with what is wrong.
TEST(CommandLineCheck, ADamagedFileIsRefusedWithWhatIsWrong) {
    orvik::testing::TempDir scratch;
    auto oneByteChanged = dfu_test::withSuffix(dfu_test::Bytes(64, 0x5A), 0x0000, 0x0A11, 0x0100);
    oneByteChanged[10] ^= 0x01;
    const auto whole = dfu_test::withSuffix(dfu_test::Bytes(64, 0x5A), 0x0000, 0x0A11, 0x0100);
    const auto stated = std::uint32_t(whole[76]) | std::uint32_t(whole[77]) << 8 | std::uint32_t(whole[78]) << 16 |
                        std::uint32_t(whole[79]) << 24;
    const auto dfuseWhole = dfu_test::dfuseFile({{0x08000000, dfu_test::Bytes(32, 0xA5)}}, 0xDF11);
    auto dfuseShortElement = dfuseWhole;
    dfu_test::putLe32(dfuseShortElement, 11 + 274 + 4, 4096);  // an element longer than its target
    dfu_test::setSuffixCrc(dfuseShortElement);
    const std::string badChecksum = "S00600004844521B\nS3090000100001020304DD\nS70500000000FA\n";
    const std::string badLater = "S00600004844521B\nS3090000100001020304DC\nS3zz\n";
    ASSERT_TRUE(package_testing::writeZip(
        scratch.path() / "chip.zip",
        {{"info.xml", "<firmware/>"}, {"fw/chip.s3", QByteArray::fromStdString(badChecksum)}}));
    ASSERT_TRUE(package_testing::writeZip(
        scratch.path() / "later.zip", {{"info.xml", "<firmware/>"}, {"chip.s3", QByteArray::fromStdString(badLater)}}));
    ASSERT_TRUE(package_testing::writeZip(
        scratch.path() / "dfu.zip",
        {{"info.xml", "<firmware/>"}, {"hs.dfu", QByteArray::fromStdString(text(oneByteChanged))}}));
    std::string cutArchive;
    {
        std::ifstream in(scratch.path() / "dfu.zip", std::ios::binary);
        cutArchive.assign(std::istreambuf_iterator<char>(in), {});
        cutArchive.resize(cutArchive.size() / 2);
    }
    const struct {
        const char* name;
        std::string bytes;  // none: written above
        std::string refusal;
    } cases[] = {
        {"one-byte.dfu", text(oneByteChanged),
         QString("CRC failed, expected 0x%1, got 0x").arg(stated, 8, 16, QChar('0')).toStdString()},
        {"element.dfu", text(dfuseShortElement), "not a whole DfuSe file"},
        {"chip.zip", "", "not a whole firmware package: fw/chip.s3: an S-record is damaged"},
        {"later.zip", "", "not a whole firmware package: chip.s3: an S-record is damaged"},
        {"dfu.zip", "", "not a whole firmware package: hs.dfu: CRC failed"},
        {"cut.zip", cutArchive, "not a whole firmware package: the package cannot be unpacked whole"},
    };
    for (const auto& c : cases) {
        if (!c.bytes.empty())
            std::ofstream(scratch.path() / c.name, std::ios::binary) << c.bytes;
        const std::string said = refusalOf(scratch.path() / c.name);
        EXPECT_EQ(said.rfind((scratch.path() / c.name).string() + ": ", 0), 0u) << "the file first: " << said;
        EXPECT_NE(said.find(c.refusal), std::string::npos) << c.name << ": " << said;
    }
    std::ofstream(scratch.path() / "dfuse.dfu", std::ios::binary) << text(dfuseWhole);
    EXPECT_EQ(refusalOf(scratch.path() / "dfuse.dfu"), "") << "a whole DfuSe file passes";
}

// The product id as users read it: decimal, or hexadecimal as lsusb shows it.
TEST(CommandLineCheck, ProductIdsAreReadInDecimalOrWithTheirHexadecimalPrefix) {
    const struct {
        const char* text;
        std::optional<std::uint16_t> id;
    } cases[] = {
        {"2577", 2577},  {"0x0A11", 0x0A11}, {"0x0a11", 0x0A11}, {"0XFFFF", 0xFFFF}, {"65535", 65535},
        {"2599", 2599},  {"0xffff", 0xFFFF}, {"0x9", 9},         {"65536", {}},      {"0x", {}},
        {"0x10000", {}}, {"0a11", {}},       {"-1", {}},         {"+2577", {}},      {" 2577", {}},
        {"", {}},        {"0x0g11", {}},     {"123456", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(readCommandLineProductId(c.text), c.id) << c.text;
    // Only a command-line run's arguments are judged: the suite's dictionary in the same place is no id.
    const auto suite = readLaunchArguments({"RunningFromZqs", "{ LocIdKey = 1; }", "more"});
    EXPECT_FALSE(checkCommandLine(suite));
}

// Interrupted while it waits for its device, the run did not do what it was asked: not status 0, and its
// last line says so and what the device holds. A run without an id says at once that it can choose none.
TEST(CommandLineCheck, AGoodCommandLineSaysWhatItWaitsForAndAnInterruptEndsItWith130) {
    orvik::testing::TempDir scratch;
    std::ofstream(scratch.path() / "fw.dfu", std::ios::binary) << dfuBytes();
    const QString file = QString::fromStdString((scratch.path() / "fw.dfu").string());
    const struct {
        QStringList arguments;
        QByteArray waiting;
    } cases[] = {
        {{"CommandLine", "2577", file}, "orvik-firmware: waiting up to 30 s for a device with product id 2577…\n"},
        {{"CommandLine", "0x0A11", file}, "orvik-firmware: waiting up to 30 s for a device with product id 2577…\n"},
        {{"CommandLine"},
         "orvik-firmware: no product id given, so no device can be chosen: waiting up to 30 s for a device, then "
         "ending (give its id: CommandLine <product id> [<firmware file>])\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        QProcess program;
        program.start(ORVIK_FIRMWARE_ASSISTANT, c.arguments);
        ASSERT_TRUE(program.waitForStarted());
        QByteArray said;
        QElapsedTimer clock;
        clock.start();
        while (!said.contains(c.waiting) && clock.elapsed() < 20000 && program.state() == QProcess::Running) {
            program.waitForReadyRead(200);
            said += program.readAllStandardError();
        }
        ASSERT_TRUE(said.contains(c.waiting)) << said.toStdString();
        ::kill(pid_t(program.processId()), SIGINT);
        ASSERT_TRUE(program.waitForFinished(20000));
        said += program.readAllStandardError();
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 130) << said.toStdString();
        EXPECT_EQ(said.count(c.waiting), 1) << said.toStdString();
        // A loaded machine may keep the process ending past the quit deadline, which then says so last; the
        // run's own last line is the same.
        if (const auto late = said.indexOf("orvik-firmware: still busy "); late >= 0 && said.endsWith("ending now\n"))
            said.truncate(late);
        EXPECT_TRUE(said.endsWith(
            "orvik-firmware: interrupted before the update ended; the device still holds its old firmware\n"))
            << said.toStdString();
        for (const QByteArray& line : said.split('\n'))
            EXPECT_TRUE(line.isEmpty() || line.startsWith("orvik-firmware: ")) << line.toStdString();
    }
}

}  // namespace
