#include "equinox_framing.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace equinox {

namespace {

// Only a text that closes an object or array can be a whole value: the parse is tried on nothing else.
bool isWholeJsonValue(const QByteArray& text) {
    if (!text.endsWith('}') && !text.endsWith(']'))
        return false;
    QJsonParseError error{};
    QJsonDocument::fromJson(text, &error);
    return error.error == QJsonParseError::NoError;
}

}  // namespace

Framer::Result Framer::feed(const QByteArray& bytes) {
    Result result;
    buffer.append(bytes);
    qsizetype end;
    while ((end = buffer.indexOf('\0')) >= 0) {
        if (end > kMaxText) {
            buffer.clear();
            result.overflow = true;
            return result;
        }
        QByteArray text = buffer.left(end).trimmed();
        buffer.remove(0, end + 1);
        if (!text.isEmpty())
            result.texts.push_back(std::move(text));
    }
    if (buffer.size() > kMaxText) {
        buffer.clear();
        result.overflow = true;
        return result;
    }
    const QByteArray rest = buffer.trimmed();
    if (rest.isEmpty()) {
        buffer.clear();
    } else if (isWholeJsonValue(rest)) {
        result.texts.push_back(rest);
        buffer.clear();
    }
    return result;
}

}  // namespace equinox
