#pragma once
// The library's product table: every product-specific choice of the library in one place, with our
// own USB product ids. The ids agree with the device configuration (Resources/DeviceParameters.xml):
//   0x0A10 Solenne 20 USB headset, 0x0A11 its update mode
//   0x0B20 Taldor 50 DECT base,    0x0B21 its update mode
//   0x0C30 Veyra 40 speakerphone
//   0x0D40 Corvane Bluetooth adapter, 0x0D41 its update mode
//   0x0D50 Brandor Bluetooth adapter, 0x0D51 its update mode
//   0x0A30 Serel 30 USB headset (Conexant chip)
//   0x0E20 Varnok 60 base (docked headset, BlueCore and STM32 parts; 0x0E01-0x0E03 its parts in update mode)
//   0x0E30 Ardel 70 speakerphone (STM32), 0x0E31 its update mode (DfuSe)
//   0x0B30-0x0B36 DECT bases in their Sitel boot loader (recovery mode), 0x0B22-0x0B26 update modes
//   0x0B56, 0x0B57 TandrilOffice base, 0x0B52-0x0B54 its parts in update mode, 0x0B55 its headset
//   0x0F10, 0x0F11 Tessaline headsets, 0x0F21 an update-mode id (not in the shipped configuration)
// A new product is added here and in the configuration, nowhere else.

#include <cstdint>
#include <span>
#include <string>

namespace QXProductTable {

// QXP address of a device on its own link. DECT bases talk as address 4, Bluetooth adapters as
// address 8, every other device as address 1. Update-mode ids are listed too: a device that comes
// back from an update keeps its address.
inline constexpr std::uint16_t k_address4ProductIds[] = {0x0B20, 0x0B21};
inline constexpr std::uint16_t k_address8ProductIds[] = {0x0D40, 0x0D41, 0x0D50, 0x0D51};

// Address-1 products that are asked for their headset type at attach.
inline constexpr std::uint16_t k_headsetTypeProductIds[] = {0x0A10};

// The wired headset that gets no ATTACH_EVENT command after attach: it never has child headsets.
inline constexpr std::uint16_t k_noAttachEventProductId = 0x0A10;

// Products whose configured entry is taken by product id alone: adapters whose type id and version
// change with the firmware, while one entry serves every version.
inline constexpr std::uint16_t k_matchByProductIdAlone[] = {0x0D40, 0x0D50};

// Products whose HID descriptor marks usages relative that act as absolute (some only in version
// 0x0100): their input usages and their 0x2A, 0x2B and 0x9E outputs are taken as absolute.
struct t_relativeFlagQuirk {
    std::uint16_t productId;
    bool onlyVersion0100;
};
inline constexpr t_relativeFlagQuirk k_relativeFlagQuirks[] = {
    {0x0A10, false},
    {0x0A11, false},
    {0x0A12, true},
    {0x0A13, true},
};

// The Tessaline headset family (not in the shipped configuration): its online light is a QXP command.
inline constexpr const char* k_tessalineProductIds[] = {"QX0F10", "QX0F11"};
// The update-mode product id of the headset whose hook and mute lights are always plain HID outputs.
inline constexpr std::int32_t k_directHookAndMuteFirmwareProductId = 0x0F21;

// The QXP address that a product talks as: 1, 4 or 8.
std::uint8_t QXProductTable_AddressForProductId(std::uint16_t productId);
// The same for a product id text "QX%04X"; 1 for any other text.
std::uint8_t QXProductTable_AddressForProductIdText(const std::string& productId);
bool QXProductTable_AsksHeadsetType(std::uint16_t productId);
bool QXProductTable_MatchesByProductIdAlone(const std::string& productId);
// "QX%04X" of a product id.
std::string QXProductTable_ProductIdText(std::uint16_t productId);
// The Varnok family (a base with a docked headset, a BlueCore and an STM32 part), switched to its update
// mode by reading its update permissions: its normal-mode ids, and the update-mode ids of its parts (the
// DFU library's QXDfuProductIds hold the same values).
inline constexpr const char* k_varnokProductIds[] = {"QX0E20", "QX0E21"};
inline constexpr std::uint16_t k_varnokHeadsetDfuProductId = 0x0E01;
inline constexpr std::uint16_t k_varnokBlueCoreDfuProductId = 0x0E02;
inline constexpr std::uint16_t k_varnokStmDfuProductId = 0x0E03;

// DECT bases that start in their Sitel boot loader (recovery mode), and for each the update-mode id whose
// configured entry holds its firmware URL.
struct t_sitelRecovery {
    std::uint16_t recoveryProductId;
    std::uint16_t firmwareModeProductId;
};
inline constexpr t_sitelRecovery k_sitelRecoveryProducts[] = {
    {0x0B30, 0x0B21}, {0x0B31, 0x0B21}, {0x0B32, 0x0B23}, {0x0B33, 0x0B23}, {0x0B34, 0x0B25}, {0x0B35, 0x0B25},
};

// DECT bases updated through their Sitel boot loader: the product id a base's record gives (its update
// mode) and the id it answers with in its boot loader; the boot-loader ids an update accepts (the table's
// and one base that has no update mode of its own).
struct t_bootLoaderProduct {
    std::uint16_t productId;
    std::uint16_t bootLoaderProductId;
};
inline constexpr t_bootLoaderProduct k_bootLoaderProducts[] = {
    {0x0B21, 0x0B30}, {0x0B22, 0x0B31}, {0x0B23, 0x0B32}, {0x0B24, 0x0B33}, {0x0B25, 0x0B34}, {0x0B26, 0x0B35},
};
inline constexpr std::uint16_t k_acceptedBootLoaderProductIds[] = {0x0B30, 0x0B31, 0x0B32, 0x0B33,
                                                                   0x0B34, 0x0B35, 0x0B36};

// DECT bases in update mode whose headset target is followed by the headset's tunes pack: both are
// skipped when no headset is docked.
inline constexpr std::uint16_t k_headsetAndTunesDfuProductIds[] = {0x0B27};

// The TandrilOffice base (update protocol 8): its two normal-mode ids, the update-mode ids of its Sitel
// base, its BlueCore chip and its docked headset, and the docked headset's own normal-mode id.
inline constexpr std::uint16_t k_tandrilBaseProductIds[] = {0x0B56, 0x0B57};
inline constexpr std::uint16_t k_tandrilSitelBaseUpdateProductId = 0x0B52;
inline constexpr std::uint16_t k_tandrilBlueCoreDfuProductId = 0x0B53;
inline constexpr std::uint16_t k_tandrilHeadsetDfuProductId = 0x0B54;
inline constexpr std::uint16_t k_tandrilHeadsetProductId = 0x0B55;

// The product id of a text "QX" followed by exactly four hexadecimal digits; false for any other text.
bool QXProductTable_ParseProductIdText(const std::string& text, std::uint16_t& productId);

// FirmwareAssistant's target lists and configure step: the firmware-mode (DFU) product ids that choose a
// DECT base's family of targets, and the products whose language, region or tune packs are preset by rule.
// The boot-loader family is every id of k_bootLoaderProducts and k_sitelRecoveryProducts; the dual-processor
// base is the DECT engine's base whose docked headset runs on its second processor.
inline constexpr std::uint16_t k_threePartDfuProductIds[] = {0x0B60, 0x0B61};
inline constexpr std::uint16_t k_graphicsBase3DfuProductId = 0x0B62;
inline constexpr std::uint16_t k_graphicsBase0DfuProductId = 0x0B63;
inline constexpr std::uint16_t k_dualProcessorDfuProductId = 0x0B41;
inline constexpr std::uint16_t k_fourPartDfuProductId = 0x0B64;
inline constexpr std::uint16_t k_tunePackProductIds[] = {0x0B27, 0x0B65};
inline constexpr std::uint16_t k_versionCodedLanguageDfuProductId = 0x0A14;
inline constexpr std::uint16_t k_dockedHeadsetLanguageProductIds[] = {0x0B56, 0x0B57};
bool QXProductTable_IsBootLoaderFamilyDfuProductId(std::int64_t productId);

}  // namespace QXProductTable
