#pragma once
// Which certificates a TLS peer of the suite may chain up to: the system's trust store plus the
// certificates an installation names in its system settings, "TrustedCertificates" in
// /etc/orvik/com.orvik.suite.plist (one PEM file path, or an array of them; each file may hold several
// certificates). Only the installation writes that file, so a user program cannot widen the trust.
//
// Read on every call, so a changed setting counts from the next connection. Unreadable files and
// malformed entries are skipped with the reason in *problems; nothing throws.
//
//     QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
//     tls.setCaCertificates(orvik::trust::trustedCertificates());

#include <QList>
#include <QSslCertificate>
#include <QStringList>

namespace orvik::trust {

inline constexpr const char* settingKey = "TrustedCertificates";

QList<QSslCertificate> trustedCertificates(QStringList* problems = nullptr);

}  // namespace orvik::trust
