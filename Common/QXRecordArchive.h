#pragma once
// Reading and writing record fields in the a{sv} form in which records cross processes
// (as plain Qt values: the named-service layer turns what the bus delivers into those).
// An absent key is none.

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace QXRecordArchive {

// A null string is none and is left out; an empty one is kept.
void putString(QVariantMap& archive, const QString& key, const QString& value);

// None (a null string) when the key is absent; an empty string stays empty.
QString string(const QVariantMap& archive, const QString& key);
// A nested dictionary; none when the key is absent or its value is not one.
std::optional<QVariantMap> map(const QVariantMap& archive, const QString& key);
std::optional<qint64> integer(const QVariantMap& archive, const QString& key);
bool boolean(const QVariantMap& archive, const QString& key);  // absent: false

}  // namespace QXRecordArchive
