#pragma once
// One headset of an adapter's history ("HeadsetData" of "CorvaneData"): its name, serial number and the
// time it was last seen (seconds since 1970, compared as a number). A plain value.
//
//     auto newest = PairedDevices::fromHistory(*QXUtilities::getHeadsetInfo(id, lid, serial));

#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <vector>

struct PairedDevices {
    QString deviceName;
    double timeStamp = 0;
    QString locationID;
    QString productID;
    QString serialNo;

    PairedDevices() = default;
    PairedDevices(const QString& name, const QString& serial, double stamp)
        : deviceName(name), timeStamp(stamp), serialNo(serial) {}

    static PairedDevices fromHistoryEntry(const QVariantMap& entry);
    // Every entry, newest first.
    static std::vector<PairedDevices> fromHistory(const QVariantList& entries);
    // The entries whose "ConnectedState" is "CONNECTED", newest first.
    static std::vector<PairedDevices> connectedFromHistory(const QVariantList& entries);
    static void sortNewestFirst(std::vector<PairedDevices>& devices);
};
