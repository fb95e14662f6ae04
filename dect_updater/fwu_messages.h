#pragma once
// Firmware-update (FWU) messages of a DECT base: the QXP frame (destination, source, 0, attribute and
// length, group, primitive, payload little-endian), the requests the engine builds, the minimum length
// of each confirmation, and the one-line message log.
//
// Pure functions on byte vectors; any thread. Parsing never reads past a message: a confirmation
// shorter than its primitive's layout is reported as short by ConfirmationComplete.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace dect {

inline constexpr std::uint8_t kGroupFwu = 0x0F;
inline constexpr std::uint8_t kGroupNack = 0xFE;
inline constexpr std::uint8_t kGroupAck = 0xFF;
inline constexpr std::uint8_t kNoDevicePrimitive = 0xF5;

enum FwuPrimitive : std::uint8_t {
    FWU_DEVICE_INFO = 0,
    FWU_DEVICE_AREA = 1,
    FWU_SECTOR_ERASE = 2,
    FWU_BLOCK_WRITE = 3,
    FWU_BLOCK_CRC = 4,
    FWU_MODE = 5,
    FWU_BC_STOP = 6,
    FWU_BC_GO = 7,
    FWU_BC_RESET_STOP = 8,
    FWU_BC_RESET_GO = 9,
    FWU_BC_STOPPED = 10,
    FWU_BC_READ_BLOCK = 11,
    FWU_BC_WRITE_BLOCK = 12,
    FWU_BC_READ_BLOCK_VERIFY = 13,
    FWU_BC_WRITE_BLOCK_VERIFY = 14,
    FWU_BC_READ_BLOCK_SLOW = 18,
    FWU_BC_WRITE_BLOCK_SLOW = 19,
    FWU_BC_READ_BLOCK_VERIFY_SLOW = 20,
    FWU_BC_WRITE_BLOCK_VERIFY_SLOW = 21,
};

inline constexpr std::uint8_t kModeFwu = 0;
inline constexpr std::uint8_t kModeMain = 1;
inline constexpr std::uint8_t kModeCurrent = 2;
inline constexpr std::uint8_t kModeOther = 3;

inline constexpr std::size_t kFrameHeader = 6;
// The largest data of one block write: a 1024-byte message less its 10-byte head.
inline constexpr std::size_t kMaxWriteChunk = 1014;

using FwuMessage = std::vector<std::uint8_t>;

FwuMessage MakeInfoRequest(std::uint8_t destination);
FwuMessage MakeAreaRequest(std::uint8_t destination, std::uint8_t area);
FwuMessage MakeEraseRequest(std::uint8_t destination, std::uint32_t address);
FwuMessage MakeWriteRequest(std::uint8_t destination, std::uint32_t address, std::span<const std::uint8_t> data);
FwuMessage MakeCrcRequest(std::uint8_t destination, std::uint32_t address, std::uint32_t size);
FwuMessage MakeModeRequest(std::uint8_t destination, std::uint8_t mode);

std::uint16_t ReadU16(std::span<const std::uint8_t> m, std::size_t at);
std::uint32_t ReadU32(std::span<const std::uint8_t> m, std::size_t at);
void PutU32(std::uint8_t* at, std::uint32_t value);

// Whether a confirmation (byte 3 >= 0xC0) carries every byte its primitive's layout needs.
bool ConfirmationComplete(std::span<const std::uint8_t> message);

const char* FwuModeName(std::uint8_t mode);
const char* FwuAreaName(std::uint8_t area);
const char* FwuWriteStatusName(std::uint8_t status);

// Writes one line per message to the engine log, as a request or a confirmation.
void LogFwuMessage(std::span<const std::uint8_t> message);

}  // namespace dect
