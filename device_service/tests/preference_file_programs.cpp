// DeviceHub and SkypeBridge as programs on a private bus and a home of their own, with a preference file that
// is no file of settings: a link to /dev/zero, a FIFO nobody writes, 100 MB of garbage. Each program says
// why it did not read it, keeps answering, and ends at SIGTERM with status 0.

#include "QXServiceProtocols.h"

#include "platform/ipc/peer.h"
#include "platform/tests/support/private_bus.h"
#include "platform/tests/support/temp_dir.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <fstream>

using namespace std::chrono_literals;
using orvik::testing::waitUntil;

// Takes the programs of kPrograms one after another through a bad preference file, once for each
// kind of file. The fixture builds a home directory and an environment for the children, and the
// test parameter puts its file in place before a program is started. Each program is then asked
// over the bus, its trace file is polled for the reason, and its exit is timed. Processes still
// running when a check aborts the test are killed in TearDown.
ORVIK_USE_PRIVATE_BUS();

namespace {

struct Case {
    const char* name;
    // Called at the end of SetUp, when the parent directory exists and nothing exists yet at the
    // path itself.
    void (*make)(const std::filesystem::path& file);
    const char* reason;  // what the trace gives as the reason
};

// GoogleTest finds this by argument-dependent lookup and prints the name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

void linkToZero(const std::filesystem::path& file) {
    std::filesystem::create_symlink("/dev/zero", file);
}
// Opening a FIFO for reading blocks until a writer comes, so a program that simply opened this
// file would hang.
void fifo(const std::filesystem::path& file) {
    ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
}
void hundredMegabytes(const std::filesystem::path& file) {
    std::ofstream out(file, std::ios::binary);
    out << "\x01\xfe not a property list \x7f";
    out.close();
    // Growing the file fills the rest with zeros, so there is no need to write 100 MB. The length
    // becomes 104857600 bytes, a hundred times the 1048576 the expected reason names.
    std::filesystem::resize_file(file, 100 * 1024 * 1024);
}

struct Program {
    const char* command;
    // Null means the program is started without arguments.
    const char* argument;  // SkypeBridge looks its settings up when its (virtual) headset arrives
    const char* service;
    const char* protocol;
    const char* cheapCall;
    const char* traceFile;
};

const Program kPrograms[] = {
    {ORVIK_DEVICE_HUB, nullptr, QXServiceProtocols::kDeviceServiceName, QXServiceProtocols::kApplicationDelegate,
     "getFwUpdateAvailableInfo", "DeviceHub.log"},
    {ORVIK_SKYPE_BRIDGE, "--demo", "SkypeAgentServer", QXServiceProtocols::kDriverDelegate, "getSoftphoneInfo",
     "SkypeBridge.log"},
};

}  // namespace

class UnreadablePreferenceFile : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        std::filesystem::create_directories(home / "config/orvik");
        environment.insert("HOME", QString::fromStdString(home.string()));
        environment.insert("XDG_CONFIG_HOME", QString::fromStdString((home / "config").string()));
        environment.insert("XDG_DATA_HOME", QString::fromStdString((home / "data").string()));
        environment.insert("ORVIK_SYSCONF_DIR", QString::fromStdString((home / "etc").string()));
        environment.insert("ORVIK_PROGRAM_DIR", QString::fromStdString((home / "programs").string()));
        // The remainder of the process id keeps test processes running side by side off each
        // other's keys: process 70000 gives 70000 % 65535 = 4465, which is added to the base.
        environment.insert("ORVIK_SHM_KEY", QString::number(0x4F400000 + ::getpid() % 0xFFFF));
        environment.insert("ORVIK_SEM_KEY", QString::number(0x4E400000 + ::getpid() % 0xFFFF));
        // Comes last because the maker creates only the file and needs config/orvik to be there.
        GetParam().make(home / "config/orvik/com.orvik.prefsettings.plist");
    }
    // Runs after a failed ASSERT as well, so a program that ignored SIGTERM does not outlive its
    // test.
    void TearDown() override {
        for (auto& process : processes) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    // The reference stays valid when later programs are added: the vector may move its pointers,
    // but not the processes they own. Returns without waiting for the program to be up.
    QProcess& start(const Program& program) {
        auto& process = processes.emplace_back(std::make_unique<QProcess>());
        process->setProcessEnvironment(environment);
        // Runs in the child before the program is executed; the kernel then kills the child if the
        // test process dies without reaching TearDown.
        process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->setStandardOutputFile(QProcess::nullDevice());
        process->start(QString::fromLatin1(program.command),
                       program.argument ? QStringList{program.argument} : QStringList{});
        return *process;
    }
    // A single call with a limit of two seconds, for a program already known to be up.
    static bool answers(const Program& program) {
        return orvik::ipc::Peer(program.service, program.protocol).call(program.cheapCall, {}, 2s).answered;
    }
    // A trace file that cannot be opened yet reads as empty, so a caller can poll from the moment
    // the program starts.
    QString trace(const Program& program) const {
        QFile file(QString::fromStdString((home / ".local/state/orvik" / program.traceFile).string()));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Must stay ahead of home, whose initializer reads its path.
    orvik::testing::TempDir scratch;
    std::filesystem::path home = scratch.path();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    std::vector<std::unique_ptr<QProcess>> processes;
};

TEST_P(UnreadablePreferenceFile, EachProgramSaysWhyAnswersAndEndsAtSigterm) {
    for (const Program& program : kPrograms) {
        SCOPED_TRACE(program.traceFile);
        QProcess& process = start(program);
        ASSERT_TRUE(process.waitForStarted(5000));
        // A lookup of a setting reads the preference file: the call is answered all the same, and soon.
        ASSERT_TRUE(orvik::testing::answersWithin(orvik::ipc::Peer(program.service, program.protocol),
                                                  program.cheapCall, {}, 30s));
        for (int i = 0; i < 3; ++i) {
            const auto asked = std::chrono::steady_clock::now();
            EXPECT_TRUE(answers(program));
            EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
        }
        // Reads the whole trace again on each poll, since the program may write the reason after
        // it has begun to answer.
        const auto toldWhy = [&] {
            const QString lines = trace(program);
            return lines.contains("Preference file not read") && lines.contains(GetParam().reason);
        };
        EXPECT_TRUE(waitUntil(toldWhy, 30s)) << trace(program).toStdString();
        // Asked once more after the refusal is in the trace, to show that the program carried on
        // past it.
        EXPECT_TRUE(answers(program));

        const auto told = std::chrono::steady_clock::now();
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        // An exit after five to ten seconds fails only the time check below; with no exit by ten
        // seconds the test stops here, because the exit status would mean nothing.
        ASSERT_TRUE(waitUntil([&] { return process.state() == QProcess::NotRunning; }, 10s));
        EXPECT_LT(std::chrono::steady_clock::now() - told, 5s);
        // A process killed by the default action of SIGTERM would be reported as CrashExit, so
        // this requires the program to handle the signal and leave by itself.
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
    }
}

// The last argument makes the case name part of the test name, so names must be unique and hold
// only letters and digits. The size reason leaves out the number that precedes "bytes".
INSTANTIATE_TEST_SUITE_P(
    Kinds, UnreadablePreferenceFile,
    ::testing::Values(Case{"LinkToDevZero", linkToZero, "it is a character device"}, Case{"Fifo", fifo, "it is a FIFO"},
                      Case{"HundredMegabytes", hundredMegabytes, "bytes are more than the 1048576 allowed"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });
