/*
 * Works out where the suite's files live, taking an environment variable first and then a place
 * under the home folder, the temporary folder or an install prefix fixed at build time. Nothing is
 * cached, so each call reads the environment again. The results are mostly computed paths that may
 * not exist yet; sharedLocks can create a folder, and resources looks on disk for one. programs
 * and resources start from executable, and bundle builds on resources.
 */
#include "platform/paths/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifndef ORVIK_INSTALL_SYSCONFDIR
#define ORVIK_INSTALL_SYSCONFDIR "/etc"
#endif
#ifndef ORVIK_INSTALL_DATADIR
#define ORVIK_INSTALL_DATADIR "/usr/local/share"
#endif

namespace orvik::paths {

namespace fs = std::filesystem;

namespace {
// An unset, empty or relative value counts as no value, so XDG_CONFIG_HOME=conf falls back to the
// default instead of depending on the working directory.
std::optional<fs::path> fromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value || value[0] != '/')
        return std::nullopt;
    return fs::path(value);
}
}  // namespace

fs::path home() {
    if (auto h = fromEnvironment("HOME"))
        return *h;
    // Reached when HOME gives no absolute path. The entry belongs to the C library, so its folder
    // is copied into the returned path at once.
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return "/";
}

fs::path userPreferences() {
    return fromEnvironment("XDG_CONFIG_HOME").value_or(home() / ".config") / "orvik";
}

fs::path systemPreferences() {
    // Where the installation put the seed copies: /etc/orvik for the package, <prefix>/etc/orvik otherwise.
    return fromEnvironment("ORVIK_SYSCONF_DIR").value_or(fs::path(ORVIK_INSTALL_SYSCONFDIR) / "orvik");
}

fs::path userApplicationSupport() {
    return fromEnvironment("XDG_DATA_HOME").value_or(home() / ".local/share") / "orvik";
}

std::optional<fs::path> applicationData(std::string_view bundleId) {
    // Appending an absolute path replaces everything to its left, so an id of "/etc" would discard
    // the data folder, and ".." would climb out of it.
    if (!isSafeComponent(bundleId))
        return std::nullopt;
    return fromEnvironment("XDG_DATA_HOME").value_or(home() / ".local/share") / bundleId;
}

std::optional<fs::path> sharedLocks(std::string* error) {
    if (auto dir = fromEnvironment("ORVIK_LOCK_DIR"))
        return *dir;
    if (auto runtime = fromEnvironment("XDG_RUNTIME_DIR"))
        return *runtime / "orvik";
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    if (ec)
        temp = "/tmp";  // a broken TMPDIR must not turn a path lookup into an exception
    const fs::path folder = temp / ("orvik-" + std::to_string(::getuid()));
    const auto refuse = [&](const std::string& why) -> std::optional<fs::path> {
        if (error)
            *error = "the lock folder " + folder.string() + " " + why;
        return std::nullopt;
    };
    // EEXIST is the normal case after the first run. Whoever made the folder, the checks below
    // decide whether it is used.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return refuse(std::string("cannot be made: ") + std::strerror(errno));
    // Checked as it is, never through a link: a name in a shared folder is anyone's to take first.
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0)
        return refuse(std::string("cannot be checked: ") + std::strerror(errno));
    if (!S_ISDIR(status.st_mode))
        return refuse("is not a folder");
    if (status.st_uid != ::getuid())
        return refuse("belongs to another user (uid " + std::to_string(status.st_uid) + ")");
    // Any group or other bit is enough to refuse: 0750 & 077 leaves 050, while 0700 leaves 0.
    if ((status.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        return refuse(std::string("is open to other users (mode ") + mode + ")");
    }
    return folder;
}

fs::path executable() {
    std::error_code ec;
    // On failure the path is empty, which makes programs() empty too and sends resources()
    // straight to the built-in data folder.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe;
}

fs::path programs() {
    if (auto dir = fromEnvironment("ORVIK_PROGRAM_DIR"))
        return *dir;
    return executable().parent_path();
}

fs::path resources() {
    // In the build tree and in an installed prefix alike, share/orvik sits above the program.
    std::error_code ec;
    // For /opt/x/bin/tool this tries /opt/x/bin/share/orvik, then /opt/x/share/orvik, and so on up
    // to /share/orvik; the nearest match wins.
    for (fs::path dir = executable().parent_path(); !dir.empty(); dir = dir.parent_path()) {
        fs::path candidate = dir / "share" / "orvik";
        if (fs::is_directory(candidate, ec))
            return candidate;
        // The root is its own parent, so without this stop the loop would never end.
        if (dir == dir.root_path())
            break;
    }
    return fs::path(ORVIK_INSTALL_DATADIR) / "orvik";
}

fs::path bundle(std::string_view program) {
    return resources() / fs::path(std::string(program));
}

std::optional<fs::path> underHome(const fs::path& relative) {
    if (relative.empty() || relative.is_absolute())
        return std::nullopt;
    // Judged by the text alone: "a/../b" is refused although it would stay below the home folder.
    for (const auto& part : relative) {
        if (part == "..")
            return std::nullopt;
    }
    return home() / relative;
}

bool isSafeComponent(std::string_view name) {
    // 255 bytes is the usual Linux limit for one file name.
    if (name.empty() || name == "." || name == ".." || name.size() > 255)
        return false;
    for (char c : name) {
        if (c == '/' || c == '\0')
            return false;
    }
    return true;
}

}  // namespace orvik::paths
