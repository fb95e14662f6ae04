#pragma once
// Every product-specific choice of the DECT engine in one place. The USB product ids agree with the
// HID device library's product table (QXProductTable): 0x0B20 is the Taldor 50 DECT base and 0x0B21
// its update mode, the id the engine opens. The other base ids below are variants the engine knows
// that are not in the shipped device configuration; a new DECT product is added here and there.
// Device ids are the ids a base's processors report in their info confirmation and store in images.

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace dect::products {

// Bases with a USB processor beside the main one (address 2): the Taldor 50, in both modes.
inline constexpr std::uint16_t kUsbProcessorProductIds[] = {0x0B20, 0x0B21};
// A USB-processor base whatever its vendor id, and one partner base with a vendor of its own.
inline constexpr std::uint16_t kAnyVendorUsbProcessorProductId = 0x0B2F;
inline constexpr std::uint16_t kPartnerUsbProcessorVendorId = 0x0E0F;
inline constexpr std::uint16_t kPartnerUsbProcessorProductId = 0x0B21;
// Bases whose second processor is the main one (base address 2): the Taldor 60 update mode.
inline constexpr std::uint16_t kSecondaryProcessorProductIds[] = {0x0B31};
// The base whose docked headset runs its main firmware on the second processor (headset address 12).
inline constexpr std::uint16_t kHeadsetSecondaryProductId = 0x0B41;

// Base device ids that decide the default addresses of areas a base does not place itself.
inline constexpr std::uint32_t kCompactLayoutBaseId = 0x00B20001;
inline constexpr std::uint32_t kWideLayoutBaseIds[] = {0x00B20002, 0x00B20003};
// The base with one processor, which always takes its mode change at address 2.
inline constexpr std::uint32_t kSingleProcessorBaseId = 0x00B20004;
// Two images built for twin processors, each accepted for the other.
inline constexpr std::uint32_t kTwinImageIds[] = {0x00B30001, 0x00B30002};

template <typename List, typename Value>
constexpr bool contains(const List& list, Value value) {
    return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

}  // namespace dect::products
