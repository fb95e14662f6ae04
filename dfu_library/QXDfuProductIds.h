#pragma once
// The product ids the DFU library needs that the maker leaves to the installation: one table, kept in
// step with the suite's product table.

#include <array>
#include <cstdint>
#include <string_view>

namespace QXDfuProductIds {

// A pair of the maker's ids, differing only in bit 3, that are never in a raw (boot-loader) mode.
inline constexpr std::array<std::uint16_t, 2> rawModeExcluded = {0x0A10, 0x0A18};
// DFU-mode ids of the parts of the Varnok family.
inline constexpr std::uint16_t varnokHeadsetDfu = 0x0B01;
inline constexpr std::uint16_t varnokBlueCoreDfu = 0x0B02;
inline constexpr std::uint16_t varnokStmDfu = 0x0B03;
// Models the user switches into firmware-update mode by hand ("QX" and four hexadecimal digits).
inline constexpr std::array<std::string_view, 3> manualSwitch = {"QX0C01", "QX0C02", "QX0C03"};

}  // namespace QXDfuProductIds
