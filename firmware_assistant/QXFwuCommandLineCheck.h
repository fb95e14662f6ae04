#pragma once
// A command-line run's arguments checked before it waits for anything: the DFU product id must be a
// decimal number of 16 bits, and the firmware file must be a readable regular file that is a DFU file
// (it ends in a DFU suffix) or a zip archive (a firmware package); bare S-records, which a Conexant chip
// takes only from its package, are refused as neither. The answer is the refusal its caller reads, or
// none when the run may go on.
//
// Pure over the arguments and the file named; any thread. The file is opened non-blocking and only its
// first and last bytes are read, so a FIFO, a device or a huge file answers at once.
//
//     if (const auto refusal = checkCommandLine(launch)) { print(refusal->message); quit(refusal->status); }

#include "firmware_assistant/QXFwuLaunchArguments.h"

#include <QString>
#include <optional>

struct QXFwuCommandLineRefusal {
    static constexpr int kMalformed = 2;  // the command line itself cannot be read
    static constexpr int kUnusable = 1;   // the file it names cannot be used
    int status = kMalformed;
    QString message;  // "'abc' is not a product id (...)", "/x.dfu: No such file or directory"
};

std::optional<QXFwuCommandLineRefusal> checkCommandLine(const QXFwuLaunchArguments& launch);
