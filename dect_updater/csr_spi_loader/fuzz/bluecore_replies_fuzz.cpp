// The loader's reading of what comes back through the base: every reply is taken from the input
// (a little-endian length, 0xFFFF for none, then that many bytes), and the loader runs its usual
// reads against them: block reads in chunks, the slow reads of run control, the stopped query, the
// chip's identity registers, and BCCMD (look-up table walk, control block states, persistent-store
// key sizes and contents as the chip reports them).
#include "dect_updater/csr_spi_loader/include/chiputil/bccmdprot.h"
#include "dect_updater/csr_spi_loader/include/chiputil/pttransport.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

class ReplyFeed : public chiputil::QxpLink {
public:
    ReplyFeed(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    int SendQxpMessage(std::size_t, const std::uint8_t*, std::size_t capacity, std::uint8_t* reply,
                       std::size_t& length) override {
        if (size_ - at_ < 2)
            return 3;
        const std::size_t wanted = data_[at_] | data_[at_ + 1] << 8;
        at_ += 2;
        if (wanted == 0xFFFF)
            return 3;
        const std::size_t n = std::min({wanted, size_ - at_, capacity});
        std::memcpy(reply, data_ + at_, n);
        at_ += n;
        length = n;
        return 0;
    }
    std::uint8_t TargetAddress(std::uint8_t) const override { return 1; }
    std::uint32_t FwuGetWriteSize(std::uint8_t) const override { return 0x200; }
    bool done() const { return size_ - at_ < 2; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace chiputil;
    ReplyFeed feed(data, size);
    pttrans_open_dev_link(&feed);
    pttrans_set_qx_target(2);
    BcCmdSetPauseMs(0);
    std::vector<std::uint16_t> words(600);
    pttrans_read_block(0x0100, static_cast<std::uint16_t>(words.size()), words.data());
    pttrans_read_block_slow(0xFFE9, 2, words.data());
    pttrans_xap_stopped();
    pttrans_xap_helper()->GetDisplayName();
    if (!feed.done() && BcCmdInit(2)) {
        const std::uint16_t keySize = BcCmdGetPSKeySize(0x0108);
        std::uint16_t count = std::min<std::uint16_t>(keySize, 16);
        std::uint16_t key[16] = {};
        if (count > 0)
            BcCmdReadPSKey(0x0108, 1, count, key);
    }
    // The same reads where run control goes through the debug registers.
    pttrans_set_qx_target(12);
    pttrans_xap_stop();
    pttrans_xap_stopped();
    pttrans_open_dev_link(nullptr);
    return 0;
}
