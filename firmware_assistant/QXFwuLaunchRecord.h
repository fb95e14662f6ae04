#pragma once
// What the launch decided, for the set-up of the assistants that follows it: the mode, the suite's
// dictionary with what was read of it, the command line's product id and file, and the headset of headset
// mode. A plain value, filled once by the launch before the chain is built; read on the main thread.
//
//     if (record.mode == QXFwuLaunchMode::commandLine && record.dfuPidFromCmd) selection->dfuPidFromCmd = ...;

#include "firmware_assistant/QXFwuLaunchArguments.h"

#include <cstdint>
#include <optional>

struct QXFwuLaunchRecord {
    QXFwuLaunchMode mode = QXFwuLaunchMode::interactive;
    bool isRunningFromCmd = false;
    bool isRunningFromSDK = false;
    bool isUpdateForHS = false;
    // The suite's dictionary as it came (argument text or URL query), and what the launch read of it.
    std::optional<QXFwuSuiteDictionary> suiteDictionary;
    std::optional<QXFwuSuiteSettings> suite;
    // The suite's "manualPath": its download location is the update assistant's local firmware file.
    std::optional<QString> updateFilePath;
    // Headset mode: the headset's name, when given.
    std::optional<QString> headsetName;
    // Command line: the second argument as a decimal number, and the third (a firmware file).
    std::optional<std::int32_t> dfuPidFromCmd;
    std::optional<QString> manualFilePath;
};
