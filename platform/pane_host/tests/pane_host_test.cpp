/*
 * Tests the pane window at three depths: the name rules on plists built in memory, a PaneHost
 * opening and closing a real pane inside this process, and two copies of the settings program
 * meeting on the session bus. The last two need the built pane and program, whose paths come in as
 * the ORVIK_ macros, and the last also needs dbus-send.
 */
#include "platform/pane_host/pane_host.h"
#include "platform/pane_host/pane_bundle.h"
#include "platform/tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <fstream>

namespace {

orvik::plist::Value info(const std::string& id, const std::string& library) {
    return orvik::plist::Dictionary{{"CFBundleIdentifier", id}, {"CFBundleExecutable", library}};
}

}  // namespace

TEST(PaneBundle, OnlyAPlainLibraryNameOfThePaneLoads) {
    const std::filesystem::path folder = "/opt/pane";
    struct Case {
        std::string id;
        std::string library;
        bool loads;
    };
    // The first four cases vary the identifier, where only letter case may differ; the rest keep
    // it right and vary the library name. The name ".." holds no slash, so it is the leading dot
    // that stops it.
    const std::vector<Case> cases{
        {"com.marbix.Orvik", "libOrvikLumadesk.so", true},
        {"COM.MARBIX.orvik", "libOrvikLumadesk.so", true},
        {"com.marbix.Other", "libOrvikLumadesk.so", false},
        {"", "libOrvikLumadesk.so", false},
        {"com.marbix.Orvik", "../../tmp/evil.so", false},
        {"com.marbix.Orvik", "/tmp/evil.so", false},
        {"com.marbix.Orvik", "lib/evil.so", false},
        {"com.marbix.Orvik", "..", false},
        {"com.marbix.Orvik", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id + " " + c.library);
        std::string why;
        const auto library = orvik::pane::libraryNamed(folder, info(c.id, c.library), &why);
        EXPECT_EQ(library.has_value(), c.loads) << why;
        if (library) {
            EXPECT_EQ(*library, folder / c.library);
        } else {
            EXPECT_FALSE(why.empty());
        }
    }
    // An array at the plist's root has no keys, so no identifier is found and the pane is refused.
    std::string why;
    EXPECT_FALSE(orvik::pane::libraryNamed(folder, orvik::plist::Value(orvik::plist::Array{}), &why));
}

TEST(PaneHost, OpensTheBuiltPaneAndRefusesAFolderWithoutOne) {
    orvik::testing::TempDir empty;
    orvik::PaneHost refused;
    std::string why;
    EXPECT_FALSE(refused.open(empty.path(), &why));
    EXPECT_NE(why.find("Info.plist"), std::string::npos);

    // A library that is not a pane: refused after loading, nothing shown.
    orvik::plist::writeFile(empty.path() / "Info.plist", info("com.marbix.Orvik", "libnot-a-pane.so"));
    // The text file passes libraryOf, which asks only for a regular file, so the refusal has to
    // come from the plugin loader. The temporary stream closes at the end of the statement, so the
    // file is written before open() looks at it.
    std::ofstream(empty.path() / "libnot-a-pane.so") << "not an ELF file";
    // The same host is used again: the first failure left no pane open, so this attempt gets as
    // far as loading.
    EXPECT_FALSE(refused.open(empty.path(), &why));
    EXPECT_EQ(refused.pane(), nullptr);

    orvik::PaneHost host;
    ASSERT_TRUE(host.open(ORVIK_PANE_FOLDER, &why)) << why;
    ASSERT_NE(host.pane(), nullptr);
    EXPECT_NE(host.window()->centralWidget(), nullptr);
    bool closed = false;
    QObject::connect(&host, &orvik::PaneHost::closed, [&] { closed = true; });
    // QWidget::close() delivers the close event before it returns, so the host's event filter has
    // already ended the pane and emitted closed(); no event loop has to run before the checks.
    host.window()->close();
    EXPECT_TRUE(closed);
    EXPECT_EQ(host.pane(), nullptr);
}

TEST(PaneHost, ASecondStartRaisesTheFirstAndExits) {
    QProcess first;
    first.setProgram(ORVIK_SETTINGS_PROGRAM);
    first.setArguments({ORVIK_PANE_FOLDER});
    first.start();
    ASSERT_TRUE(first.waitForStarted(10000));
    // The first owns its window's name once it is up.
    QElapsedTimer timer;
    timer.start();
    bool up = false;
    // Asks the bus itself who owns the name, every 100 ms or so for up to 20 seconds. Started
    // before the name is taken, the second copy could win it and become the one that stays.
    while (!up && timer.elapsed() < 20000) {
        QProcess probe;
        probe.start("dbus-send", {"--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus.NameHasOwner", "string:com.orvik.OrvikSettingsWindow"});
        probe.waitForFinished(5000);
        up = probe.readAllStandardOutput().contains("true");
        if (!up)
            QThread::msleep(100);
    }
    ASSERT_TRUE(up);

    QProcess second;
    second.start(ORVIK_SETTINGS_PROGRAM, {ORVIK_PANE_FOLDER});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    // Exit code 0 is the path on which the name was taken and the raise call was made; a copy that
    // could not open its pane would return 1.
    EXPECT_EQ(second.exitCode(), 0);
    // The first copy must outlive the call: it was asked to raise its window, not to give way.
    EXPECT_EQ(first.state(), QProcess::Running);

    // On Unix this sends SIGTERM, which the program answers by closing its pane and quitting;
    // kill() follows after 10 seconds so that no process outlives the test.
    first.terminate();
    if (!first.waitForFinished(10000)) {
        first.kill();
        first.waitForFinished(5000);
    }
}
