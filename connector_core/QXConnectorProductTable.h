#pragma once
// The connector's product lists, in the ids of the library's product table (QXProductTable.h): which
// products answer the device service's update and panic-trace queries in their own way.

#include "QXProductTable.h"

#include <QString>
#include <QStringList>

namespace QXConnectorProductTable {

// Child headsets of these product type ids carry their parent's product id in the battery report.
inline const QStringList kChildUsesParentProductTypeIds = {"0A10", "0F10", "0F11"};
// DECT bases in their Sitel boot loader (decimal product id, as the device service asks about a device in
// an update mode): their update protocol is "SITEL_HID", and the configuration lists each under the
// update-mode id ("FIRMWARE_UPDATE_MODE_USB_PID") whose entry holds its firmware URL. None for other ids.
inline const QXProductTable::t_sitelRecovery* bootLoaderProduct(const QString& decimalProductId) {
    for (const auto& product : QXProductTable::k_sitelRecoveryProducts)
        if (decimalProductId == QString::number(product.recoveryProductId))
            return &product;
    return nullptr;
}
// Recovery-mode product ids (decimal) beside the Sorrelin Plus family.
inline const QStringList kRecoveryProductIds = {QString::number(0x0A12), QString::number(0x0A13)};
// The platform's advanced variant (a base whose headset language and update mode are its own).
inline const QStringList kAdvancedVariantProductIds = {"QX0B20", "QX0B21"};
// Devices outside the Pelagon family: their first panic trace is the child-address-2 trace.
inline const QStringList kNonPelagonProductIds = {"QX0D40", "QX0D50"};

}  // namespace QXConnectorProductTable
