#pragma once
// Product ids that several programs treat apart, in the "QX%04X" form of the HID library's product table.

#include <QString>
#include <QStringList>

// Child headsets whose battery level is not shown (the Tessaline headsets): DeviceHub pushes them to the
// status menu at once, without battery values, and the menu lists them by name only.
inline const QStringList& nameOnlyHeadsetProductIds() {
    static const QStringList ids{QStringLiteral("QX0F10"), QStringLiteral("QX0F11")};
    return ids;
}
