#include "platform/trust/trusted_certificates.h"

#include "platform/paths/paths.h"
#include "platform/plist/plist.h"

#include <QSslConfiguration>

namespace orvik::trust {

namespace {

// The PEM files the setting names; an absent setting names none.
std::vector<std::string> namedFiles(QStringList* problems) {
    const auto settings = plist::readFile(paths::systemPreferences() / "com.orvik.suite.plist");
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
            if (const auto* path = item.get<std::string>()) {
                files.push_back(*path);
            } else if (problems) {
                problems->append(QStringLiteral("an entry of %1 is not a path").arg(QLatin1String(settingKey)));
            }
        }
    } else if (problems) {
        problems->append(QStringLiteral("%1 is neither a path nor an array of paths").arg(QLatin1String(settingKey)));
    }
    return files;
}

}  // namespace

QList<QSslCertificate> trustedCertificates(QStringList* problems) {
    QList<QSslCertificate> certificates = QSslConfiguration::systemCaCertificates();
    for (const std::string& file : namedFiles(problems)) {
        const QString path = QString::fromStdString(file);
        const QList<QSslCertificate> extra = QSslCertificate::fromPath(path, QSsl::Pem);
        if (extra.isEmpty() && problems)
            problems->append(QStringLiteral("no certificate could be read from %1").arg(path));
        certificates.append(extra);
    }
    return certificates;
}

}  // namespace orvik::trust
