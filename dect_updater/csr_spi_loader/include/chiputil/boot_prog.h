// The BlueCore flash stubs (boot programs): where each is loaded and started, and its parameter
// block. The code and data words are not shipped in the source: each program's words are read at
// run time from "<name>.bin" in the boot-program folder (the shared resources' "bluecore" folder
// unless set), code words then data words, little-endian, the lengths checked against the table.
//
// Ownership: the program table is fixed data. Threads: the folder setting is process-wide; set it
// before loading. Failure: a missing or wrong file, or a failed chip access, answers false.
// Usage: auto& p = boot_prog_flash_bluecore; if (BootProg_Download(p, true) && BootProg_Start(p, 26)) ...
#pragma once

#include <cstdint>
#include <filesystem>

namespace chiputil {

struct boot_prog_base {
    const char* name;
    std::uint32_t codeAddress;
    std::uint32_t codeLength;
    std::uint16_t dataAddress;
    std::uint32_t dataLength;
    std::uint16_t startLow;
    std::uint16_t startHigh;
    std::uint16_t command;
    std::uint16_t result;
    int kind;
    std::uint16_t flashAddress;
    std::uint16_t offset;
    std::uint16_t bufferA;
    std::uint16_t bufferB;
    std::uint16_t reserved;
    std::uint16_t sizeExponent;
    std::uint16_t size;
    std::uint16_t flashType;
    std::uint16_t testMode;
};

extern const boot_prog_base boot_prog_flash_bluecore;
extern const boot_prog_base boot_prog_flash_unifi;
extern const boot_prog_base boot_prog_flash_v20plus;
extern const boot_prog_base boot_prog_flash_v20p_spif;
extern const boot_prog_base boot_prog_flash_v20p_sqif;
extern const boot_prog_base boot_prog_flash_rob;

void BootProg_SetFolder(const std::filesystem::path& folder);
std::filesystem::path BootProg_Folder();

bool BootProg_Download(const boot_prog_base& program, bool verify);
bool BootProg_Start(const boot_prog_base& program, int crystalMHz);
bool BootProg_ValidXtal(int crystalMHz);
// Stream variants: the default-stream marker is refused (false); any other stream is the one link.
bool BootProg_stream_Download(int stream, const boot_prog_base& program, bool verify);
bool BootProg_stream_Start(int stream, const boot_prog_base& program, int crystalMHz);
// The program kind that fits the chip: 1 for chip type 20, 5 for chip type 30, 0 before BC7, else 2;
// -1 for a chip that does not identify.
int BootProg_GetChipVer();

// The program for a chip: by generation, then chip type 30 or the flash target (1 SPI, 2 SQI flash).
const boot_prog_base& BootProg_Choose(int generation, int chipType, int flashTarget);

}  // namespace chiputil
