/*
 * Keeps one process-wide list of certificates: the system's, followed by those in the PEM files
 * that a preferences setting names. The list is cached with the version of the settings file it
 * was built from, and trustedCertificates() rebuilds it when that version differs. ifCurrent()
 * offers the cached list without waiting for a build, and buildInBackground() runs the same build
 * on a pool thread. One mutex guards the whole cache.
 */
#include "platform/trust/trusted_certificates.h"

#include "platform/files/atomic_file.h"
#include "platform/logging/logging.h"
#include "platform/paths/paths.h"
#include "platform/plist/plist.h"

#include <QPromise>
#include <QSslConfiguration>
#include <QThreadPool>

#include <memory>
#include <mutex>
#include <optional>

namespace orvik::trust {

namespace {

std::filesystem::path settingsFile() {
    return paths::systemPreferences() / "com.orvik.suite.plist";
}

struct Built {
    std::mutex mutex;
    // Empty until the first build, so it differs from whatever version the first call finds.
    std::optional<files::FileVersion> builtFrom;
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
        // Entries that are not strings are reported and skipped, and the others still count:
        // ["/a.pem", 5, "/b.pem"] gives two paths and one problem.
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
    // Taken before the file is read. If the file changes during the build, the stored version is
    // the older one and the next call builds again.
    const files::FileVersion now = files::versionOf(file);
    if (built.builtFrom != now) {
        QList<QSslCertificate> certificates = QSslConfiguration::systemCaCertificates();
        // Remembered so that the log can tell the two sources apart: 140 here and 142 at the end
        // means 2 were named.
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
    // Appended to what the caller's list already holds, and also when the cached list is returned,
    // so the problems of the last build are reported on each call.
    if (problems)
        problems->append(built.problems);
    return built.certificates;
}

std::optional<Store> ifCurrent() {
    Built& built = store();
    const std::unique_lock lock(built.mutex, std::try_to_lock);  // held all through a build
    // Gives nothing when another thread holds the lock or when the settings file has changed since
    // the build; the caller can then turn to buildInBackground().
    if (!lock.owns_lock() || built.builtFrom != files::versionOf(settingsFile()))
        return std::nullopt;
    return Store{built.certificates, built.problems};
}

QFuture<Store> buildInBackground() {
    // Shared because QPromise can be moved but not copied, while the pool's start() takes a
    // std::function, which needs a copyable callable. The task's copy keeps the promise alive
    // until it has finished.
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
    // Waits for a running build, so the count includes it.
    const std::lock_guard lock(built.mutex);
    return built.builds;
}

}  // namespace orvik::trust
