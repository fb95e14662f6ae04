#include "preference_pane/CorvaneUI/PairedDevices.h"

#include <algorithm>

PairedDevices PairedDevices::fromHistoryEntry(const QVariantMap& entry) {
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

void PairedDevices::sortNewestFirst(std::vector<PairedDevices>& devices) {
    std::stable_sort(devices.begin(), devices.end(),
                     [](const PairedDevices& a, const PairedDevices& b) { return a.timeStamp > b.timeStamp; });
}
