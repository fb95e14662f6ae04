#pragma once
// The connector's product lists, in the ids of the library's product table (QXProductTable.h): which
// products answer the device service's update and panic-trace queries in their own way.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <utility>

namespace QXConnectorProductTable {

// Child headsets of these product type ids carry their parent's product id in the battery report.
inline const QStringList kChildUsesParentProductTypeIds = {"0A10", "0F10", "0F11"};
// Update-mode product ids (decimal) and the product ids under which the configuration lists them.
inline const std::pair<int, int> kUpdateModeProductIds[] = {
    {0x0A11, 0x0A10}, {0x0B21, 0x0B20}, {0x0D41, 0x0D40}, {0x0D51, 0x0D50},
    {0x0F21, 0x0F10}, {0x0A12, 0x0A10}, {0x0A13, 0x0A10},
};
// Recovery-mode product ids (decimal) beside the Sorrelin Plus family.
inline const QStringList kRecoveryProductIds = {QString::number(0x0A12), QString::number(0x0A13)};
// Boot-loader product ids (decimal): their update protocol is "SITEL_HID".
inline const QStringList kBootLoaderProductIds = {QString::number(0x0B22), QString::number(0x0B23),
                                                  QString::number(0x0B24), QString::number(0x0B25),
                                                  QString::number(0x0B26), QString::number(0x0B27)};
// The platform's advanced variant (a base whose headset language and update mode are its own).
inline const QStringList kAdvancedVariantProductIds = {"QX0B20", "QX0B21"};
// Devices outside the Pelagon family: their first panic trace is the child-address-2 trace.
inline const QStringList kNonPelagonProductIds = {"QX0D40", "QX0D50"};

}  // namespace QXConnectorProductTable
