#include "QXUrlLoader.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslError>
#include <QUrl>

namespace {

// One manager per thread for the life of the process, as Qt intends. It is never destroyed on
// purpose: its network thread must not be winding down while the process exits, because
// OpenSSL's exit-time cleanup then frees that thread's state a second time.
QNetworkAccessManager* networkOfThisThread() {
    static thread_local QNetworkAccessManager* manager = nullptr;
    if (!manager)
        manager = new QNetworkAccessManager();
    return manager;
}

bool isFetchable(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == u"http" || scheme == u"https");
}

}  // namespace

QXUrlLoader::QXUrlLoader(QObject* parent) : QObject(parent), network_(networkOfThisThread()) {}

QXUrlLoader::~QXUrlLoader() {
    cancel();
}

bool QXUrlLoader::start(const QString& address, std::chrono::milliseconds timeout, qint64 maxBytes) {
    cancel();
    const QUrl url(address, QUrl::StrictMode);
    if (!isFetchable(url))
        return false;

    QNetworkRequest request(url);
    // Use what a cache holds only when the server confirms it is current.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(static_cast<int>(timeout.count()));

    certificateRefused_ = false;
    maxBytes_ = maxBytes;
    received_ = 0;
    reply_ = network_->get(request);
    connect(reply_, &QNetworkReply::readyRead, this, &QXUrlLoader::onReadyRead);
    connect(reply_, &QNetworkReply::finished, this, &QXUrlLoader::onFinished);
    // The errors are not ignored, so the handshake fails; this only tells why it did.
    connect(reply_, &QNetworkReply::sslErrors, this, [this](const QList<QSslError>&) { certificateRefused_ = true; });
    return true;
}

void QXUrlLoader::cancel() {
    if (!reply_)
        return;
    QNetworkReply* reply = reply_;
    reply_ = nullptr;
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
}

void QXUrlLoader::onReadyRead() {
    if (!reply_)
        return;
    const QByteArray block = reply_->readAll();
    received_ += block.size();
    if (received_ > maxBytes_) {
        cancel();
        fail(Failure::connection, QStringLiteral("the document is larger than %1 bytes").arg(maxBytes_));
        return;
    }
    if (!block.isEmpty())
        emit blockReceived(block);
}

void QXUrlLoader::fail(Failure failure, const QString& reason) {
    emit failed(failure, reason);
}

void QXUrlLoader::onFinished() {
    QNetworkReply* reply = reply_;
    if (!reply)
        return;
    reply_ = nullptr;
    reply->deleteLater();
    const QNetworkReply::NetworkError error = reply->error();
    if (error == QNetworkReply::NoError) {
        const QByteArray rest = reply->readAll();
        received_ += rest.size();
        if (received_ > maxBytes_)
            return fail(Failure::connection, QStringLiteral("the document is larger than %1 bytes").arg(maxBytes_));
        if (!rest.isEmpty())
            emit blockReceived(rest);
        emit finished();
        return;
    }
    // Only a certificate that did not pass is a refusal; a handshake that failed on protocol
    // or cipher is a connection that could not be made.
    fail(certificateRefused_ ? Failure::certificateRefused : Failure::connection, reply->errorString());
}
