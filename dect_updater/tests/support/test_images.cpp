/*
 * Builds synthetic firmware bytes and puts them on disk for tests. Both builders fill a buffer
 * with a seeded pattern and then overwrite fixed offsets with little-endian fields, so a given
 * spec yields the same bytes each time. toIntelHex() turns such a buffer into HEX text, and
 * writeFile() stores text or raw bytes, usually below a ScratchDir that removes its folder again.
 */
#include "dect_updater/tests/support/test_images.h"

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>

namespace dect::testing {

namespace {

void put32(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) {
    for (int k = 0; k < 4; ++k)
        v[at + k] = static_cast<std::uint8_t>(x >> (8 * k));
}

void putTime(std::vector<std::uint8_t>& v, std::size_t at, const FwuTime& t) {
    v[at] = static_cast<std::uint8_t>(t.year);
    v[at + 1] = static_cast<std::uint8_t>(t.year >> 8);
    v[at + 2] = t.month;
    v[at + 3] = t.day;
    v[at + 4] = t.hour;
    v[at + 5] = t.minute;
    v[at + 6] = t.second;
}

// An xorshift generator would stay at zero for ever if it started there. The start value cannot be
// zero: seed + 1 lies in 1 to 256 and the multiplier is odd.
std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t x = 0x9E3779B9u * (seed + 1u);
    for (auto& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
    }
    return bytes;
}

}  // namespace

std::vector<std::uint8_t> makeImage(const ImageSpec& spec) {
    std::vector<std::uint8_t> bytes = pattern(spec.size, spec.seed);
    const std::size_t record = spec.imageInfoOffset;
    // The four pointers are absolute flash addresses, not offsets into the buffer. With address
    // 0x100000 and offset 0x100 they are 0x100110, 0x100114, 0x10011B and 0x10021B.
    const std::uint32_t base = spec.address + spec.imageInfoOffset;
    put32(bytes, record, base + 16);
    put32(bytes, record + 4, base + 20);
    put32(bytes, record + 8, base + 27);
    put32(bytes, record + 12, base + 283);
    put32(bytes, record + 16, spec.deviceId);
    putTime(bytes, record + 20, spec.timestamp);
    // Clears two 256-byte text fields, name at 27 and version at 283, so that shorter strings end
    // in zeros rather than pattern. The buffer must reach at least 539 bytes past the record's
    // start.
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(record + 27),
              bytes.begin() + static_cast<std::ptrdiff_t>(record + 539), 0);
    std::copy(spec.name.begin(), spec.name.end(), bytes.begin() + static_cast<std::ptrdiff_t>(record + 27));
    std::copy(spec.version.begin(), spec.version.end(), bytes.begin() + static_cast<std::ptrdiff_t>(record + 283));
    return bytes;
}

std::vector<std::uint8_t> makeResource(const ImageSpec& spec) {
    std::vector<std::uint8_t> bytes = pattern(spec.size, spec.seed);
    // The version field is ten bytes, 11 to 20. Shorter text is padded with zeros, longer text is
    // cut, and ten characters leave no terminator. Bytes 21 and 22 keep the pattern.
    std::fill(bytes.begin() + 11, bytes.begin() + 21, 0);
    std::copy(spec.version.begin(),
              spec.version.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(10, spec.version.size())),
              bytes.begin() + 11);
    putTime(bytes, 23, spec.timestamp);
    put32(bytes, 30, spec.deviceId);
    return bytes;
}

std::string toIntelHex(std::uint64_t address, const std::vector<std::uint8_t>& bytes, std::size_t recordSize) {
    std::string text;
    char buffer[16];
    auto line = [&](std::uint8_t type, std::uint16_t offset, const std::uint8_t* data, std::size_t count) {
        unsigned sum = static_cast<unsigned>(count) + (offset >> 8) + (offset & 0xFF) + type;
        std::snprintf(buffer, sizeof buffer, ":%02X%04X%02X", static_cast<unsigned>(count), offset, type);
        text += buffer;
        for (std::size_t k = 0; k < count; ++k) {
            std::snprintf(buffer, sizeof buffer, "%02X", data[k]);
            text += buffer;
            sum += data[k];
        }
        // The checksum makes all bytes of a record add up to zero modulo 256. Upper address 0x0010
        // sums to 02+04+10 = 0x16, which gives EA. The outer mask turns 0x100 into 00.
        std::snprintf(buffer, sizeof buffer, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
        text += buffer;
    };
    // No upper half equals -1, so the first data record always follows an address record, even
    // below 64 KiB.
    long upper = -1;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::uint64_t where = address + at;
        if (static_cast<long>(where >> 16) != upper) {
            upper = static_cast<long>(where >> 16);
            const std::uint8_t value[2] = {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)};
            line(4, 0, value, 2);
        }
        // A record must not cross a 64 KiB boundary, since its offset has only 16 bits. From
        // 0x1FFF0 with 32-byte records, the first holds 16 bytes and the next follows a new
        // address record.
        const std::size_t count =
            std::min<std::size_t>({recordSize, bytes.size() - at, 0x10000 - static_cast<std::size_t>(where & 0xFFFF)});
        line(0, static_cast<std::uint16_t>(where), bytes.data() + at, count);
        at += count;
    }
    text += ":00000001FF\r\n";
    return text;
}

void writeFile(const std::filesystem::path& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary);
    out << contents;
}

void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& contents) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(contents.data()), static_cast<std::streamsize>(contents.size()));
}

ScratchDir::ScratchDir() {
    static std::atomic<int> counter{0};
    // The process id separates test programs running at once, the counter separates folders within
    // one program.
    path_ = std::filesystem::temp_directory_path() /
            ("dect-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(path_);
}

ScratchDir::~ScratchDir() {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace dect::testing
