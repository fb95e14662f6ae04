#pragma once
// Product ids DeviceHub treats apart, in the "QX%04X" form of the HID library's product table.

#include "Common/QXProductIds.h"

#include <QString>
#include <QStringList>

// The Corvane adapter models and their update modes: their attach and removal go to the adapter history.
inline const QStringList& corvaneProductIds() {
    static const QStringList ids{QStringLiteral("QX0D40"), QStringLiteral("QX0D41"), QStringLiteral("QX0D42"),
                                 QStringLiteral("QX0D43")};
    return ids;
}
