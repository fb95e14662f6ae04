#pragma once
// Product ids the device-selection page treats apart, beside the controller's groups
// (QXFwuUIProductGroups). They agree with the HID library's product table (QXProductTable); the values are
// this installation's.

#include <QString>

namespace QXFwuSelectionProductIds {

// A Solenne 20 attached through its charging cradle's pass-through port, which cannot carry an update.
inline constexpr int wrongPort = 0x0A1E;
// The Brandor adapter's update mode: its packages' build vector is not for this updater.
inline constexpr int buildVectorExemptFirmwareMode = 0x0D51;
// Downgrade floors: the Solenne 20's update mode below 2.37.2, the Veyra 40 below 1.6.0, product types
// "014A" and "014B" below 3.2.0.
inline constexpr int firstThresholdFirmwareMode = 0x0A11;
inline constexpr int secondThreshold = 0x0C30;
inline const QString firstThresholdVersion = QStringLiteral("2.37.2");
inline const QString productTypeThresholdVersion = QStringLiteral("3.2.0");
inline const QString secondThresholdVersion = QStringLiteral("1.6.0");
// The Corvane adapter numbers its builds in the last version part; builds of one release count as equal.
inline constexpr int shortCompare = 0x0D40;

}  // namespace QXFwuSelectionProductIds
