#pragma once
// What every program of the suite asks of its surroundings: the shared preference file,
// softphone discovery and versions, the suite's paths and launching, deciphering of data
// files, language, region and product-id lookups, and the adapters' pairing history.
// Class operations only; nothing here throws: failures give none, false or a status code
// and a trace line.

#include "platform/bundle/bundle.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <optional>

struct QXXmlLanguageInfo;
struct QXXmlBuildVectorRegionInfo;

class QXUtilities {
public:
    QXUtilities() = delete;

    // ---- Shared preference file "com.orvik.prefsettings.plist" ----
    // Values are property-list values as QVariant: QString, qint64, double, bool, QDateTime,
    // QByteArray, QVariantList, QVariantMap. A null QVariant is "none".

    // Makes sure the user's copy exists and matches the system copy's "pListVersion".
    static bool synchronizePreferencePlist();
    static QVariant getValueFromUserDefaultForKey(const QString& key);
    // A null value removes the key. The read, the change and the write back hold the file's lock.
    static void saveUserDefaultsValueWithKey(const QString& key, const QVariant& value);
    static void clearKeyValueFromStandardUserDefaults(const QString& key);
    // 255 "Standard", 8 "None (Audio Only)", 0 "Microsoft Lync & Skype for Business", else 7.
    static int getPreferredSoftphoneID();
    // True when "PresenceUpdateSelected" and "PresenceUpdateEnabled" both hold "TRUE".
    static bool willUpdateSpPresence();

    // ---- Softphones, versions, paths and launching ----

    // The desktop entry of the application with this id (with the suite's substitutes for
    // Sametime and Bria 4), or a null string when it is not installed.
    static QString getUtilitySoftphonePath(const QString& bundleId, const QString& softPhoneName);
    // 2 not installed, 7 not running, 6 running but older than minVersion, 8 running and new enough.
    static int getUtilitySoftphoneStatusBundleId(const QString& bundleId, const QString& softPhoneName,
                                                 const QString& minVersion);
    static QString getBriaSPVersion();
    // "pluginversion" of the Cisco Jabber accessory plug-in's list in its install folder below the data
    // folders ($XDG_DATA_HOME, then $XDG_DATA_DIRS; the first list that reads decides); "1.0.0" when none
    // reads, a null text when the list has no version.
    static QString getCiscoPluginVersion();
    // -1, 0 or 1 by dot-separated integer parts; a part one side lacks counts as -1.
    static int compareVersion(const QString& version, const QString& toVersion);
    static QString getZQSHomeDirectory();
    // The preference pane's bundle when it is installed; remembered once found.
    static std::optional<orvik::Bundle> getQXPrefsPane();
    // The installed preference pane's "CFBundleShortVersionString"; the argument is not used.
    static QString getBundleVersion(const QVariant& unused = {});
    // Starts a program (or the program of a desktop entry) with an argument vector, never a
    // shell. False, with the reason in *error, when it did not start.
    static bool launchApplicationAtPath(const QString& path, const QStringList& arguments, QString* error = nullptr);
    // Starts the menu bar item; true only when it started.
    static bool launchOrvikMenu();
    static bool addApplicationToLoginItems(const QString& applicationPath);
    static bool deleteApplicationFromLoginItem(const QString& applicationPath);

    // ---- Data files, languages, regions and product ids ----

    // A data file deciphered with the suite's data-file key (AES-256-CBC, zero IV, PKCS#7); none when it
    // cannot be read (only a regular file of at most 16 MiB is) or does not decipher (wrong key, damaged
    // padding); the reason goes to the trace.
    static std::optional<QByteArray> decryptFile(const QString& path);
    static std::optional<QByteArray> decryptData(const QByteArray& enciphered);

    static std::optional<QStringList> getLangArrayforList(const std::optional<QList<QXXmlLanguageInfo>>& list);
    static QString getLangName(const QString& currentVersion, const QString& langCode,
                               const std::optional<QList<QXXmlLanguageInfo>>& list, const QString& productID);
    static QString getLangIdForLang(const QString& languageName, const std::optional<QList<QXXmlLanguageInfo>>& list);
    static int mapFirmwareVersionToLanguageCode(int index);
    static QStringList getRegionArrayforList(const QList<QXXmlBuildVectorRegionInfo>& list);
    static std::optional<QXXmlBuildVectorRegionInfo> getRegionFromVersion(
        const QString& regionId, const QList<QXXmlBuildVectorRegionInfo>& list);
    // "QX00FF" -> "255".
    static QString getProductID(const QString& productID);
    // The headset product id ("QX%04X") used with a base's product type id, or a null string.
    static QString getHSProductID(const QString& productTypeId);
    static bool isSorrelinPlusDevice(const QString& decimalProductID);

    // ---- Adapter pairing history, "CorvaneData" in the shared preference file ----

    // deviceState 0 attached, 1 removed.
    static void updateCorvaneInfo(const QString& name, const QString& productID, quint64 locationID,
                                  const QString& serialNumber, int deviceState);
    // deviceState 0 connected, 1 disconnected; locationID is the adapter's.
    static void updateHeadsetInfo(const QString& name, const QString& productID, quint64 locationID,
                                  const QString& serialNumber, int deviceState);
    // The adapter's headset records (QVariantMaps), or none when it has none.
    static std::optional<QVariantList> getHeadsetInfo(const QString& productID, quint64 locationID,
                                                      const QString& serialNumber);
    static QString getCorvaneSrNumber(quint64 locationID);
    static bool isItTheSameCorvane(const QString& serialNumber);
    static void clearCorvaneInfo(const QString& name, const QString& productID, quint64 locationID,
                                 const QString& serialNumber);
};
