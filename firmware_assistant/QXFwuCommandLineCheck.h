#pragma once
// A command-line run's arguments checked before it waits for anything: no argument past the file, the DFU
// product id a number of 16 bits (decimal, or hexadecimal with "0x" as lsusb shows it), and the firmware
// file a readable regular file that is a DFU file (it ends in a DFU suffix) or a zip archive (a firmware
// package), whole (QXFwuFirmwareFileCheck.h: its CRC, a DfuSe walk, a package's files and S-records); bare
// S-records, which a Conexant chip takes only from its package, are refused as neither. The answer is the
// refusal its caller reads, or none when the run may go on.
//
// Pure over the arguments and the file named; any thread. The file is opened non-blocking and judged by its
// first and last bytes before the rest is read, so a FIFO, a device or a huge file answers at once.
//
//     if (const auto refusal = checkCommandLine(launch)) { print(refusal->message); quit(refusal->status); }

#include "firmware_assistant/QXFwuLaunchArguments.h"

#include <QString>
#include <cstdint>
#include <optional>

struct QXFwuCommandLineRefusal {
    static constexpr int kMalformed = 2;  // the command line itself cannot be read
    static constexpr int kUnusable = 1;   // the file it names cannot be used
    int status = kMalformed;
    QString message;  // "'abc' is not a product id (...)", "/x.dfu: No such file or directory"
};

std::optional<QXFwuCommandLineRefusal> checkCommandLine(const QXFwuLaunchArguments& launch);

// The product id of the command line, or none when the text is not one.
std::optional<std::uint16_t> readCommandLineProductId(const QString& text);
