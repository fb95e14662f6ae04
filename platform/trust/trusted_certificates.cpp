#include "platform/trust/trusted_certificates.h"

#include "platform/logging/logging.h"
#include "platform/paths/paths.h"
#include "platform/plist/plist.h"

#include <QPromise>
#include <QSslConfiguration>
#include <QThreadPool>

#include <sys/stat.h>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>

namespace orvik::trust {

namespace {

std::filesystem::path settingsFile() {
    return paths::systemPreferences() / "com.orvik.suite.plist";
}

// What tells one state of the settings file from another; an absent file is a state too.
struct SettingsState {
    std::string path;
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified = 0;  // nanoseconds
    std::int64_t changed = 0;

    static SettingsState of(const std::filesystem::path& file) {
        SettingsState state{file.string()};
        struct stat status {};
        if (::stat(file.c_str(), &status) == 0) {
            state.exists = true;
            state.device = status.st_dev;
            state.inode = status.st_ino;
            state.size = status.st_size;
            state.modified = std::int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec;
            state.changed = std::int64_t{status.st_ctim.tv_sec} * 1000000000 + status.st_ctim.tv_nsec;
        }
        return state;
    }
    bool operator==(const SettingsState&) const = default;
};

struct Built {
    std::mutex mutex;
    std::optional<SettingsState> builtFrom;
    QList<QSslCertificate> certificates;
    QStringList problems;
    std::uint64_t builds = 0;
};

Built& store() {
    static Built instance;
    return instance;
}

// The PEM files the setting names; an absent setting names none.
std::vector<std::string> namedFiles(const std::filesystem::path& file, QStringList& problems) {
    const auto settings = plist::readFile(file);
    if (!settings.value)
        return {};
    const plist::Value* entry = settings.value->find(settingKey);
    if (!entry)
        return {};
    if (const auto* one = entry->get<std::string>())
        return {*one};
    std::vector<std::string> files;
    if (const auto* many = entry->get<plist::Array>()) {
        for (const plist::Value& item : *many) {
            if (const auto* path = item.get<std::string>())
                files.push_back(*path);
            else
                problems.append(QStringLiteral("an entry of %1 is not a path").arg(QLatin1String(settingKey)));
        }
    } else {
        problems.append(QStringLiteral("%1 is neither a path nor an array of paths").arg(QLatin1String(settingKey)));
    }
    return files;
}

}  // namespace

QList<QSslCertificate> trustedCertificates(QStringList* problems) {
    Built& built = store();
    const std::lock_guard lock(built.mutex);
    const std::filesystem::path file = settingsFile();
    const SettingsState now = SettingsState::of(file);
    if (built.builtFrom != now) {
        QList<QSslCertificate> certificates = QSslConfiguration::systemCaCertificates();
        const qsizetype system = certificates.size();
        QStringList found;
        for (const std::string& named : namedFiles(file, found)) {
            const QString path = QString::fromStdString(named);
            const QList<QSslCertificate> extra = QSslCertificate::fromPath(path, QSsl::Pem);
            if (extra.isEmpty())
                found.append(QStringLiteral("no certificate could be read from %1").arg(path));
            certificates.append(extra);
        }
        built.certificates = std::move(certificates);
        built.problems = std::move(found);
        built.builtFrom = now;
        ++built.builds;
        logging::log("trust", logging::Level::info,
                     "trust store built: " + std::to_string(system) + " system certificates and " +
                         std::to_string(built.certificates.size() - system) + " named in " + file.string());
    }
    if (problems)
        problems->append(built.problems);
    return built.certificates;
}

bool isCurrent() {
    Built& built = store();
    const std::lock_guard lock(built.mutex);
    return built.builtFrom == SettingsState::of(settingsFile());
}

QFuture<Store> buildInBackground() {
    auto promise = std::make_shared<QPromise<Store>>();
    QFuture<Store> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise] {
        Store result;
        result.certificates = trustedCertificates(&result.problems);
        promise->addResult(std::move(result));
        promise->finish();
    });
    return future;
}

std::uint64_t storesBuilt() {
    Built& built = store();
    const std::lock_guard lock(built.mutex);
    return built.builds;
}

}  // namespace orvik::trust
