// Every file a program reads or appends to, each given what a user's disk may hold in its place: a FIFO
// that nobody writes, a folder, a link to /dev/zero, a file past its cap, one the program may not open
// and one cut short. None may hold the program up; what cannot be read is left as it is, a trace past its
// cap starts again, and lines go on after a log cut short.

#include "Common/QXTrace.h"
#include "Common/QXUtilities.h"
#include "Common/tests/preference_sandbox.h"
#include "c_QXDeviceLibraryTrace.h"
#include "c_QXSettings.h"
#include "orvik_build_config.h"

#include "platform/analytics/analytics.h"
#include "platform/files/atomic_file.h"
#include "platform/plist/plist.h"
#include "platform/tests/support/permissions_binding.h"
#include "platform/tests/support/scoped_env.h"
#include "platform/tests/support/temp_dir.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>

namespace fs = std::filesystem;

namespace {

using orvik::testing::PermissionsBinding;

// What stands at a path: its kind and, for a file, its bytes and mode.
struct Standing {
    fs::file_type type;
    std::string bytes;
    fs::perms perms;
    bool operator==(const Standing&) const = default;
};

Standing standingAt(const fs::path& path) {
    std::error_code error;
    const auto status = fs::symlink_status(path, error);
    Standing standing{status.type(), {}, status.permissions()};
    if (status.type() == fs::file_type::regular) {
        fs::permissions(path, fs::perms::owner_read, fs::perm_options::add, error);
        standing.bytes = orvik::files::readAll(path).value_or("<unread>");
        fs::permissions(path, status.permissions(), error);
    }
    return standing;
}

// How a file fares: used as usual, refused and left as it is, or not used (a broken file may be replaced).
enum class Fate { used, leftAlone, notUsed };

struct Reader {
    const char* name;
    fs::path path;
    std::size_t cap;                  // more than this is over the cap
    std::function<void()> writeGood;  // a good file at the path
    std::function<bool()> use;        // true when the program read or wrote the file as usual
    std::array<Fate, 7> fates;        // for the kinds of the test, in their order
};

using enum Fate;

class OutsideFiles : public ::testing::Test {
protected:
    void TearDown() override {
        QXTrace::setTraceOn(false);
        QXTrace::setTraceFilePath(QString());
        c_QXDeviceLibraryTrace::c_QXDeviceLibraryTrace_SetBundleFolder({});
    }

    std::vector<Reader> readers() {
        const fs::path settings = dir / "DeviceSettings.xml";
        const fs::path programTrace = dir / "SkypeBridge.log";
        const fs::path configuration = dir / "DeviceParameters";
        const std::string product = "6D1E0001";
        const fs::path analytics = dir / "data/orvik/analytics" / (product + ".log");
        fs::create_directories(analytics.parent_path());
        const fs::path preferences = sandbox.userFile();
        const fs::path libraryTrace = home / "library.log";
        fs::create_directories(preferences.parent_path());

        EXPECT_TRUE(orvik::plist::writeFile(
            bundle / "Info.plist",
            orvik::plist::Value(orvik::plist::Dictionary{
                {"Trace File Location", "/library.log"}, {"Log Severity", "INFO"}, {"Trace Enable Status", true}})));
        c_QXDeviceLibraryTrace::c_QXDeviceLibraryTrace_SetBundleFolder(bundle.path());

        const auto contains = [](const fs::path& path, const std::string& text) {
            return orvik::files::readAll(path).value_or("").find(text) != std::string::npos;
        };
        // A trace, emptied past its cap to keep writing, holds an earlier line when good; writing a line
        // is using it when the line lands in it.
        const auto trace = [=](const char* name, const fs::path& path, const std::string& line,
                               std::function<void()> writeLine) -> Reader {
            return {name,
                    path,
                    0x9FFFFF,
                    [=] { orvik::files::writeAtomically(path, "\nearlier"); },
                    [=] {
                        writeLine();
                        return contains(path, line);
                    },
                    {used, leftAlone, leftAlone, leftAlone, used, leftAlone, used}};
        };
        return {
            {"device settings",
             settings,
             1024 * 1024,
             [=] {
                 orvik::files::writeAtomically(settings, R"(<?xml version="1.0" encoding="utf-8"?>
<deviceSettings formatVersion="2.0"><device productId="QX0A10"><parameterValues><parameterValue id="52">9</parameterValue></parameterValues></device></deviceSettings>
)");
             },
             // Left alone by the read; the first save moves it aside whole before writing (nothing lost).
             [=] { return c_QXSettings(settings.string()).c_QXSettings_DeviceInSettingsXML("QX0A10"); },
             {used, leftAlone, leftAlone, leftAlone, leftAlone, leftAlone, notUsed}},
            trace("program trace", programTrace, "program line",
                  [=] {
                      QXTrace::setTraceFilePath(QString::fromStdString(programTrace.string()));
                      QXTrace::setLogSeverity(6);
                      QXTrace::setTraceOn(true);
                      QXTrace::writeLine("program line", 0, 2);
                  }),
            trace("library trace", libraryTrace, "library line",
                  [] { QXTRACE(k_traceDevice, CRITICAL, "library line"); }),
            {"device configuration",
             configuration,
             16 * 1024 * 1024,
             [this, configuration] { encipher(configuration); },
             [=] { return QXUtilities::decryptFile(QString::fromStdString(configuration.string())).has_value(); },
             {used, leftAlone, leftAlone, leftAlone, leftAlone, leftAlone, notUsed}},
            {"analytics",
             analytics,
             orvik::analytics::kMaxFileBytes,
             [=] { orvik::files::writeAtomically(analytics, "2026-01-01 10:00:00 +0000\tstart\t1.0\n"); },
             [=] {
                 orvik::analytics::Monitor(product, "1.0").trackFeature("Devices");
                 return contains(analytics, "feature\tDevices");
             },
             {used, leftAlone, leftAlone, leftAlone, leftAlone, leftAlone, used}},
            {"pairing history",
             preferences,
             orvik::plist::kMaxFileBytes,
             [this] {
                 using orvik::plist::Value;
                 sandbox.writeUser(
                     {{"CorvaneData",
                       Value(orvik::plist::Array{Value(orvik::plist::Dictionary{
                           {"LocationID", Value(std::int64_t{0x1200})}, {"SerialNo", Value("CV-7700-0001")}})})}});
             },
             [] { return QXUtilities::getCorvaneSrNumber(0x1200) == QStringLiteral("CV-7700-0001"); },
             {used, leftAlone, leftAlone, leftAlone, leftAlone, leftAlone, notUsed}},
        };
    }

    void encipher(const fs::path& out) {
        const auto plain = dir / "plain.xml";
        orvik::files::writeAtomically(plain, "<deviceConfiguration/>\n");
        ASSERT_EQ(QProcess::execute("openssl", {"enc", "-aes-256-cbc", "-K",
                                                QString::fromLatin1(QByteArray(ORVIK_DATA_FILE_KEY).toHex()), "-iv",
                                                QString(32, '0'), "-in", QString::fromStdString(plain.string()), "-out",
                                                QString::fromStdString(out.string())}),
                  0);
    }

    orvik::testing::TempDir dir;
    orvik::testing::TempDir home;
    orvik::testing::TempDir bundle;
    orvik::testing::ScopedEnv homeVariable{"HOME", home.path().string()};
    orvik::testing::ScopedEnv dataHome{"XDG_DATA_HOME", (dir / "data").string()};
    orvik::testing::PreferenceSandbox sandbox;
};

}  // namespace

TEST_F(OutsideFiles, NoneHoldsTheProgramUpAndWhatCannotBeReadIsLeftAsItIs) {
    struct Kind {
        const char* name;
        std::function<void(const Reader&)> make;
        bool closed = false;  // the program may not open it
    };
    const Kind kinds[] = {
        {"a good file", [](const Reader& r) { r.writeGood(); }},
        {"a FIFO nobody writes", [](const Reader& r) { ASSERT_EQ(::mkfifo(r.path.c_str(), 0644), 0); }},
        {"a folder", [](const Reader& r) { fs::create_directory(r.path); }},
        {"a link to /dev/zero", [](const Reader& r) { fs::create_symlink("/dev/zero", r.path); }},
        {"past its cap",
         [](const Reader& r) {
             r.writeGood();
             fs::resize_file(r.path, r.cap + 1);
         }},
        {"closed to the program",
         [](const Reader& r) {
             r.writeGood();
             fs::permissions(r.path, fs::perms::none);
         },
         true},
        {"cut short",
         [](const Reader& r) {
             r.writeGood();
             const std::string good = orvik::files::readAll(r.path).value_or("");
             ASSERT_GT(good.size(), 7u);
             ASSERT_TRUE(orvik::files::writeAtomically(r.path, good.substr(0, good.size() - 7)));
         }},
    };
    for (const Reader& reader : readers()) {
        for (std::size_t k = 0; k < std::size(kinds); ++k) {
            const Kind& kind = kinds[k];
            SCOPED_TRACE(std::string(reader.name) + " as " + kind.name);
            fs::remove_all(reader.path);
            kind.make(reader);
            const Standing before = standingAt(reader.path);
            // On a thread of its own, so a reader that blocks fails the test instead of hanging it.
            auto outcome = std::async(std::launch::async, [&] {
                std::optional<PermissionsBinding> bound;
                if (kind.closed)
                    bound.emplace();
                return reader.use();
            });
            if (outcome.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
                ADD_FAILURE() << "blocked";
                std::_Exit(1);
            }
            const Fate fate = reader.fates[k];
            EXPECT_EQ(outcome.get(), fate == used);
            if (fate == leftAlone) {
                EXPECT_TRUE(standingAt(reader.path) == before) << "changed";
            }
        }
    }
}
