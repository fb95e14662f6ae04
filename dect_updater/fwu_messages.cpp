/*
 * Builds the requests sent to a device, reads little-endian fields out of its replies, and prints
 * either kind as one log line. Each request builder goes through one helper that lays down the
 * six-byte head, then fills its payload from byte 6. A reply has to pass the completeness check
 * first; after that its fixed offsets can be indexed directly, while request payloads are read
 * through helpers that give 0 past the end. No mutable state is shared, so the calls need no order
 * beyond that check.
 */
#include "dect_updater/fwu_messages.h"

#include "dect_updater/engine_log.h"
#include "dect_updater/firmware_file.h"

namespace dect {

namespace {

// The length must be at least 6, because the head is written without a check. For these requests
// the attribute's top two bits hold 1 and its low six bits a length: 0x48 is 0x40 plus 8, the size
// of an area request.
FwuMessage frame(std::uint8_t destination, std::uint8_t attribute, std::uint8_t primitive, std::size_t length) {
    FwuMessage m(length, 0);
    m[0] = destination;
    m[1] = 0;
    m[2] = 0;
    m[3] = attribute;
    m[4] = kGroupFwu;
    m[5] = primitive;
    return m;
}

// The log asks only for primitives that already passed isBlueCoreRead or isBlueCoreWrite, so a
// primitive added to those tests needs a case here too, or it is logged as unknown.
const char* blueCoreBlockName(std::uint8_t primitive) {
    switch (primitive) {
        case FWU_BC_READ_BLOCK:
            return "FWU_BC_READ_BLOCK";
        case FWU_BC_WRITE_BLOCK:
            return "FWU_BC_WRITE_BLOCK";
        case FWU_BC_READ_BLOCK_VERIFY:
            return "FWU_BC_READ_BLOCK_VERIFY";
        case FWU_BC_WRITE_BLOCK_VERIFY:
            return "FWU_BC_WRITE_BLOCK_VERIFY";
        case FWU_BC_READ_BLOCK_SLOW:
            return "FWU_BC_READ_BLOCK_SLOW";
        case FWU_BC_WRITE_BLOCK_SLOW:
            return "FWU_BC_WRITE_BLOCK_SLOW";
        case FWU_BC_READ_BLOCK_VERIFY_SLOW:
            return "FWU_BC_READ_BLOCK_VERIFY_SLOW";
        case FWU_BC_WRITE_BLOCK_VERIFY_SLOW:
            return "FWU_BC_WRITE_BLOCK_VERIFY_SLOW";
        default:
            return "unknown";
    }
}

// Reads and writes alternate in the numbering (11, 13, 18, 20 against 12, 14, 19, 21), so a range
// test can't tell them apart. The log expects attribute 1 on a read request and 2 on a write
// request.
bool isBlueCoreRead(std::uint8_t p) {
    return p == FWU_BC_READ_BLOCK || p == FWU_BC_READ_BLOCK_VERIFY || p == FWU_BC_READ_BLOCK_SLOW ||
           p == FWU_BC_READ_BLOCK_VERIFY_SLOW;
}

bool isBlueCoreWrite(std::uint8_t p) {
    return p == FWU_BC_WRITE_BLOCK || p == FWU_BC_WRITE_BLOCK_VERIFY || p == FWU_BC_WRITE_BLOCK_SLOW ||
           p == FWU_BC_WRITE_BLOCK_VERIFY_SLOW;
}

// Lets ReadU16 and ReadU32 take an offset past the end without a size check by the caller. A
// missing byte and a real 0 look alike, so this can't stand in for ConfirmationComplete.
std::uint8_t byteOr0(std::span<const std::uint8_t> m, std::size_t at) {
    return at < m.size() ? m[at] : 0;
}

}  // namespace

FwuMessage MakeInfoRequest(std::uint8_t destination) {
    return frame(destination, 0x46, FWU_DEVICE_INFO, 6);
}

FwuMessage MakeAreaRequest(std::uint8_t destination, std::uint8_t area) {
    FwuMessage m = frame(destination, 0x48, FWU_DEVICE_AREA, 8);
    m[6] = kModeOther;
    m[7] = area;
    return m;
}

FwuMessage MakeEraseRequest(std::uint8_t destination, std::uint32_t address) {
    FwuMessage m = frame(destination, 0x4A, FWU_SECTOR_ERASE, 10);
    PutU32(&m[6], address);
    return m;
}

// The address takes bytes 6 to 9 and the data starts at byte 10. The attribute stays 0x4B however
// much data follows, since its six length bits can't count above 63. The state machine keeps the
// data within kMaxWriteChunk, so the largest message is 10 + 1014 = 1024 bytes.
FwuMessage MakeWriteRequest(std::uint8_t destination, std::uint32_t address, std::span<const std::uint8_t> data) {
    FwuMessage m = frame(destination, 0x4B, FWU_BLOCK_WRITE, 10 + data.size());
    PutU32(&m[6], address);
    std::copy(data.begin(), data.end(), m.begin() + 10);
    return m;
}

FwuMessage MakeCrcRequest(std::uint8_t destination, std::uint32_t address, std::uint32_t size) {
    FwuMessage m = frame(destination, 0x4E, FWU_BLOCK_CRC, 14);
    PutU32(&m[6], address);
    PutU32(&m[10], size);
    return m;
}

FwuMessage MakeModeRequest(std::uint8_t destination, std::uint8_t mode) {
    FwuMessage m = frame(destination, 0x47, FWU_MODE, 7);
    m[6] = mode;
    return m;
}

std::uint16_t ReadU16(std::span<const std::uint8_t> m, std::size_t at) {
    return static_cast<std::uint16_t>(byteOr0(m, at) | byteOr0(m, at + 1) << 8);
}

// The upper half is widened before the shift; as a promoted int, 0x8000 or more shifted by 16
// would run into the sign bit. Bytes 00 50 00 08 give 0x5000 | 0x0800 << 16 = 0x08005000.
std::uint32_t ReadU32(std::span<const std::uint8_t> m, std::size_t at) {
    return ReadU16(m, at) | static_cast<std::uint32_t>(ReadU16(m, at + 2)) << 16;
}

// Writes four bytes, lowest first, without a bounds check, so the caller's buffer must reach at +
// 3; the builders size their frames for that.
void PutU32(std::uint8_t* at, std::uint32_t value) {
    for (int k = 0; k < 4; ++k)
        at[k] = static_cast<std::uint8_t>(value >> (8 * k));
}

bool ConfirmationComplete(std::span<const std::uint8_t> m) {
    if (m.size() < kFrameHeader)
        return false;
    // Replies of other groups, such as ACK and NACK, are read only within the head, so the head is
    // enough.
    if (m[4] != kGroupFwu)
        return true;
    switch (m[5]) {
        case FWU_DEVICE_INFO:
            // Byte 22, the mode, is the last field every info reply needs. Low six bits of 0x19
            // (25) announce two version bytes more, which must then be present as m[23] and m[24].
            return m.size() >= 23 && ((m[3] & 0x3F) != 0x19 || m.size() >= 25);
        case FWU_DEVICE_AREA:
            // Bytes 21 and 22 hold the lengths of the name and the version, so the first test must
            // pass before they are read. A name of 5 and a version of 3 need 23 + 5 + 3 = 31
            // bytes.
            return m.size() >= 23 && m.size() >= 23u + m[21] + m[22];
        case FWU_SECTOR_ERASE:
        case FWU_BLOCK_WRITE:
            return m.size() >= 7;
        case FWU_BLOCK_CRC:
            return m.size() >= 8;
        default:
            return true;
    }
}

const char* FwuModeName(std::uint8_t mode) {
    static const char* names[] = {"Fwu", "Main", "Current", "Other"};
    return mode < 4 ? names[mode] : "unknown";
}

const char* FwuAreaName(std::uint8_t area) {
    static const char* names[] = {"Main", "Language", "Graphics", "Voice Prompts"};
    return area < 4 ? names[area] : "unknown";
}

const char* FwuWriteStatusName(std::uint8_t status) {
    static const char* names[] = {"Success", "Pending", "Shutdown", "Bad address"};
    return status < 4 ? names[status] : "unknown";
}

void LogFwuMessage(std::span<const std::uint8_t> m) {
    if (m.size() < kFrameHeader)
        return;
    const std::uint8_t group = m[4], p = m[5], attribute = m[3] >> 6;
    if (group == kGroupAck) {
        LogPrintf("< QXP_ACK_CMD Src=0x%X", m[1]);
        return;
    }
    if (group == kGroupNack) {
        LogPrintf("< QXP_NACK_CMD Src=0x%X Primitive=0x%X", m[1], p);
        return;
    }
    if (group != kGroupFwu)
        return;
    // Two families of requests carry different values in the top two bits of byte 3, so the
    // primitive decides which value marks a request. A message that matches neither is treated as
    // a confirmation.
    const bool plainRequest = p <= FWU_MODE || p == FWU_BC_STOPPED || isBlueCoreRead(p);
    const bool runRequest = p == FWU_BC_GO || p == FWU_BC_RESET_STOP || p == FWU_BC_RESET_GO || isBlueCoreWrite(p);
    const bool request = (plainRequest && attribute == 1) || (runRequest && attribute == 2);
    // Requests skip the length check because it knows only confirmation layouts: a 6-byte info
    // request would fail the 23-byte minimum. Their payload may therefore be short, and is read
    // below through byteOr0, ReadU16 and ReadU32.
    if (!request && !ConfirmationComplete(m))
        return;
    switch (p) {
        case FWU_DEVICE_INFO:
            if (request) {
                LogPrintf("> FWU_DEVICE_INFO_REQ Dest=0x%X", m[0]);
            } else {
                // Without the version bytes, m[23] and m[24] may lie past the end, so the line
                // shows 0.0 instead.
                const bool version = (m[3] & 0x3F) == 0x19;
                LogPrintf(
                    "< FWU_DEVICE_INFO_CFM DeviceId=0x%08X Offset=0x%X Sector=0x%X Write=0x%X CurrentMode=%s Version "
                    "%d.%d",
                    ReadU32(m, 6), ReadU32(m, 10), ReadU32(m, 14), ReadU32(m, 18), m[22] == 1 ? "Main" : "Update",
                    version ? m[23] : 0, version ? m[24] : 0);
            }
            break;
        case FWU_DEVICE_AREA:
            if (request) {
                LogPrintf("> FWU_DEVICE_AREA_REQ Dest=0x%X Mode=0x%X=%s Area=0x%X=%s", m[0], byteOr0(m, 6),
                          FwuModeName(byteOr0(m, 6)), byteOr0(m, 7), FwuAreaName(byteOr0(m, 7)));
            } else {
                // subspan is undefined beyond the end of the message; both cuts hold because
                // ConfirmationComplete has counted these two lengths.
                const std::string name = boundedText(m.subspan(23, m[21]));
                const std::string version = boundedText(m.subspan(23u + m[21], m[22]));
                LogPrintf(
                    "< FWU_DEVICE_AREA_CFM Adr=0x%X Size=0x%X Timestamp=%u%02u%02u %02u:%02u:%02u Name=\"%.*s\" "
                    "Version=\"%.*s\"",
                    ReadU32(m, 6), ReadU32(m, 10), ReadU16(m, 14), m[16], m[17], m[18], m[19], m[20],
                    static_cast<int>(name.size()), name.c_str(), static_cast<int>(version.size()), version.c_str());
            }
            break;
        case FWU_SECTOR_ERASE:
            if (request)
                LogPrintf("> FWU_SECTOR_ERASE_REQ Dest=0x%X Address=0x%X", m[0], ReadU32(m, 6));
            else
                LogPrintf("< FWU_SECTOR_ERASE_CFM Src=0x%X Status=0x%X", m[1], m[6]);
            break;
        case FWU_BLOCK_WRITE:
            // The request has no length field, so the size comes from the message: 1024 bytes less
            // the 10-byte head print as 0x3F6.
            if (request)
                LogPrintf("> FWU_BLOCK_WRITE_REQ Dest=0x%X Address=0x%X Size=0x%X", m[0], ReadU32(m, 6),
                          static_cast<unsigned>(m.size() >= 10 ? m.size() - 10 : 0));
            else
                LogPrintf("< FWU_BLOCK_WRITE_CFM Src=0x%X Status=0x%X=%s", m[1], m[6], FwuWriteStatusName(m[6]));
            break;
        case FWU_BLOCK_CRC:
            if (request)
                LogPrintf("> FWU_BLOCK_CRC_REQ Dest=0x%X Address=0x%X Size=0x%X", m[0], ReadU32(m, 6), ReadU32(m, 10));
            else
                LogPrintf("< FWU_BLOCK_CRC_CFM Src=0x%X Crc=0x%04X", m[1], ReadU16(m, 6));
            break;
        case FWU_MODE:
            if (request)
                LogPrintf("> FWU_MODE_REQ Dest=0x%X Mode=0x%X=%s", m[0], byteOr0(m, 6), FwuModeName(byteOr0(m, 6)));
            else
                LogPrintf("< FWU_MODE_CFM");
            break;
        case FWU_BC_GO:
            request ? LogPrintf("> FWU_BC_GO_REQ: Dest=0x%X", m[0]) : LogPrintf("< FWU_BC_GO_CFM");
            break;
        case FWU_BC_RESET_STOP:
            request ? LogPrintf("> FWU_BC_RESET_STOP_REQ: Dest=0x%X", m[0]) : LogPrintf("< FWU_BC_RESET_STOP_CFM");
            break;
        case FWU_BC_RESET_GO:
            request ? LogPrintf("> FWU_BC_RESET_GO_REQ: Dest=0x%X", m[0]) : LogPrintf("< FWU_BC_RESET_GO_CFM");
            break;
        case FWU_BC_STOPPED: {
            static const char* replies[] = {"unknown", "Stopped", "Running", "No reply"};
            const std::uint8_t reply = byteOr0(m, 6);
            if (request)
                LogPrintf("> FWU_BC_STOPPED_REQ: Dest=0x%X", m[0]);
            else
                LogPrintf("< FWU_BC_RESET_STOPPED_CFM: Src=0x%X Reply=0x%X=%s", m[1], reply,
                          reply < 4 ? replies[reply] : "unknown");
            break;
        }
        default:
            if (isBlueCoreRead(p)) {
                if (request) {
                    LogPrintf("> %s_REQ Dest=0x%X Addr=0x%X Length=0x%X", blueCoreBlockName(p), m[0], ReadU16(m, 6),
                              ReadU16(m, 8));
                } else {
                    const std::uint16_t length = ReadU16(m, 6);
                    // A byte is shown only if both the stated length and the message itself cover
                    // it. With a length of 2, the last two values print as 0x00.
                    auto data = [&](std::size_t k) { return k < length ? byteOr0(m, 8 + k) : 0; };
                    LogPrintf("< %s_CFM Src=0x%X Length=0x%X, Data=0x%02x 0x%02x 0x%02x 0x%02x", blueCoreBlockName(p),
                              m[1], length, data(0), data(1), data(2), data(3));
                }
            } else if (isBlueCoreWrite(p)) {
                if (request) {
                    // The address takes bytes 6 and 7 here, which puts the length at 8 and the
                    // data at 10, two further than in a read confirmation.
                    const std::uint16_t length = ReadU16(m, 8);
                    auto data = [&](std::size_t k) { return k < length ? byteOr0(m, 10 + k) : 0; };
                    LogPrintf("> %s_REQ Dest=0x%X Addr=0x%X Length=0x%X Data=0x%02x 0x%02x 0x%02x 0x%02x",
                              blueCoreBlockName(p), m[0], ReadU16(m, 6), length, data(0), data(1), data(2), data(3));
                } else {
                    LogPrintf("< %s_CFM src=0x%X", blueCoreBlockName(p), m[1]);
                }
            }
            break;
    }
}

}  // namespace dect
