#pragma once
// A virtual headset carrying a Conexant chip behind its firmware-data reports (output report 4, input
// report 5, 63-byte value arrays), for tests of the Conexant updater.
//
// The chip has 64 KiB of memory. A write report is 0x60, n, address high, address low, then n bytes; a
// read report is 0x20, n, address high, address low, answered with the n bytes from that address. The
// chip's descriptor lives at 0x0038: a 16-bit pointer P (low byte first); at P the protected region's
// length and a marker (3: protected). Writes that touch the protected region are not stored and are
// flagged. Faults are scripted by write number (counted from 1) or for every read; a write can be held
// in the chip, so a test can act while the updater is inside an exchange.
//   auto chip = VirtualConexant::create(config, 0x1000, 0x20); backend->plug(chip->headset());

#include "platform/hid/simulated/virtual_headset.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace orvik::hid {

class VirtualConexant : public std::enable_shared_from_this<VirtualConexant> {
public:
    struct Faults {
        bool silent = false;                         // no read is answered
        std::optional<std::size_t> wrongReadBack{};  // the read after write k answers one wrong byte
        std::optional<std::size_t> lostWrite{};      // write k is acknowledged by nothing and not stored
        std::optional<std::size_t> unplugAt{};       // the device is unplugged when write k arrives
        std::optional<std::size_t> holdAt{};         // write k waits in the chip until release()
    };

    // A chip whose descriptor points at regionStart; marker 3 protects regionLength bytes from there.
    static std::shared_ptr<VirtualConexant> create(VirtualHeadsetConfig config, std::uint16_t regionStart,
                                                   std::uint8_t regionLength, std::uint8_t marker = 3);

    const std::shared_ptr<VirtualHeadset>& headset() const { return headset_; }
    void setFaults(Faults faults);

    std::vector<std::uint8_t> memory() const;
    // The memory as it was before any write.
    const std::vector<std::uint8_t>& initialMemory() const { return initial_; }
    bool regionWritten() const;
    std::size_t writeCount() const;
    // Whether a write is waiting on the holdAt fault; release() lets it (and any later hold) go on.
    bool holding() const;
    void release();
    std::uint16_t regionStart() const { return regionStart_; }
    std::uint16_t regionEnd() const { return regionEnd_; }

private:
    VirtualConexant() = default;
    std::vector<std::vector<std::uint8_t>> answer(const std::vector<std::uint8_t>& block);

    std::shared_ptr<VirtualHeadset> headset_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool holding_ = false;
    bool release_ = false;
    std::vector<std::uint8_t> memory_;
    std::vector<std::uint8_t> initial_;
    std::uint16_t regionStart_ = 0;
    std::uint16_t regionEnd_ = 0;
    Faults faults_;
    std::size_t writes_ = 0;
    bool regionWritten_ = false;
    bool corruptNextRead_ = false;
};

}  // namespace orvik::hid
