#pragma once
// The shared device table that every process of the suite maps: a count and 24 entries, one per
// device object, in the host's byte order. Entry 0 also carries the suite-wide softphone lock.
// A System V semaphore guards every access.

#include <sys/types.h>
#include <cstddef>
#include <cstdint>

constexpr int k_sharedDeviceTableEntries = 24;

#pragma pack(push, 4)
struct t_sharedDeviceEntry {
    std::uint64_t locationId;
    char productId[64];  // zero-terminated
    std::uint8_t deviceLocked;
    std::uint8_t reserved1[3];
    std::int32_t deviceLockPid;
    std::uint8_t softphoneLocked;  // entry 0 only
    std::uint8_t reserved2[3];
    std::int32_t softphoneLockPid;  // entry 0 only
};

struct t_sharedDeviceTable {
    std::uint32_t count;
    t_sharedDeviceEntry entries[k_sharedDeviceTableEntries];
};
#pragma pack(pop)

static_assert(sizeof(t_sharedDeviceEntry) == 88);
static_assert(offsetof(t_sharedDeviceEntry, deviceLocked) == 72);
static_assert(offsetof(t_sharedDeviceEntry, deviceLockPid) == 76);
static_assert(offsetof(t_sharedDeviceEntry, softphoneLocked) == 80);
static_assert(offsetof(t_sharedDeviceEntry, softphoneLockPid) == 84);
static_assert(offsetof(t_sharedDeviceTable, entries) == 4);
static_assert(sizeof(t_sharedDeviceTable) == 2116);

// The System V keys: 12345 for the table and 54321 for the semaphore, unless ORVIK_SHM_KEY and
// ORVIK_SEM_KEY name others (tests use their own so that they never touch the real ones).
key_t QXSharedDeviceTable_MemoryKey();
key_t QXSharedDeviceTable_SemaphoreKey();

// How long a table operation waits for the semaphore before it gives up.
constexpr int k_semaphoreWaitSeconds = 2;
