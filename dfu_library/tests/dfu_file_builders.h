#pragma once
// Builders of conforming DFU and DfuSe files for the tests and benchmarks: the USB DFU 1.1 suffix with its
// CRC, a CSR version-2 image, and the DfuSe prefix, target prefixes and elements.

#include "dfu_library/CFieX/DFUFile.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace dfu_test {

using Bytes = std::vector<std::uint8_t>;

inline void putLe16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = std::uint8_t(v);
    b[at + 1] = std::uint8_t(v >> 8);
}
inline void putLe32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = std::uint8_t(v >> (8 * i));
}
inline void appendLe32(Bytes& b, std::uint32_t v) {
    b.resize(b.size() + 4);
    putLe32(b, b.size() - 4, v);
}

inline std::uint32_t crcOf(const std::uint8_t* p, std::size_t n) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::size_t i = 0; i < n; ++i)
        crc = CRC::update(crc, p[i]);
    return crc;
}

// Recomputes dwCRC over the whole file but its last 4 bytes.
inline void setSuffixCrc(Bytes& file) {
    putLe32(file, file.size() - 4, crcOf(file.data(), file.size() - 4));
}

inline Bytes withSuffix(Bytes image, std::uint16_t vendor, std::uint16_t product, std::uint16_t device,
                        std::uint16_t bcdDFU = 0x0100) {
    const std::size_t at = image.size();
    image.resize(at + 16);
    putLe16(image, at, device);
    putLe16(image, at + 2, product);
    putLe16(image, at + 4, vendor);
    putLe16(image, at + 6, bcdDFU);
    image[at + 8] = 'U';
    image[at + 9] = 'F';
    image[at + 10] = 'D';
    image[at + 11] = 16;
    setSuffixCrc(image);
    return image;
}

// The CSR footer: the CRC of the image without its last 4 bytes.
inline void fixFooter(Bytes& image) {
    putLe32(image, image.size() - 4, crcOf(image.data(), image.size() - 4));
}

inline Bytes csrImage(const char* identifier, std::uint16_t version, std::uint16_t headerLength,
                      const std::string& comment, const Bytes& description,
                      const Bytes& payload = {0xDE, 0xAD, 0xBE, 0xEF}) {
    Bytes image(headerLength, 0);
    std::memcpy(image.data(), identifier, 8);
    putLe16(image, 8, version);
    putLe16(image, 14, headerLength);
    if (headerLength >= 80) {
        std::memset(image.data() + 16, ' ', 64);
        std::memcpy(image.data() + 16, comment.data(), std::min<std::size_t>(comment.size(), 64));
    }
    if (headerLength >= 104) {
        putLe32(image, 80, std::uint32_t(payload.size()));
        putLe32(image, 100, std::uint32_t(description.size()));
    }
    image.insert(image.end(), payload.begin(), payload.end());
    image.insert(image.end(), description.begin(), description.end());
    image.resize(image.size() + 4);
    putLe32(image, 10, std::uint32_t(image.size()));
    fixFooter(image);
    return image;
}

struct DfuSeElement {
    std::uint32_t address;
    Bytes data;
};

// A DfuSe file with one image per element list (alternate settings 0, 1, ...), then the suffix; the
// prefix states `images`, or the number of lists when it is negative.
inline Bytes dfuseTargets(const std::vector<std::vector<DfuSeElement>>& targets, std::uint16_t product,
                          int images = -1) {
    Bytes body = {'D', 'f', 'u', 'S', 'e', 1, 0, 0, 0, 0, std::uint8_t(images < 0 ? targets.size() : images)};
    std::uint8_t alternate = 0;
    for (const auto& elements : targets) {
        Bytes target(274, 0);
        std::memcpy(target.data(), "Target", 6);
        target[6] = alternate++;
        std::uint32_t size = 0;
        for (const auto& e : elements)
            size += 8 + std::uint32_t(e.data.size());
        putLe32(target, 266, size);
        putLe32(target, 270, std::uint32_t(elements.size()));
        body.insert(body.end(), target.begin(), target.end());
        for (const auto& e : elements) {
            appendLe32(body, e.address);
            appendLe32(body, std::uint32_t(e.data.size()));
            body.insert(body.end(), e.data.begin(), e.data.end());
        }
    }
    putLe32(body, 6, std::uint32_t(body.size()));
    return withSuffix(body, 0x0483, product, 0x0200, 0x011A);
}

// A DfuSe file with one image, then the suffix.
inline Bytes dfuseFile(const std::vector<DfuSeElement>& elements, std::uint16_t product, int images = 1) {
    return dfuseTargets({elements}, product, images);
}

}  // namespace dfu_test
