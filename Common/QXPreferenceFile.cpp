#include "QXPreferenceFile.h"

#include "QXNumericText.h"
#include "QXTrace.h"
#include "platform/files/atomic_file.h"
#include "platform/paths/paths.h"

#include <QString>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;

namespace {

constexpr int kPrefCategory = 18;
constexpr char kFileName[] = "com.orvik.prefsettings.plist";

// Far longer than any read, change and write back of the file takes.
constexpr auto kLockWait = std::chrono::seconds(2);
constexpr auto kLockPoll = std::chrono::milliseconds(10);

// flock locks belong to an open file description, so a second open of the lock file in this
// process would wait for the first for ever: the process takes the file lock once, and its
// threads and nested objects share it through a recursive mutex.
struct ProcessLock {
    std::recursive_timed_mutex mutex;
    int depth = 0;  // objects holding the lock, guarded by the mutex
    int fd = -1;
};

ProcessLock& processLock() {
    static ProcessLock lock;
    return lock;
}

// flock has no timeout of its own: a stopped or hung holder must not freeze us.
bool takeBefore(int fd, std::chrono::steady_clock::time_point deadline) {
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kLockPoll);
    }
    return true;
}

void trace(const QString& text, int severity) {
    QXTrace::writeLine(text, kPrefCategory, severity);
}

QString qs(const fs::path& path) {
    return QString::fromStdString(path.string());
}

// One parsed copy of each file per process: every lookup of a setting would otherwise read and parse
// the whole file again.
struct ParsedFiles {
    struct Entry {
        orvik::files::FileVersion version;
        std::optional<orvik::plist::Dictionary> dictionary;
    };
    std::mutex mutex;
    std::map<std::string, Entry, std::less<>> entries;
    std::uint64_t parses = 0;
};

ParsedFiles& parsedFiles() {
    static ParsedFiles files;
    return files;
}

std::optional<orvik::plist::Dictionary> readDictionary(const fs::path& path) {
    ParsedFiles& files = parsedFiles();
    const std::lock_guard lock(files.mutex);
    const orvik::files::FileVersion version = orvik::files::versionOf(path);
    const auto known = files.entries.find(path.string());
    if (known != files.entries.end() && known->second.version == version)
        return known->second.dictionary;

    ParsedFiles::Entry entry{version, std::nullopt};
    if (version.exists) {
        ++files.parses;
        auto result = orvik::plist::readFile(path);
        if (!result)
            trace(QStringLiteral("Preference file not read: %1").arg(QString::fromStdString(result.error)), 2);
        else if (auto* dictionary = result.value->get<orvik::plist::Dictionary>())
            entry.dictionary = std::move(*dictionary);
        else
            trace("Preference file holds no dictionary: " + qs(path), 2);
    }
    files.entries.insert_or_assign(path.string(), entry);
    return entry.dictionary;
}

}  // namespace

std::uint64_t QXPreferenceFile::parsesSoFar() {
    ParsedFiles& files = parsedFiles();
    const std::lock_guard lock(files.mutex);
    return files.parses;
}

fs::path QXPreferenceFile::userFile() {
    return orvik::paths::userPreferences() / kFileName;
}
fs::path QXPreferenceFile::templateFile() {
    return orvik::paths::systemPreferences() / kFileName;
}

QXPreferenceFile::QXPreferenceFile() {
    ProcessLock& lock = processLock();
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    const fs::path lockPath = userFile().string() + ".lock";
    if (!lock.mutex.try_lock_until(deadline)) {
        trace("Preference file lock not taken in time: " + qs(lockPath), 2);
        return;
    }
    if (lock.depth == 0) {
        std::error_code ec;
        fs::create_directories(orvik::paths::userPreferences(), ec);
        lock.fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (lock.fd < 0) {
            trace("Preference file lock cannot be opened: " + qs(lockPath), 2);
            lock.mutex.unlock();
            return;
        }
        // Programs take turns: one waiting for the lock holds the turn, and one that let the lock go needs the
        // turn before taking the lock again. Without turns, a program saving many values in a row took the lock
        // back within microseconds each time, and another one looking for it every few milliseconds could
        // find it taken at every look until its wait was over. Without the turn's file, the lock is still
        // taken, only not in turn.
        const int turn = ::open((lockPath.string() + "-turn").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (turn >= 0)
            takeBefore(turn, deadline);
        const bool taken = takeBefore(lock.fd, deadline);
        if (turn >= 0)
            ::close(turn);  // closing releases the turn
        if (!taken) {
            trace("Preference file lock not taken in time: " + qs(lockPath), 2);
            ::close(lock.fd);
            lock.fd = -1;
            lock.mutex.unlock();
            return;
        }
    }
    ++lock.depth;
    locked_ = true;
}

QXPreferenceFile::~QXPreferenceFile() {
    if (!locked_)
        return;
    ProcessLock& lock = processLock();
    if (--lock.depth == 0) {
        ::close(lock.fd);  // closing releases the lock
        lock.fd = -1;
    }
    lock.mutex.unlock();
}

bool QXPreferenceFile::copyTemplate() const {
    if (!locked_) {
        trace(QStringLiteral("Copy failed"), 2);
        return false;
    }
    auto bytes = orvik::files::readAll(templateFile(), nullptr, orvik::plist::kMaxFileBytes);
    if (bytes && orvik::files::writeAtomically(userFile(), *bytes)) {
        trace(QStringLiteral("Copy successful"), 3);
        return true;
    }
    trace(QStringLiteral("Copy failed"), 2);
    return false;
}

bool QXPreferenceFile::synchronize() {
    trace("Home Directory plist path value is " + qs(userFile()), 3);
    std::error_code ec;
    if (!fs::exists(userFile(), ec)) {
        trace(QStringLiteral("Plist is not available"), 2);
        if (fs::exists(templateFile(), ec))
            return copyTemplate();
        trace(QStringLiteral("Plist not found"), 2);
        return false;
    }

    const auto user = readDictionary(userFile());
    const auto seed = readDictionary(templateFile());
    const auto versionOf = [](const std::optional<orvik::plist::Dictionary>& dictionary) -> std::optional<QString> {
        if (!dictionary)
            return QStringLiteral("0.0.0");
        auto it = dictionary->find("pListVersion");
        if (it == dictionary->end())
            return std::nullopt;
        const auto* text = it->second.get<std::string>();
        return text ? QString::fromStdString(*text) : QString();
    };
    const auto userVersion = versionOf(user);
    const auto seedVersion = versionOf(seed);
    if (userVersion)
        trace("pListVersion value is " + *userVersion, 3);
    if (seedVersion)
        trace("pListVersion value is " + *seedVersion, 3);

    // A missing or broken system copy never replaces a working user file, and neither
    // does one without a version of its own.
    const bool replace = seed && seedVersion && userVersion && qxCompareNumericText(*userVersion, *seedVersion) != 0;
    if (!replace) {
        trace(QStringLiteral("plist version is matching and it exists for this user : successful"), 3);
        return true;
    }
    if (!user && fs::is_regular_file(userFile(), ec)) {
        // A file we cannot read now may still hold the user's values: keep it beside the new one. A device or
        // a FIFO in its place holds none.
        std::string error;
        const auto aside = orvik::files::keepAside(userFile(), &error);
        if (!aside) {
            trace("Unreadable plist not kept aside: " + QString::fromStdString(error), 2);
            trace(QStringLiteral("Copy failed"), 2);
            return false;
        }
        trace("Unreadable plist kept as " + qs(*aside), 2);
    }
    return copyTemplate();
}

std::optional<orvik::plist::Dictionary> QXPreferenceFile::read() const {
    return readDictionary(userFile());
}

std::optional<orvik::plist::Dictionary> QXPreferenceFile::synchronizedRead() {
    if (!synchronize())
        return std::nullopt;
    return read();
}

bool QXPreferenceFile::write(const orvik::plist::Dictionary& dictionary) const {
    if (!locked_)
        return false;
    return orvik::plist::writeFile(userFile(), orvik::plist::Value(dictionary));
}
