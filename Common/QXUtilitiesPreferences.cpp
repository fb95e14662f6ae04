/*
 * Reads, stores and removes single values in the suite's preference file, and interprets a few of
 * them for the softphone settings. Each access opens its own QXPreferenceFile and synchronizes
 * before using the contents. Changes are made to the whole dictionary, which is then written back,
 * so the other keys survive. The softphone and presence queries go through the general getter and
 * accept nothing but text values.
 */
#include "QXUtilities.h"

#include "QXPlistVariant.h"
#include "QXPreferenceFile.h"
#include "QXTrace.h"

namespace {

constexpr int kPrefCategory = 18;
constexpr int kUtilitiesCategory = 23;

}  // namespace

bool QXUtilities::synchronizePreferencePlist() {
    QXPreferenceFile file;
    return file.synchronize();
}

// An invalid QVariant is returned for a missing key, and also when synchronizing or reading fails,
// so the caller cannot tell these cases apart.
QVariant QXUtilities::getValueFromUserDefaultForKey(const QString& key) {
    QXPreferenceFile file;
    if (!file.synchronize()) {
        QXTrace::writeLine("getValueFromUserDefaultForKey : synchronizePreferencePlist failed for " + key,
                           kPrefCategory, 6);
        return {};
    }
    const auto dictionary = file.read();
    if (!dictionary)
        return {};
    const auto it = dictionary->find(key.toStdString());
    const QString description = it == dictionary->end() ? QStringLiteral("(null)") : qxplist::describe(it->second);
    QXTrace::writeLine("getValueFromUserDefaultForKey before releasing value is " + description, kPrefCategory, 6);
    QXTrace::writeLine("getValueFromUserDefaultForKey value is " + description, kPrefCategory, 6);
    return it == dictionary->end() ? QVariant() : qxplist::toVariant(it->second);
}

void QXUtilities::saveUserDefaultsValueWithKey(const QString& key, const QVariant& value) {
    const auto converted = qxplist::fromVariant(value);
    // The conversion has no result both for an empty value and for an unsupported type. An empty
    // value goes on and removes the key below; an unsupported one stops here and leaves the stored
    // value untouched.
    if (!converted && value.isValid() && !value.isNull()) {
        QXTrace::writeLine("saveUserDefaultsValueWithKey : a value of type " + QString::fromLatin1(value.typeName()) +
                               " cannot be stored for " + key,
                           kUtilitiesCategory, 2);
        return;
    }
    QXPreferenceFile file;
    auto dictionary = file.synchronizedRead();
    // Stopping here keeps a file that could not be read from being overwritten with a single key.
    if (!dictionary)
        return;
    const std::string name = key.toStdString();
    if (converted) {
        (*dictionary)[name] = *converted;
    } else {
        dictionary->erase(name);
    }
    const bool written = file.write(*dictionary);
    QXTrace::writeLine(QStringLiteral("saveUserDefaultsValueWithKey :writeToFile returns %1\n").arg(written ? 1 : 0),
                       kUtilitiesCategory, 2);
}

void QXUtilities::clearKeyValueFromStandardUserDefaults(const QString& key) {
    QXPreferenceFile file;
    auto dictionary = file.synchronizedRead();
    if (!dictionary)
        return;
    // Erasing a missing key changes nothing, but the file is written all the same.
    dictionary->erase(key.toStdString());
    const bool written = file.write(*dictionary);
    QXTrace::writeLine(
        QStringLiteral("clearKeyValueFromStandardUserDefaults :writeToFile returns %1\n").arg(written ? 1 : 0),
        kUtilitiesCategory, 6);
}

int QXUtilities::getPreferredSoftphoneID() {
    const QVariant stored = getValueFromUserDefaultForKey(QStringLiteral("orvikpreferredSP"));
    // A stored value of another type is treated like a missing one.
    const QString title = stored.typeId() == QMetaType::QString ? stored.toString() : QString();
    QXTrace::writeLine(
        "getPreferredSoftphoneIDFor :In String: " + (title.isNull() ? QStringLiteral("(null)") : title) + "\n",
        kUtilitiesCategory, 2);
    // 7 remains for a missing title and for one that matches none of the texts below, which are
    // compared exactly: "standard" gives 7, "Standard" 255.
    int id = 7;
    if (title == QLatin1String("Standard")) {
        id = 255;
    } else if (title == QLatin1String("None (Audio Only)")) {
        id = 8;
    } else if (title == QLatin1String("Microsoft Lync & Skype for Business")) {
        id = 0;
    }
    QXTrace::writeLine(QStringLiteral("getPreferredSoftphoneIDFor :returns ID: %1\n").arg(id), kUtilitiesCategory, 2);
    return id;
}

bool QXUtilities::willUpdateSpPresence() {
    const auto isTrue = [](const QVariant& value) {
        // The settings hold the text "TRUE"; a boolean or "true" in small letters does not count.
        return value.typeId() == QMetaType::QString && value.toString() == QLatin1String("TRUE");
    };
    return isTrue(getValueFromUserDefaultForKey(QStringLiteral("PresenceUpdateSelected"))) &&
           isTrue(getValueFromUserDefaultForKey(QStringLiteral("PresenceUpdateEnabled")));
}
