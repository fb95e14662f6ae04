// BlueCore image text (.xpv/.xdv lines) parsed into a small image as data and as program part; the
// image's used size, wrap check and sector CRCs are then taken over whatever was written.
#include "dect_updater/csr_spi_loader/include/chiputil/flashimgserial.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    chiputil::FlashImage image(20);
    chiputil::ParseImageText(text, 0, image);
    chiputil::ParseImageText(text, chiputil::FlashImage::kProgramOffset, image);
    image.IsWrapped();
    for (std::uint32_t sector = 0; sector * chiputil::FlashImage::kSectorWords < image.GetTotalSize(); ++sector) {
        image.SectorCrc(sector);
    }
    return 0;
}
