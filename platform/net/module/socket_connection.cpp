// The network module orvik-net.so (platform/net/connection.h): connections on Qt Network's sockets. Loaded by a
// program that has a copy of the platform library of its own: the module's log lines go to the program's log.

#include "platform/logging/logging.h"
#include "platform/net/connection.h"
#include "platform/trust/trusted_certificates.h"

#include <QFutureWatcher>
#include <QNetworkProxy>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>
#include <QTcpSocket>

namespace orvik::net {

namespace {

class SocketConnection final : public Connection {
public:
    SocketConnection(const QString& host, quint16 port, Security security, ConnectionListener& listener)
        : host_(host), port_(port), tls_(security == Security::tls), listener_(listener) {
        socket_ = security == Security::tls ? new QSslSocket : new QTcpSocket;
        socket_->setProxy(QNetworkProxy::NoProxy);
        QObject::connect(socket_, &QIODevice::readyRead, socket_, [this] { listener_.connectionReadable(); });
        QObject::connect(socket_, &QAbstractSocket::errorOccurred, socket_, [this] { onError(); });
        QObject::connect(socket_, &QAbstractSocket::disconnected, socket_,
                         [this] { listener_.connectionEnded(!tls_ || closeNotified_); });
        if (security == Security::plain) {
            QObject::connect(socket_, &QAbstractSocket::connected, socket_, [this] { listener_.connectionReady(); });
            socket_->connectToHost(host_, port_);
            return;
        }
        if (auto store = trust::ifCurrent()) {
            startTls(*store);
            return;
        }
        // Building the trust store parses every certificate of the machine: the loop runs on meanwhile.
        trustBuild_ = new QFutureWatcher<trust::Store>(socket_);
        QObject::connect(trustBuild_, &QFutureWatcher<trust::Store>::finished, socket_, [this] {
            const trust::Store store = trustBuild_->result();
            trustBuild_->deleteLater();
            trustBuild_ = nullptr;
            startTls(store);
        });
        trustBuild_->setFuture(trust::buildInBackground());
    }

    ~SocketConnection() override {
        // The socket may be the one whose signal is being told: it goes once the loop is back.
        socket_->disconnect();
        if (trustBuild_)
            trustBuild_->disconnect();
        socket_->abort();
        socket_->deleteLater();
    }

    void write(const QByteArray& bytes) override { socket_->write(bytes); }
    QByteArray read(qint64 maxBytes) override { return socket_->read(maxBytes); }
    qint64 bytesAvailable() const override { return socket_->bytesAvailable(); }

private:
    void startTls(const trust::Store& store) {
        auto* tls = static_cast<QSslSocket*>(socket_);
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setCaCertificates(store.certificates);
        configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
        tls->setSslConfiguration(configuration);
        for (const QString& problem : store.problems)
            logging::log("UrlLoader", logging::Level::warning, problem.toStdString());
        // The errors are not ignored, so the handshake fails; this only tells why it did.
        QObject::connect(tls, &QSslSocket::sslErrors, socket_, [this](const QList<QSslError>& errors) {
            certificateRefused_ = true;
            QStringList texts;
            for (const QSslError& error : errors)
                texts << error.errorString();
            refusal_ = texts.join(QStringLiteral("; "));
        });
        QObject::connect(tls, &QSslSocket::encrypted, socket_, [this] { listener_.connectionReady(); });
        // The host name is sent for SNI and is the name the certificate must carry.
        tls->connectToHostEncrypted(host_, port_);
    }

    void onError() {
        const QAbstractSocket::SocketError error = socket_->error();
        // Qt reports a TLS close_notify as the remote host closing, while the TCP connection may stay open, and a
        // TCP close under the session with the same code: only the TLS layer's text tells them apart.
        if (error == QAbstractSocket::RemoteHostClosedError) {
            closeNotified_ = closeNotified_ || (tls_ && isCloseNotify(socket_->errorString()));
            return listener_.connectionEnded(!tls_ || closeNotified_);
        }
        // Only a certificate that did not pass is a refusal; a handshake that failed on protocol or cipher
        // is a connection that could not be made.
        const bool refused = certificateRefused_ && error == QAbstractSocket::SslHandshakeFailedError;
        listener_.connectionFailed(refused, refused && !refusal_.isEmpty() ? refusal_ : socket_->errorString());
    }

    static bool isCloseNotify(const QString& text) {
        static const char* const kClosed = "The TLS/SSL connection has been closed";
        return text == QLatin1String(kClosed) || text == QSslSocket::tr(kClosed);
    }

    QString host_;
    quint16 port_;
    bool tls_;
    bool closeNotified_ = false;  // the server's close_notify came
    ConnectionListener& listener_;
    QTcpSocket* socket_ = nullptr;
    QFutureWatcher<trust::Store>* trustBuild_ = nullptr;  // the trust store being built first
    bool certificateRefused_ = false;
    QString refusal_;
};

class SocketModule final : public Module {
public:
    std::unique_ptr<Connection> open(const QString& host, quint16 port, Security security,
                                     ConnectionListener& listener) const override {
        return std::make_unique<SocketConnection>(host, port, security, listener);
    }
    void buildTrustStore() const override { trust::trustedCertificates(); }
    std::uint64_t trustStoresBuilt() const override { return trust::storesBuilt(); }
};

}  // namespace

}  // namespace orvik::net

extern "C" const orvik::net::Module* orvikNetworkModule(orvik::logging::Forward log) {
    static const orvik::net::SocketModule module;
    orvik::logging::forwardTo(log);
    return &module;
}
