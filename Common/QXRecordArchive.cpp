/*
 * Typed access to the fields of a record's variant map. Writing skips a null string, and the
 * readers turn an absent key into a null string, nullopt or false, so most callers choose their
 * own default.
 */
#include "QXRecordArchive.h"

namespace QXRecordArchive {

void putString(QVariantMap& archive, const QString& key, const QString& value) {
    if (!value.isNull())
        archive.insert(key, value);
}

QString string(const QVariantMap& archive, const QString& key) {
    const auto found = archive.constFind(key);
    if (found == archive.constEnd())
        return {};
    const QString text = found->toString();
    // An empty text that travelled is still a text, not none.
    return text.isNull() ? QString::fromLatin1("", 0) : text;
}

// The type is checked first because toMap() would turn a value of another type into an empty map,
// which looks like a real empty dictionary.
std::optional<QVariantMap> map(const QVariantMap& archive, const QString& key) {
    const auto found = archive.constFind(key);
    if (found == archive.constEnd() || found->metaType() != QMetaType::fromType<QVariantMap>())
        return std::nullopt;
    return found->toMap();
}

std::optional<qint64> integer(const QVariantMap& archive, const QString& key) {
    const auto found = archive.constFind(key);
    if (found == archive.constEnd())
        return std::nullopt;
    bool ok = false;
    const qint64 number = found->toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return number;
}

bool boolean(const QVariantMap& archive, const QString& key) {
    return archive.value(key).toBool();
}

}  // namespace QXRecordArchive
