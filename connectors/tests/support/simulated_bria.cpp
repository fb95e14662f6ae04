/*
 * Plays the softphone's end of a WebSocket link on the local machine, so that a client can be
 * driven through handshakes, requests, calls and chosen faults. Bytes from a socket pass from the
 * HTTP upgrade to the frame reader; whole text messages go to the request handler, which changes
 * the call list and mute state, replies, then announces the change. Test calls such as an incoming
 * ring alter the same state and announce it in the same way. Replies and events go to the current
 * connection, the one accepted or heard last, so it has to be set before anything is sent. Output
 * passes through one queue per connection, which keeps delayed and split chunks in order.
 */
#include "connectors/tests/support/simulated_bria.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <QXmlStreamReader>

namespace orvik::testing {

namespace {

constexpr char kGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n";
// Largest payload accepted from a client, 16 MiB or 16,777,216 bytes; a frame header that declares
// more ends the connection with code 1002.
constexpr qint64 kMaxFrame = 16 * 1024 * 1024;

// Makes text fit for XML content and quoted attributes: a display name "Smith & Co" is sent as
// "Smith &amp; Co". Without this such a name would break the document for the client's parser.
QString escaped(const QString& text) {
    return text.toHtmlEscaped();
}

// The handshake answer of RFC 6455: SHA-1 over the client's key, still in its base64 form,
// followed by the fixed GUID, then base64 of the raw digest. The client computes the same and
// compares.
QByteArray acceptFor(const QByteArray& key) {
    return QCryptographicHash::hash(key + kGuid, QCryptographicHash::Sha1).toBase64();
}

// The leaf elements of a request body by name, and the attributes of every element as "element@name".
QMap<QString, QString> bodyValues(const QString& body) {
    // For "<status><type>call</type></status>" the result holds type = "call" and status = "",
    // because the text is cleared at each start and end tag. When a name repeats, the last value
    // replaces the earlier ones.
    QMap<QString, QString> values;
    QXmlStreamReader xml(body);
    QString text;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
            case QXmlStreamReader::StartElement:
                text.clear();
                for (const auto& attribute : xml.attributes())
                    values.insert(xml.name().toString() + u'@' + attribute.name().toString(),
                                  attribute.value().toString());
                break;
            case QXmlStreamReader::Characters:
                // The reader may deliver one element's text in several pieces, for instance around
                // an entity, so the pieces are joined.
                text += xml.text();
                break;
            case QXmlStreamReader::EndElement:
                values.insert(xml.name().toString(), text);
                text.clear();
                break;
            default:
                break;
        }
    }
    // What was read before the error stays in the map. "#" cannot occur in an XML name, so this
    // key never collides with an element.
    if (xml.hasError())
        values.insert(QStringLiteral("#error"), xml.errorString());
    return values;
}

}  // namespace

// The state of one client. It lives as long as its socket: the socket's destroyed signal deletes
// it, or the server's destructor does. Timers and signal handlers hold plain pointers to it and
// rely on that.
struct SimulatedBria::Connection {
    // Turns null by itself when the socket is deleted, which is what sendRaw() and pump() test
    // before writing.
    QPointer<QTcpSocket> socket;
    // Bytes received and not yet consumed; may end in the middle of the handshake or of a frame.
    QByteArray in;
    // Set once a valid upgrade request has been answered; from then on the input is read as
    // frames.
    bool open = false;
    bool closed = false;  // a Close frame went out, or the connection is being cut
    QByteArray fragments;
    // Opcode of the message's first frame. Continuation frames carry opcode 0, so the kind of
    // message has to be remembered until its last frame.
    std::uint8_t fragmentOpcode = 0;
    QList<QPair<int, QByteArray>> outgoing;  // delay in ms before each chunk
    // True while a timer holds the next chunk; pump() then leaves the queue alone, or later chunks
    // would overtake the waiting one.
    bool pumping = false;
};

// Port 0 lets the system choose a free port, so that several instances can run side by side; url()
// reports the chosen one.
SimulatedBria::SimulatedBria(std::optional<Tls> tls) : tls_(std::move(tls)) {
    listen(QHostAddress::LocalHost, 0);
}

SimulatedBria::~SimulatedBria() {
    close();
    for (Connection* connection : connectionsOpen_) {
        if (connection->socket) {
            // Cuts the signals first: otherwise deleting the socket would run the destroyed
            // handler of accept(), which removes the connection from the list being walked and
            // deletes it before the line below does.
            connection->socket->disconnect();
            delete connection->socket;
        }
        delete connection;
    }
}

QUrl SimulatedBria::url(const QString& path) const {
    return QUrl(QStringLiteral("%1://127.0.0.1:%2%3").arg(tls_ ? "wss" : "ws").arg(serverPort()).arg(path));
}

void SimulatedBria::incomingConnection(qintptr descriptor) {
    QTcpSocket* socket = tls_ ? new QSslSocket(this) : new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    if (tls_) {
        auto* tlsSocket = static_cast<QSslSocket*>(socket);
        // Certificate and key have to be in place before the server side of the TLS handshake
        // starts. VerifyNone means that no certificate is asked of the client.
        tlsSocket->setLocalCertificate(tls_->certificate);
        tlsSocket->setPrivateKey(tls_->key);
        tlsSocket->setPeerVerifyMode(QSslSocket::VerifyNone);
        tlsSocket->startServerEncryption();
    }
    accept(socket);
}

void SimulatedBria::accept(QTcpSocket* socket) {
    auto* connection = new Connection;
    connection->socket = socket;
    connectionsOpen_.append(connection);
    current_ = connection;
    ++connections_;
    connect(socket, &QTcpSocket::readyRead, this, [this, connection] { onReadable(*connection); });
    // Deletion is deferred to the event loop because the signal can come from inside onReadable()
    // or drop(), while the connection is still in use further up the stack.
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // The only place where a connection ends while the server lives. Clearing current_ here makes
    // later sends do nothing instead of reaching a deleted connection.
    connect(socket, &QObject::destroyed, this, [this, connection] {
        connectionsOpen_.removeOne(connection);
        if (current_ == connection)
            current_ = nullptr;
        delete connection;
    });
}

// True only between the answered handshake and the first Close frame or cut; a connected TCP
// socket alone is not enough.
bool SimulatedBria::isConnected() const {
    return current_ && current_->open && !current_->closed && current_->socket &&
           current_->socket->state() == QAbstractSocket::ConnectedState;
}

void SimulatedBria::onReadable(Connection& connection) {
    connection.in.append(connection.socket->readAll());
    if (!connection.open)
        readHandshake(connection);
    // Not an "else": the client's first frames may arrive in the same read as its handshake, and
    // are handled at once.
    if (connection.open)
        readFrames(connection);
}

void SimulatedBria::readHandshake(Connection& connection) {
    const qsizetype end = connection.in.indexOf("\r\n\r\n");
    // The request head is not complete yet; the bytes stay in the buffer until the blank line
    // arrives.
    if (end < 0)
        return;
    const QByteArray head = connection.in.left(end + 4);
    connection.in.remove(0, end + 4);
    handshakeRequests_.append(head);

    // Splitting at the line feed leaves a carriage return on the lines, which the trimming below
    // removes. Field names are lowered because HTTP treats them without regard to case.
    const QList<QByteArray> lines = head.left(end).split('\n');
    QMap<QByteArray, QByteArray> fields;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            fields.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    const QByteArray key = fields.value("sec-websocket-key");
    // The key must decode to exactly 16 bytes, as RFC 6455 asks. The Connection field is searched
    // rather than compared, since it may be a list such as "keep-alive, Upgrade".
    const bool valid = requestLine.size() == 3 && requestLine[0] == "GET" && requestLine[2] == "HTTP/1.1" &&
                       fields.contains("host") && fields.value("upgrade").toLower() == "websocket" &&
                       fields.value("connection").toLower().contains("upgrade") &&
                       fields.value("sec-websocket-version") == "13" && QByteArray::fromBase64(key).size() == 16;
    if (!valid) {
        connection.closed = true;
        connection.socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
        connection.socket->disconnectFromHost();
        return;
    }
    // The faulty answer is well formed, but hashed from a different key, so only a client that
    // compares the value notices.
    const QByteArray accept = fault_ == Fault::wrongAcceptKey ? acceptFor(key + "x") : acceptFor(key);
    const QByteArray response =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " +
        accept + "\r\n\r\n";
    connection.open = true;
    // The first 30 bytes go out now and the rest 20 ms later, so the client meets a head that ends
    // in the middle. Anything queued meanwhile waits behind the second part.
    if (fault_ == Fault::splitHead) {
        connection.outgoing.append({0, response.left(30)});
        connection.outgoing.append({20, response.mid(30)});
    } else if (fault_ == Fault::headPlusFrame) {
        // The response and an event frame form a single chunk, so the client may find frame bytes
        // right behind the head in one read.
        connection.outgoing.append({0, response + frame(0x81, event(QStringLiteral("phone")).toUtf8())});
    } else {
        connection.outgoing.append({0, response});
    }
    current_ = &connection;
    pump(&connection);
}

// Takes as many whole frames as the buffer holds. A partial frame is left untouched and parsed
// again from its first byte when more data arrives.
void SimulatedBria::readFrames(Connection& connection) {
    while (true) {
        const QByteArray& in = connection.in;
        if (in.size() < 2)
            return;
        const auto first = static_cast<std::uint8_t>(in[0]);
        const auto second = static_cast<std::uint8_t>(in[1]);
        qsizetype header = 2;
        quint64 length = second & 0x7F;
        // The 7-bit length has two escape values: 126 means that the length is in the next 2
        // bytes, 127 in the next 8, high byte first. Bytes 0x01 0x2C give 256 + 44 = 300, with a
        // header of 4 bytes.
        if (length == 126) {
            if (in.size() < 4)
                return;
            length = (quint64(std::uint8_t(in[2])) << 8) | std::uint8_t(in[3]);
            header = 4;
        } else if (length == 127) {
            if (in.size() < 10)
                return;
            length = 0;
            for (int i = 2; i < 10; ++i)
                length = (length << 8) | std::uint8_t(in[i]);
            header = 10;
        }
        const bool masked = second & 0x80;
        // The size is checked before the sum below is formed, so a huge 64-bit length can neither
        // wrap around nor make the reader wait for it.
        if (!masked || length > quint64(kMaxFrame)) {
            // RFC 6455 5.1: a server closes the connection on an unmasked client frame.
            if (!masked)
                ++unmaskedFrames_;
            if (!connection.closed) {
                current_ = &connection;
                sendClose(1002);
                connection.socket->disconnectFromHost();
            }
            return;
        }
        // The 4 extra bytes are the mask, which stands between header and payload.
        if (quint64(in.size()) < quint64(header) + 4 + length)
            return;
        const QByteArray mask = in.mid(header, 4);
        QByteArray payload = in.mid(header + 4, qsizetype(length));
        for (qsizetype i = 0; i < payload.size(); ++i)
            payload[i] = char(payload[i] ^ mask[i % 4]);
        connection.in.remove(0, header + 4 + qsizetype(length));

        // The low four bits are the opcode and the top bit marks the last frame of a message: 0x81
        // is a complete text message, 0x01 the start of a fragmented one.
        const std::uint8_t opcode = first & 0x0F;
        const bool fin = first & 0x80;
        if (connection.closed && opcode != 8)
            continue;  // after its Close a server only waits for the client's
        // The handlers below reply through current_, so with several clients the answer goes to
        // the one that sent this frame.
        current_ = &connection;
        if (opcode == 8) {
            // The close code is the first two payload bytes, high byte first: 0x03 0xE8 is 1000. A
            // payload too short for a code is recorded as nullopt. The reply echoes the code
            // without the reason, and is left out if this side has already sent its Close.
            closeFrames_.append(payload.size() >= 2 ? std::optional<std::uint16_t>((std::uint8_t(payload[0]) << 8) |
                                                                                   std::uint8_t(payload[1]))
                                                    : std::nullopt);
            if (!connection.closed)
                sendRaw(frame(0x88, payload.left(2)));
            connection.closed = true;
            connection.socket->disconnectFromHost();
            return;
        }
        if (opcode == 9) {
            // A pong has to return the ping's payload unchanged; 0x8A is a final frame with opcode
            // 10.
            sendRaw(frame(0x8A, payload));
        } else if (opcode == 10) {
            pongs_.append(payload);
        } else if (opcode == 0 || opcode == 1 || opcode == 2) {
            if (opcode != 0)
                connection.fragmentOpcode = opcode;
            // Unfragmented messages take the same path with a single piece. Pings between two
            // fragments do not disturb the collection, and a finished binary message is dropped
            // without being recorded.
            connection.fragments += payload;
            if (fin) {
                const QByteArray message = connection.fragments;
                connection.fragments.clear();
                if (connection.fragmentOpcode == 1)
                    onTextMessage(QString::fromUtf8(message));
            }
        }
    }
}

void SimulatedBria::onTextMessage(const QString& text) {
    // Recorded before any fault applies, so a test also sees the request that was answered by a
    // cut or an error.
    requests_.append(text);
    if (fault_ == Fault::dropOnRequest) {
        drop();
        return;
    }
    const qsizetype bodyAt = text.indexOf(QStringLiteral("\r\n\r\n"));
    const QString head = bodyAt < 0 ? text : text.left(bodyAt);
    const QString body = bodyAt < 0 ? QString() : text.mid(bodyAt + 4);
    const QStringList lines = head.split(QStringLiteral("\r\n"));
    QString transaction;
    for (const QString& line : lines) {
        // The prefix is 16 characters long. The id is returned in the reply so that the client can
        // match it to its request.
        if (line.startsWith(QLatin1String("Transaction-ID: ")))
            transaction = line.mid(16);
    }
    if (!lines.value(0).startsWith(QLatin1String("GET /")))
        return;  // not a request: recorded, not answered
    // The rest of the line after "GET /" is the resource: "GET /status" gives "status". Anything
    // that follows, such as an HTTP version, would become part of the name and lead to the 404 at
    // the end.
    const QString resource = lines.value(0).mid(5);
    const QMap<QString, QString> values = bodyValues(body);

    if (fault_ == Fault::shortStatusLines) {
        // Alternates between a status line without reason text and one with a one-digit code,
        // starting with 404; neither carries a transaction id.
        sendText((shortLines_++ % 2) == 0 ? QStringLiteral("HTTP/1.1 404") : QStringLiteral("HTTP/1.1 5"));
        return;
    }
    if (fault_ == Fault::errorReplies) {
        sendText(QStringLiteral("HTTP/1.1 %1 %2\r\nTransaction-ID: %3\r\nContent-Length: 0")
                     .arg(errorCode_)
                     .arg(errorText_, transaction));
        return;
    }
    const QString ok = QStringLiteral("HTTP/1.1 200 OK\r\nTransaction-ID: %1\r\nContent-Length: 0").arg(transaction);
    // The pointer refers into calls_ and holds only until the list changes.
    auto find = [this](const QString& id) -> Call* {
        for (Call& call : calls_) {
            if (call.id == id)
                return &call;
        }
        return nullptr;
    };

    if (resource == u"status") {
        sendText(reply(transaction, statusBody(values.value(QStringLiteral("type")))));
    } else if (resource == u"call") {
        // The reply is queued before the event, so the client sees its request confirmed first.
        // The new call stays "connecting" until the test moves it on with connectCall().
        sendText(ok);
        calls_.append({nextCallId(),
                       QStringLiteral("offHold"),
                       {values.value(QStringLiteral("number")), {}, QStringLiteral("connecting")}});
        announce(QStringLiteral("call"));
    } else if (resource == u"answer" || resource == u"hold" || resource == u"resume" || resource == u"endCall") {
        Call* call = find(values.value(QStringLiteral("callId")));
        if (!call) {
            sendText(
                QStringLiteral("HTTP/1.1 404 Not Found\r\nTransaction-ID: %1\r\nContent-Length: 0").arg(transaction));
            return;
        }
        sendText(ok);
        if (resource == u"answer") {
            call->participant.state = QStringLiteral("connected");
        } else if (resource == u"hold") {
            call->holdStatus = QStringLiteral("localHold");
        } else if (resource == u"resume") {
            call->holdStatus = QStringLiteral("offHold");
        } else {
            calls_.removeIf([call](const Call& c) { return c.id == call->id; });
        }
        announce(QStringLiteral("call"));
    } else if (resource == u"audioProperties") {
        sendText(ok);
        // A request without a mute element leaves the state as it was; any value other than
        // "enabled" unmutes. The event follows in both cases.
        if (values.contains(QStringLiteral("mute")))
            muted_ = values.value(QStringLiteral("mute")) == u"enabled";
        announce(QStringLiteral("audioProperties"));
    } else {
        sendText(QStringLiteral("HTTP/1.1 404 Not Found\r\nTransaction-ID: %1\r\nContent-Length: 0").arg(transaction));
    }
}

QString SimulatedBria::statusBody(const QString& type) const {
    QString inner;
    // The state element is never closed, so the document is not well formed and the client's
    // parser must report an error.
    if (fault_ == Fault::badXml)
        return QString::fromLatin1(kDeclaration) +
               QStringLiteral("<status type=\"%1\"><state>ready</status>").arg(type);
    if (type == u"phone") {
        inner = QStringLiteral(" <state>%1</state>\r\n").arg(phoneReady_ ? "ready" : "notReady");
    } else if (type == u"call") {
        return callListBody(calls_);
    } else if (type == u"audioProperties") {
        inner =
            QStringLiteral(
                " <mute>%1</mute>\r\n <speakerMute>disabled</speakerMute>\r\n <volume type=\"speaker\">50</volume>\r\n")
                .arg(muted_ ? "enabled" : "disabled");
    } else if (type == u"systemInformation") {
        // A null name leaves the element out altogether, while an empty but non-null one gives an
        // empty element. An unknown type ends as a status element without content.
        if (!productName_.isNull())
            inner += QStringLiteral(" <systemProductName>%1</systemProductName>\r\n").arg(escaped(productName_));
        if (!companyName_.isNull())
            inner += QStringLiteral(" <systemCompanyName>%1</systemCompanyName>\r\n").arg(escaped(companyName_));
    }
    return QString::fromLatin1(kDeclaration) + QStringLiteral("<status type=\"%1\">\r\n").arg(escaped(type)) + inner +
           QStringLiteral("</status>");
}

QString SimulatedBria::callListBody(const QList<Call>& calls) {
    QString body = QString::fromLatin1(kDeclaration) + QStringLiteral("<status type=\"call\">\r\n");
    for (const Call& call : calls) {
        body += QStringLiteral(
                    " <call>\r\n  <id>%1</id>\r\n  <holdStatus>%2</holdStatus>\r\n  <participants>\r\n"
                    "   <participant>\r\n    <number>%3</number>\r\n    <displayName>%4</displayName>\r\n"
                    "    <state>%5</state>\r\n    <timeInitiated>1700000000</timeInitiated>\r\n"
                    "   </participant>\r\n  </participants>\r\n </call>\r\n")
                    .arg(escaped(call.id), escaped(call.holdStatus), escaped(call.participant.number),
                         escaped(call.participant.displayName), escaped(call.participant.state));
    }
    return body + QStringLiteral("</status>");
}

QString SimulatedBria::reply(const QString& transactionId, const QString& body) {
    return QStringLiteral(
               "HTTP/1.1 200 OK\r\nTransaction-ID: %1\r\nContent-Type: application/xml\r\nContent-Length: %2\r\n\r\n")
               .arg(transactionId)
               .arg(body.toUtf8().size()) +
           body;
}

// The event names only the type that changed and carries no values; these are served by a "status"
// request for that type.
QString SimulatedBria::event(const QString& type) {
    const QString body = QString::fromLatin1(kDeclaration) + QStringLiteral("<event type=\"%1\"/>").arg(escaped(type));
    return QStringLiteral("POST /statusChange\r\nContent-Type: application/xml\r\nContent-Length: %1\r\n\r\n")
               .arg(body.toUtf8().size()) +
           body;
}

QString SimulatedBria::nextCallId() {
    return QString::number(nextId_++);
}

// The call enters the list even when no client is connected; the event is then not sent, but a
// later status request shows the call. The returned id is the handle for connectCall(),
// setHoldStatus() and remoteHangUp().
QString SimulatedBria::ringIncoming(const QString& number, const QString& displayName) {
    const QString id = nextCallId();
    calls_.append({id, QStringLiteral("offHold"), {number, displayName, QStringLiteral("ringing")}});
    announce(QStringLiteral("call"));
    return id;
}

// An unknown id changes no call, yet the event is still sent.
void SimulatedBria::connectCall(const QString& id) {
    for (Call& call : calls_) {
        if (call.id == id)
            call.participant.state = QStringLiteral("connected");
    }
    announce(QStringLiteral("call"));
}

void SimulatedBria::setHoldStatus(const QString& id, const QString& holdStatus) {
    for (Call& call : calls_) {
        if (call.id == id)
            call.holdStatus = holdStatus;
    }
    announce(QStringLiteral("call"));
}

void SimulatedBria::remoteHangUp(const QString& id) {
    calls_.removeIf([&id](const Call& call) { return call.id == id; });
    announce(QStringLiteral("call"));
}

// Replaces the list silently; sendStatusChange("call") tells the client when the test wants that.
void SimulatedBria::setCalls(const QList<Call>& calls) {
    calls_ = calls;
}

void SimulatedBria::sendStatusChange(const QString& type) {
    announce(type);
}

// Events are held back before the handshake and after a Close. The direct senders below have no
// such check, so a test can send at moments when a server would not.
void SimulatedBria::announce(const QString& type) {
    if (isConnected())
        sendText(event(type));
}

void SimulatedBria::sendText(const QString& text, int fragments) {
    const QByteArray bytes = text.toUtf8();
    if (fragments <= 1) {
        sendRaw(frame(0x81, bytes));
        return;
    }
    // Rounded up, so that the pieces cover the text: 10 bytes in 3 fragments give 4, 4 and 2; 4
    // bytes in 3 give 2, 2 and an empty last frame. The cut is made in bytes and may fall inside a
    // UTF-8 character.
    const qsizetype piece = (bytes.size() + fragments - 1) / fragments;
    for (int i = 0; i < fragments; ++i) {
        const std::uint8_t opcode = i == 0 ? 0x01 : 0x00;
        const std::uint8_t fin = i == fragments - 1 ? 0x80 : 0x00;
        sendRaw(frame(fin | opcode, bytes.mid(i * piece, piece)));
    }
}

// The first byte is sent as given, so a test can build frames with unusual flags or opcodes, or
// masked ones, which RFC 6455 forbids to a server.
void SimulatedBria::sendFrame(std::uint8_t firstByte, const QByteArray& payload, bool masked) {
    sendRaw(frame(firstByte, payload, masked));
}

// The code goes out high byte first: 1002 becomes 0x03 0xEA. The socket stays connected;
// readFrames() afterwards ignores whatever is not the client's Close.
void SimulatedBria::sendClose(std::uint16_t code, const QByteArray& reason) {
    QByteArray payload;
    payload.append(char(code >> 8));
    payload.append(char(code & 0xFF));
    sendRaw(frame(0x88, payload + reason));
    if (current_)
        current_->closed = true;
}

void SimulatedBria::sendPing(const QByteArray& payload) {
    sendRaw(frame(0x89, payload));
}

// With no current connection the bytes are dropped silently. Otherwise they join the queue instead
// of going straight to the socket, so they cannot pass chunks that are still waiting.
void SimulatedBria::sendRaw(const QByteArray& bytes) {
    if (!current_ || !current_->socket)
        return;
    current_->outgoing.append({0, bytes});
    pump(current_);
}

void SimulatedBria::pump(Connection* connection) {
    if (!connection->socket || connection->pumping)
        return;
    while (!connection->outgoing.isEmpty()) {
        auto [delay, chunk] = connection->outgoing.takeFirst();
        if (fault_ == Fault::bytePerWrite && chunk.size() > 1) {
            // Prepended from the last byte to the second, so they leave in the right order and
            // ahead of later chunks. "abc" becomes "a" with its own delay, then "b" and "c" 1 ms
            // apart; single bytes are not split again.
            for (qsizetype i = chunk.size() - 1; i >= 1; --i)
                connection->outgoing.prepend({1, chunk.mid(i, 1)});
            chunk = chunk.left(1);
        }
        if (delay == 0) {
            connection->socket->write(chunk);
            // Hands the chunk to the system now instead of at the next turn of the event loop.
            connection->socket->flush();
            continue;
        }
        // The rest waits; the timer dies with the socket, and the connection with it.
        connection->pumping = true;
        QTcpSocket* socket = connection->socket;
        // A copy of the binding: clang 14 cannot capture a structured binding.
        QTimer::singleShot(delay, socket, [this, connection, socket, bytes = chunk] {
            // Cleared before pump() is called again, which would otherwise return at once and
            // leave the rest of the queue unsent.
            connection->pumping = false;
            socket->write(bytes);
            socket->flush();
            pump(connection);
        });
        return;
    }
}

// Cuts the connection without a Close frame, discarding unsent data. The closed flag goes first,
// because abort() emits its signals before it returns and a running readFrames() must ignore the
// frames left in its buffer.
void SimulatedBria::drop() {
    if (current_ && current_->socket) {
        current_->closed = true;
        current_->socket->abort();
    }
}

// The recorded messages in order, requests reduced to their resource name; a message that is not a
// GET request appears with its whole first line.
QStringList SimulatedBria::requestResources() const {
    QStringList resources;
    for (const QString& request : requests_) {
        const QString line = request.section(QStringLiteral("\r\n"), 0, 0);
        resources.append(line.startsWith(QLatin1String("GET /")) ? line.mid(5) : line);
    }
    return resources;
}

// Clears only what was recorded. The calls, the mute state, the chosen fault and the count of
// connections remain.
void SimulatedBria::clearRecords() {
    handshakeRequests_.clear();
    requests_.clear();
    pongs_.clear();
    closeFrames_.clear();
    unmaskedFrames_ = 0;
}

// Builds one frame with the shortest length form: up to 125 bytes in the second byte itself, up to
// 65535 in two more, beyond that in eight. A payload of 300 bytes gets 126, 0x01, 0x2C.
QByteArray SimulatedBria::frame(std::uint8_t firstByte, const QByteArray& payload, bool masked) {
    QByteArray out;
    out.append(char(firstByte));
    const quint64 length = quint64(payload.size());
    const char maskBit = masked ? char(0x80) : char(0);
    if (length < 126) {
        out.append(char(maskBit | char(length)));
    } else if (length < 65536) {
        out.append(char(maskBit | 126));
        out.append(char(length >> 8));
        out.append(char(length & 0xFF));
    } else {
        out.append(char(maskBit | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            out.append(char((length >> shift) & 0xFF));
    }
    if (!masked)
        return out + payload;
    // A fixed mask keeps the bytes the same from run to run; its four bytes repeat over the
    // payload.
    const QByteArray mask("\x11\x22\x33\x44", 4);
    out += mask;
    for (qsizetype i = 0; i < payload.size(); ++i)
        out.append(char(payload[i] ^ mask[i % 4]));
    return out;
}

}  // namespace orvik::testing
