#pragma once
// An update server over TLS on 127.0.0.1 whose certificate authority the suite trusts for the test's life:
// the shared test certificates, named in the system settings' "TrustedCertificates" (under a scratch
// $ORVIK_SYSCONF_DIR), as an installation names its own servers' authority. Each path answers with its
// document (status 200) or 404; requests are counted per path. Lives on the test's thread and answers
// while the test runs the Qt event loop.
//
//     HttpsUpdateServer server;
//     server.route("/solenne.xml", document);
//     fetch(server.url("/solenne.xml"));

#include "platform/tests/support/local_servers.h"
#include "platform/tests/support/scoped_env.h"
#include "platform/tests/support/temp_dir.h"

class HttpsUpdateServer {
public:
    bool ready() const { return tls_.ready && trusted_ && server_.isListening(); }
    void route(const QString& path, QByteArray body) {
        server_.route(path, orvik::testing::FirmwareServer::file(std::move(body)));
    }
    // An answer of another kind (a body cut short, a trickle, ...).
    void route(const QString& path, orvik::testing::FirmwareServer::Route answer) {
        server_.route(path, std::move(answer));
    }
    QString url(const QString& path = {}) const { return server_.url(path); }
    int requests(const QString& path) const { return server_.requests(path); }

private:
    orvik::testing::TempDir folder_;
    orvik::testing::ScopedEnv systemSettings_{"ORVIK_SYSCONF_DIR", folder_.path().string()};
    orvik::testing::TestTls tls_{QString::fromStdString(folder_.path().string())};
    bool trusted_ = tls_.trustInSystemSettings();
    orvik::testing::FirmwareServer server_{tls_.trusted};
};
