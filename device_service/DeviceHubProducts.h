#pragma once
// Product ids DeviceHub treats apart, in the "QX%04X" form of the HID library's product table
// (hid_device_library/Sources/QXProductTable.h), which holds every product of our configuration.

#include "Common/QXProductIds.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>

// The Corvane adapter and its update mode: their attach and removal go to the adapter history. Our
// configuration has one Corvane model, so these two are the whole list.
inline const QStringList& corvaneProductIds() {
    static const QStringList ids{QStringLiteral("QX0D40"), QStringLiteral("QX0D41")};
    return ids;
}

// The Varnok base, the platform's advanced variant: in its DFU mode ("VantorADVDFUMode" "TRUE") an
// update is always offered.
inline const QStringList& advancedPlatformProductIds() {
    static const QStringList ids{QStringLiteral("QX0E20"), QStringLiteral("QX0E21")};
    return ids;
}

// Ids a device takes only while the firmware updater updates it (the Varnok base's STM32 part in DfuSe
// mode, its BlueCore part in update mode): the USB watch never reports them as recovery devices.
inline constexpr std::array<std::uint16_t, 2> kUpdateInProgressProductIds{0x0E03, 0x0E02};
