#pragma once
// Fetches one document over http or https on the calling thread's event loop, block by
// block. Server certificates are checked against the system's trust store; a certificate
// that does not pass is refused and the fetch fails as such. Other schemes are never fetched.
// A fetch is bounded in size: one whose body grows past its limit is abandoned as a connection
// failure, so a misbehaving server cannot make its reader buffer without end.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>

class QNetworkAccessManager;
class QNetworkReply;

class QXUrlLoader : public QObject {
    Q_OBJECT
public:
    enum class Failure { connection, certificateRefused };
    Q_ENUM(Failure)

    explicit QXUrlLoader(QObject* parent = nullptr);
    ~QXUrlLoader() override;

    // Far above any update document; a download of firmware packages sets its own limit.
    static constexpr qint64 kDocumentLimit = 8 * 1024 * 1024;

    // False, with nothing started, when the address is not an absolute http or https URL.
    // A fetch still running is abandoned without a signal.
    bool start(const QString& address, std::chrono::milliseconds timeout = std::chrono::seconds(60),
               qint64 maxBytes = kDocumentLimit);
    void cancel();

signals:
    void blockReceived(const QByteArray& block);
    void finished();
    void failed(QXUrlLoader::Failure failure, const QString& reason);

private:
    void onReadyRead();
    void onFinished();
    void fail(Failure failure, const QString& reason);

    QNetworkAccessManager* network_;
    QPointer<QNetworkReply> reply_;
    bool certificateRefused_ = false;
    qint64 maxBytes_ = kDocumentLimit;
    qint64 received_ = 0;
};
