#include "QXUrlLoader.h"

#include "QXTrace.h"
#include "platform/logging/logging.h"
#include "platform/trust/trusted_certificates.h"

#include <QFutureWatcher>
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

QXUrlLoader::QXUrlLoader(QObject* parent) : QObject(parent), network_(networkOfThisThread()) {
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, &QXUrlLoader::onDeadline);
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

    QNetworkRequest request(url);
    // Use what a cache holds only when the server confirms it is current.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork);
    // Never from https down to http, which also keeps an https-only fetch on https.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(static_cast<int>(timeout.count()));

    certificateRefused_ = false;
    responseSent_ = false;
    maxBytes_ = maxBytes;
    announced_ = -1;
    received_ = 0;
    address_ = url.toDisplayString();
    if (bound == Bound::wholeFetch)
        deadline_.start(timeout);
    if (url.scheme().toLower() != u"https") {
        send(request, {});
        return true;
    }
    if (auto store = orvik::trust::ifCurrent()) {
        send(request, *store);
        return true;
    }
    // Building the trust store parses every certificate of the machine: the loop runs on meanwhile.
    trustBuild_ = new QFutureWatcher<orvik::trust::Store>(this);
    connect(trustBuild_, &QFutureWatcher<orvik::trust::Store>::finished, this, [this, request] {
        const orvik::trust::Store store = trustBuild_->result();
        trustBuild_->deleteLater();
        trustBuild_ = nullptr;
        send(request, store);
    });
    trustBuild_->setFuture(orvik::trust::buildInBackground());
    return true;
}

void QXUrlLoader::send(QNetworkRequest request, const orvik::trust::Store& store) {
    if (request.url().scheme().toLower() == u"https") {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(store.certificates);
        for (const QString& problem : store.problems)
            orvik::logging::log("UrlLoader", orvik::logging::Level::warning, problem.toStdString());
        request.setSslConfiguration(tls);
    }
    reply_ = network_->get(request);
    // Bytes wait in the reply until read, so its own buffer stays small however big the body is.
    reply_->setReadBufferSize(1024 * 1024);
    connect(reply_, &QNetworkReply::metaDataChanged, this, &QXUrlLoader::onMetaData);
    connect(reply_, &QNetworkReply::readyRead, this, &QXUrlLoader::onReadyRead);
    connect(reply_, &QNetworkReply::finished, this, &QXUrlLoader::onFinished);
    // The errors are not ignored, so the handshake fails; this only tells why it did.
    connect(reply_, &QNetworkReply::sslErrors, this, [this](const QList<QSslError>&) { certificateRefused_ = true; });
}

void QXUrlLoader::cancel() {
    deadline_.stop();
    if (trustBuild_) {
        trustBuild_->disconnect(this);
        trustBuild_->deleteLater();
        trustBuild_ = nullptr;
    }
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

void QXUrlLoader::onDeadline() {
    if (!isRunning())
        return;
    cancel();
    const QString reason = QStringLiteral("no whole answer from %1 within %2 ms")
                               .arg(address_)
                               .arg(std::chrono::milliseconds(deadline_.intervalAsDuration()).count());
    orvik::logging::log("UrlLoader", orvik::logging::Level::warning, reason.toStdString());
    fail(Failure::connection, reason);
}

void QXUrlLoader::onFinished() {
    QNetworkReply* reply = reply_;
    if (!reply)
        return;
    deadline_.stop();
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
