#include "QXTrace.h"
#include "QXUtilities.h"
#include "platform/paths/paths.h"
#include "platform/tests/support/scoped_env.h"
#include "platform/tests/support/session_process.h"
#include "platform/tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <chrono>
#include <fstream>
#include <string_view>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Applications installed in a scratch XDG tree: desktop entries, metainfo and programs.
class SoftphoneTest : public ::testing::Test {
protected:
    SoftphoneTest()
        : dataHome_("XDG_DATA_HOME", (dir / "home-data").string()),
          dataDirs_("XDG_DATA_DIRS", (dir / "system-data").string()) {
        fs::create_directories(dir / "bin");
    }
    ~SoftphoneTest() override {
        for (pid_t pid : running_) {
            ::kill(-pid, SIGKILL);  // the program and anything it started
            ::waitpid(pid, nullptr, 0);
        }
    }

    // A program of its own name (a copy of sleep), so that a running one can be told apart.
    fs::path program(const std::string& name) {
        const fs::path path = dir / "bin" / name;
        fs::copy_file("/bin/sleep", path, fs::copy_options::overwrite_existing);
        return path;
    }
    // IBM Notes installed as a script, which runs under its interpreter.
    fs::path installNotesScript() {
        const fs::path notes = dir / "bin" / "notes";
        std::ofstream(notes) << "#!/bin/sh\nsleep 30\n";
        fs::permissions(notes, fs::perms::owner_all);
        install("com.ibm.Notes", notes, "9.0.1");
        return notes;
    }
    void install(const std::string& id, const fs::path& exec, const char* version, bool systemWide = false,
                 const std::string& extra = {}) {
        const fs::path share = dir / (systemWide ? "system-data" : "home-data");
        fs::create_directories(share / "applications");
        std::ofstream(share / "applications" / (id + ".desktop"))
            << "# an application\n[Desktop Entry]\nType=Application\nName=" << id << "\nExec=" << exec.string()
            << " %U\n"
            << extra << "[Desktop Action New]\nExec=/bin/false\n";
        if (version) {
            fs::create_directories(share / "metainfo");
            std::ofstream(share / "metainfo" / (id + ".metainfo.xml"))
                << "<?xml version=\"1.0\"?>\n<component type=\"desktop-application\"><id>" << id
                << "</id><releases><release version=\"" << version << "\" date=\"2026-01-01\"/>"
                << "<release version=\"0.1\"/></releases></component>\n";
        }
    }
    // Starts the program in this session, or, given a session bus address, as another desktop session's.
    pid_t start(const fs::path& path, const char* sessionBus = nullptr) {
        const pid_t pid = orvik::testing::startInSession(path, sessionBus);
        EXPECT_NE(pid, 0) << path;
        if (pid != 0)
            running_.push_back(pid);
        return pid;
    }
    static bool runs(pid_t pid, const fs::path& path) { return orvik::testing::runsProgram(pid, path); }
    // Starts `executable` in this session with the argument vector given, its first word included.
    pid_t startAs(const fs::path& executable, std::vector<std::string> arguments) {
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        pid_t pid = 0;
        EXPECT_EQ(::posix_spawn(&pid, executable.c_str(), nullptr, &attributes, argv.data(), environ), 0);
        posix_spawnattr_destroy(&attributes);
        if (pid != 0)
            running_.push_back(pid);
        return pid;
    }

    orvik::testing::TempDir dir;

private:
    orvik::testing::ScopedEnv dataHome_;
    orvik::testing::ScopedEnv dataDirs_;
    std::vector<pid_t> running_;
};

TEST(VersionCompare, Table) {
    struct Case {
        QString a;
        QString b;
        int result;
    };
    const QList<Case> cases{{"2.0", "2.0", 0},
                            {"2", "2.0", -1},
                            {"", "0", 0},
                            {"3b", "3", 0},
                            {"1.10", "1.9", 1},
                            {"1.2", "1.2.0", -1},
                            {"5.8.0.944", "5.8.0.945", -1},
                            {"10.0", "9.9.9", 1},
                            {QString(), QString(), 0},
                            {QString(), "0", -1},
                            {"1.0", QString(), 1},
                            {"x.1", "0.1", 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(QXUtilities::compareVersion(c.a, c.b), c.result) << c.a.toStdString() << " vs " << c.b.toStdString();
        EXPECT_EQ(QXUtilities::compareVersion(c.b, c.a), -c.result) << c.b.toStdString() << " vs " << c.a.toStdString();
    }
}

TEST_F(SoftphoneTest, MissingInstalledTooOldAndRunning) {
    const QString skype = QStringLiteral("com.skype.skype");
    EXPECT_EQ(QXUtilities::getUtilitySoftphoneStatusBundleId(skype, "Skype", "5.8.0.945"), 2);
    EXPECT_TRUE(QXUtilities::getUtilitySoftphonePath(skype, "Skype").isNull());

    const fs::path skypeProgram = program("skypephone");
    install("com.skype.skype", skypeProgram, "5.8.0.944", /*systemWide=*/true);
    EXPECT_EQ(QXUtilities::getUtilitySoftphonePath(skype, "Skype").toStdString(),
              (dir / "system-data/applications/com.skype.skype.desktop").string());
    EXPECT_EQ(QXUtilities::getUtilitySoftphoneStatusBundleId(skype, "Skype", "5.8.0.945"), 7);

    ASSERT_TRUE(runs(start(skypeProgram), skypeProgram));
    EXPECT_EQ(QXUtilities::getUtilitySoftphoneStatusBundleId(skype, "Skype", "5.8.0.945"), 6);
    EXPECT_EQ(QXUtilities::getUtilitySoftphoneStatusBundleId(skype, "Skype", "5.8"), 8);
    EXPECT_EQ(QXUtilities::getUtilitySoftphoneStatusBundleId(skype, "Skype", ""), 8);

    // The user's own entry comes before the system's; one marked hidden uninstalls it.
    install("com.skype.skype", skypeProgram, "5.10", false, "Hidden=true\n");
    EXPECT_EQ(QXUtilities::getUtilitySoftphoneStatusBundleId(skype, "Skype", "5.8"), 2);
    install("com.skype.skype", skypeProgram, "5.10");
    EXPECT_EQ(QXUtilities::getUtilitySoftphoneStatusBundleId(skype, "Skype", "5.8"), 8);

    // Without metainfo the version is unknown and counts as new enough.
    install("com.example.noversion", skypeProgram, nullptr);
    EXPECT_EQ(QXUtilities::getUtilitySoftphoneStatusBundleId("com.example.noversion", "Other", "99"), 8);

    // An id that is no plain file name is never looked up.
    EXPECT_EQ(QXUtilities::getUtilitySoftphoneStatusBundleId("../applications/com.skype.skype", "Skype", ""), 2);
}

// A connector looks at its softphone every few seconds: the trace tells what a look found only when it
// differs from the look before, so a program idling without its softphone writes nothing.
TEST_F(SoftphoneTest, LooksTraceASoftphonesStateOnlyWhenItChanges) {
    const fs::path trace = dir / "trace.log";
    QXTrace::setTraceFilePath(QString::fromStdString(trace.string()));
    QXTrace::setLogSeverity(6);
    QXTrace::setTraceOn(true);
    const auto lines = [&](std::string_view text) {
        std::ifstream in(trace);
        const std::string all(std::istreambuf_iterator<char>(in), {});
        std::size_t count = 0;
        for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
            ++count;
        return count;
    };
    const QString sametime = QStringLiteral("com.ibm.Sametime");
    for (int look = 0; look < 3; ++look)
        EXPECT_EQ(QXUtilities::getUtilitySoftphoneStatusBundleId(sametime, "Sametime", "8.5"), 2);
    EXPECT_EQ(lines("Sametime is not Found in System"), 1u);

    const fs::path program = this->program("sametime");
    install("com.ibm.Sametime", program, "9.0");
    for (int look = 0; look < 3; ++look)
        EXPECT_EQ(QXUtilities::getUtilitySoftphoneStatusBundleId(sametime, "Sametime", "8.5"), 7);
    EXPECT_EQ(lines("QXSoftphoneoffline"), 1u);

    fs::remove(dir / "home-data/applications/com.ibm.Sametime.desktop");
    EXPECT_EQ(QXUtilities::getUtilitySoftphoneStatusBundleId(sametime, "Sametime", "8.5"), 2);
    EXPECT_EQ(lines("Sametime is not Found in System"), 2u);  // gone again: said again
    QXTrace::setTraceOn(false);
    QXTrace::setTraceFilePath(QString());
}

TEST_F(SoftphoneTest, StartedThroughAWrapperThatExecsTheRealProgram) {
    // The entry starts a wrapper script; the process that stays runs a binary elsewhere, named
    // like the wrapper or like the softphone.
    const auto wrapper = [&](const std::string& name, const fs::path& real) {
        const fs::path path = dir / "bin" / name;
        std::ofstream(path) << "#!/bin/sh\nexec '" << real.string() << "' \"$@\"\n";
        fs::permissions(path, fs::perms::owner_all);
        return path;
    };
    fs::create_directories(dir / "lib");
    const fs::path real = dir / "lib" / "skypeforlinux";
    fs::copy_file("/bin/sleep", real);
    install("com.skype.skype", wrapper("skypeforlinux", real), "8.1");
    EXPECT_EQ(QXUtilities::getUtilitySoftphoneStatusBundleId("com.skype.skype", "Skype", "8.0"), 7);
    ASSERT_TRUE(runs(start(dir / "bin" / "skypeforlinux"), real));
    EXPECT_EQ(QXUtilities::getUtilitySoftphoneStatusBundleId("com.skype.skype", "Skype", "8.0"), 8);

    const fs::path named = dir / "lib" / "BRIA";  // the softphone's name, in other letters
    fs::copy_file("/bin/sleep", named);
    install("com.counterpath.bria", wrapper("start-bria", named), "6.0");
    EXPECT_EQ(QXUtilities::getUtilitySoftphoneStatusBundleId("com.counterpath.bria", "Bria", "5"), 7);
    ASSERT_TRUE(runs(start(dir / "bin" / "start-bria"), named));
    EXPECT_EQ(QXUtilities::getUtilitySoftphoneStatusBundleId("com.counterpath.bria", "Bria", "5"), 8);
    EXPECT_EQ(QXUtilities::getUtilitySoftphoneStatusBundleId("com.counterpath.bria", "Bria 4", "5"), 7);
}

TEST_F(SoftphoneTest, AnotherSessionsSoftphonesNeverCountAsRunning) {
    // Every softphone the suite looks for, installed; another desktop session (another bus) runs each
    // under its program's path and under its name, as a symlink to another program would.
    struct Softphone {
        const char* id;
        const char* name;
    };
    const Softphone softphones[] = {{"com.skype.skype", "Skype"},
                                    {"com.CounterPath_Corporation.Bria-4", "Bria 4"},
                                    {"com.CounterPath_Corporation.Bria-5", "Bria 5"},
                                    {"com.CounterPath_Corporation.X-Lite", "X-Lite"},
                                    {"com.ibm.Sametime", "Sametime"},
                                    {"com.avaya.Avaya-Equinox", "Avaya Equinox"},
                                    {"com.avaya.Spark", "Avaya one-X\u00ae Communicator"},
                                    {"com.microsoft.Lync", "Microsoft Lync"},
                                    {"com.microsoft.SkypeForBusiness", "Skype for Business"},
                                    {"com.cisco.Jabber", "Cisco Jabber"}};
    constexpr char kOtherBus[] = "unix:path=/run/user/4242/bus";
    fs::create_directories(dir / "elsewhere");
    std::vector<std::pair<pid_t, fs::path>> others;
    for (const Softphone& softphone : softphones) {
        const fs::path path = program(softphone.id);
        install(softphone.id, path, "99");
        others.emplace_back(start(path, kOtherBus), path);
        const fs::path named = dir / "elsewhere" / softphone.name;
        fs::create_symlink("/bin/sleep", named);
        others.emplace_back(start(named, kOtherBus), "/usr/bin/sleep");
    }
    for (const char* name : {"skype", "skypeforlinux"}) {
        fs::create_symlink("/bin/sleep", dir / "elsewhere" / name);
        others.emplace_back(start(dir / "elsewhere" / name, kOtherBus), "/usr/bin/sleep");
    }
    for (const auto& [pid, path] : others)
        ASSERT_TRUE(runs(pid, fs::canonical(path))) << path;
    for (const Softphone& softphone : softphones)
        EXPECT_EQ(QXUtilities::getUtilitySoftphoneStatusBundleId(softphone.id, softphone.name, "1"), 7) << softphone.id;

    // The same program in this session counts.
    ASSERT_TRUE(runs(start(dir / "bin" / "com.skype.skype"), dir / "bin" / "com.skype.skype"));
    EXPECT_EQ(QXUtilities::getUtilitySoftphoneStatusBundleId("com.skype.skype", "Skype", "1"), 8);
}

TEST_F(SoftphoneTest, SametimeIsAnsweredByIbmNotesAndBriaByItsBeta) {
    const fs::path notes = installNotesScript();
    EXPECT_EQ(QXUtilities::getUtilitySoftphoneStatusBundleId("com.ibm.Sametime", "Sametime", "9.0"), 7);
    // Asked only once the script runs under its interpreter: just started, the process may not have reached it.
    ASSERT_TRUE(runs(start(notes), fs::canonical("/bin/sh")));
    EXPECT_EQ(QXUtilities::getUtilitySoftphoneStatusBundleId("com.ibm.Sametime", "Sametime", "9.0"), 8);
    EXPECT_EQ(QXUtilities::getUtilitySoftphoneStatusBundleId("com.ibm.Sametime", "Sametime", "9.1"), 6);

    EXPECT_TRUE(QXUtilities::getBriaSPVersion().isNull());
    const fs::path beta = program("bria-beta");
    install("com.CounterPath_Corporation.Bria-4-Beta", beta, "4.7.1");
    EXPECT_EQ(QXUtilities::getBriaSPVersion(), "4.7.1");
    ASSERT_TRUE(runs(start(beta), beta));
    EXPECT_EQ(QXUtilities::getUtilitySoftphoneStatusBundleId("com.CounterPath_Corporation.Bria-4", "Bria 4", "4.5"), 8);
}

// A script runs under its interpreter, which names it among its arguments; a binary runs as itself, and a
// process that merely names it (its first word, here) does not run it.
TEST_F(SoftphoneTest, OnlyAScriptIsFoundAmongAnInterpretersArguments) {
    const fs::path script = installNotesScript();
    EXPECT_EQ(QXUtilities::getUtilitySoftphoneStatusBundleId("com.ibm.Notes", "IBM Notes", "9.0"), 7);
    ASSERT_TRUE(runs(startAs("/bin/sh", {"sh", script.string()}), fs::canonical("/bin/sh")));
    EXPECT_EQ(QXUtilities::getUtilitySoftphoneStatusBundleId("com.ibm.Notes", "IBM Notes", "9.0"), 8);

    const fs::path binary = program("com.skype.skype");
    install("com.skype.skype", binary, "8.1");
    ASSERT_TRUE(runs(startAs("/bin/sleep", {binary.string(), "30"}), fs::canonical("/bin/sleep")));
    EXPECT_EQ(QXUtilities::getUtilitySoftphoneStatusBundleId("com.skype.skype", "Skype", "8.0"), 7);
}

TEST_F(SoftphoneTest, LaunchPassesArgumentsWithoutShellAndReportsFailure) {
    const fs::path out = dir / "arguments.txt";
    const fs::path recorder = dir / "bin" / "recorder";
    std::ofstream(recorder) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > " << out.string() << ".tmp && mv " << out.string()
                            << ".tmp " << out.string() << "\n";
    fs::permissions(recorder, fs::perms::owner_all);
    install("com.orvik.recorder", recorder, nullptr);

    const QStringList arguments{"UpdateForHeadset", "name with blanks; touch /tmp/x", "$HOME"};
    EXPECT_TRUE(QXUtilities::launchApplicationAtPath(
        QString::fromStdString((dir / "home-data/applications/com.orvik.recorder.desktop").string()), arguments));
    for (int i = 0; i < 500 && !fs::exists(out); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(out);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "UpdateForHeadset\nname with blanks; touch /tmp/x\n$HOME\n");

    // A start that fails is traced with its status alone; the reason goes to the caller.
    const fs::path trace = dir / "trace.txt";
    QXTrace::setTraceFilePath(QString::fromStdString(trace.string()));
    QXTrace::setLogSeverity(6);
    QXTrace::setTraceOn(true);
    QString error;
    EXPECT_FALSE(
        QXUtilities::launchApplicationAtPath(QString::fromStdString((dir / "bin/absent").string()), {}, &error));
    QXTrace::setTraceOn(false);
    EXPECT_FALSE(error.isEmpty());
    std::ifstream traced(trace);
    const std::string lines((std::istreambuf_iterator<char>(traced)), {});
    EXPECT_TRUE(lines.ends_with(" Pref Controller CRITICAL Error in launchApplicationAtPath : 2 ")) << lines;
    std::ofstream(dir / "bin" / "plain") << "not executable";
    EXPECT_FALSE(
        QXUtilities::launchApplicationAtPath(QString::fromStdString((dir / "bin/plain").string()), {}, &error));
}

// A file the suite looks for in the build tree (beside the test program, or among its bundles),
// made for one test and removed after it; never one that something else put there.
class ScratchInstall {
public:
    explicit ScratchInstall(fs::path path) : path_(std::move(path)) { owned_ = !fs::exists(path_); }
    ~ScratchInstall() {
        std::error_code ec;
        if (owned_)
            fs::remove_all(path_, ec);
    }
    bool owned() const { return owned_; }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
    bool owned_ = false;
};

// The Cisco accessory plug-in's version comes from its list in the first data folder that has one that
// reads; without any, "1.0.0".
TEST_F(SoftphoneTest, CiscoPluginVersionFromItsListInTheDataFolders) {
    const auto list = [&](const char* share, const std::string& text) {
        const fs::path folder = dir / share / "Cisco/Jabber/Accessories/Orvik";
        fs::create_directories(folder);
        std::ofstream(folder / "com.cisco.jabber.accesories.orvik.plist") << text;
    };
    const auto withVersion = [](const char* version) {
        return std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>pluginversion</key><string>") +
               version + "</string></dict></plist>";
    };
    EXPECT_EQ(QXUtilities::getCiscoPluginVersion(), "1.0.0");
    list("system-data", withVersion("2.1.4"));
    EXPECT_EQ(QXUtilities::getCiscoPluginVersion(), "2.1.4");
    list("home-data", "not a property list");
    EXPECT_EQ(QXUtilities::getCiscoPluginVersion(), "2.1.4") << "a list that does not read is passed over";
    list("home-data", withVersion("3.0"));
    EXPECT_EQ(QXUtilities::getCiscoPluginVersion(), "3.0") << "the user's own install comes first";
    list("home-data", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>");
    EXPECT_TRUE(QXUtilities::getCiscoPluginVersion().isNull()) << "a list without a version has none";
}

TEST(PreferencePane, FoundByItsIdIgnoringCaseAndRememberedOnceFound) {
    ScratchInstall pane(orvik::paths::bundle("Orvik Lumadesk"));
    if (!pane.owned())
        GTEST_SKIP() << "a preference pane bundle is already in the build tree";
    const auto withId = [&](const char* id) {
        fs::create_directories(pane.path());
        ASSERT_TRUE(
            orvik::plist::writeFile(pane.path() / "Info.plist", orvik::plist::Dictionary{{"CFBundleIdentifier", id}}));
    };
    EXPECT_FALSE(QXUtilities::getQXPrefsPane());  // not installed: nothing remembered
    withId("com.marbix.OrvikOther");
    EXPECT_FALSE(QXUtilities::getQXPrefsPane());
    withId("COM.Marbix.orvik");
    const auto found = QXUtilities::getQXPrefsPane();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->folder(), pane.path());
    withId("com.marbix.OrvikOther");  // the bundle found first is kept
    ASSERT_TRUE(QXUtilities::getQXPrefsPane());
    EXPECT_EQ(QXUtilities::getQXPrefsPane()->infoString("CFBundleIdentifier"), "COM.Marbix.orvik");
}

TEST(MenuBarItem, LaunchAnswersWhetherItStarted) {
    // A folder of programs of its own: the build tree's real menu bar item lies beside the test program.
    orvik::testing::TempDir dir;
    orvik::testing::ScopedEnv programs("ORVIK_PROGRAM_DIR", (dir / "programs").string());
    fs::create_directories(dir / "programs");
    EXPECT_FALSE(QXUtilities::launchOrvikMenu());  // not installed

    const fs::path menu = dir / "programs" / "orvik-menu";
    const fs::path ran = dir / "ran";
    std::ofstream(menu) << "#!/bin/sh\n: > '" << ran.string() << "'\n";
    fs::permissions(menu, fs::perms::owner_all);
    EXPECT_TRUE(QXUtilities::launchOrvikMenu());
    for (int i = 0; i < 500 && !fs::exists(ran); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(fs::exists(ran));
}

}  // namespace
