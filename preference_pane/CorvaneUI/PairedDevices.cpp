/*
 * Turns history entries into device values, keeping all or just the connected ones, and orders
 * them by time stamp.
 */
#include "preference_pane/CorvaneUI/PairedDevices.h"

#include <algorithm>

PairedDevices PairedDevices::fromHistoryEntry(const QVariantMap& entry) {
    // A missing key gives an empty string or the time 0, which sorts behind later times.
    return {entry.value(QStringLiteral("DeviceName")).toString(), entry.value(QStringLiteral("SerialNo")).toString(),
            entry.value(QStringLiteral("Timestamp")).toDouble()};
}

std::vector<PairedDevices> PairedDevices::fromHistory(const QVariantList& entries) {
    std::vector<PairedDevices> devices;
    for (const QVariant& entry : entries)
        devices.push_back(fromHistoryEntry(entry.toMap()));
    sortNewestFirst(devices);
    return devices;
}

std::vector<PairedDevices> PairedDevices::connectedFromHistory(const QVariantList& entries) {
    std::vector<PairedDevices> connected;
    for (const QVariant& entry : entries) {
        const QVariantMap headset = entry.toMap();
        if (headset.value(QStringLiteral("ConnectedState")).toString() == QLatin1String("CONNECTED"))
            connected.push_back(fromHistoryEntry(headset));
    }
    sortNewestFirst(connected);
    return connected;
}

void PairedDevices::sortNewestFirst(std::vector<PairedDevices>& devices) {
    // Stable, so equal times keep the history's order: stamps 5, 9, 5 come out as 9, first 5,
    // second 5.
    std::stable_sort(devices.begin(), devices.end(),
                     [](const PairedDevices& a, const PairedDevices& b) { return a.timeStamp > b.timeStamp; });
}
