#pragma once
// The maker's USB vendor id, the one setting that decides which HID devices the suite takes.
//
// Read once, from the environment variable ORVIK_HID_VENDOR_ID (hexadecimal, with or without "0x",
// e.g. ORVIK_HID_VENDOR_ID=0x1234), so an installation can set it. Without it, or when it is not a
// 16-bit hexadecimal number, the id is the neutral 0x0000, which the USB-IF never assigns: no real
// device matches until it is set. A malformed value is traced as a warning (component "hid"), once. Simulated devices
// take the same id, so tests match either way.

#include <cstdint>

namespace orvik::hid {

inline constexpr const char* vendorIdVariable = "ORVIK_HID_VENDOR_ID";
inline constexpr std::uint16_t neutralVendorId = 0x0000;

std::uint16_t makerVendorId();
// The reading of one value of the setting; the neutral id for none or a malformed one.
std::uint16_t parseVendorId(const char* text);

}  // namespace orvik::hid
