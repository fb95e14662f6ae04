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

}  // namespace chiputil
