#pragma once
// An update server over TLS on 127.0.0.1 whose certificate the suite trusts for the test's life: the
// certificate (made at construction with the openssl tool) is named in the system settings'
// "TrustedCertificates", as an installation names its own servers' authority. Each path answers with its
// document (status 200) or 404; requests are counted per path. Lives on the test's thread and answers
// while the test runs the Qt event loop.
//
//     HttpsUpdateServer server;
//     server.route("/solenne.xml", document);
//     fetch(server.url("/solenne.xml"));

#include "platform/paths/paths.h"
#include "platform/plist/plist.h"
#include "platform/tests/support/scoped_env.h"
#include "platform/tests/support/temp_dir.h"

#include <QFile>
#include <QHostAddress>
#include <QMap>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>

#include <memory>

class HttpsUpdateServer : public QTcpServer {
public:
    HttpsUpdateServer() {
        const QString key = path("key.pem");
        const QString certificate = path("certificate.pem");
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days",
                       "1", "-subj", "/CN=Orvik test update server", "-addext", "subjectAltName=IP:127.0.0.1",
                       "-addext", "basicConstraints=critical,CA:TRUE", "-keyout", key, "-out", certificate});
        openssl.waitForFinished(60000);
        QFile keyFile(key);
        QFile certificateFile(certificate);
        if (keyFile.open(QIODevice::ReadOnly))
            key_ = QSslKey(keyFile.readAll(), QSsl::Ec);
        if (certificateFile.open(QIODevice::ReadOnly))
            certificate_ = QSslCertificate(certificateFile.readAll());
        orvik::plist::writeFile(
            orvik::paths::systemPreferences() / "com.orvik.suite.plist",
            orvik::plist::Value(orvik::plist::Dictionary{{"TrustedCertificates", certificate.toStdString()}}));
        listen(QHostAddress::LocalHost, 0);
    }

    bool ready() const { return !key_.isNull() && !certificate_.isNull() && isListening(); }
    void route(const QString& path, QByteArray body) { routes_[path] = std::move(body); }
    QString url(const QString& path) const {
        return QStringLiteral("https://127.0.0.1:%1%2").arg(serverPort()).arg(path);
    }
    int requests(const QString& path) const { return counts_.value(path); }

protected:
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setPrivateKey(key_);
        socket->setLocalCertificate(certificate_);
        auto request = std::make_shared<QByteArray>();
        QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket, request] {
            if (request->startsWith("done"))
                return;
            request->append(socket->readAll());
            if (!request->contains("\r\n\r\n"))
                return;
            const QList<QByteArray> line = request->left(request->indexOf("\r\n")).split(' ');
            const QString path = line.size() > 1 ? QString::fromLatin1(line[1]) : QString();
            request->prepend("done");
            ++counts_[path];
            if (routes_.contains(path)) {
                const QByteArray& body = routes_[path];
                socket->write(
                    "HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\nConnection: close\r\nContent-Length: " +
                    QByteArray::number(body.size()) + "\r\n\r\n" + body);
            } else {
                socket->write("HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
            }
            socket->flush();
            socket->disconnectFromHost();
        });
        QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        socket->startServerEncryption();
    }

private:
    QString path(const char* name) const { return QString::fromStdString((folder_ / name).string()); }

    orvik::testing::TempDir folder_;
    orvik::testing::ScopedEnv systemSettings_{"ORVIK_SYSCONF_DIR", folder_.path().string()};
    QSslKey key_;
    QSslCertificate certificate_;
    QMap<QString, QByteArray> routes_;
    QMap<QString, int> counts_;
};
