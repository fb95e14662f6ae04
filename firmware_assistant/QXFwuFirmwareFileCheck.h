#pragma once
// The whole of a firmware file judged before a command-line run asks for any device, so a damaged file is
// refused in a moment rather than after the device wait: a DFU file's suffix CRC, a DfuSe file's walk
// through its prefix, targets and elements, and inside a firmware package (a zip archive) each DFU file and
// each S-record file, line by line with its checksum. What the file is (DFU file or package) is known
// already (QXFwuCommandLineCheck.h); this looks at every byte of it.
//
// Pure over the file; any thread. Only regular files are read, opened non-blocking, each under the cap of
// its kind; a package is unpacked into a private scratch folder that goes when the check ends.
// Failures are answers, never exceptions: the reason, as the caller prints it after the file's name.
//
//     if (const auto fault = dfuFileFault(path)) refuse(path + ": " + *fault);

#include <QString>
#include <cstddef>
#include <optional>

// A DFU file (USB DFU 1.1 suffix): its CRC over everything but the CRC itself, and for a DfuSe file
// (suffix release 0x011A) the body's walk. "CRC failed, expected 0x…, got 0x…" and the like; none when whole.
std::optional<QString> dfuFileFault(const QString& path);

// Exactly `count` bytes from the descriptor's offset on, through interrupted and short reads; false when the
// file ends first or a read fails. For the checks of a file's kind too (QXFwuCommandLineCheck.cpp).
bool readFully(int fd, void* into, std::size_t count);

// A firmware package: unpacked whole under the package cap, then each DFU file and S-record file within
// judged. "<entry>: <fault>" for the first that fails; none when every one is whole.
std::optional<QString> packageFault(const QString& path);
