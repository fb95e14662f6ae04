#include "QXUrlLoader.h"

#include "QXTrace.h"
#include "platform/logging/logging.h"
#include "platform/trust/trusted_certificates.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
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

bool isWebAddress(const QUrl& url, bool httpsOnly) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == u"https" || (!httpsOnly && scheme == u"http"));
}

QString tooLarge(qint64 limit) {
    return QStringLiteral("the document is larger than %1 bytes").arg(limit);
}

}  // namespace

QXUrlLoader::QXUrlLoader(QObject* parent) : QObject(parent), network_(networkOfThisThread()) {}

QXUrlLoader::~QXUrlLoader() {
    cancel();
}

bool QXUrlLoader::isFetchable(const QString& address) const {
    return isWebAddress(QUrl(address, QUrl::StrictMode), httpsOnly_);
}

bool QXUrlLoader::start(const QString& address, std::chrono::milliseconds timeout, qint64 maxBytes) {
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

    QNetworkRequest request(url);
    // Use what a cache holds only when the server confirms it is current.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork);
    // Never from https down to http, which also keeps an https-only fetch on https.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(static_cast<int>(timeout.count()));
    if (url.scheme().toLower() == u"https") {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        QStringList problems;
        tls.setCaCertificates(orvik::trust::trustedCertificates(&problems));
        for (const QString& problem : problems)
            orvik::logging::log("UrlLoader", orvik::logging::Level::warning, problem.toStdString());
        request.setSslConfiguration(tls);
    }

    certificateRefused_ = false;
    responseSent_ = false;
    maxBytes_ = maxBytes;
    announced_ = -1;
    received_ = 0;
    reply_ = network_->get(request);
    // Bytes wait in the reply until read, so its own buffer stays small however big the body is.
    reply_->setReadBufferSize(1024 * 1024);
    connect(reply_, &QNetworkReply::metaDataChanged, this, &QXUrlLoader::onMetaData);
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

void QXUrlLoader::onMetaData() {
    QNetworkReply* reply = reply_;
    if (!reply || responseSent_)
        return;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return;
    // A redirect being followed is not the answer yet; its target's reply is.
    if (status.toInt() >= 300 && status.toInt() < 400 && reply->header(QNetworkRequest::LocationHeader).isValid())
        return;
    responseSent_ = true;
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    announced_ = length.isValid() ? length.toLongLong() : -1;
    if (announced_ > maxBytes_) {
        cancel();
        return fail(Failure::tooLarge, tooLarge(maxBytes_));
    }
    emit responseReceived(status.toInt(), announced_);
}

bool QXUrlLoader::take(const QByteArray& block) {
    received_ += block.size();
    if (received_ > maxBytes_) {
        cancel();
        fail(Failure::tooLarge, tooLarge(maxBytes_));
        return false;
    }
    if (!block.isEmpty())
        emit blockReceived(block);
    return true;
}

void QXUrlLoader::onReadyRead() {
    if (!responseSent_)
        onMetaData();
    // A receiver may cancel the fetch from any signal: the reply is looked at again each time.
    while (reply_ && reply_->bytesAvailable() > 0) {
        if (!take(reply_->read(256 * 1024)))
            return;
    }
}

void QXUrlLoader::fail(Failure failure, const QString& reason) {
    emit failed(failure, reason);
}

void QXUrlLoader::onFinished() {
    QNetworkReply* reply = reply_;
    if (!reply)
        return;
    const QNetworkReply::NetworkError error = reply->error();
    if (error == QNetworkReply::NoError) {
        if (!responseSent_)
            onMetaData();
        while (reply_ && reply_->bytesAvailable() > 0)
            if (!take(reply_->read(256 * 1024)))
                return;
        if (!reply_)
            return;
    }
    reply_ = nullptr;
    reply->deleteLater();
    if (error == QNetworkReply::NoError) {
        if (announced_ >= 0 && received_ < announced_)
            return fail(Failure::connection,
                        QStringLiteral("the body ended after %1 of %2 bytes").arg(received_).arg(announced_));
        emit finished();
        return;
    }
    // Only a certificate that did not pass is a refusal; a handshake that failed on protocol
    // or cipher is a connection that could not be made.
    fail(certificateRefused_ ? Failure::certificateRefused : Failure::connection, reply->errorString());
}
