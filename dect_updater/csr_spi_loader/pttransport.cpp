/*
 * Turns block reads, block writes and processor run control into request messages, sent one at a
 * time over a borrowed link. Reads and writes share two chunking loops, whose chunk size depends
 * on the selected target. Selecting a target also sets an assumed chip version, and that version
 * decides how stop, go and reset work: either one command that the base carries out, or a sequence
 * of debug register accesses built from the slow verified transfers. The link must be opened
 * before any transfer, and the target chosen before run control, because both are process-wide
 * state.
 */
#include "dect_updater/csr_spi_loader/include/chiputil/pttransport.h"

#include "dect_updater/engine_log.h"
#include "platform/time/clock.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>

namespace chiputil {
namespace {

constexpr std::uint8_t kGroupFwu = 0x0F;
constexpr std::uint8_t kGroupRefused = 0xFE;
// Holds the largest read reply: 8 header bytes and a chunk of at most 1014 make 1022.
constexpr std::size_t kReadReplyCapacity = 1024;

// These values travel as byte 5 of a request and are compared with byte 5 of a reply, so they are
// protocol numbers and cannot be renumbered.
enum Primitive : std::uint8_t {
    kStop = 6,
    kGo = 7,
    kResetStop = 8,
    kResetGo = 9,
    kStopped = 10,
    kRead = 11,
    kWrite = 12,
    kReadVerify = 13,
    kWriteVerify = 14,
    kReadSlow = 18,
    kWriteSlow = 19,
    kReadVerifySlow = 20,
    kWriteVerifySlow = 21,
};

// Registers that run control drives directly when isDebugRunControl() holds. kBreakValue is the
// first of two consecutive words, 0xFFEB and 0xFFEC, which debugGo writes as a pair.
constexpr std::uint16_t kDebugCommand = 0xF81D;
constexpr std::uint16_t kDebugStatus = 0xF831;
constexpr std::uint16_t kResetRegister = 0xF82F;
constexpr std::uint16_t kConfig1 = 0xF39F;
constexpr std::uint16_t kConfig2 = 0xF3BD;
constexpr std::uint16_t kBreakValue = 0xFFEB;
constexpr std::uint16_t kBreakIndex = 0xFFED;

// Set and cleared by the engine's thread while a worker may be sending: read once per operation.
std::atomic<QxpLink*> pDeviceLink{nullptr};
// Neither variable is atomic, so the target must not change during an operation. The version
// follows from the target; changing one without the other would pick the wrong run-control path.
std::uint8_t pttrans_qx_target_ = 12;
std::uint16_t pttrans_chip_ver_ = 0x1138;

std::uint8_t destination(QxpLink& link) {
    // Targets outside 1 to 28 are not looked up and go to processor address 1. Target 0, which
    // pttrans_set_qx_target accepts, takes this route.
    if (pttrans_qx_target_ < 1 || pttrans_qx_target_ > 28)
        return 1;
    return link.TargetAddress(pttrans_qx_target_);
}

// A block read's or write's first ten bytes: where, what, and the chunk's address and length (little-endian).
std::array<std::uint8_t, 10> blockHeader(QxpLink& link, std::uint8_t messageClass, std::uint8_t primitive,
                                         std::uint16_t address, std::uint16_t chunk) {
    return {destination(link),
            0,
            0,
            messageClass,
            kGroupFwu,
            primitive,
            static_cast<std::uint8_t>(address),
            static_cast<std::uint8_t>(address >> 8),
            static_cast<std::uint8_t>(chunk),
            static_cast<std::uint8_t>(chunk >> 8)};
}

// A read's reply: group 0x0F, the primitive (or its plain twin for a slow read), a length field that
// holds the chunk, and enough bytes to carry it.
bool readReplyFits(const std::uint8_t* reply, std::size_t length, std::uint8_t primitive, std::uint8_t twin,
                   std::uint16_t chunk) {
    // The length test comes first so that the header bytes are examined only when they were
    // received. A refusal carries group 0xFE and so fails here too.
    if (length < 8 || reply[4] != kGroupFwu || (reply[5] != primitive && reply[5] != twin))
        return false;
    // The length field is little-endian and may exceed the chunk, but the received bytes must
    // cover the chunk itself: a 4-byte chunk needs a reply of at least 12 bytes.
    const std::uint16_t field = static_cast<std::uint16_t>(reply[6] | reply[7] << 8);
    return field >= chunk && length >= 8u + chunk;
}

// Fetches the block chunk by chunk and checks each reply before copying from it. On failure the
// caller's buffer keeps the chunks already received. Zero words succeed without sending a message,
// provided a link is open.
int readBlock(std::uint8_t primitive, std::uint8_t twin, std::uint16_t address, std::uint16_t words,
              std::uint16_t* data) {
    QxpLink* link = pDeviceLink.load();
    if (link == nullptr)
        return 1;
    const std::uint16_t limit = pttrans_packet_limit();
    // Counted in 32 bits because 65535 words are 131070 bytes. Both this count and the limit are
    // even, so a chunk never splits a word.
    std::uint32_t remaining = static_cast<std::uint32_t>(words) * 2;
    auto* out = reinterpret_cast<std::uint8_t*>(data);
    while (remaining > 0) {
        const auto chunk = static_cast<std::uint16_t>(std::min<std::uint32_t>(remaining, limit));
        const auto request = blockHeader(*link, kClassRead, primitive, address, chunk);
        std::array<std::uint8_t, kReadReplyCapacity> reply{};
        std::size_t length = 0;
        if (link->SendQxpMessage(request.size(), request.data(), reply.size(), reply.data(), length) != 0 ||
            !readReplyFits(reply.data(), length, primitive, twin, chunk)) {
            return 1;
        }
        std::memcpy(out, reply.data() + 8, chunk);
        out += chunk;
        // Chip addresses count words while chunks count bytes. Reading 600 words at the full limit
        // takes 1014 bytes, moves the address on by 507, then takes the remaining 186 bytes.
        address = static_cast<std::uint16_t>(address + chunk / 2);
        remaining -= chunk;
    }
    return 0;
}

// Sends the block in the same chunk steps as readBlock, with the data placed straight after the
// ten header bytes. The request buffer is reused, so header and data are rewritten for each chunk
// and only 10 + chunk bytes are sent.
int writeBlock(std::uint8_t primitive, std::uint16_t address, std::uint16_t words, const std::uint16_t* data) {
    QxpLink* link = pDeviceLink.load();
    if (link == nullptr)
        return 1;
    const std::uint16_t limit = pttrans_packet_limit();
    std::uint32_t remaining = static_cast<std::uint32_t>(words) * 2;
    const auto* in = reinterpret_cast<const std::uint8_t*>(data);
    std::array<std::uint8_t, 10 + kMaxPacket> request{};
    while (remaining > 0) {
        const auto chunk = static_cast<std::uint16_t>(std::min<std::uint32_t>(remaining, limit));
        const auto header = blockHeader(*link, kClassWrite, primitive, address, chunk);
        std::memcpy(request.data(), header.data(), header.size());
        std::memcpy(request.data() + header.size(), in, chunk);
        // Zeroed so that byte 4 reads as a refusal only if the reply put one there. The link has
        // already matched the reply to the request, leaving just the refusal to check.
        std::uint8_t reply[6] = {};
        std::size_t length = 0;
        if (link->SendQxpMessage(10u + chunk, request.data(), sizeof reply, reply, length) != 0 ||
            reply[4] == kGroupRefused) {
            return 1;
        }
        in += chunk;
        address = static_cast<std::uint16_t>(address + chunk / 2);
        remaining -= chunk;
    }
    return 0;
}

// Sends a six-byte request with no payload, used for the run-control primitives. A refusal still
// counts as a successful send, so the reply's group byte has to be checked separately.
int command(std::uint8_t primitive) {
    dect::Dp("pttrans_execute_fwu_command(%d)\n", primitive);
    QxpLink* link = pDeviceLink.load();
    if (link == nullptr) {
        dect::Dp("No device link\n");
        return 1;
    }
    const std::uint8_t request[6] = {destination(*link), 0, 0, kClassCommand, kGroupFwu, primitive};
    std::uint8_t reply[6] = {};
    std::size_t length = 0;
    const int sent = link->SendQxpMessage(sizeof request, request, sizeof reply, reply, length);
    if (sent != 0) {
        dect::Dp("SendQxpMessage failed %d\n", sent);
        return 1;
    }
    dect::Dp("SendQxpMessage reply.command=%d\n", reply[4]);
    return reply[4] == kGroupRefused ? 1 : 0;
}

// True for the version assumed from the target, not one read from the chip. The initial target 12
// gives true; targets 0, 2 and 3 give false.
bool isDebugRunControl() {
    return pttrans_chip_ver_ == 0x1138;
}

int slowRead(std::uint16_t address, std::uint16_t& value) {
    return pttrans_read_block_verify_slow(0, address, 1, &value);
}
int slowWrite(std::uint16_t address, std::uint16_t value) {
    return pttrans_write_block_verify_slow(address, 1, &value);
}

// Writes the stop value, then reads the status, and repeats until bit 0 reports the processor
// stopped. Errors from a register access end the attempts at once.
int debugStop() {
    std::uint16_t current = 0;
    if (int r = slowRead(kDebugCommand, current))
        return r;
    // A command register already holding 2 is given 2 again; other values are replaced by 3.
    const std::uint16_t stopValue = current == 2 ? 2 : 3;
    for (int attempt = 1; attempt <= 5; ++attempt) {
        if (int r = slowWrite(kDebugCommand, stopValue))
            return r;
        std::uint16_t status = 0;
        if (int r = slowRead(kDebugStatus, status))
            return r;
        if (attempt < 5 && (status & 1) != 0)
            return 0;
    }
    return 1;
}

// Sets bit 0 of kConfig1 and the bits of 0x0143 in kConfig2, leaving the other bits as read. A
// register that already has its bits is not written: 0x0140 in kConfig2 becomes 0x0143, while
// 0x0143 is left alone.
int keepConfigBits() {
    std::uint16_t r = 0;
    if (int e = slowRead(kConfig1, r))
        return e;
    if ((r & 1) == 0) {
        if (int e = slowWrite(kConfig1, static_cast<std::uint16_t>(r | 1)))
            return e;
    }
    std::uint16_t s = 0;
    if (int e = slowRead(kConfig2, s))
        return e;
    if ((s & 0x0143) != 0x0143) {
        if (int e = slowWrite(kConfig2, static_cast<std::uint16_t>(s | 0x0143)))
            return e;
    }
    return 0;
}

// The processor is stopped before the configuration is touched, and the reset is requested last.
// Any failed step ends the sequence, leaving the registers as the earlier steps set them.
int debugReset() {
    if (int e = debugStop())
        return e;
    std::uint16_t r = 0;
    if (int e = keepConfigBits())
        return e;
    if (int e = slowRead(kConfig1, r))
        return e;
    // Clears bits 10 and 11, then writes the register with bit 10 set, with neither, and with bit
    // 11 set. If r is 0x0C01, the writes are 0x0401, 0x0001 and 0x0801, in that order.
    const auto a = static_cast<std::uint16_t>((r | 1) & ~0x0C00);
    for (std::uint16_t value : {static_cast<std::uint16_t>(a | 0x0400), a, static_cast<std::uint16_t>(a | 0x0800)}) {
        if (int e = slowWrite(kConfig1, value))
            return e;
    }
    // Uses the write without verification, since the register is then expected to read 0xDEAF or 0
    // and not the 1 written here.
    const std::uint16_t one = 1;
    if (int e = pttrans_write_block_slow(kResetRegister, 1, &one))
        return e;
    bool done = false;
    // The wait is bounded by 20 reads with no sleep between them, so its length depends on how
    // long each message exchange takes.
    for (int read = 0; read < 20 && !done; ++read) {
        std::uint16_t value = 1;
        if (int e = slowRead(kResetRegister, value))
            return e;
        done = value == 0xDEAF || value == 0;
    }
    if (!done)
        return 1;
    // Repeated because the configuration bits must be in place after the reset, whatever it did to
    // them.
    return keepConfigBits();
}

int readPc(std::uint16_t pc[2]) {
    return pttrans_read_block_slow(CXapHelper::XAP_PCH, 2, pc);
}

// Clears the four break entries, steps the command register through 2, 3, 2 and finally writes 1
// to run. The program counter values are discarded; only a failed read matters, and it stops the
// sequence. Success means the last write was accepted, not that the status was seen to change.
int debugGo() {
    std::uint16_t pc[2] = {};
    if (int e = readPc(pc))
        return e;
    for (std::uint16_t n = 0; n < 4; ++n) {
        // The index selects which entry the next two-word write reaches, so it has to be written
        // first.
        if (int e = pttrans_write_block_slow(kBreakIndex, 1, &n))
            return e;
        const std::uint16_t clear[2] = {0x00FF, 0xFFFF};
        if (int e = pttrans_write_block_verify_slow(kBreakValue, 2, clear))
            return e;
    }
    if (int e = readPc(pc))
        return e;
    for (std::uint16_t value : {2, 3, 2}) {
        if (int e = slowWrite(kDebugCommand, value))
            return e;
    }
    if (int e = readPc(pc))
        return e;
    return slowWrite(kDebugCommand, 1);
}

// A reset, then `debugThen` where the debug registers run the chip, else the base's primitive for both.
int resetThen(std::uint8_t primitive, int (*debugThen)()) {
    if (!isDebugRunControl())
        return command(primitive);
    if (int e = debugReset())
        return e;
    return debugThen();
}

}  // namespace

void pttrans_open_dev_link(QxpLink* link) {
    pDeviceLink = link;
}

void pttrans_close() {
    // The pause comes before the link is cleared, so operations can still use it during that
    // second. Clearing does not interrupt an operation that has already loaded the pointer, so the
    // link object must outlive it.
    orvik::time::sleepFor(std::chrono::seconds(1));
    pDeviceLink = nullptr;
}

void pttrans_set_qx_target(std::uint8_t target) {
    pttrans_qx_target_ = target;
    // Targets 0, 2 and 3 get the version that sends run control to the base's own primitives; the
    // others get the one that uses the debug registers.
    pttrans_chip_ver_ = (target == 0 || target == 2 || target == 3) ? 0x50E1 : 0x1138;
}

std::uint8_t pttrans_qx_target() {
    return pttrans_qx_target_;
}
std::uint16_t pttrans_chip_ver() {
    return pttrans_chip_ver_;
}

std::uint16_t pttrans_packet_limit() {
    const std::uint8_t t = pttrans_qx_target_;
    QxpLink* link = pDeviceLink.load();
    if (link == nullptr || (t != 13 && t != 14 && t != 16))
        return kMaxPacket;
    // The processor's write size less the header; kept even (whole words) and within a message.
    const std::uint32_t size = link->FwuGetWriteSize(t);
    // A write size of 10 or less would leave nothing and is raised to 2, so the chunk loops always
    // advance. A size of 64 gives 54, 65 also gives 54, and 2000 is capped at 1014.
    const std::uint32_t limit = size > 10 ? size - 10 : 0;
    return static_cast<std::uint16_t>(std::clamp<std::uint32_t>(limit & ~1u, 2, kMaxPacket));
}

int pttrans_read_block(std::uint16_t a, std::uint16_t n, std::uint16_t* d) {
    return readBlock(kRead, kRead, a, n, d);
}
int pttrans_write_block(std::uint16_t a, std::uint16_t n, const std::uint16_t* d) {
    return writeBlock(kWrite, a, n, d);
}
int pttrans_read_block_verify(std::uint16_t a, std::uint16_t n, std::uint16_t* d) {
    return readBlock(kReadVerify, kReadVerify, a, n, d);
}
int pttrans_write_block_verify(std::uint16_t a, std::uint16_t n, const std::uint16_t* d) {
    return writeBlock(kWriteVerify, a, n, d);
}
int pttrans_read_block_slow(std::uint16_t a, std::uint16_t n, std::uint16_t* d) {
    // Accepts the plain read primitive in the reply as well as the slow one.
    return readBlock(kReadSlow, kRead, a, n, d);
}
int pttrans_write_block_slow(std::uint16_t a, std::uint16_t n, const std::uint16_t* d) {
    return writeBlock(kWriteSlow, a, n, d);
}
int pttrans_read_block_verify_slow(int, std::uint16_t a, std::uint16_t n, std::uint16_t* d) {
    dect::Dp("pttrans_read_block_verify_slow 0x%x %d\n", a, n);
    if (pDeviceLink == nullptr) {
        dect::Dp("pttrans_read_block_verify_slow faillure 3\n");
        return 1;
    }
    if (readBlock(kReadVerifySlow, kReadVerify, a, n, d) != 0) {
        dect::Dp("pttrans_read_block_verify_slow faillure 2\n");
        return 1;
    }
    dect::Dp("pttrans_read_block_verify_slow success\n");
    return 0;
}
int pttrans_write_block_verify_slow(std::uint16_t a, std::uint16_t n, const std::uint16_t* d) {
    return writeBlock(kWriteVerifySlow, a, n, d);
}

// The result is dropped, so a failed read stores 0 and looks the same as a register holding 0. Use
// pttrans_read_verify where the difference matters.
void pttrans_read(std::uint16_t address, std::uint16_t* out) {
    std::uint16_t value = 0;
    pttrans_read_block(address, 1, &value);
    if (out != nullptr)
        *out = value;
}
int pttrans_read_verify(std::uint16_t address, std::uint16_t* out) {
    std::uint16_t value = 0;
    const int result = pttrans_read_block_verify(address, 1, &value);
    if (out != nullptr)
        *out = value;
    return result;
}
void pttrans_write(std::uint16_t address, std::uint16_t value) {
    pttrans_write_block(address, 1, &value);
}
int pttrans_write_verify(std::uint16_t address, std::uint16_t value) {
    return pttrans_write_block_verify(address, 1, &value);
}

int pttrans_xap_stop() {
    return isDebugRunControl() ? debugStop() : command(kStop);
}
int pttrans_xap_go() {
    return isDebugRunControl() ? debugGo() : command(kGo);
}
int pttrans_xap_reset_and_stop() {
    return resetThen(kResetStop, debugStop);
}
int pttrans_xap_reset_and_go() {
    return resetThen(kResetGo, debugGo);
}

// On the debug path bit 0 of the status register is the answer, and a failed read gives -2. On the
// other path the base answers 1 for stopped and 2 for running in byte 6; other values and failures
// give -1.
int pttrans_xap_stopped() {
    if (isDebugRunControl()) {
        std::uint16_t status = 0;
        if (slowRead(kDebugStatus, status) != 0)
            return -2;
        return status & 1;
    }
    QxpLink* link = pDeviceLink.load();
    if (link == nullptr)
        return -1;
    const std::uint8_t request[6] = {0x01, 0x00, 0x00, kClassQuery, kGroupFwu, kStopped};
    std::uint8_t reply[7] = {};
    std::size_t length = 0;
    if (link->SendQxpMessage(sizeof request, request, sizeof reply, reply, length) != 0 || length < 7 ||
        reply[5] != kStopped) {
        return -1;
    }
    return reply[6] == 1 ? 1 : reply[6] == 2 ? 0 : -1;
}

// Never returns null: a register that cannot be read counts as 0, so callers must check that the
// description is ready. The analogue version is read only when the chip version was obtained.
std::unique_ptr<CXapHelper> pttrans_xap_helper() {
    std::uint16_t ff9a = 0;
    std::uint16_t fe81 = 0;
    if (slowRead(0xFF9A, ff9a) != 0)
        ff9a = 0;
    if (slowRead(0xFE81, fe81) != 0)
        fe81 = 0;
    auto chip = std::make_unique<CXapHelper>(ff9a, fe81);
    if (ff9a != 0) {
        std::uint16_t ana = 0;
        if (slowRead(0xFF7D, ana) != 0)
            ana = 0;
        chip->SetFF9AWithAnaVersion(ff9a, ana);
    }
    return chip;
}

int pttrans_get_core_type() {
    return 2;
}
const char* pttrans_get_last_error() {
    return "Unable to connect to device!";
}

// The chip version picks the window base and the RAM offset. Version 0x1138 has bit 12 set and
// 0x1100 under the mask, so RAM address 0xA100 becomes 0x54A100 less 0xA000, which is 0x540100. A
// failed read leaves 0 and selects 0x140000 with 0xA000.
std::uint32_t pttrans_bcmap_ram_to_prog(std::uint16_t ramAddress) {
    std::uint16_t v = 0;
    pttrans_read(0xFF9A, &v);
    const std::uint32_t prog = ramAddress | ((v & 0x1000) ? 0x540000u : 0x140000u);
    return prog - ((v & 0x1F00) <= 0x1200 ? 0xA000u : 0x9000u);
}

}  // namespace chiputil
