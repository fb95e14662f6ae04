/*
 * Converts a softphone record to and from its archive map, with the name stored under
 * "subcategory".
 */
#include "QXSoftphone.h"

#include "QXRecordArchive.h"

QXSoftphone::QXSoftphone(const QString& softphoneName, int softphoneState)
    : name(softphoneName), cpname(QString::fromLatin1("", 0)), state(softphoneState) {}

QVariantMap QXSoftphone::toVariantMap() const {
    QVariantMap archive;
    archive.insert(QStringLiteral("state"), state);
    QXRecordArchive::putString(archive, QStringLiteral("subcategory"), name);
    return archive;
}

// A missing or unreadable state becomes 0, and a missing name a null string, so this gives a
// record for any map.
QXSoftphone QXSoftphone::fromVariantMap(const QVariantMap& archive) {
    QXSoftphone softphone;
    softphone.state = static_cast<int>(QXRecordArchive::integer(archive, QStringLiteral("state")).value_or(0));
    softphone.name = QXRecordArchive::string(archive, QStringLiteral("subcategory"));
    return softphone;
}
