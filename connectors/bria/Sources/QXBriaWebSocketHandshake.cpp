/*
 * Writes the HTTP upgrade request of a WebSocket client and judges the server's answer. The caller
 * sends the result of buildRequest(), collects bytes until findHead() reports a complete head, and
 * passes that head with the same key to accepts(). accepts() parses it and requires status 101,
 * the upgrade fields and an accept value derived from the key. The functions keep no state between
 * calls, so the key has to be held by the caller.
 */
#include "QXBriaWebSocketHandshake.h"

#include "platform/crypto/crypto.h"

namespace {

// The fixed text RFC 6455 has both sides append to the key before hashing.
constexpr char kGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// A line break inside a name or value would end the field early and let the rest pass as further
// header lines. A name must also be non-empty and free of the separators; an empty value is
// allowed.
bool isSafeFieldPart(const QByteArray& part, bool isName) {
    for (const char c : part) {
        if (c == '\r' || c == '\n' || c == '\0' || (isName && (c == ':' || c == ' ' || c == '\t')))
            return false;
    }
    return !isName || !part.isEmpty();
}

}  // namespace

QString QXBriaWebSocketHandshake::stringBySHA1ThenBase64Encoding(const QByteArray& bytes) {
    return QString::fromLatin1(orvik::crypto::base64(orvik::crypto::sha1(bytes)));
}

QString QXBriaWebSocketHandshake::stringBySHA1ThenBase64Encoding(const QString& text) {
    return stringBySHA1ThenBase64Encoding(text.toUtf8());
}

// The key is hashed as the text that was sent, not as the bytes its Base64 stands for. Without a
// key the result is empty, which accepts() treats as a refusal.
QString QXBriaWebSocketHandshake::expectedAccept(const QString& key) {
    if (key.isEmpty())
        return QString();
    return stringBySHA1ThenBase64Encoding(key + QLatin1String(kGuid));
}

QByteArray QXBriaWebSocketHandshake::buildRequest(const QUrl& url, const QString& key,
                                                  const HeaderFields& extraFields) {
    QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
    // QUrl gives an IPv6 host without brackets, and the Host field needs them to tell the address
    // from the port: ::1 with port 9002 becomes [::1]:9002.
    if (host.contains(':'))
        host = '[' + host + ']';
    // A port is -1 when the URL names none; the scheme's default then applies and is left out.
    if (url.port() != -1)
        host += ':' + QByteArray::number(url.port());

    HeaderFields fields{{"Host", host},
                        {"Upgrade", "websocket"},
                        {"Connection", "Upgrade"},
                        {"Sec-WebSocket-Key", key.toLatin1()},
                        {"Sec-WebSocket-Version", "13"}};
    for (const auto& [name, value] : extraFields) {
        // An unsafe field is skipped silently and the request goes out without it.
        if (!isSafeFieldPart(name, true) || !isSafeFieldPart(value, false))
            continue;
        bool replaced = false;
        for (auto& field : fields) {
            // An extra field takes the place of one with the same name in any case, the standard
            // ones included, so no name is sent twice.
            if (field.first.compare(name, Qt::CaseInsensitive) == 0) {
                field.second = value;
                replaced = true;
            }
        }
        if (!replaced)
            fields.append({name, value});
    }

    QByteArray target = url.path(QUrl::FullyEncoded).toUtf8();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toUtf8();

    QByteArray request = "GET " + target + " HTTP/1.1\r\n";
    for (const auto& [name, value] : fields)
        request += name + ": " + value + "\r\n";
    request += "\r\n";
    return request;
}

QXBriaWebSocketHandshake::Head QXBriaWebSocketHandshake::findHead(const QByteArray& received) {
    const qsizetype end = received.indexOf("\r\n\r\n");
    // The length includes the blank line, so bytes from there on already belong to the frames. An
    // end mark that lies beyond the limit counts as too long, even if it arrived in the same read.
    if (end >= 0 && end + 4 <= kMaxHeadSize)
        return {HeadStatus::complete, end + 4};
    if (end >= 0 || received.size() >= kMaxHeadSize)
        return {HeadStatus::tooLong, 0};
    return {HeadStatus::incomplete, 0};
}

// Repeated fields are joined with commas in order of arrival, as HTTP allows for lists. A missing
// field and an empty one both give an empty value.
QByteArray QXBriaWebSocketHandshake::Response::field(const QByteArray& name) const {
    QByteArray value;
    bool found = false;
    for (const auto& [fieldName, fieldValue] : fields) {
        if (fieldName.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        if (found)
            value += ", ";
        value += fieldValue;
        found = true;
    }
    return value;
}

// The response is written only once the status line is accepted; the reason may be null, the
// response may not.
bool QXBriaWebSocketHandshake::parseResponse(const QByteArray& head, Response* response, QString* reason) {
    QList<QByteArray> lines = head.split('\n');
    for (QByteArray& line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    // "HTTP/1.1 101 Switching Protocols"
    const QList<QByteArray> status = lines.value(0).split(' ');
    bool isNumber = false;
    const int code = status.value(1).toInt(&isNumber);
    if (!status.value(0).startsWith("HTTP/") || !isNumber || status.value(1).size() != 3) {
        if (reason)
            *reason = QStringLiteral("the response does not begin with an HTTP status line");
        return false;
    }
    response->statusCode = code;
    response->fields.clear();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        // Splitting at the first colon keeps later ones in the value. Lines without a name before
        // a colon are passed over, among them the empty ones left by the closing blank line.
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        response->fields.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    return true;
}

bool QXBriaWebSocketHandshake::accepts(const QByteArray& head, const QString& key, QString* reason) {
    Response response;
    if (!parseResponse(head, &response, reason))
        return false;
    auto refuse = [reason](const QString& why) {
        if (reason)
            *reason = why;
        return false;
    };
    if (response.statusCode != 101)
        return refuse(QStringLiteral("the server answered %1, not 101").arg(response.statusCode));
    if (response.field("Upgrade").compare("websocket", Qt::CaseInsensitive) != 0)
        return refuse(QStringLiteral("the server does not upgrade to websocket"));
    bool upgrade = false;
    // Connection is a list: "keep-alive, Upgrade" passes through its second token, once trimmed.
    for (const QByteArray& token : response.field("Connection").split(','))
        upgrade = upgrade || token.trimmed().compare("upgrade", Qt::CaseInsensitive) == 0;
    if (!upgrade)
        return refuse(QStringLiteral("the server's Connection field does not name upgrade"));
    const QString expected = expectedAccept(key);
    if (expected.isEmpty() ||
        QString::fromLatin1(response.field("Sec-WebSocket-Accept")).compare(expected, Qt::CaseInsensitive) != 0)
        return refuse(QStringLiteral("the server's accept key does not match the key sent"));
    return true;
}
