#pragma once
// Fetches one document over http or https on the calling thread's event loop, block by
// block, speaking HTTP/1.1 itself over a connection of the network module (platform/net/connection.h): one GET per
// connection ("Connection: close", no proxy, identity bodies only), the answer read by orvik::http::ResponseParser. A
// body without a length ends when the server closes: over https by its TLS close_notify, even while the TCP connection
// stays open; a TCP close under the TLS session, which anyone on the path can forge, fails the fetch. Redirects (301,
// 302, 303, 307, 308) are followed up to kRedirectLimit times, never from https down to http. Server certificates are
// checked against the system's trust store plus the suite's extra certificates (platform/trust); a certificate that
// does not pass is refused and the fetch fails as such. When that store is not built yet (or its setting changed), it
// is built on the thread pool before the request goes out, so the loop never waits for it. A network module that cannot
// be loaded fails the fetch (a connection failure, its reason the loader's), told from the loop. Other schemes are
// never fetched, and a use that relies on TLS for authenticity (firmware carries no signature of its own) refuses plain
// http as well. A fetch is bounded in size: one announced or grown past its limit is abandoned as tooLarge, so a
// misbehaving server cannot make its reader buffer without end; nothing is ever sized from the length a server
// announces. A body that ends short of its announced length is a failed fetch. A fetch is bounded in time too: a
// document's time-out bounds the whole fetch, so a server that trickles a byte now and then cannot hold it open; a
// download (Bound::eachGap) may run as long as bytes keep coming, and fails only when none arrive for the time-out.
//
// Signals: responseReceived (once, before the first block), blockReceived..., then finished or
// failed. Main-thread object; failures carry the reason for the log.
//
//     loader.setHttpsOnly(true);
//     if (!loader.start(url, std::chrono::seconds(60), 256 * 1024 * 1024, QXUrlLoader::Bound::eachGap)) refuse();

#include "platform/net/connection.h"
#include "platform/net/http_response.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

class QXUrlLoader : public QObject, private orvik::net::ConnectionListener {
    Q_OBJECT
public:
    enum class Failure { connection, certificateRefused, tooLarge };
    Q_ENUM(Failure)
    // What the time-out bounds: the whole fetch, or each wait for the next bytes.
    enum class Bound { wholeFetch, eachGap };

    explicit QXUrlLoader(QObject* parent = nullptr);
    ~QXUrlLoader() override;

    // Far above any update document; a download of firmware packages sets its own limit.
    static constexpr qint64 kDocumentLimit = 8 * 1024 * 1024;
    // How long a whole document may take to arrive.
    static constexpr std::chrono::milliseconds kDocumentTimeout{60000};
    // How many redirects one fetch follows.
    static constexpr int kRedirectLimit = 20;

    // Only https addresses are started from now on; a refused http address is traced.
    void setHttpsOnly(bool httpsOnly) { httpsOnly_ = httpsOnly; }
    bool httpsOnly() const { return httpsOnly_; }

    // False, with nothing started, when the address is not an absolute http or https URL (https
    // only, when so set). A fetch still running is abandoned without a signal. A fetch that runs out
    // of time fails as a connection that did not answer; so does an answer with a status of 400 or
    // more, once its body has been told.
    bool start(const QString& address, std::chrono::milliseconds timeout = kDocumentTimeout,
               qint64 maxBytes = kDocumentLimit, Bound bound = Bound::wholeFetch);
    void cancel();
    bool isRunning() const { return connection_ != nullptr || unloaded_.isActive(); }

    // Whether the address would be started under the current setting.
    bool isFetchable(const QString& address) const;

signals:
    // The reply's HTTP status (0 when the scheme has none) and its announced body length (-1: none).
    void responseReceived(int status, qint64 announcedLength);
    void blockReceived(const QByteArray& block);
    void finished();
    void failed(QXUrlLoader::Failure failure, const QString& reason);

private:
    // Connects to url_; false when the network module cannot be loaded.
    bool open();
    void connectionReady() override;
    void connectionReadable() override;
    // The server ended the connection: what it sent is all there is, when the end is proven.
    void connectionEnded(bool proven) override;
    void connectionFailed(bool certificateRefused, const QString& reason) override;
    // Reads what the connection holds; false when the fetch ended (or was abandoned by a receiver).
    bool readAvailable();
    bool onHead();
    bool follow(const QString& location);
    void complete();
    void onDeadline();
    void onGap();
    void closeConnection();
    bool take(const QByteArray& block);
    void fail(Failure failure, const QString& reason);

    std::unique_ptr<orvik::net::Connection> connection_;
    std::optional<orvik::http::ResponseParser> response_;
    QTimer unloaded_;  // tells from the loop that the network module could not be loaded
    QString unloadedReason_;
    QUrl url_;  // where the current connection goes, after any redirects
    QString address_;
    QTimer deadline_;
    QTimer gap_;
    bool httpsOnly_ = false;
    bool eachGap_ = false;
    int redirects_ = 0;
    qint64 maxBytes_ = kDocumentLimit;
    qint64 announced_ = -1;
    qint64 received_ = 0;
};
