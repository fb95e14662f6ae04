#pragma once
// Local peers for download tests: an HTTP server on 127.0.0.1 that answers every request with one
// document, written in small pieces, and a TLS server whose certificate, made for the test, no trust
// store knows. They live on the test's thread and answer while the test runs the Qt event loop.
//
//     orvik::testing::ensureApplication();
//     orvik::testing::HttpServer server("<document/>");
//     download(server.url());  // then wait with orvik::testing::waitUntil

#include "platform/net/connection.h"
#include "platform/paths/paths.h"
#include "platform/plist/plist.h"
#include "platform/tests/support/private_bus.h"
#include "platform/tests/support/temp_dir.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QMap>
#include <QNetworkProxy>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace orvik::testing {

inline void ensureApplication() {
    static int argc = 1;
    static char name[] = "orvik_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
    // The tests talk to 127.0.0.1 only, whatever proxy the environment names.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
}

// Lets pending events run for a while, to show that nothing more arrives. Like every wait of
// these tests it runs the event loop, so ensureApplication() comes first.
inline void settle(std::chrono::milliseconds time = std::chrono::milliseconds(200)) {
    orvik::testing::waitUntil([] { return false; }, time);
}

class HttpServer {
public:
    // Answers with `body` (status 200), written `pieceSize` bytes at a time, one piece per
    // millisecond, so the client receives it in many blocks.
    explicit HttpServer(QByteArray body, int pieceSize = 7) : body_(std::move(body)), pieceSize_(pieceSize) {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] { accept(); });
    }

    QString url(const QString& path = QStringLiteral("/firmware.xml")) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
    }
    int requests() const { return requests_; }

private:
    void accept() {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            auto request = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
                request->append(socket->readAll());
                if (!request->contains("\r\n\r\n") || request->startsWith("done"))
                    return;
                request->prepend("done");
                ++requests_;
                answer(socket);
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    void answer(QTcpSocket* socket) {
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\nConnection: close\r\nContent-Length: " +
                      QByteArray::number(body_.size()) + "\r\n\r\n");
        socket->flush();
        int delay = 1;
        for (qsizetype at = 0; at < body_.size(); at += pieceSize_, ++delay) {
            const QByteArray piece = body_.mid(at, pieceSize_);
            QTimer::singleShot(delay, socket, [socket, piece] {
                socket->write(piece);
                socket->flush();
            });
        }
        QTimer::singleShot(delay + 1, socket, [socket] { socket->disconnectFromHost(); });
    }

    QTcpServer server_;
    QByteArray body_;
    int pieceSize_;
    int requests_ = 0;
};

// An update server on 127.0.0.1 routing by path: each path answers as its route says (a document, an
// empty body, the first half of a document, or 404); unknown paths get 404. Requests are
// counted per path.
//
//     UpdateServer server;
//     server.route("/version.xml", UpdateServer::document(suiteDocument));
//     preferences.set("ZQSVersionUpdateXMLURL", server.url("/version.xml"));
// What a server's socket has sent so far, gathered in `request`: the path it asks for once its head is whole,
// none before, and none again once the server marked it answered ("done" put in front).
inline std::optional<QString> requestedPath(QTcpSocket* socket, QByteArray& request) {
    if (request.startsWith("done"))
        return std::nullopt;
    request.append(socket->readAll());
    if (!request.contains("\r\n\r\n"))
        return std::nullopt;
    const QList<QByteArray> line = request.left(request.indexOf("\r\n")).split(' ');
    return line.size() > 1 ? QString::fromLatin1(line[1]) : QString();
}

class UpdateServer {
public:
    struct Route {
        enum Kind { document, empty, cutShort, notFound } kind = document;
        QByteArray body;
    };
    static Route document(QByteArray body) { return {Route::document, std::move(body)}; }
    static Route empty() { return {Route::empty, {}}; }
    static Route cutShort(QByteArray body) { return {Route::cutShort, std::move(body)}; }
    static Route notFound() { return {Route::notFound, {}}; }

    UpdateServer() {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] { accept(); });
    }

    void route(const QString& path, Route route) { routes_[path] = std::move(route); }
    QString url(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
    }
    int requests(const QString& path) const { return counts_.value(path); }
    int requests() const {
        int total = 0;
        for (int count : counts_)
            total += count;
        return total;
    }

private:
    void accept() {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            auto request = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
                const auto path = requestedPath(socket, *request);
                if (!path)
                    return;
                request->prepend("done");
                ++counts_[*path];
                answer(socket, routes_.value(*path, notFound()));
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    static void answer(QTcpSocket* socket, const Route& route) {
        if (route.kind == Route::notFound) {
            socket->write("HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
        } else {
            const QByteArray body = route.kind == Route::empty      ? QByteArray()
                                    : route.kind == Route::cutShort ? route.body.left(route.body.size() / 2)
                                                                    : route.body;
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\nConnection: close\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\n\r\n" + body);
        }
        socket->flush();
        socket->disconnectFromHost();
    }

    QTcpServer server_;
    QMap<QString, Route> routes_;
    QMap<QString, int> counts_;
};

// Speaks TLS with a self-signed certificate made at construction with the openssl tool.
class UntrustedTlsServer : public QTcpServer {
public:
    UntrustedTlsServer() {
        const QString key = QString::fromStdString((folder_ / "key.pem").string());
        const QString certificate = QString::fromStdString((folder_ / "certificate.pem").string());
        QProcess openssl;
        openssl.start(
            QStringLiteral("openssl"),
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
             QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"),
             QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
             QStringLiteral("-keyout"), key, QStringLiteral("-out"), certificate});
        openssl.waitForFinished(60000);
        QFile keyFile(key);
        QFile certificateFile(certificate);
        if (keyFile.open(QIODevice::ReadOnly))
            key_ = QSslKey(keyFile.readAll(), QSsl::Rsa);
        if (certificateFile.open(QIODevice::ReadOnly))
            certificate_ = QSslCertificate(certificateFile.readAll());
        listen(QHostAddress::LocalHost, 0);
    }

    bool ready() const { return !key_.isNull() && !certificate_.isNull() && isListening(); }
    QString url() const { return QStringLiteral("https://127.0.0.1:%1/firmware.xml").arg(serverPort()); }

protected:
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setPrivateKey(key_);
        socket->setLocalCertificate(certificate_);
        QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        socket->startServerEncryption();
    }

private:
    orvik::testing::TempDir folder_;
    QSslKey key_;
    QSslCertificate certificate_;
};

// Answers every connection at once with plain text: a TLS client's handshake then fails on
// protocol, with no certificate ever shown.
class PlainTextServer {
public:
    PlainTextServer() {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                socket->write("HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n");
                socket->disconnectFromHost();
            }
        });
    }
    QString httpsUrl() const { return QStringLiteral("https://127.0.0.1:%1/firmware.xml").arg(server_.serverPort()); }

private:
    QTcpServer server_;
};

// An address on 127.0.0.1 where nothing listens.
inline QString closedPortUrl() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1/version.xml").arg(port);
}

// What a test server presents in its TLS handshake.
struct TlsIdentity {
    QSslCertificate certificate;
    QSslKey key;
};

// Certificates made for a test with the openssl tool in `folder`: a CA (caFile, PEM), a certificate
// for 127.0.0.1 and localhost signed by it, and a self-signed one for them that nothing trusts.
struct TestTls {
    explicit TestTls(const QString& folder) {
        auto run = [&folder](const QStringList& arguments) {
            QProcess openssl;
            openssl.setWorkingDirectory(folder);
            openssl.start(QStringLiteral("openssl"), arguments);
            return openssl.waitForFinished(60000) && openssl.exitStatus() == QProcess::NormalExit &&
                   openssl.exitCode() == 0;
        };
        const QStringList ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
        QFile extensions(folder + "/server.ext");
        if (!extensions.open(QIODevice::WriteOnly))
            return;
        extensions.write(
            "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
        extensions.close();
        const bool made =
            run(QStringList{"req", "-x509"} + ec +
                QStringList{"-days", "2", "-subj", "/CN=Orvik Test CA", "-keyout", "ca.key", "-out", "ca.pem",
                            "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                            "keyUsage=critical,keyCertSign,cRLSign"}) &&
            run(QStringList{"req"} + ec +
                QStringList{"-subj", "/CN=127.0.0.1", "-keyout", "server.key", "-out", "server.csr"}) &&
            run(QStringList{"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                            "-days", "2", "-out", "server.pem", "-extfile", "server.ext"}) &&
            run(QStringList{"req", "-x509"} + ec +
                QStringList{"-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                            "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout", "self.key", "-out", "self.pem"});
        if (!made)
            return;
        auto read = [&folder](const char* name) {
            QFile file(folder + u'/' + QLatin1String(name));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        caFile = folder + "/ca.pem";
        trusted = {QSslCertificate(read("server.pem")), QSslKey(read("server.key"), QSsl::Ec)};
        untrusted = {QSslCertificate(read("self.pem")), QSslKey(read("self.key"), QSsl::Ec)};
        ready = !trusted.certificate.isNull() && !trusted.key.isNull() && !untrusted.certificate.isNull() &&
                !untrusted.key.isNull();
    }
    // Names the CA in the suite's system settings (under $ORVIK_SYSCONF_DIR, which the test points at a
    // scratch folder), as an installation's extra certificate.
    // The network module's trust store built now, as a running program has it after its first https fetch: the
    // tests that use it are about the transfer, and under the sanitizers on a loaded machine parsing the
    // machine's certificates took longer than a document's time-out. False when the module cannot be loaded.
    static bool buildFetchTrustStore() {
        const orvik::net::Module* module = orvik::net::module(nullptr);
        if (module)
            module->buildTrustStore();
        return module != nullptr;
    }

    bool trustInSystemSettings() const {
        const orvik::plist::Dictionary settings{{"TrustedCertificates", caFile.toStdString()}};
        return orvik::plist::writeFile(orvik::paths::systemPreferences() / "com.orvik.suite.plist",
                                       orvik::plist::Value(settings));
    }

    bool ready = false;
    QString caFile;
    TlsIdentity trusted;
    TlsIdentity untrusted;
};

// The firmware server: https (or plain http) on 127.0.0.1, routing by path, with the faults a download
// must survive. Unknown paths get a plain 404. Requests are counted per path.
//
//     TestTls tls(folder);  tls.trustInSystemSettings();
//     FirmwareServer server(tls.trusted);
//     server.route("/fw.dfu", FirmwareServer::file(bytes));
class FirmwareServer : public QTcpServer {
public:
    struct Route {
        enum Kind {
            file,
            noLength,
            notFoundHtml,
            notFoundPlain,
            cutMidBody,
            announcedOnly,
            moved,
            stalled,
            trickle,
            chunked,
            closeNotifyOnly,
            cutUnderTls,
            raw
        } kind = file;
        QByteArray body;                     // moved: the address it moved to
        qint64 announced = -1;               // announcedOnly: the length claimed before the connection closes;
                                             // chunked: the size of each chunk
        std::chrono::milliseconds every{0};  // trickle: one byte of the body this often
    };
    static Route file(QByteArray body) { return {Route::file, std::move(body)}; }
    static Route noLength(QByteArray body) { return {Route::noLength, std::move(body)}; }
    static Route notFoundHtml() {
        return {Route::notFoundHtml,
                "<!DOCTYPE html>\n<html><head><title>404 Not Found</title></head><body>Not Found</body></html>\n"};
    }
    static Route notFoundPlain() { return {Route::notFoundPlain, "Not Found\n"}; }
    static Route cutMidBody(QByteArray body) { return {Route::cutMidBody, std::move(body)}; }
    static Route announcedOnly(qint64 length) { return {Route::announcedOnly, {}, length}; }
    static Route moved(const QString& address) { return {Route::moved, address.toUtf8()}; }
    // Takes the request and never answers.
    static Route stalled() { return {Route::stalled, {}}; }
    // Announces the body's length and sends it one byte at a time, each after `every`.
    static Route trickle(QByteArray body, std::chrono::milliseconds every) {
        return {Route::trickle, std::move(body), -1, every};
    }

    // Sends the body in chunks of `chunkSize` bytes (each with an extension), then a trailer.
    static Route chunked(QByteArray body, qint64 chunkSize = 4000) {
        return {Route::chunked, std::move(body), chunkSize};
    }
    // Sends the body without a length, ends the TLS session (close_notify) and keeps the TCP connection
    // open until the client closes it, as some https servers do.
    static Route closeNotifyOnly(QByteArray body) { return {Route::closeNotifyOnly, std::move(body)}; }
    // Sends the body without a length, then ends the TCP connection under the TLS session, with no close_notify:
    // what a party on the path that cuts the download short makes of it.
    static Route cutUnderTls(QByteArray body) { return {Route::cutUnderTls, std::move(body)}; }
    // Sends these bytes as the whole answer, then closes.
    static Route raw(QByteArray bytes) { return {Route::raw, std::move(bytes)}; }

    // No certificate: plain http.
    explicit FirmwareServer(std::optional<TlsIdentity> tls = std::nullopt) : tls_(std::move(tls)) {
        listen(QHostAddress::LocalHost, 0);
    }
    ~FirmwareServer() override {
        for (int descriptor : heldOpen_)
            ::close(descriptor);
    }

    void route(const QString& path, Route route) { routes_[path] = std::move(route); }
    QString url(const QString& path) const {
        return QStringLiteral("%1://127.0.0.1:%2%3").arg(tls_ ? "https" : "http").arg(serverPort()).arg(path);
    }
    int requests(const QString& path) const { return counts_.value(path); }

protected:
    void incomingConnection(qintptr descriptor) override {
        QTcpSocket* socket = nullptr;
        if (tls_) {
            auto* secure = new QSslSocket(this);
            secure->setPrivateKey(tls_->key);
            secure->setLocalCertificate(tls_->certificate);
            socket = secure;
        } else {
            socket = new QTcpSocket(this);
        }
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        auto request = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
            const auto path = requestedPath(socket, *request);
            if (!path)
                return;
            ++counts_[*path];
            const Route route = routes_.value(*path, notFoundPlain());
            if (route.kind == Route::moved)
                request->remove(0, request->indexOf("\r\n\r\n") + 4);  // the next request may follow
            else
                request->prepend("done");
            answer(socket, route);
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        if (tls_)
            static_cast<QSslSocket*>(socket)->startServerEncryption();
    }

private:
    void answer(QTcpSocket* socket, const Route& route) {
        QByteArray head;
        QByteArray body = route.body;
        switch (route.kind) {
            case Route::file:
                head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                       QByteArray::number(body.size()) + "\r\n";
                break;
            case Route::noLength:
                head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
                break;
            case Route::notFoundHtml:
                head = "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: " +
                       QByteArray::number(body.size()) + "\r\n";
                break;
            case Route::notFoundPlain:
                head = "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: " +
                       QByteArray::number(body.size()) + "\r\n";
                break;
            case Route::cutMidBody:
                head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                       QByteArray::number(body.size()) + "\r\n";
                body = body.left(body.size() / 2);
                break;
            case Route::announcedOnly:
                head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                       QByteArray::number(route.announced) + "\r\n";
                break;
            case Route::moved:
                head = "HTTP/1.1 302 Found\r\nLocation: " + body + "\r\nContent-Length: 0\r\n";
                break;
            case Route::stalled:
                return;
            case Route::trickle: {
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\nContent-Length: " +
                              QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n");
                auto* pace = new QTimer(socket);
                auto sent = std::make_shared<qsizetype>(0);
                QObject::connect(pace, &QTimer::timeout, socket, [socket, pace, body, sent] {
                    if (*sent < body.size())
                        socket->write(body.mid((*sent)++, 1));
                    else
                        pace->stop();
                });
                pace->start(route.every);
                return;
            }
            case Route::chunked:
                head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n";
                body.clear();
                for (qsizetype at = 0; at < route.body.size(); at += route.announced) {
                    const QByteArray chunk = route.body.mid(at, route.announced);
                    body += QByteArray::number(chunk.size(), 16) + ";at=" + QByteArray::number(at) + "\r\n" + chunk +
                            "\r\n";
                }
                body += "0\r\nX-Checksum: none\r\n\r\n";
                break;
            case Route::closeNotifyOnly:
                head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
                // A second descriptor of the connection keeps it open when the TLS socket closes its own.
                heldOpen_.push_back(::dup(static_cast<int>(socket->socketDescriptor())));
                break;
            case Route::cutUnderTls: {
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n" +
                              body);
                // Once every encrypted byte has gone out, the TCP connection alone is ended.
                auto* secure = static_cast<QSslSocket*>(socket);
                QObject::connect(secure, &QSslSocket::encryptedBytesWritten, socket, [secure] {
                    if (secure->bytesToWrite() == 0 && secure->encryptedBytesToWrite() == 0)
                        ::shutdown(static_cast<int>(secure->socketDescriptor()), SHUT_WR);
                });
                return;
            }
            case Route::raw:
                socket->write(body);
                socket->disconnectFromHost();
                return;
        }
        if (route.kind == Route::moved) {
            // The client follows the move on this same connection.
            socket->write(head + "\r\n");
            return;
        }
        socket->write(head + "Connection: close\r\n\r\n");
        socket->write(body);
        socket->disconnectFromHost();  // once everything written has gone out
    }

    std::optional<TlsIdentity> tls_;
    QMap<QString, Route> routes_;
    QMap<QString, int> counts_;
    std::vector<int> heldOpen_;
};

}  // namespace orvik::testing
