// SPI transport to a BlueCore chip that sits behind the DECT base: every word-level SPI access and
// every run-control step becomes one or more firmware-update request messages (group 0x0F, the
// BlueCore-access primitives 6-21) that the base carries out, each waited for synchronously.
//
// Ownership: the transport keeps a borrowed link between pttrans_open_dev_link and pttrans_close.
// Threads: one process-wide module with no lock of its own; its callers (the SPI update worker, the
// mode-change worker, the presence query) must not overlap.
// Failure: 0 is success; a missing link, a failed send or a refused or mismatched reply fails the
// operation at that chunk with 1 (the stopped query answers negative). Chunks already written stay.
// Usage: pttrans_open_dev_link(&link); pttrans_set_qx_target(2); pttrans_read_block(0xFF9A, 1, &w);
#pragma once

#include "dect_updater/csr_spi_loader/include/chiputil/xaphelper.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace chiputil {

// What the transport needs from the DECT engine.
class QxpLink {
public:
    virtual ~QxpLink() = default;
    // Sends a request and waits for its reply: 0 a matching reply (replyLength bytes of it in reply; a
    // refusal also counts, with group 0xFE in byte 4), 2 no message buffer, 3 no or a wrong reply.
    virtual int SendQxpMessage(std::size_t requestLength, const std::uint8_t* request, std::size_t replyCapacity,
                               std::uint8_t* reply, std::size_t& replyLength) = 0;
    // Processor address of a target (the engine's target-address table).
    virtual std::uint8_t TargetAddress(std::uint8_t target) const = 0;
    // Write size of a target's processor, in bytes.
    virtual std::uint32_t FwuGetWriteSize(std::uint8_t target) const = 0;
};

// Request classes, byte 3 of a request.
inline constexpr std::uint8_t kClassRead = 0x40;
inline constexpr std::uint8_t kClassWrite = 0x80;
inline constexpr std::uint8_t kClassCommand = 0x86;
inline constexpr std::uint8_t kClassQuery = 0x46;
inline constexpr std::uint16_t kMaxPacket = 1014;

void pttrans_open_dev_link(QxpLink* link);
void pttrans_close();  // waits one second, then forgets the link
void pttrans_set_qx_target(std::uint8_t target);
std::uint8_t pttrans_qx_target();
std::uint16_t pttrans_chip_ver();
// Bytes per chunk for the selected target: even, 2 to 1014.
std::uint16_t pttrans_packet_limit();

int pttrans_read_block(std::uint16_t address, std::uint16_t words, std::uint16_t* data);
int pttrans_write_block(std::uint16_t address, std::uint16_t words, const std::uint16_t* data);
int pttrans_read_block_verify(std::uint16_t address, std::uint16_t words, std::uint16_t* data);
int pttrans_write_block_verify(std::uint16_t address, std::uint16_t words, const std::uint16_t* data);
int pttrans_read_block_slow(std::uint16_t address, std::uint16_t words, std::uint16_t* data);
int pttrans_write_block_slow(std::uint16_t address, std::uint16_t words, const std::uint16_t* data);
int pttrans_read_block_verify_slow(int stream, std::uint16_t address, std::uint16_t words, std::uint16_t* data);
int pttrans_write_block_verify_slow(std::uint16_t address, std::uint16_t words, const std::uint16_t* data);

void pttrans_read(std::uint16_t address, std::uint16_t* out);
int pttrans_read_verify(std::uint16_t address, std::uint16_t* out);
void pttrans_write(std::uint16_t address, std::uint16_t value);
int pttrans_write_verify(std::uint16_t address, std::uint16_t value);

int pttrans_xap_stop();
int pttrans_xap_go();
int pttrans_xap_reset_and_stop();
int pttrans_xap_reset_and_go();
int pttrans_xap_stopped();  // 1 stopped, 0 running, negative on error

// The chip description from its registers; the caller owns it.
std::unique_ptr<CXapHelper> pttrans_xap_helper();
int pttrans_get_core_type();
const char* pttrans_get_last_error();
std::uint32_t pttrans_bcmap_ram_to_prog(std::uint16_t ramAddress);

// Parts of a multi-stream SPI library's interface that one link through the base has no use for:
// fixed answers (variables are not kept, the lock is empty).
inline int pttrans_set_proc_type(int) {
    return 0;
}
inline int pttrans_chip_select(int) {
    return 0;
}
inline int pttrans_lock() {
    return 0;
}
inline int pttrans_unlock() {
    return 0;
}
inline int pttrans_setvar(const char*, const char*) {
    return 0;
}
inline const char* pttrans_getvar(const char*) {
    return nullptr;
}
inline int pttrans_command(const char*) {
    return 0;
}
inline int pttrans_readgp_block(std::uint32_t, std::uint16_t, std::uint16_t*) {
    return 0;
}

// Streams. There is one link: a stream variant does exactly what its default-stream operation does.
// The largest signed 32-bit value marks the default stream; a caller naming a stream must not pass it.
inline constexpr int PTTRANS_STREAM_INVALID = 0x7FFFFFFF;
inline bool PTTRANS_STREAMS_EQUAL(int a, int b) {
    return a == b;
}

inline int pttrans_stream_read_block(int, std::uint16_t a, std::uint16_t n, std::uint16_t* d) {
    return pttrans_read_block(a, n, d);
}
inline int pttrans_stream_write_block(int, std::uint16_t a, std::uint16_t n, const std::uint16_t* d) {
    return pttrans_write_block(a, n, d);
}
inline int pttrans_stream_read_block_verify(int, std::uint16_t a, std::uint16_t n, std::uint16_t* d) {
    return pttrans_read_block_verify(a, n, d);
}
inline int pttrans_stream_write_block_verify(int, std::uint16_t a, std::uint16_t n, const std::uint16_t* d) {
    return pttrans_write_block_verify(a, n, d);
}
inline void pttrans_stream_read(int, std::uint16_t a, std::uint16_t* out) {
    pttrans_read(a, out);
}
inline int pttrans_stream_read_verify(int, std::uint16_t a, std::uint16_t* out) {
    return pttrans_read_verify(a, out);
}
inline void pttrans_stream_write(int, std::uint16_t a, std::uint16_t v) {
    pttrans_write(a, v);
}
inline int pttrans_stream_write_verify(int, std::uint16_t a, std::uint16_t v) {
    return pttrans_write_verify(a, v);
}
inline int pttrans_stream_xap_stop(int) {
    return pttrans_xap_stop();
}
inline int pttrans_stream_xap_go(int) {
    return pttrans_xap_go();
}
inline int pttrans_stream_xap_reset_and_stop(int) {
    return pttrans_xap_reset_and_stop();
}
inline int pttrans_stream_xap_reset_and_go(int) {
    return pttrans_xap_reset_and_go();
}
inline int pttrans_stream_xap_stopped(int) {
    return pttrans_xap_stopped();
}
// A stream's chip description is empty (unready): only the default stream reads the chip.
inline std::unique_ptr<CXapHelper> pttrans_stream_xap_helper(int) {
    return std::make_unique<CXapHelper>();
}
inline int pttrans_stream_get_core_type(int) {
    return pttrans_get_core_type();
}
inline int pttrans_stream_set_proc_type(int, int t) {
    return pttrans_set_proc_type(t);
}
inline int pttrans_stream_setvar(int, const char* n, const char* v) {
    return pttrans_setvar(n, v);
}

}  // namespace chiputil
