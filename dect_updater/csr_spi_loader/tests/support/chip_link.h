// Test link for the SPI transport: each request goes straight to a simulated BlueCore (as the base
// would carry it), or to a scripted answer. Also writes boot-program files for the loader to read.
#pragma once

#include "dect_updater/csr_spi_loader/include/chiputil/boot_prog.h"
#include "dect_updater/csr_spi_loader/include/chiputil/pttransport.h"
#include "dect_updater/csr_spi_loader/tests/support/virtual_bluecore.h"

#include <filesystem>
#include <functional>
#include <vector>

namespace chiputil::testing {

class ChipLink : public QxpLink {
public:
    using Script = std::function<std::vector<std::uint8_t>(const std::vector<std::uint8_t>& request)>;

    explicit ChipLink(VirtualBlueCore* chip) : chip_(chip) {}
    explicit ChipLink(Script script) : script_(std::move(script)) {}

    int SendQxpMessage(std::size_t requestLength, const std::uint8_t* request, std::size_t replyCapacity,
                       std::uint8_t* reply, std::size_t& replyLength) override;
    std::uint8_t TargetAddress(std::uint8_t target) const override;
    std::uint32_t FwuGetWriteSize(std::uint8_t) const override { return writeSize; }

    std::uint32_t writeSize = 1024;
    std::vector<std::vector<std::uint8_t>> requests;
    std::vector<std::size_t> replyLengths;  // of the answers given, in order

private:
    VirtualBlueCore* chip_ = nullptr;
    Script script_;
};

// Writes a file for every boot program into folder (words are arbitrary: the chip knows a program
// by where it is loaded and started) and points the loader at it.
void writeBootPrograms(const std::filesystem::path& folder);

// Opens the transport on a link for the test's lifetime and selects a target.
struct TransportScope {
    TransportScope(QxpLink* link, std::uint8_t target) {
        pttrans_open_dev_link(link);
        pttrans_set_qx_target(target);
    }
    ~TransportScope() { pttrans_open_dev_link(nullptr); }
};

}  // namespace chiputil::testing
