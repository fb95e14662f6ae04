#pragma once
// The client side of the WebSocket opening handshake (RFC 6455 section 4.1) as bytes: the request the
// client sends, where the server's response head ends, and whether that response accepts the request.
// No sockets here; QXBriaWebSocket carries the bytes.
//
// Pure functions, any thread. Response heads are read only within the bytes given and only up to
// kMaxHeadSize; a head that does not end by then is refused.
//
//     const QByteArray request = QXBriaWebSocketHandshake::buildRequest(url, key, {});
//     const auto head = QXBriaWebSocketHandshake::findHead(received);
//     if (head.status == QXBriaWebSocketHandshake::HeadStatus::complete)
//         accepted = QXBriaWebSocketHandshake::accepts(received.left(head.length), key, &why);

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

class QXBriaWebSocketHandshake {
public:
    QXBriaWebSocketHandshake() = delete;

    using HeaderFields = QList<QPair<QByteArray, QByteArray>>;

    // A response head longer than this, blank line included, is refused.
    static constexpr qsizetype kMaxHeadSize = 16 * 1024;

    // The SHA-1 digest of the bytes (a text: of its UTF-8 bytes) as Base64 without line breaks.
    static QString stringBySHA1ThenBase64Encoding(const QByteArray& bytes);
    static QString stringBySHA1ThenBase64Encoding(const QString& text);

    // The Sec-WebSocket-Accept a server must answer to this key; "" (which never matches) without a key.
    static QString expectedAccept(const QString& key);

    // "GET <path> HTTP/1.1" with Host, Upgrade, Connection, Sec-WebSocket-Key and Sec-WebSocket-Version,
    // then the extra fields, which replace fields of the same name. Extra fields whose name or value could
    // break the head (line breaks, NUL, a colon in the name) are left out.
    static QByteArray buildRequest(const QUrl& url, const QString& key, const HeaderFields& extraFields);

    enum class HeadStatus { incomplete, complete, tooLong };
    struct Head {
        HeadStatus status = HeadStatus::incomplete;
        qsizetype length = 0;  // bytes of the head with its blank line, when complete
    };
    // Where the head at the front of the received bytes ends: at the first "\r\n\r\n".
    static Head findHead(const QByteArray& received);

    struct Response {
        int statusCode = 0;
        HeaderFields fields;  // in order; names as sent
        // The value of a field by case-insensitive name; repeated fields joined with ", ".
        QByteArray field(const QByteArray& name) const;
    };
    // Reads a complete head; false, with the reason, when its status line is not HTTP.
    static bool parseResponse(const QByteArray& head, Response* response, QString* reason);

    // True when the head is a 101 response with Upgrade "websocket", a Connection naming "upgrade" and the
    // accept value of the key; letter case is not significant in any of them.
    static bool accepts(const QByteArray& head, const QString& key, QString* reason);
};
