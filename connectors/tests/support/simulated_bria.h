#pragma once
// A simulated Bria softphone for tests: the server side of RFC 6455 on 127.0.0.1 (ephemeral port, plain
// or TLS) and Bria's remote-control messages on it. It answers "GET /status" requests, turns call
// requests (dial, answer, hold, resume, end, audio properties) into changes of its call list and
// "POST /statusChange" events, and records everything it receives. Written apart from the connector's
// client, from the RFC, so that it checks the client rather than echoing it (e.g. it insists on masked
// client frames).
//
// Tests drive it from the outside (an incoming call, the remote party answering or hanging up) and can
// make it misbehave in the ways a real peer might. It lives on the test's thread and answers while the
// test runs the Qt event loop (orvik::testing::waitUntil).
//
//     orvik::testing::SimulatedBria bria;
//     socket.connectWithUrl(bria.url());
//     const QString id = bria.ringIncoming("1");

#include "platform/tests/support/local_servers.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QUrl>

#include <cstdint>
#include <optional>

class QTcpSocket;

namespace orvik::testing {

class SimulatedBria : public QTcpServer {
    Q_OBJECT
public:
    using Tls = TlsIdentity;
    // How it breaks the protocol, when asked to.
    enum class Fault {
        none,
        wrongAcceptKey,    // answers the handshake with an accept value for another key
        splitHead,         // writes the handshake response in two parts, 20 ms apart
        headPlusFrame,     // writes the handshake response and a first event in one write
        bytePerWrite,      // writes everything one byte at a time, a millisecond apart
        badXml,            // status replies carry a body that is not well-formed
        shortStatusLines,  // requests are answered "HTTP/1.1 404" and "HTTP/1.1 5" in turn
        errorReplies,      // requests are answered with a 4xx or 5xx status (see setErrorStatus)
        dropOnRequest,     // cuts the connection when a request arrives
    };
    struct Participant {
        QString number;
        QString displayName;
        QString state;  // "ringing", "connecting", "connected", ...
    };
    struct Call {
        QString id;
        QString holdStatus = QStringLiteral("offHold");
        Participant participant;
    };

    explicit SimulatedBria(std::optional<Tls> tls = std::nullopt);
    ~SimulatedBria() override;

    // ws://127.0.0.1:<port><path> (wss:// with TLS).
    QUrl url(const QString& path = QStringLiteral("/counterpath/socketapi/v1/")) const;

    void setFault(Fault fault) { fault_ = fault; }
    void setErrorStatus(int code, const QString& text) {
        errorCode_ = code;
        errorText_ = text;
    }
    void setPhoneReady(bool ready) { phoneReady_ = ready; }
    void setSystemInformation(const QString& productName, const QString& companyName) {
        productName_ = productName;
        companyName_ = companyName;
    }

    // ---- Bria's side of calls; each change is announced with a call-status event ----
    QString ringIncoming(const QString& number, const QString& displayName = QString());
    void connectCall(const QString& id);  // the remote party answered a dialled call
    void setHoldStatus(const QString& id, const QString& holdStatus);
    void remoteHangUp(const QString& id);     // the call leaves the list
    void setCalls(const QList<Call>& calls);  // replaces the list without an event
    const QList<Call>& calls() const { return calls_; }
    // "POST /statusChange" with an event of this type ("call", "phone", "audioProperties", ...).
    void sendStatusChange(const QString& type);

    // ---- Raw protocol, for the client's tests ----
    bool isConnected() const;
    void sendText(const QString& text, int fragments = 1);
    void sendFrame(std::uint8_t firstByte, const QByteArray& payload, bool masked = false);
    void sendRaw(const QByteArray& bytes);
    void sendClose(std::uint16_t code, const QByteArray& reason = {});
    void sendPing(const QByteArray& payload);
    void drop();  // cuts the TCP connection without a Close frame

    // ---- What it received ----
    int connections() const { return connections_; }
    const QList<QByteArray>& handshakeRequests() const { return handshakeRequests_; }
    const QStringList& requests() const { return requests_; }  // text messages, in order
    QStringList requestResources() const;                      // "status", "answer", ... in order
    const QList<QByteArray>& pongs() const { return pongs_; }
    const QList<std::optional<std::uint16_t>>& closeFrames() const { return closeFrames_; }  // none: empty payload
    int unmaskedFrames() const { return unmaskedFrames_; }
    void clearRecords();

    // The bytes of an unmasked server frame, for tables of raw input.
    static QByteArray frame(std::uint8_t firstByte, const QByteArray& payload, bool masked = false);
    // A status reply as Bria writes it.
    static QString reply(const QString& transactionId, const QString& body);
    static QString event(const QString& type);
    static QString callListBody(const QList<Call>& calls);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    struct Connection;
    void accept(QTcpSocket* socket);
    void onReadable(Connection& connection);
    void readHandshake(Connection& connection);
    void readFrames(Connection& connection);
    void onTextMessage(const QString& text);
    void pump(Connection* connection);
    void announce(const QString& type);
    QString statusBody(const QString& type) const;
    QString nextCallId();

    std::optional<Tls> tls_;
    Fault fault_ = Fault::none;
    int errorCode_ = 503;
    QString errorText_ = QStringLiteral("Service Unavailable");
    int shortLines_ = 0;
    bool phoneReady_ = true;
    bool muted_ = false;
    QString productName_ = QStringLiteral("Bria 5");
    QString companyName_ = QStringLiteral("CounterPath Corporation");
    QList<Call> calls_;
    int nextId_ = 1;
    Connection* current_ = nullptr;
    QList<Connection*> connectionsOpen_;
    int connections_ = 0;
    QList<QByteArray> handshakeRequests_;
    QStringList requests_;
    QList<QByteArray> pongs_;
    QList<std::optional<std::uint16_t>> closeFrames_;
    int unmaskedFrames_ = 0;
};

}  // namespace orvik::testing
