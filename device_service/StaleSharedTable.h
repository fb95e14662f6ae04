#pragma once
// Removal of the HID device library's shared device table and its semaphore left behind by a process
// that died. Only a table no process has attached is stale: a table a live connector maps is kept,
// and so is its semaphore. Call only once this process owns "OrvikDeviceService", so a second
// DeviceHub never gets here. Nothing here throws.
//
//     StaleSharedTable::Outcome outcome = StaleSharedTable::remove();

namespace StaleSharedTable {

struct Outcome {
    int memory = -1;     // 0 removed; -1 absent, kept (attached) or not removable
    int semaphore = -1;  // likewise
    bool inUse = false;  // a process has the table attached: both were kept
};

Outcome remove();

}  // namespace StaleSharedTable
