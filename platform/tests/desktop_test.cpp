/*
 * Checks how web addresses and help pages are handed to the desktop's opener, and how a tray
 * watcher is noticed on the session bus. A RecordingOpener puts its own xdg-open script first in
 * PATH; the code under test starts that script, which writes its arguments to a file that opened()
 * waits for and returns. The opener therefore has to exist before the call it records. The tray
 * test takes the watcher's name on a private bus and gives it up again, asking before, during and
 * after.
 */
#include "platform/desktop/desktop.h"
#include "platform/ipc/session_bus.h"
#include "platform/tests/support/private_bus.h"
#include "platform/tests/support/scoped_env.h"
#include "platform/tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QDBusConnection>
#include <fstream>
#include <sstream>

using namespace orvik;
namespace ot = orvik::testing;

ORVIK_USE_PRIVATE_BUS();

namespace {

// An xdg-open first in PATH that writes each argument on a line of its own.
class RecordingOpener {
public:
    // folder_ is declared before path_ because this initialiser reads it. The system folders stay
    // in PATH since the script itself needs mv.
    RecordingOpener() : path_("PATH", (folder_ / "bin").string() + ":/usr/bin:/bin") {
        std::filesystem::create_directories(folder_ / "bin");
        const auto script = folder_ / "bin" / "xdg-open";
        // The arguments gather in a ".part" file that is renamed at the end: opened() reads as
        // soon as the record exists, and without the rename it could read half of it.
        std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << record().string()
                              << ".part'; done\nmv '" << record().string() << ".part' '" << record().string() << "'\n";
        ::chmod(script.c_str(), 0755);
    }
    std::filesystem::path record() const { return folder_ / "opened"; }
    // The arguments of the one start, waited for; empty when nothing started.
    std::string opened() {
        // The wait's result is not needed: after a time-out the file cannot be opened and the text
        // stays empty.
        ot::waitUntil([&] { return std::filesystem::exists(record()); }, std::chrono::seconds(5));
        std::ifstream in(record());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    ot::TempDir folder_;
    ot::ScopedEnv path_;
};

}  // namespace

TEST(Desktop, OpensOnlyWebUrlsAsOneArgument) {
    struct Case {
        const char* url;
        bool opens;
    } cases[] = {
        {"https://updates.example/notes?a=1&b=2", true},
        {"HTTP://updates.example/", true},
        {"http://updates.example/a b;$(touch x)", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"--help", false},
        {"ftp://updates.example/", false},
        {"https://", false},
        {"", false},
    };
    for (const auto& c : cases) {
        // A new opener for each row, so that an earlier row's record cannot answer for this one.
        RecordingOpener opener;
        std::string why;
        EXPECT_EQ(desktop::openUrl(QUrl(QString::fromUtf8(c.url)), &why), c.opens) << c.url;
        if (c.opens) {
            // A single line proves a single argument: "a b;$(touch x)" has to arrive as
            // "a%20b;$(touch%20x)", neither split at its spaces nor run by a shell.
            EXPECT_EQ(opener.opened(), QUrl(QString::fromUtf8(c.url)).toString(QUrl::FullyEncoded).toStdString() + "\n")
                << c.url;
        } else {
            EXPECT_NE(why.find("not http or https"), std::string::npos) << why;
            EXPECT_FALSE(std::filesystem::exists(opener.record())) << c.url;
        }
    }
}

TEST(Desktop, OpensAHelpPageAtItsAnchor) {
    RecordingOpener opener;
    ot::TempDir help;
    const auto page = help / "help page.html";
    std::ofstream(page) << "<html></html>";
    ASSERT_TRUE(desktop::openHelpPage(page, "firmware-update"));
    // The space in the file's name is encoded, while the "#" before the anchor must stay as it is,
    // or it would become part of the name.
    EXPECT_EQ(opener.opened(), "file://" + (help / "help%20page.html#firmware-update").string() + "\n");
}

TEST(Desktop, NoOpenerOrNoPageIsAnErrorWithItsReason) {
    ot::ScopedEnv path("PATH", "/nonexistent");
    std::string why;
    EXPECT_FALSE(desktop::openUrl(QUrl("https://updates.example/"), &why));
    EXPECT_NE(why.find("no xdg-open"), std::string::npos) << why;
    // PATH still has no opener here, so the missing page has to be the reason reported first.
    EXPECT_FALSE(desktop::openHelpPage("/nonexistent/help.html", "a", &why));
    EXPECT_NE(why.find("no help page"), std::string::npos) << why;
}

TEST(Desktop, TrayExportsMenusWhenAWatcherOwnsItsName) {
    EXPECT_FALSE(desktop::trayExportsMenus());
    // A connection with a name of its own plays the watcher, so that it can be closed by that name
    // below.
    auto watcher = ipc::connectSessionBus("statusNotifierWatcher");
    ASSERT_TRUE(watcher.registerService("org.kde.StatusNotifierWatcher"));
    EXPECT_TRUE(desktop::trayExportsMenus());
    watcher.unregisterService("org.kde.StatusNotifierWatcher");
    QDBusConnection::disconnectFromBus("statusNotifierWatcher");
    // Asked repeatedly for up to five seconds, since the news that the name has no owner may
    // arrive late.
    EXPECT_TRUE(ot::waitUntil([] { return !desktop::trayExportsMenus(); }, std::chrono::seconds(5)));
}
