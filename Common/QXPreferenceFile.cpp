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

namespace fs = std::filesystem;

namespace {

constexpr int kPrefCategory = 18;
constexpr char kFileName[] = "com.orvik.prefsettings.plist";

void trace(const QString& text, int severity) {
    QXTrace::writeLine(text, kPrefCategory, severity);
}

QString qs(const fs::path& path) {
    return QString::fromStdString(path.string());
}

std::optional<orvik::plist::Dictionary> readDictionary(const fs::path& path) {
    auto result = orvik::plist::readFile(path);
    if (!result)
        return std::nullopt;
    if (auto* dictionary = result.value->get<orvik::plist::Dictionary>())
        return std::move(*dictionary);
    return std::nullopt;
}

}  // namespace

fs::path QXPreferenceFile::userFile() {
    return orvik::paths::userPreferences() / kFileName;
}
fs::path QXPreferenceFile::templateFile() {
    return orvik::paths::systemPreferences() / kFileName;
}

QXPreferenceFile::QXPreferenceFile() {
    std::error_code ec;
    fs::create_directories(orvik::paths::userPreferences(), ec);
    const fs::path lockPath = userFile().string() + ".lock";
    lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lockFd_ < 0) {
        trace("Preference file lock cannot be opened: " + qs(lockPath), 2);
        return;
    }
    // A lock per open file: other programs and other threads of this one wait alike.
    while (::flock(lockFd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            trace("Preference file lock cannot be taken: " + qs(lockPath), 2);
            break;
        }
    }
}

QXPreferenceFile::~QXPreferenceFile() {
    if (lockFd_ >= 0)
        ::close(lockFd_);  // closing releases the lock
}

bool QXPreferenceFile::copyTemplate() const {
    auto bytes = orvik::files::readAll(templateFile());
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
    if (!user) {
        // A file we cannot read now may still hold the user's values: keep it beside the new one.
        const fs::path aside = userFile().string() + ".unreadable";
        fs::copy_file(userFile(), aside, fs::copy_options::overwrite_existing, ec);
        trace("Unreadable plist kept as " + qs(aside), 2);
    }
    return copyTemplate();
}

std::optional<orvik::plist::Dictionary> QXPreferenceFile::read() const {
    return readDictionary(userFile());
}

bool QXPreferenceFile::write(const orvik::plist::Dictionary& dictionary) const {
    return orvik::plist::writeFile(userFile(), orvik::plist::Value(dictionary));
}
