#include "QXBriaWebSocket.h"

#include "QXTrace.h"
#include "platform/crypto/crypto.h"
#include "platform/trust/trusted_certificates.h"

#include <QHostInfo>
#include <QNetworkProxy>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

namespace {

constexpr int kCategory = 15;  // "BriaWebSocket"
constexpr int kInfo = 6;
constexpr int kHigh = 3;

// Bytes taken from the socket per round; the socket itself buffers no more than this ahead.
constexpr qint64 kReadRound = 64 * 1024;
// How long a closed connection may take to hand over its last bytes (a Close frame) before it is cut.
constexpr int kLingerMs = 2000;

// The stream event numbers the trace has always shown.
enum StreamEvent : long { openCompleted = 1, hasBytesAvailable = 2, errorOccurred = 8, endEncountered = 16 };

void trace(const QString& text, int severity = kInfo) {
    QXTrace::writeLine(text, kCategory, severity);
}

void traceEvent(StreamEvent event) {
    trace(QString::asprintf("stream Event  :%ld\n", static_cast<long>(event)));
}

// Lets a connection that is given up write what it still holds, then ends it. The socket may be in the
// middle of one of its own signals (a TLS failure, a read), so what ends it runs from the event loop.
void retire(QAbstractSocket* socket) {
    socket->disconnect();
    QMetaObject::invokeMethod(
        socket,
        [socket] {
            if (socket->state() != QAbstractSocket::ConnectedState) {
                socket->abort();
                socket->deleteLater();
                return;
            }
            QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
            QTimer::singleShot(kLingerMs, socket, [socket] {
                socket->abort();
                socket->deleteLater();
            });
            socket->disconnectFromHost();
        },
        Qt::QueuedConnection);
}

}  // namespace

QXBriaWebSocket::QXBriaWebSocket(QObject* parent) : QObject(parent) {}

QXBriaWebSocket::~QXBriaWebSocket() {
    delegate_ = nullptr;
    teardown();
}

bool QXBriaWebSocket::connectWithUrl(const QUrl& url, const QXBriaWebSocketHandshake::HeaderFields& extraFields) {
    closeStreams();
    state_ = connecting;
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || url.hasFragment() || (scheme != u"ws" && scheme != u"wss")) {
        trace(QStringLiteral("connectWithUrl: refused, not a ws or wss URL with a host: %1\n")
                  .arg(url.toString(QUrl::RemoveUserInfo)),
              kHigh);
        return false;
    }
    url_ = url;
    extraFields_ = extraFields;
    const quint64 attempt = ++attempt_;
    lookupId_ = QHostInfo::lookupHost(url.host(), this, [this, attempt](const QHostInfo& info) {
        if (attempt == attempt_)
            onResolved(info, attempt);
    });
    return true;
}

void QXBriaWebSocket::onResolved(const QHostInfo& info, quint64 attempt) {
    lookupId_ = -1;
    if (state_ != connecting || socket_)
        return;
    const QList<QHostAddress> addresses = info.addresses();
    if (info.error() != QHostInfo::NoError || addresses.isEmpty()) {
        failWith({-1, QStringLiteral("cannot resolve %1: %2").arg(url_.host(), info.errorString())});
        return;
    }
    for (const QHostAddress& address : addresses) {
        if (!address.isLoopback()) {
            failWith({-1, QStringLiteral("%1 is not a loopback address (%2)").arg(url_.host(), address.toString())});
            return;
        }
    }
    // A name with both IPv4 and IPv6 loopback addresses: local services mostly listen on IPv4.
    QHostAddress address = addresses.first();
    for (const QHostAddress& candidate : addresses) {
        if (candidate.protocol() == QAbstractSocket::IPv4Protocol) {
            address = candidate;
            break;
        }
    }
    const bool secure = url_.scheme().compare(u"wss", Qt::CaseInsensitive) == 0;
    const quint16 port = static_cast<quint16>(url_.port(secure ? 443 : 80));

    QAbstractSocket* socket = nullptr;
    if (secure) {
        auto* tls = new QSslSocket(this);
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        QStringList problems;
        configuration.setCaCertificates(orvik::trust::trustedCertificates(&problems));
        for (const QString& problem : problems)
            trace(QStringLiteral("trusted certificates: %1\n").arg(problem), kHigh);
        configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
        configuration.setProtocol(QSsl::SecureProtocols);
        tls->setSslConfiguration(configuration);
        connect(tls, &QSslSocket::encrypted, this, [this, attempt] {
            if (isCurrent(attempt))
                onStreamsOpen();
        });
        connect(tls, &QSslSocket::sslErrors, this, [](const QList<QSslError>& errors) {
            // Not ignored: the handshake fails and the error report follows.
            for (const QSslError& error : errors)
                trace(QStringLiteral("TLS: %1\n").arg(error.errorString()), kHigh);
        });
        socket = tls;
    } else {
        socket = new QTcpSocket(this);
        connect(socket, &QAbstractSocket::connected, this, [this, attempt] {
            if (isCurrent(attempt))
                onStreamsOpen();
        });
    }
    socket->setProxy(QNetworkProxy::NoProxy);
    socket->setReadBufferSize(kReadRound);
    connect(socket, &QAbstractSocket::readyRead, this, [this, attempt] {
        if (isCurrent(attempt))
            readFromStreamToInputBuffer();
    });
    connect(socket, &QAbstractSocket::disconnected, this, [this, attempt] {
        if (isCurrent(attempt))
            onEndEncountered();
    });
    connect(socket, &QAbstractSocket::errorOccurred, this, [this, attempt](QAbstractSocket::SocketError error) {
        if (isCurrent(attempt))
            onSocketError(error);
    });
    socket_ = socket;
    if (secure) {
        // Connect to the address just checked, verify the certificate against the URL's host.
        static_cast<QSslSocket*>(socket)->connectToHostEncrypted(address.toString(), port, url_.host());
    } else {
        socket->connectToHost(address, port);
    }
}

void QXBriaWebSocket::onStreamsOpen() {
    traceEvent(openCompleted);
    trace(QStringLiteral("inputStream NSStreamEventOpenCompleted "));
    inputBuffer_.clear();
    traceEvent(openCompleted);
    trace(QStringLiteral("outpurStream NSStreamEventOpenCompleted "));
    const auto key = orvik::crypto::randomBytes(16);
    if (!key) {
        failWith({-1, QStringLiteral("no secure random bytes for the handshake key")});
        return;
    }
    webSocketKey_ = QString::fromLatin1(orvik::crypto::base64(*key));
    streamsOpen_ = true;
    writeToStream(QXBriaWebSocketHandshake::buildRequest(url_, webSocketKey_, extraFields_));
}

void QXBriaWebSocket::onEndEncountered() {
    traceEvent(endEncountered);
    trace(QStringLiteral(" NSStreamEventEndEncountered "));
    // What arrived with the end (a Close frame, a last message) is read first.
    const quint64 attempt = attempt_;
    if (socket_ && socket_->bytesAvailable() > 0)
        readFromStreamToInputBuffer();
    if (!isCurrent(attempt))
        return;
    // The peer is gone: there is nobody to send a Close frame to.
    streamsOpen_ = false;
    closeWithCode(QXBriaCloseCode::normal);
}

void QXBriaWebSocket::onSocketError(QAbstractSocket::SocketError error) {
    // A peer that closes its end is the end of the stream, which the disconnected signal reports next.
    if (error == QAbstractSocket::RemoteHostClosedError)
        return;
    traceEvent(errorOccurred);
    failWith({static_cast<long>(error), socket_ ? socket_->errorString() : QString()});
}

void QXBriaWebSocket::readFromStreamToInputBuffer() {
    traceEvent(hasBytesAvailable);
    trace(QStringLiteral(" NSStreamEventHasBytesAvailable "));
    const quint64 attempt = attempt_;
    trace(QStringLiteral("read "));
    if (!socket_ || socket_->bytesAvailable() <= 0) {
        trace(QStringLiteral("read: Nothing is read "));
        return;
    }
    // Round by round, so that what is buffered stays bounded by one frame and one round.
    while (isCurrent(attempt) && (state_ == connecting || state_ == open) && socket_->bytesAvailable() > 0) {
        inputBuffer_.append(socket_->read(kReadRound));
        trace(
            QString::asprintf("readBufferOffset1  :%llu Length: %ld\n", 0ULL, static_cast<long>(inputBuffer_.size())));
        if (state_ == connecting)
            readHandshakeResponse();
        if (isCurrent(attempt) && state_ == open)
            readFrames();
    }
}

void QXBriaWebSocket::readHandshakeResponse() {
    trace(QStringLiteral("QXBriaWebSocketStateConnecting "));
    const auto head = QXBriaWebSocketHandshake::findHead(inputBuffer_);
    if (head.status == QXBriaWebSocketHandshake::HeadStatus::incomplete)
        return;
    QString reason;
    bool accepted = false;
    if (head.status == QXBriaWebSocketHandshake::HeadStatus::tooLong) {
        reason = QStringLiteral("the response head does not end within %1 bytes")
                     .arg(QXBriaWebSocketHandshake::kMaxHeadSize);
    } else {
        accepted = QXBriaWebSocketHandshake::accepts(inputBuffer_.left(head.length), webSocketKey_, &reason);
        inputBuffer_.remove(0, head.length);
    }
    if (!accepted) {
        // Not reported: the owner's next connect starts over. Nothing more is read from this server.
        trace(QStringLiteral("handshake refused: %1\n").arg(reason), kHigh);
        teardown();
        return;
    }
    state_ = open;
    report([](QXBriaWebSocket& socket, QXBriaWebSocketDelegate& delegate) { delegate.webSocketDidOpen(socket); });
}

void QXBriaWebSocket::readFrames() {
    const quint64 attempt = attempt_;
    qsizetype offset = 0;
    trace(QString::asprintf("readBufferOffset2  :%llu\n", static_cast<unsigned long long>(offset)));
    while (isCurrent(attempt) && state_ == open) {
        trace(QStringLiteral("QXBriaWebSocketStateOpen "));
        QXBriaFrameReader::Step step = reader_.next(inputBuffer_, offset);
        using Step = QXBriaFrameReader::Step;
        if (step.kind == Step::needMore)
            break;
        switch (step.kind) {
            case Step::message:
                trace(QStringLiteral("webSocket:didReceiveMessage "));
                report([message = step.opcode == QXBriaWebSocketOpCode::text ? QXBriaWebSocketMessage(step.text)
                                                                             : QXBriaWebSocketMessage(step.payload)](
                           QXBriaWebSocket& socket, QXBriaWebSocketDelegate& delegate) {
                    delegate.webSocketDidReceiveMessage(socket, message);
                });
                break;
            case Step::ping:
                send(QXBriaWebSocketOpCode::pong, step.payload);
                break;
            case Step::peerClose:
                trace(QStringLiteral("QXBriaWebSocketOpCodeConnectionCloseFrame: closeWithCode "));
                closeWithCode(step.closeCode);
                break;
            case Step::failure:
                trace(step.closeCode == QXBriaCloseCode::invalidPayload
                          ? QStringLiteral("message is nil: closeWithCode ")
                          : QStringLiteral("closeWithCode "));
                trace(QStringLiteral("protocol error: %1\n").arg(step.why), kHigh);
                closeWithCode(step.closeCode);
                break;
            default:
                break;
        }
        trace(QString::asprintf("readBufferOffset3  :%llu\n", static_cast<unsigned long long>(offset)));
    }
    // A delegate that reconnected has a fresh buffer already; only this connection's bytes are dropped.
    if (isCurrent(attempt) && offset > 0)
        inputBuffer_.remove(0, offset);
}

bool QXBriaWebSocket::send(const QString& text) {
    return send(QXBriaWebSocketOpCode::text, text.toUtf8());
}

bool QXBriaWebSocket::send(const QByteArray& bytes) {
    return send(QXBriaWebSocketOpCode::binary, bytes);
}

bool QXBriaWebSocket::send(std::uint8_t opcode, const QByteArray& payload) {
    trace(QStringLiteral("send payload "));
    if (!streamsOpen_ || !socket_) {
        trace(QStringLiteral("send: no connection, the frame is dropped\n"), kHigh);
        return false;
    }
    const auto maskBytes = orvik::crypto::randomBytes(4);
    if (!maskBytes) {
        failWith({-1, QStringLiteral("no secure random bytes for a frame mask")});
        return false;
    }
    std::array<std::uint8_t, 4> mask{};
    for (std::size_t i = 0; i < mask.size(); ++i)
        mask[i] = static_cast<std::uint8_t>(maskBytes->at(static_cast<qsizetype>(i)));
    return writeToStream(qxBriaEncodeFrame(opcode, payload, mask));
}

bool QXBriaWebSocket::writeToStream(const QByteArray& bytes) {
    trace(QStringLiteral("writeOutputBufferToStream "));
    // The socket queues what the connection cannot take yet.
    if (socket_->write(bytes) < 1) {
        failWith({static_cast<long>(socket_->error()), socket_->errorString()});
        return false;
    }
    return true;
}

void QXBriaWebSocket::closeWithCode(std::uint16_t code, const QString& reason) {
    trace(QStringLiteral("closeWithCode"));
    if (state_ == connecting || state_ == open) {
        if (state_ == open) {
            state_ = closing;
            // The close handshake: the server learns why before the connection ends.
            if (streamsOpen_ && !send(QXBriaWebSocketOpCode::connectionClose, qxBriaClosePayload(code, reason)) &&
                state_ == closed) {
                trace(QStringLiteral("closeWithCode End"));
                return;  // the failed write was reported as such
            }
        }
        teardown();
        reportClose(code, reason);
    }
    trace(QStringLiteral("closeWithCode End"));
}

void QXBriaWebSocket::reportClose(std::uint16_t code, const QString& reason) {
    report([code, reason](QXBriaWebSocket& socket, QXBriaWebSocketDelegate& delegate) {
        delegate.webSocketDidClose(socket, code, reason, true);
    });
}

void QXBriaWebSocket::failWith(const QXBriaWebSocketError& error) {
    trace(QStringLiteral("connection failed: %1\n").arg(error.reason), kHigh);
    teardown();
    report([error](QXBriaWebSocket& socket, QXBriaWebSocketDelegate& delegate) {
        delegate.webSocketDidFail(socket, error);
    });
}

void QXBriaWebSocket::report(std::function<void(QXBriaWebSocket&, QXBriaWebSocketDelegate&)> event) {
    // Delivered from the event loop: a delegate that waits on a call of its own (running a nested loop)
    // then never runs inside a socket's signal, where the socket's next event would re-enter this client.
    const quint64 session = reportSession_;
    QMetaObject::invokeMethod(
        this,
        [this, session, event = std::move(event)] {
            if (session == reportSession_ && delegate_)
                event(*this, *delegate_);
        },
        Qt::QueuedConnection);
}

void QXBriaWebSocket::closeStreams() {
    // Nothing more is reported of this connection, also what was waiting to be delivered.
    ++reportSession_;
    teardown();
}

void QXBriaWebSocket::teardown() {
    trace(QStringLiteral("closeStreams "));
    if (lookupId_ != -1) {
        QHostInfo::abortHostLookup(lookupId_);
        lookupId_ = -1;
    }
    ++attempt_;
    if (socket_) {
        trace(QStringLiteral("inputStream not Nil "));
        trace(QStringLiteral("outputStream not Nil "));
        retire(socket_);
        socket_ = nullptr;
    }
    streamsOpen_ = false;
    inputBuffer_.clear();
    reader_.reset();
    state_ = closed;
}

QString QXBriaWebSocket::buildSentWebSocketKey() const {
    trace(QStringLiteral("buildSentWebSocketKey "));
    if (webSocketKey_.isEmpty())
        trace(QStringLiteral("buildSentWebSocketKey  key is nil! "));
    return QXBriaWebSocketHandshake::expectedAccept(webSocketKey_);
}
