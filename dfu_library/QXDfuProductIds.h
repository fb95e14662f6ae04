#pragma once
// The product ids the DFU library needs that the maker leaves to the installation: one table of our own
// values. They agree with the HID library's product table (QXProductTable): the raw-mode exclusions are
// the Solenne 20 headset id and its bit-3 sibling, which answer as HID devices, never as boot loaders;
// the Varnok and manual-switch ids lie in the 0x0Exx range that no other product uses.

#include <array>
#include <cstdint>
#include <string_view>

namespace QXDfuProductIds {

// A pair of the maker's ids, differing only in bit 3, that are never in a raw (boot-loader) mode.
inline constexpr std::array<std::uint16_t, 2> rawModeExcluded = {0x0A10, 0x0A18};
// DFU-mode ids of the parts of the Varnok family.
inline constexpr std::uint16_t varnokHeadsetDfu = 0x0E01;
inline constexpr std::uint16_t varnokBlueCoreDfu = 0x0E02;
inline constexpr std::uint16_t varnokStmDfu = 0x0E03;
// Models the user switches into firmware-update mode by hand ("QX" and four hexadecimal digits).
inline constexpr std::array<std::string_view, 3> manualSwitch = {"QX0E10", "QX0E11", "QX0E12"};

}  // namespace QXDfuProductIds
