#pragma once
// The WebSocket client (RFC 6455, client side) to the softphone's local remote-control interface: one
// TCP or TLS connection, the opening handshake, masked unfragmented frames out, reassembled messages in,
// pings answered, and the close handshake. It knows nothing of the messages it carries.
//
// The owner creates it, sets the delegate and calls connectWithUrl() whenever it wants a (new)
// connection. Only "ws" and "wss" URLs with a host and without a fragment are taken, and only when the
// host resolves to loopback addresses: the client connects to that address, never anywhere else. "wss"
// checks the server's chain and the URL's host against the system trust store plus the installation's
// extra certificates (platform/trust). Events reach the delegate from the event loop of the thread that
// owns the object, in order and never from inside a socket's own signal; the delegate may call back into
// the client, and may wait on calls of its own, from any event. Events of a connection given up by
// connectWithUrl() or closeStreams() are not delivered.
// Failures are reported to the delegate with their reason; nothing throws.
//
//     QXBriaWebSocket socket;
//     socket.setDelegate(&service);
//     socket.connectWithUrl(QUrl("ws://127.0.0.1:9002/counterpath/socketapi/v1/"));

#include "QXBriaWebSocketFrames.h"
#include "QXBriaWebSocketHandshake.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <variant>

class QXBriaWebSocket;
class QHostInfo;

// A received message: a text for text messages, bytes for binary ones.
using QXBriaWebSocketMessage = std::variant<QString, QByteArray>;

struct QXBriaWebSocketError {
    long code = 0;  // the socket's error number (QAbstractSocket::SocketError), -1 for the client's own
    QString reason;
};

class QXBriaWebSocketDelegate {
public:
    virtual ~QXBriaWebSocketDelegate() = default;
    virtual void webSocketDidReceiveMessage(QXBriaWebSocket& socket, const QXBriaWebSocketMessage& message) = 0;
    virtual void webSocketDidOpen(QXBriaWebSocket&) {}
    virtual void webSocketDidClose(QXBriaWebSocket&, std::uint16_t, const QString&, bool) {}
    virtual void webSocketDidFail(QXBriaWebSocket&, const QXBriaWebSocketError&) {}
};

class QXBriaWebSocket : public QObject {
    Q_OBJECT
public:
    enum State : std::uint64_t { connecting = 0, open = 1, closing = 2, closed = 3 };

    explicit QXBriaWebSocket(QObject* parent = nullptr);
    ~QXBriaWebSocket() override;

    void setDelegate(QXBriaWebSocketDelegate* delegate) { delegate_ = delegate; }
    State state() const { return state_; }
    const QUrl& url() const { return url_; }

    // Drops any connection and starts a new one; false, with nothing started, for a URL it does not take.
    bool connectWithUrl(const QUrl& url, const QXBriaWebSocketHandshake::HeaderFields& extraFields = {});

    // One text frame (UTF-8) or one binary frame. Dropped while no connection is up; written right
    // behind the handshake request while the handshake is under way.
    bool send(const QString& text);
    bool send(const QByteArray& bytes);
    bool send(std::uint8_t opcode, const QByteArray& payload);

    // From the connecting or open state: sends a Close frame with the code when open, closes the
    // connection and reports didClose once. Later calls do nothing.
    void closeWithCode(std::uint16_t code, const QString& reason = QString());
    // Closes the connection without a report; state closed.
    void closeStreams();

    // The Sec-WebSocket-Accept expected for the key of the current handshake.
    QString buildSentWebSocketKey() const;

private:
    void onResolved(const QHostInfo& info, quint64 attempt);
    void onStreamsOpen();
    void onEndEncountered();
    void onSocketError(QAbstractSocket::SocketError error);
    void readFromStreamToInputBuffer();
    void readHandshakeResponse();
    void readFrames();
    bool writeToStream(const QByteArray& bytes);
    void failWith(const QXBriaWebSocketError& error);
    void reportClose(std::uint16_t code, const QString& reason);
    void report(std::function<void(QXBriaWebSocket&, QXBriaWebSocketDelegate&)> event);
    void teardown();
    bool isCurrent(quint64 attempt) const { return attempt == attempt_ && socket_; }

    QXBriaWebSocketDelegate* delegate_ = nullptr;
    State state_ = closed;
    QUrl url_;
    QXBriaWebSocketHandshake::HeaderFields extraFields_;
    QString webSocketKey_;
    QPointer<QAbstractSocket> socket_;
    bool streamsOpen_ = false;  // the connection is up: writes go out
    int lookupId_ = -1;
    quint64 attempt_ = 0;        // counts connections, so that late events of an old one are ignored
    quint64 reportSession_ = 0;  // reports of an earlier session (before a connect or closeStreams) are dropped
    QByteArray inputBuffer_;
    QXBriaFrameReader reader_;
};
