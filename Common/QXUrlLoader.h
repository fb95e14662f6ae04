#pragma once
// Fetches one document over http or https on the calling thread's event loop, block by
// block. Server certificates are checked against the system's trust store; a certificate
// that does not pass is refused and the fetch fails as such. Other schemes are never fetched.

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

    // False, with nothing started, when the address is not an absolute http or https URL.
    // A fetch still running is abandoned without a signal.
    bool start(const QString& address, std::chrono::milliseconds timeout = std::chrono::seconds(60));
    void cancel();

signals:
    void blockReceived(const QByteArray& block);
    void finished();
    void failed(QXUrlLoader::Failure failure, const QString& reason);

private:
    void onReadyRead();
    void onFinished();

    QNetworkAccessManager* network_;
    QPointer<QNetworkReply> reply_;
    bool certificateRefused_ = false;
};
