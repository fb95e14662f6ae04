/*
 * Loads a firmware image from a pair of text files, .xdv for data and .xpv for program, into one
 * FlashImage. Serialise works out the common base name and runs ReadAll, which clears the image's
 * flags and error and sends both files through ReadFile; that hands whole lines to ParseImageText,
 * where a line starting with @ gives one word. A bad line does not end the load, it only marks the
 * error, whereas a file that cannot be read does. The modification times ReadFile stores let
 * RefreshFiles reread just what changed.
 */
#include "dect_updater/csr_spi_loader/include/chiputil/flashimgserial.h"

#include "platform/bytes/hex_digits.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <system_error>

namespace chiputil {
namespace {

// Eight digits fill the 32 bits of value; a ninth would push the first one out.
constexpr std::size_t kMaxHexDigits = 8;

// Reads hexadecimal digits from pos on; false when there are none or more than eight.
bool readHex(std::string_view line, std::size_t& pos, std::uint32_t& value) {
    value = 0;
    std::size_t digits = 0;
    while (pos < line.size() && orvik::bytes::hexValue(line[pos]) >= 0) {
        if (++digits > kMaxHexDigits)
            return false;
        value = (value << 4) | static_cast<std::uint32_t>(orvik::bytes::hexValue(line[pos]));
        ++pos;
    }
    return digits > 0;
}

// One line; true when it is not an image line or a sound one.
bool parseLine(std::string_view line, std::uint32_t offset, FlashImage& image) {
    if (line.empty() || line[0] != '@')
        return true;
    // With offset 0, "@000010 1234" writes 0x1234 to word 0x10. Text after the value is ignored.
    std::size_t pos = 1;
    std::uint32_t address = 0;
    std::uint32_t value = 0;
    if (!readHex(line, pos, address))
        return false;
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
        ++pos;
    if (!readHex(line, pos, value))
        return false;
    // The data part ends where the program part begins.
    if (offset == 0 && address >= FlashImage::kProgramOffset)
        return false;
    // Added in 64 bits, since address 0xFFFFFFFF plus a non-zero offset would wrap to a small
    // number in 32 bits and pass the check.
    if (static_cast<std::uint64_t>(address) + offset >= image.GetTotalWords())
        return false;
    image.Write(address + offset, static_cast<std::uint16_t>(value));
    return true;
}

// Only the text is lowered, so the suffix must be given in lower case.
bool endsWithNoCase(const std::string& text, std::string_view suffix) {
    if (text.size() < suffix.size())
        return false;
    return std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(b)) == a; });
}

}  // namespace

bool ParseImageText(std::string_view text, std::uint32_t offset, FlashImage& image) {
    bool sound = true;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // Parsing goes on after a bad line, so the sound lines behind it still reach the image.
        if (!parseLine(line, offset, image))
            sound = false;
        // The last line needs no newline; it has been parsed by now.
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    if (!sound)
        image.SetError();
    return sound;
}

const char* FlashImageSerial::GetErrorString() const {
    switch (mLastError) {
        case kNoError:
            return "No error";
        case kOutOfRange:
            return "Addresses were out of range";
        default:
            return "Error accessing file";
    }
}

// False means the file could not be accessed. Bad lines still give true, with kOutOfRange in
// mLastError and the error set on the image.
bool FlashImageSerial::ReadFile(FileRecord& file) {
    std::ifstream in(file.path, std::ios::binary);
    if (!in) {
        mLastError = kFileAccess;
        return false;
    }
    // Pieces of 4096 bytes, an unfinished line carried over to the next piece.
    std::array<char, 4096> piece{};
    std::string carry;
    bool sound = true;
    while (in) {
        in.read(piece.data(), piece.size());
        // The last read usually comes up short and fails the stream, yet its bytes count, so they
        // are handled before the loop condition is tested again.
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0)
            break;
        std::string_view chunk(piece.data(), got);
        const std::size_t lastNewline = chunk.rfind('\n');
        if (lastNewline == std::string_view::npos) {
            carry.append(chunk);
            continue;
        }
        carry.append(chunk.substr(0, lastNewline + 1));
        // The call stands left of && so that it runs even when an earlier piece was unsound.
        sound = ParseImageText(carry, file.offset, *mImage) && sound;
        // If a piece ends in "@0000", that stub waits here and the next piece completes the line.
        carry.assign(chunk.substr(lastNewline + 1));
    }
    if (in.bad()) {
        mLastError = kFileAccess;
        return false;
    }
    // Takes the final line when the file does not end in a newline; an empty carry counts as
    // sound.
    sound = ParseImageText(carry, file.offset, *mImage) && sound;
    if (!sound)
        mLastError = kOutOfRange;
    std::error_code error;
    file.modified = std::filesystem::last_write_time(file.path, error);
    if (error) {
        mLastError = kFileAccess;
        return false;
    }
    return true;
}

bool FlashImageSerial::RefreshFiles() {
    for (FileRecord* file : {&mData, &mProgram}) {
        std::error_code error;
        const auto modified = std::filesystem::last_write_time(file->path, error);
        if (error) {
            mLastError = kFileAccess;
            return false;
        }
        // The changed file is read over the present image without ClearAll, which would also drop
        // the sectors of the unchanged file.
        if (modified != file->modified && !ReadFile(*file))
            return false;
    }
    return true;
}

FlashImageSerial_XPVXDV::FlashImageSerial_XPVXDV(FlashImage* image, const std::string& baseName)
    : FlashImageSerial(image) {
    mData.path = baseName + ".xdv";
    mData.offset = 0;
    mProgram.path = baseName + ".xpv";
    mProgram.offset = FlashImage::kProgramOffset;
}

bool FlashImageSerial_XPVXDV::ReadAll() {
    mImage->ClearAll();
    mImage->ClearError();
    if (!ReadFile(mData) || !ReadFile(mProgram))
        return false;
    // A data part whose first sector is blank but for a zero first word is an erased sector.
    if (mImage->IsSectorUsed(0) && mImage->SectorWords(0)[0] == 0x0000) {
        const std::uint16_t* words = mImage->SectorWords(0);
        // Checks words 1 to 255; a single one other than 0xFFFF leaves the zero in word 0 alone.
        if (std::all_of(words + 1, words + 256, [](std::uint16_t w) { return w == 0xFFFF; }))
            mImage->Write(0, 0xFFFF);
    }
    return true;
}

// Returns null for a missing argument, a refused path or an unreadable file. A reader that comes
// back may still have met bad lines, so the image's error mark needs checking too.
std::unique_ptr<FlashImageSerial> FlashImageSerial::Serialise(FlashImage* image, const char* path) {
    if (image == nullptr || path == nullptr || *path == '\0')
        return nullptr;
    std::string base(path);
    // A longer path would have been cut and named another file; refuse it instead.
    if (base.size() > kMaxPath)
        return nullptr;
    const std::size_t slash = base.find_last_of('/');
    const std::size_t dot = base.find_last_of('.');
    // The dot must follow the last slash: in "/a.b/fw" it belongs to the directory and the name
    // has no extension.
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    if (hasExtension) {
        if (endsWithNoCase(base, ".xbv") || endsWithNoCase(base, ".xuv"))
            return nullptr;
        // Either file of the pair may be named: "fw.xpv" and "fw.XDV" both become "fw". Any other
        // ending stays, so "fw.v2" leads to "fw.v2.xdv" and "fw.v2.xpv".
        if (endsWithNoCase(base, ".xpv") || endsWithNoCase(base, ".xdv"))
            base.resize(dot);
    }
    auto reader = std::make_unique<FlashImageSerial_XPVXDV>(image, base);
    if (!reader->ReadAll())
        return nullptr;
    return reader;
}

}  // namespace chiputil
