#include "QXUrlLoader.h"

#include "QXTrace.h"
#include "platform/logging/logging.h"
#include "platform/trust/trusted_certificates.h"

#include <QFutureWatcher>
#include <QNetworkProxy>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>
#include <QTcpSocket>

namespace {

constexpr qint64 kReadSize = 256 * 1024;

bool isWebAddress(const QUrl& url, bool httpsOnly) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == u"https" || (!httpsOnly && scheme == u"http"));
}

bool isHttps(const QUrl& url) {
    return url.scheme().toLower() == u"https";
}

QString tooLarge(qint64 limit) {
    return QStringLiteral("the document is larger than %1 bytes").arg(limit);
}

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The whole request. Every part comes from the parsed address in its encoded form, so no byte of it can
// end a line early.
QByteArray requestFor(const QUrl& url) {
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    const int defaultPort = isHttps(url) ? 443 : 80;
    if (url.port(defaultPort) != defaultPort)
        host += ':' + QByteArray::number(url.port());
    // Identity bodies only: the bytes told are the document's own. The agent is the one these servers
    // always saw from the suite.
    return "GET " + target + " HTTP/1.1\r\nHost: " + host +
           "\r\nUser-Agent: Mozilla/5.0\r\nAccept-Encoding: identity\r\nConnection: close\r\n\r\n";
}

}  // namespace

QXUrlLoader::QXUrlLoader(QObject* parent) : QObject(parent) {
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, &QXUrlLoader::onDeadline);
    gap_.setSingleShot(true);
    connect(&gap_, &QTimer::timeout, this, &QXUrlLoader::onGap);
}

QXUrlLoader::~QXUrlLoader() {
    cancel();
}

bool QXUrlLoader::isFetchable(const QString& address) const {
    return isWebAddress(QUrl(address, QUrl::StrictMode), httpsOnly_);
}

bool QXUrlLoader::start(const QString& address, std::chrono::milliseconds timeout, qint64 maxBytes, Bound bound) {
    cancel();
    const QUrl url(address, QUrl::StrictMode);
    if (!isWebAddress(url, httpsOnly_)) {
        if (httpsOnly_ && isWebAddress(url, false)) {
            // The only proof that the bytes come from the maker is the server's certificate.
            const QString line =
                QStringLiteral("Refused to fetch %1: only https is accepted").arg(url.toDisplayString());
            QXTrace::writeLine(line, 0, 2);
            orvik::logging::log("UrlLoader", orvik::logging::Level::warning, line.toStdString());
        }
        return false;
    }
    certificateRefused_ = false;
    refusal_.clear();
    redirects_ = 0;
    maxBytes_ = maxBytes;
    announced_ = -1;
    received_ = 0;
    url_ = url;
    address_ = url.toDisplayString();
    eachGap_ = bound == Bound::eachGap;
    gap_.setInterval(timeout);
    if (!eachGap_)
        deadline_.start(timeout);
    open();
    return true;
}

void QXUrlLoader::open() {
    if (!isHttps(url_))
        return connectTo({});
    if (auto store = orvik::trust::ifCurrent())
        return connectTo(*store);
    // Building the trust store parses every certificate of the machine: the loop runs on meanwhile.
    trustBuild_ = new QFutureWatcher<orvik::trust::Store>(this);
    connect(trustBuild_, &QFutureWatcher<orvik::trust::Store>::finished, this, [this] {
        const orvik::trust::Store store = trustBuild_->result();
        trustBuild_->deleteLater();
        trustBuild_ = nullptr;
        connectTo(store);
    });
    trustBuild_->setFuture(orvik::trust::buildInBackground());
}

void QXUrlLoader::connectTo(const orvik::trust::Store& store) {
    const bool secure = isHttps(url_);
    QTcpSocket* socket = secure ? new QSslSocket(this) : new QTcpSocket(this);
    socket->setProxy(QNetworkProxy::NoProxy);
    socket_ = socket;
    response_.emplace();
    connect(socket, &QIODevice::readyRead, this, &QXUrlLoader::onReadyRead);
    connect(socket, &QAbstractSocket::errorOccurred, this, &QXUrlLoader::onSocketError);
    connect(socket, &QAbstractSocket::disconnected, this, &QXUrlLoader::onEnd);
    if (eachGap_)
        gap_.start();
    const QString host = url_.host(QUrl::FullyEncoded);
    if (!secure) {
        connect(socket, &QAbstractSocket::connected, this, &QXUrlLoader::sendRequest);
        socket->connectToHost(host, static_cast<quint16>(url_.port(80)));
        return;
    }
    auto* tls = static_cast<QSslSocket*>(socket);
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(store.certificates);
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    tls->setSslConfiguration(configuration);
    for (const QString& problem : store.problems)
        orvik::logging::log("UrlLoader", orvik::logging::Level::warning, problem.toStdString());
    // The errors are not ignored, so the handshake fails; this only tells why it did.
    connect(tls, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
        certificateRefused_ = true;
        QStringList texts;
        for (const QSslError& error : errors)
            texts << error.errorString();
        refusal_ = texts.join(QStringLiteral("; "));
    });
    connect(tls, &QSslSocket::encrypted, this, &QXUrlLoader::sendRequest);
    // The host name is sent for SNI and is the name the certificate must carry.
    tls->connectToHostEncrypted(host, static_cast<quint16>(url_.port(443)));
}

void QXUrlLoader::sendRequest() {
    if (!socket_)
        return;
    if (eachGap_)
        gap_.start();
    socket_->write(requestFor(url_));
}

void QXUrlLoader::cancel() {
    deadline_.stop();
    gap_.stop();
    if (trustBuild_) {
        trustBuild_->disconnect(this);
        trustBuild_->deleteLater();
        trustBuild_ = nullptr;
    }
    closeConnection();
}

void QXUrlLoader::closeConnection() {
    if (!socket_)
        return;
    QTcpSocket* socket = socket_;
    socket_ = nullptr;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void QXUrlLoader::onReadyRead() {
    readAvailable();
}

bool QXUrlLoader::readAvailable() {
    // A receiver may cancel or restart the fetch from any signal, and a redirect opens another connection:
    // the loop reads only while this connection is still the fetch's.
    QTcpSocket* const socket = socket_;
    while (socket && socket_ == socket && socket->bytesAvailable() > 0) {
        if (eachGap_)
            gap_.start();
        const QByteArray bytes = socket->read(kReadSize);
        const bool hadHead = response_->headComplete();
        std::string body;
        const auto state = response_->feed(std::string_view(bytes.constData(), bytes.size()), body);
        if (!hadHead && response_->headComplete() && !onHead())
            return false;
        if (!body.empty() && !take(QByteArray(body.data(), static_cast<qsizetype>(body.size()))))
            return false;
        if (socket_ != socket)
            return false;
        if (state == orvik::http::ResponseParser::State::failed) {
            fail(Failure::connection, QStringLiteral("the answer from %1 is malformed: %2")
                                          .arg(url_.toDisplayString(), QString::fromStdString(response_->error())));
            return false;
        }
        if (state == orvik::http::ResponseParser::State::complete) {
            complete();
            return false;
        }
    }
    return socket && socket_ == socket;
}

bool QXUrlLoader::onHead() {
    const int status = response_->status();
    const auto location = response_->header("location");
    // A redirect being followed is not the answer yet; its target's reply is.
    if (isRedirect(status) && location && !location->empty())
        return follow(QString::fromLatin1(QByteArray::fromStdString(*location)));
    announced_ = response_->contentLength() ? static_cast<qint64>(*response_->contentLength()) : -1;
    const QString coding = QString::fromLatin1(response_->header("content-encoding").value_or("")).trimmed();
    if (!coding.isEmpty() && coding.compare(u"identity", Qt::CaseInsensitive) != 0) {
        fail(Failure::connection, QStringLiteral("%1 sent the document encoded (%2), though it was asked as it is")
                                      .arg(url_.toDisplayString(), coding));
        return false;
    }
    if (announced_ > maxBytes_) {
        fail(Failure::tooLarge, tooLarge(maxBytes_));
        return false;
    }
    QTcpSocket* const socket = socket_;
    emit responseReceived(status, announced_);
    return socket_ == socket;
}

bool QXUrlLoader::follow(const QString& location) {
    const QUrl next = url_.resolved(QUrl(location));
    closeConnection();
    QString refusal;
    if (++redirects_ > kRedirectLimit)
        refusal = QStringLiteral("more than %1 redirects from %2").arg(kRedirectLimit).arg(address_);
    else if (!isWebAddress(next, false))
        refusal = QStringLiteral("a redirect from %1 to %2, which is no web address")
                      .arg(url_.toDisplayString(), next.toDisplayString());
    else if (isHttps(url_) && !isHttps(next))
        refusal = QStringLiteral("a redirect from %1 down to plain http, %2")
                      .arg(url_.toDisplayString(), next.toDisplayString());
    if (!refusal.isEmpty()) {
        orvik::logging::log("UrlLoader", orvik::logging::Level::warning, ("Refused " + refusal).toStdString());
        fail(Failure::connection, QStringLiteral("refused %1").arg(refusal));
        return false;
    }
    url_ = next;
    open();
    return false;
}

bool QXUrlLoader::take(const QByteArray& block) {
    received_ += block.size();
    if (received_ > maxBytes_) {
        fail(Failure::tooLarge, tooLarge(maxBytes_));
        return false;
    }
    QTcpSocket* const socket = socket_;
    emit blockReceived(block);
    return socket_ == socket;
}

void QXUrlLoader::onSocketError() {
    QTcpSocket* const socket = socket_;
    if (!socket)
        return;
    const QAbstractSocket::SocketError error = socket->error();
    // Qt reports a TLS close_notify as the remote host closing, while the TCP connection may stay open.
    if (error == QAbstractSocket::RemoteHostClosedError)
        return onEnd();
    // Only a certificate that did not pass is a refusal; a handshake that failed on protocol or cipher
    // is a connection that could not be made.
    const bool refused = certificateRefused_ && error == QAbstractSocket::SslHandshakeFailedError;
    fail(refused ? Failure::certificateRefused : Failure::connection,
         refused && !refusal_.isEmpty() ? refusal_ : socket->errorString());
}

void QXUrlLoader::onEnd() {
    QTcpSocket* const socket = socket_;
    if (!socket || !readAvailable())
        return;
    if (response_->end() == orvik::http::ResponseParser::State::complete)
        return complete();
    fail(Failure::connection, QString::fromStdString(response_->error()));
}

void QXUrlLoader::complete() {
    cancel();
    const int status = response_->status();
    if (status >= 400)
        return fail(Failure::connection, QStringLiteral("%1 answered %2 %3")
                                             .arg(url_.toDisplayString())
                                             .arg(status)
                                             .arg(QString::fromLatin1(QByteArray::fromStdString(response_->reason()))));
    emit finished();
}

void QXUrlLoader::fail(Failure failure, const QString& reason) {
    cancel();
    emit failed(failure, reason);
}

void QXUrlLoader::onDeadline() {
    if (!isRunning())
        return;
    const QString reason = QStringLiteral("no whole answer from %1 within %2 ms")
                               .arg(address_)
                               .arg(std::chrono::milliseconds(deadline_.intervalAsDuration()).count());
    orvik::logging::log("UrlLoader", orvik::logging::Level::warning, reason.toStdString());
    fail(Failure::connection, reason);
}

void QXUrlLoader::onGap() {
    if (!isRunning())
        return;
    const QString reason = QStringLiteral("nothing arrived from %1 for %2 ms")
                               .arg(url_.toDisplayString())
                               .arg(std::chrono::milliseconds(gap_.intervalAsDuration()).count());
    orvik::logging::log("UrlLoader", orvik::logging::Level::warning, reason.toStdString());
    fail(Failure::connection, reason);
}
