// Fragment protocol fed what a base could send: each input byte run becomes one report (its length
// byte first, so foreign lengths occur), with the link's timers falling due in between.
#include "dect_updater/fragment_link.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

struct Host : dect::FragmentHost {
    dect::FragmentLink* link = nullptr;
    void hpSetTimer(int, std::uint32_t) override {}
    void hpKillTimer(int) override {}
    bool hpTxFragment(std::vector<std::uint8_t>) override { return true; }
    void hpRxDone(std::uint32_t) override {}
    void hpStatus(int code) override {
        std::vector<std::uint8_t> message;
        if (code == dect::kHpMessages && link)
            while (link->HpGetMessage(message)) {
            }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Host host;
    dect::FragmentLink link(host, 1, 1024, 65, 1);
    host.link = &link;
    std::vector<std::vector<std::uint8_t>> buffers;
    std::size_t at = 0;
    while (at < size) {
        const std::uint8_t control = data[at++];
        if (control >= 0xF0) {  // a timer falls due, or the host sends
            if (control == 0xFF)
                link.HpSendMessage(std::vector<std::uint8_t>(control & 0x3F, 0x11));
            else
                link.HpTimeout(control % 3);
            link.HpTxDone();
            continue;
        }
        const std::uint16_t length = control < 0xE0 ? 65 : static_cast<std::uint16_t>(control & 0x3F);
        auto& buffer = buffers.emplace_back(65, 0);
        const std::size_t n = std::min<std::size_t>(64, size - at);
        std::copy(data + at, data + at + n, buffer.begin() + 1);
        at += n;
        link.HpRxFragment(length, {1, buffer.data()});
    }
    return 0;
}
