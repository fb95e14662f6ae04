#pragma once
// Which certificates a TLS peer of the suite may chain up to: the system's trust store plus the
// certificates an installation names in its system settings, "TrustedCertificates" in
// /etc/orvik/com.orvik.suite.plist (one PEM file path, or an array of them; each file may hold several
// certificates). Only the installation writes that file, so a user program cannot widen the trust.
//
// Reading the system store means parsing every certificate the machine knows, which takes long enough
// to stall a main loop when done per connection: the store is built once per process and built again
// only when the settings file changed (another file, size or modification time), so a changed setting
// counts from the next connection. Unreadable files and malformed entries are skipped with the reason
// in *problems (given again with each answer from the same store); nothing throws. Any thread. A main
// loop that must not wait for a build asks whether the store is current and, when not, has it built on
// the thread pool.
//
//     QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
//     tls.setCaCertificates(orvik::trust::trustedCertificates());
//     if (!orvik::trust::ifCurrent()) watcher.setFuture(orvik::trust::buildInBackground());

#include <QFuture>
#include <QList>
#include <QSslCertificate>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace orvik::trust {

inline constexpr const char* settingKey = "TrustedCertificates";

QList<QSslCertificate> trustedCertificates(QStringList* problems = nullptr);

struct Store {
    QList<QSslCertificate> certificates;
    QStringList problems;
};

// The store when it is built for the settings file as it is now (a stat, no reading) and no build is under
// way; never waits.
std::optional<Store> ifCurrent();
// The store, built (when not current) on a thread of the global thread pool.
QFuture<Store> buildInBackground();

// How many times this process has built the store.
std::uint64_t storesBuilt();

}  // namespace orvik::trust
