/*
 * Loads small programs into a halted chip's memory over the transport and starts them there, with
 * one constant descriptor per chip family giving addresses, lengths and kind. A caller gets a
 * generation from the chip registers, has it mapped to a descriptor, downloads that program and
 * then starts it. Download must come before start, because for kind 0 the start step patches words
 * inside the code just written. The folder holding the program files is the one piece of
 * changeable state, kept behind a mutex. The numeric kind picks both the window set-up and the way
 * the program counter is loaded.
 */
#include "dect_updater/csr_spi_loader/include/chiputil/boot_prog.h"

#include "dect_updater/csr_spi_loader/include/chiputil/pttransport.h"
#include "platform/paths/paths.h"

#include <array>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

namespace chiputil {

// name, code address, length, data address, length, start low, high, command, result, kind,
// flash address, offset, buffer A, B, reserved, size exponent, size, flash type, test mode
const boot_prog_base boot_prog_flash_bluecore{"boot_prog_flash_bluecore",
                                              0xC670,
                                              0xED6,
                                              0xC400,
                                              0x24D,
                                              0xC670,
                                              0,
                                              0xC000,
                                              0xC00A,
                                              0,
                                              0xC008,
                                              0xC002,
                                              0xA000,
                                              0xB000,
                                              0xC006,
                                              0xC00D,
                                              0xC010,
                                              0xC001,
                                              0xC003};
// The start halves join into one program counter value, 0x0010 and 0x0001 giving 0x100001, which
// is one word past the code address. Kind 0 instead starts at its code address after mapping it.
const boot_prog_base boot_prog_flash_unifi{"boot_prog_flash_unifi",
                                           0x100000,
                                           0xA7B,
                                           0xA800,
                                           0x243,
                                           0x0001,
                                           0x0010,
                                           0xA000,
                                           0xA00A,
                                           1,
                                           0xA008,
                                           0xA002,
                                           0x8000,
                                           0x9000,
                                           0xA006,
                                           0xA00D,
                                           0xA010,
                                           0xA001,
                                           0xA003};
namespace {
// The programs of chips from BC7 on share one memory layout and command block; they differ in their
// code and data lengths and in their kind.
constexpr boot_prog_base v20PlusProgram(const char* name, std::uint32_t codeLength, std::uint32_t dataLength,
                                        int kind) {
    return {name,   0xC00000, codeLength, 0xB800, dataLength, 0x0001, 0x00C0, 0xB000, 0xB00A, kind,
            0xB008, 0xB002,   0x9000,     0xA000, 0xB006,     0xB00D, 0xB010, 0xB001, 0xB003};
}
}  // namespace

// The two lengths also act as the file check: this program needs exactly 2 * (0xC2B + 0x243) =
// 7388 bytes on disk. A rebuilt program file therefore needs its lengths changed here as well.
const boot_prog_base boot_prog_flash_v20plus = v20PlusProgram("boot_prog_flash_v20plus", 0xC2B, 0x243, 2);
const boot_prog_base boot_prog_flash_v20p_spif = v20PlusProgram("boot_prog_flash_v20p_spif", 0xAA0, 0x249, 3);
const boot_prog_base boot_prog_flash_v20p_sqif = v20PlusProgram("boot_prog_flash_v20p_sqif", 0xC0D, 0x249, 4);
const boot_prog_base boot_prog_flash_rob{"boot_prog_flash_rob",
                                         0x000001,
                                         0x478,
                                         0x4000,
                                         0x201,
                                         0x0005,
                                         0x0000,
                                         0x6500,
                                         0x650A,
                                         5,
                                         0x6508,
                                         0x6502,
                                         0x4500,
                                         0x5500,
                                         0x6506,
                                         0x650D,
                                         0x6510,
                                         0x6501,
                                         0x6503};

namespace {

// One crystal speed with the two high bytes that are patched into the kind 0 program for it.
struct Xtal {
    int mhz;
    std::uint8_t first;
    std::uint8_t second;
};
// The 0 entry makes 0 MHz an accepted setting with its own pair of bytes, so 0 is not refused as
// unset. Speeds not listed, such as 24, are refused.
constexpr std::array<Xtal, 5> xtal_freqs{
    {{0, 0xFF, 0x0D}, {10, 0x43, 0x0E}, {16, 0x04, 0x0E}, {26, 0x6F, 0x0E}, {32, 0x60, 0x0E}}};

std::mutex folderMutex;
std::filesystem::path folderSetting;

// The program's code words followed by its data words, from its file; empty when missing or wrong.
std::vector<std::uint16_t> loadWords(const boot_prog_base& p) {
    // BootProg_Folder returns a copy and has released the mutex by now, so the file is read
    // without holding the lock.
    std::ifstream in(BootProg_Folder() / (std::string(p.name) + ".bin"), std::ios::binary);
    if (!in)
        return {};
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Both a short and an overlong file are refused, so the offsets and lengths used by the
    // download stay inside the vector.
    if (bytes.size() != 2 * (p.codeLength + p.dataLength))
        return {};
    std::vector<std::uint16_t> words(bytes.size() / 2);
    for (std::size_t i = 0; i < words.size(); ++i) {
        // Words are stored low byte first: the bytes 34 12 become 0x1234. The casts to unsigned
        // keep a byte of 0x80 or more from spreading its sign into the high half.
        words[i] = static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                              static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8);
    }
    return words;
}

// Returns 0 for success. Without verify the result is 0 whatever happened on the wire, so only a
// verified write can make the download fail. The length is narrowed to 16 bits, which the
// descriptors here fit, the longest block being 0xED6 words.
int writeBlock(bool verify, std::uint16_t address, std::uint32_t words, const std::uint16_t* data) {
    const auto n = static_cast<std::uint16_t>(words);
    return verify ? pttrans_write_block_verify(address, n, data) : (pttrans_write_block(address, n, data), 0);
}

// Looks at bits 8 to 12 of register 0xFF9A; all five being zero means BC7 or later. For example
// 0x0100 gives false and 0x2000 gives true.
bool isBc7OrLater() {
    std::uint16_t ff9a = 0;
    pttrans_read_verify(0xFF9A, &ff9a);
    return ((ff9a >> 8) & 0x1F) == 0;
}

}  // namespace

// An empty path brings back the default folder. The change applies from the next download, as each
// one asks for the folder again.
void BootProg_SetFolder(const std::filesystem::path& folder) {
    std::lock_guard lock(folderMutex);
    folderSetting = folder;
}

std::filesystem::path BootProg_Folder() {
    std::lock_guard lock(folderMutex);
    return folderSetting.empty() ? orvik::paths::resources() / "bluecore" : folderSetting;
}

// Writes window, data and code in that order and stops at the first failure, which can leave a
// partly written program in the chip. The file is loaded first, so a missing or wrong one leaves
// the chip untouched.
bool BootProg_Download(const boot_prog_base& p, bool verify) {
    const std::vector<std::uint16_t> words = loadWords(p);
    if (words.empty())
        return false;
    std::uint16_t window = 0;
    std::uint16_t windowRegister = 0;
    switch (p.kind) {
        case 0:
            windowRegister = 0xFF52;
            break;
        case 1:
            windowRegister = 0xFE9E;
            // For the code address 0x100000 this gives 0x200; the mask keeps the window number
            // even.
            window = static_cast<std::uint16_t>((p.codeAddress >> 11) & ~1u);
            break;
        case 2:
        case 3:
        case 4:
            windowRegister = 0xF8FA;
            // For the code address 0xC00000 this gives 0x1800 | 0x2000 = 0x3800.
            window = static_cast<std::uint16_t>((p.codeAddress >> 11) | 0x2000);
            break;
        default:
            break;
    }
    // This write is verified even when the caller asked for no verification, since the code block
    // below depends on the window being right. Kind 5 has no window register and skips it.
    if (windowRegister != 0 && writeBlock(true, windowRegister, 1, &window) != 0)
        return false;
    // The file holds code first, so the data words begin codeLength words in.
    if (writeBlock(verify, p.dataAddress, p.dataLength, words.data() + p.codeLength) != 0)
        return false;
    // Kind 0 code is written at its own address. For the others the low 13 bits are kept and moved
    // to 0x2000: 0xC00000 becomes 0x2000, and the kind 5 address 1 becomes 0x2001.
    const auto codeAt = static_cast<std::uint16_t>(p.kind == 0 ? p.codeAddress : ((p.codeAddress & 0x1FFF) | 0x2000));
    if (writeBlock(verify, codeAt, p.codeLength, words.data()) != 0)
        return false;
    if (isBc7OrLater()) {
        // For each index 0 to 3 written to 0xFFED, the pair 0x00FF and 0xFFFF goes to 0xFFEB and
        // 0xFFEC. The index has to be written before its pair.
        for (std::uint16_t n = 0; n < 4; ++n) {
            const std::uint16_t clear[2] = {0x00FF, 0xFFFF};
            if (writeBlock(verify, 0xFFED, 1, &n) != 0 || writeBlock(verify, 0xFFEB, 2, clear) != 0)
                return false;
        }
    }
    return true;
}

bool BootProg_ValidXtal(int mhz) {
    for (const Xtal& x : xtal_freqs) {
        if (x.mhz == mhz)
            return true;
    }
    return false;
}

// Sets the program counter and lets the chip run; true means only that it was started, not that
// the program finished. The crystal speed matters for kind 0 alone and is ignored for the rest.
bool BootProg_Start(const boot_prog_base& p, int mhz) {
    if (p.kind == 0) {
        const Xtal* found = nullptr;
        for (const Xtal& x : xtal_freqs) {
            if (x.mhz == mhz)
                found = &x;
        }
        if (found == nullptr)
            return false;
        // The speed is patched into the first and third words of the downloaded code, with 0x10 as
        // the fixed low byte. For 26 MHz they become 0x6F10 and 0x0E10. A new download overwrites
        // both, so the patch is repeated at each start.
        if (pttrans_write_verify(p.startLow, static_cast<std::uint16_t>(found->first << 8 | 0x10)) != 0 ||
            pttrans_write_verify(static_cast<std::uint16_t>(p.startLow + 2),
                                 static_cast<std::uint16_t>(found->second << 8 | 0x10)) != 0) {
            return false;
        }
        const std::unique_ptr<CXapHelper> chip = pttrans_xap_helper();
        // A chip that reads as BC7 or later cannot run this pre-BC7 stub; an unknown one neither.
        if (!chip->IsReadyForUse() || !chip->IsPreBc7())
            return false;
        // The stub was written at a RAM address, while the program counter needs the program-space
        // address of the same word.
        const std::uint32_t pc = chip->MapRamToProg(p.startLow);
        if (pttrans_write_verify(CXapHelper::XAP_PCH, static_cast<std::uint16_t>(pc >> 16)) != 0 ||
            pttrans_write_verify(CXapHelper::XAP_PCL, static_cast<std::uint16_t>(pc)) != 0) {
            return false;
        }
    } else {
        if (pttrans_write_verify(CXapHelper::XAP_PCH, p.startHigh) != 0 ||
            pttrans_write_verify(CXapHelper::XAP_PCL, p.startLow) != 0) {
            return false;
        }
        // Kind 5 also needs 0x0018 set to 1 and back to 0, after the program counter is loaded and
        // before the chip runs.
        if (p.kind == 5 && (pttrans_write_verify(0x0018, 1) != 0 || pttrans_write_verify(0x0018, 0) != 0))
            return false;
    }
    return pttrans_xap_go() == 0;
}

// The stream is only checked for being a real one; the download itself uses the transport's
// current connection.
bool BootProg_stream_Download(int stream, const boot_prog_base& p, bool verify) {
    return !PTTRANS_STREAMS_EQUAL(stream, PTTRANS_STREAM_INVALID) && BootProg_Download(p, verify);
}

bool BootProg_stream_Start(int stream, const boot_prog_base& p, int mhz) {
    return !PTTRANS_STREAMS_EQUAL(stream, PTTRANS_STREAM_INVALID) && BootProg_Start(p, mhz);
}

// The result is the generation that BootProg_Choose takes: 0, 1, 2 or 5, or -1 for an unknown
// chip. The two exact chip types are tested before the broad split into pre-BC7 and later.
int BootProg_GetChipVer() {
    const std::unique_ptr<CXapHelper> chip = pttrans_xap_helper();
    if (!chip->IsReadyForUse())
        return -1;  // an unknown chip gets no program at all
    if (chip->GetChipType() == 20)
        return 1;
    if (chip->GetChipType() == 30)
        return 5;
    return chip->IsPreBc7() ? 0 : 2;
}

// Generation 5 has no branch of its own and reaches its program through chip type 30. Since -1 is
// not turned away here, callers must stop on it beforehand. The returned reference is to a
// constant that lives as long as the program.
const boot_prog_base& BootProg_Choose(int generation, int chipType, int flashTarget) {
    if (generation == 0)
        return boot_prog_flash_bluecore;
    if (generation == 1)
        return boot_prog_flash_unifi;
    if (chipType == 30)
        return boot_prog_flash_rob;
    if (flashTarget == 1)
        return boot_prog_flash_v20p_spif;
    if (flashTarget == 2)
        return boot_prog_flash_v20p_sqif;
    return boot_prog_flash_v20plus;
}

}  // namespace chiputil
