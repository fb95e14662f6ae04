/*
 * Runs one GET at a time as a chain of event-loop callbacks. start checks the address and opens a
 * connection, connectionReady sends the request, and arriving bytes pass through readAvailable to
 * the response parser, then to onHead and take, until complete or fail ends the fetch. A redirect
 * replaces the connection and the parser, while the redirect count and a whole-fetch deadline run
 * on. Receivers may cancel or restart from a signal, so code that has emitted one compares
 * connection_ with the pointer it held before going on.
 */
#include "QXUrlLoader.h"

#include "QXTrace.h"
#include "platform/logging/logging.h"

namespace {

constexpr qint64 kReadSize = 256 * 1024;

// The host is required because without one there is nothing to connect to.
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

// Other 3xx statuses, 304 among them, go through as ordinary answers.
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
    // Only an IPv6 address has a colon here, and QUrl gives it without brackets: "::1" becomes
    // "[::1]".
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
    unloaded_.setSingleShot(true);
    // An interval of 0 fires on the next pass of the event loop, after start has returned to its
    // caller.
    unloaded_.setInterval(0);
    connect(&unloaded_, &QTimer::timeout, this, [this] { fail(Failure::connection, unloadedReason_); });
}

QXUrlLoader::~QXUrlLoader() {
    // Drops the connection, which holds this object as its listener, while the parser and the
    // timers still exist.
    cancel();
}

bool QXUrlLoader::isFetchable(const QString& address) const {
    return isWebAddress(QUrl(address, QUrl::StrictMode), httpsOnly_);
}

bool QXUrlLoader::start(const QString& address, std::chrono::milliseconds timeout, qint64 maxBytes, Bound bound) {
    // Comes before the address check, so a running fetch is abandoned even when the new address is
    // refused.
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
    redirects_ = 0;
    maxBytes_ = maxBytes;
    announced_ = -1;
    received_ = 0;
    url_ = url;
    // Stays the address first asked for, without its password, while url_ moves on with redirects.
    address_ = url.toDisplayString();
    eachGap_ = bound == Bound::eachGap;
    gap_.setInterval(timeout);
    // Started once, before connecting, so redirects share the one time-out. The gap timer only
    // gets its interval here; open starts it.
    if (!eachGap_)
        deadline_.start(timeout);
    // The caller hears of the fetch's end from the loop, as of any other failure.
    if (!open())
        unloaded_.start();
    return true;
}

bool QXUrlLoader::open() {
    const bool secure = isHttps(url_);
    connection_ =
        orvik::net::open(url_.host(QUrl::FullyEncoded), static_cast<quint16>(url_.port(secure ? 443 : 80)),
                         secure ? orvik::net::Security::tls : orvik::net::Security::plain, *this, &unloadedReason_);
    if (!connection_) {
        orvik::logging::log("UrlLoader", orvik::logging::Level::error,
                            QStringLiteral("Cannot fetch %1: %2").arg(address_, unloadedReason_).toStdString());
        return false;
    }
    // Each connection needs a fresh parser, or a redirect's head would be taken for its target's.
    response_.emplace();
    if (eachGap_)
        gap_.start();
    return true;
}

void QXUrlLoader::connectionReady() {
    if (eachGap_)
        gap_.start();
    connection_->write(requestFor(url_));
}

// Emits nothing and may be called again. response_ is left alone because complete reads the status
// and the reason after this call.
void QXUrlLoader::cancel() {
    deadline_.stop();
    gap_.stop();
    unloaded_.stop();
    closeConnection();
}

void QXUrlLoader::closeConnection() {
    connection_.reset();
}

void QXUrlLoader::connectionReadable() {
    readAvailable();
}

// True means that all waiting bytes were parsed and the fetch goes on; connectionEnded relies on
// this before it ends the parser.
bool QXUrlLoader::readAvailable() {
    // A receiver may cancel or restart the fetch from any signal, and a redirect opens another connection:
    // the loop reads only while this connection is still the fetch's.
    orvik::net::Connection* const connection = connection_.get();
    while (connection && connection_.get() == connection && connection->bytesAvailable() > 0) {
        if (eachGap_)
            gap_.start();
        const QByteArray bytes = connection->read(kReadSize);
        // Noted before feeding, so onHead runs once per answer. One read may hold the head and the
        // first body bytes; onHead goes first, which puts responseReceived before any block.
        const bool hadHead = response_->headComplete();
        std::string body;
        const auto state = response_->feed(std::string_view(bytes.constData(), bytes.size()), body);
        if (!hadHead && response_->headComplete() && !onHead())
            return false;
        if (!body.empty() && !take(QByteArray(body.data(), static_cast<qsizetype>(body.size()))))
            return false;
        if (connection_.get() != connection)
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
    return connection && connection_.get() == connection;
}

bool QXUrlLoader::onHead() {
    const int status = response_->status();
    const auto location = response_->header("location");
    // A redirect being followed is not the answer yet; its target's reply is.
    if (isRedirect(status) && location && !location->empty())
        return follow(QString::fromLatin1(QByteArray::fromStdString(*location)));
    // With no announced length this is -1, which passes the limit test below; take then counts the
    // real bytes.
    announced_ = response_->contentLength() ? static_cast<qint64>(*response_->contentLength()) : -1;
    // "gzip" fails the fetch, since the blocks would not be the document's own bytes; "Identity"
    // passes.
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
    orvik::net::Connection* const connection = connection_.get();
    emit responseReceived(status, announced_);
    return connection_.get() == connection;
}

bool QXUrlLoader::follow(const QString& location) {
    const QUrl next = url_.resolved(QUrl(location));
    // Whatever body the redirect carries is dropped unread.
    closeConnection();
    QString refusal;
    // Counted before the test: the 20th redirect is followed and the 21st refused. The tests need
    // url_ to be still the old address. As https never steps down, an https-only fetch stays on
    // https throughout.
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
    // Already called from the loop, so the failure can be told at once, without the timer that
    // start needs.
    if (!open())
        fail(Failure::connection, unloadedReason_);
    // False even on success: the caller's connection and parser have been replaced, and it must
    // not go on with them.
    return false;
}

bool QXUrlLoader::take(const QByteArray& block) {
    // Counted before it is told, so receivers never get more than maxBytes_. With a limit of 10, a
    // first block of 6 is told; a second makes 12 and fails the fetch.
    received_ += block.size();
    if (received_ > maxBytes_) {
        fail(Failure::tooLarge, tooLarge(maxBytes_));
        return false;
    }
    orvik::net::Connection* const connection = connection_.get();
    emit blockReceived(block);
    return connection_.get() == connection;
}

void QXUrlLoader::connectionFailed(bool certificateRefused, const QString& reason) {
    fail(certificateRefused ? Failure::certificateRefused : Failure::connection, reason);
}

void QXUrlLoader::connectionEnded(bool proven) {
    // Bytes may still be waiting when the end is reported, so they are read first. A false result
    // means the fetch is already over or replaced.
    if (!connection_ || !readAvailable())
        return;
    const auto state = response_->end();
    if (state == orvik::http::ResponseParser::State::complete && proven)
        return complete();
    // A body that ends with the connection is whole over https only once the server's TLS session ended.
    if (state == orvik::http::ResponseParser::State::complete)
        return fail(Failure::connection,
                    QStringLiteral("the connection from %1 ended without the end of its TLS session: the document "
                                   "may be cut short")
                        .arg(url_.toDisplayString()));
    fail(Failure::connection, QString::fromStdString(response_->error()));
}

void QXUrlLoader::complete() {
    // Stops everything before the signal, so a receiver of finished can start the next fetch at
    // once.
    cancel();
    const int status = response_->status();
    // The error page's blocks have been told by now; a receiver must discard them when failed
    // arrives.
    if (status >= 400)
        return fail(Failure::connection, QStringLiteral("%1 answered %2 %3")
                                             .arg(url_.toDisplayString())
                                             .arg(status)
                                             .arg(QString::fromLatin1(QByteArray::fromStdString(response_->reason()))));
    emit finished();
}

// The signal comes last and nothing is touched after it, since a receiver may start a new fetch
// from it.
void QXUrlLoader::fail(Failure failure, const QString& reason) {
    cancel();
    emit failed(failure, reason);
}

void QXUrlLoader::onDeadline() {
    if (!isRunning())
        return;
    // Names the first address because the deadline spans all redirects; onGap names the current
    // one, whose silence it reports.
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
