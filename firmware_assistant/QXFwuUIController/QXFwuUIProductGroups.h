#pragma once
// The product ids the updater's controller treats apart: our own values, agreeing with the HID library's
// product table (QXProductTable) and the DFU library's ids (QXDfuProductIds). Constants only.
//
//     if (productId == QXFwuUIProductGroups::varnokStmDfu) return;  // never an update target of its own

#include "dfu_library/QXDfuProductIds.h"
#include "hid_device_library/Sources/QXProductTable.h"

#include <algorithm>
#include <array>

namespace QXFwuUIProductGroups {

// The Varnok family's parts in their update mode.
inline constexpr int varnokHeadsetDfu = QXDfuProductIds::varnokHeadsetDfu;
inline constexpr int varnokBlueCoreDfu = QXDfuProductIds::varnokBlueCoreDfu;
inline constexpr int varnokStmDfu = QXDfuProductIds::varnokStmDfu;
// The Varnok base whose entry holds the family's update protocol and firmware information; the docked
// headset's own update-mode id has none.
inline constexpr int varnokCompanionAdapter = 0x0E20;
// The TandrilOffice base's update-mode id (its Sitel base part), as the device list names it.
inline constexpr int tandrilOfficeFirmwareMode = QXProductTable::k_tandrilSitelBaseUpdateProductId;
// Bases with a docked headset among their parts: the headset is looked for through the base.
inline constexpr std::array<int, 4> multiPartBases = {0x0E20, 0x0E21, 0x0B56, 0x0B57};
// Devices whose update never needs a docked headset, whatever the firmware information offers.
inline constexpr std::array<int, 2> noDockCheck = {0x0D40, 0x0D50};
// Products whose picture depends on how the headset is worn.
inline constexpr std::array<int, 1> headsetTypeImage = {0x0A10};

template <std::size_t N>
bool contains(const std::array<int, N>& group, int productId) {
    return std::find(group.begin(), group.end(), productId) != group.end();
}

}  // namespace QXFwuUIProductGroups
