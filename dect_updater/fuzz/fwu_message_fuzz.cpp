// Firmware-update state machine fed the messages a base could send: a length byte, then that many
// message bytes; a length of 0 lets the step timer fall due. A short HEX file lets targets start.
#include "dect_updater/fwu_state_machine.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

struct Host : dect::FwuHost {
    void fwuSend(dect::FwuMessage message) override { dect::LogFwuMessage(message); }
    void fwuSetTimer(std::uint32_t) override {}
    void fwuKillTimer() override {}
    void fwuStatus(int, int) override {}
    void fwuRestartLink() override {}
    void fwuClearBaseBlueCoreFlag() override {}
};

std::string hexPath() {
    static const std::string path = [] {
        auto file = std::filesystem::temp_directory_path() / "dect-fwu-fuzz.hex";
        if (std::FILE* out = std::fopen(file.c_str(), "w")) {
            std::fputs(":020000040010EA\n:10000000000102030405060708090A0B0C0D0E0F78\n:00000001FF\n", out);
            std::fclose(out);
        }
        return file.string();
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Host host;
    dect::FwuMachine machine(host);
    machine.FwuInit({.findHeadset = true, .usbPresent = size > 0 && (data[0] & 1)});
    std::size_t at = 0;
    while (at < size) {
        const std::size_t length = data[at++];
        if (length == 0) {
            machine.FwuTimeout();
            continue;
        }
        if (length == 0xFF) {
            machine.FwuStart(static_cast<std::uint8_t>(at < size ? data[at++] % 30 : 3), hexPath());
            continue;
        }
        const std::size_t n = std::min(length, size - at);
        machine.FwuRxMessage({data + at, n});
        at += n;
    }
    machine.FwuBootNormal();
    return 0;
}
