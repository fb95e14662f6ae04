/*
 * Carries the loader's transport requests to the simulated chip or a script, keeps a record of
 * them for the tests, and writes the boot-program files the loader reads.
 */
#include "dect_updater/csr_spi_loader/tests/support/chip_link.h"

#include "dect_updater/fwu_state_machine.h"

#include <algorithm>
#include <fstream>

namespace chiputil::testing {

// An empty answer stands for a failed exchange: it returns 3, leaves reply and replyLength
// untouched and adds no entry to replyLengths, which can then be shorter than requests.
int ChipLink::SendQxpMessage(std::size_t requestLength, const std::uint8_t* request, std::size_t replyCapacity,
                             std::uint8_t* reply, std::size_t& replyLength) {
    std::vector<std::uint8_t> bytes(request, request + requestLength);
    requests.push_back(bytes);
    const std::vector<std::uint8_t> answer = chip_ != nullptr ? chip_->handle(bytes) : script_(bytes);
    if (answer.empty())
        return 3;
    // The full length is noted before the cut: 300 bytes for a 256-byte buffer record 300 but copy
    // 256.
    replyLengths.push_back(answer.size());
    replyLength = std::min(answer.size(), replyCapacity);
    std::copy_n(answer.begin(), replyLength, reply);
    return 0;
}

// The address the product's own link uses for the target: the loader is tested over the same addressing.
std::uint8_t ChipLink::TargetAddress(std::uint8_t target) const {
    return dect::GetTargetAddress(target);
}

void writeBootPrograms(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    for (const boot_prog_base* p : {&boot_prog_flash_bluecore, &boot_prog_flash_unifi, &boot_prog_flash_v20plus,
                                    &boot_prog_flash_v20p_spif, &boot_prog_flash_v20p_sqif, &boot_prog_flash_rob}) {
        std::ofstream out(folder / (std::string(p->name) + ".bin"), std::ios::binary);
        for (std::uint32_t i = 0; i < p->codeLength + p->dataLength; ++i) {
            // Written low byte first, so the first word, 0x1000, becomes bytes 00 10.
            const std::uint16_t w = static_cast<std::uint16_t>(0x1000 + i);
            out.put(static_cast<char>(w & 0xFF));
            out.put(static_cast<char>(w >> 8));
        }
    }
    BootProg_SetFolder(folder);
}

}  // namespace chiputil::testing
