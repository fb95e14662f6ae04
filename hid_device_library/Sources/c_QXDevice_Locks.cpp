// The shared device table, its semaphore, the device lock file and the lock operations of a device.

#include "c_QXDevice.h"

#include "QXSharedDeviceTable.h"
#include "c_QXDeviceLibraryTrace.h"
#include "platform/paths/paths.h"
#include "platform/time/clock.h"

#include <fcntl.h>
#include <libgen.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace {

// Lets several processes share devices through a table in System V shared memory, guarded by a
// semaphore with a count of one. Each process adds its own entry for a device, and the first
// matching entry carries the device lock. Locking takes the lock file first and then records the
// owner in the table; if the second step fails, the file is given back. Table reads and writes sit
// between c_QXDevice_AcquireSemaphore and c_QXDevice_ReleaseSemaphore, which do not nest. When no
// shared lock folder can be used, locksOff replaces file and table with an owner number inside
// this object. The softphone lock uses only the table.
constexpr int k_semaphorePolls = 10;

// On Linux the program has to declare this argument type for semctl itself. Only buf is used here,
// to receive the status of the set.
union semun {
    int val;
    semid_ds* buf;
    unsigned short* array;
};

t_sharedDeviceTable* table(void* memory) {
    return static_cast<t_sharedDeviceTable*>(memory);
}

bool entryIsFree(const t_sharedDeviceEntry& entry) {
    // Both fields must be clear, so a device at location 0 still occupies its entry through its
    // product id. Removal clears both for the same reason. The lock fields play no part in this
    // test.
    return entry.locationId == 0 && entry.productId[0] == '\0';
}

bool entryBelongsTo(const t_sharedDeviceEntry& entry, const c_deviceInfo& info) {
    // The product id must be shorter than the field: a longer one is cut when it is stored and
    // then no longer compares equal.
    return entry.locationId == info.locationId &&
           std::strncmp(entry.productId, info.productId.c_str(), sizeof entry.productId) == 0;
}

// The device lock belongs to the device, and the first entry of the device answers for it.
void moveDeviceLock(t_sharedDeviceEntry& from, t_sharedDeviceEntry& to) {
    // The source is cleared so that one entry alone carries the lock. The softphone fields are not
    // touched, since they do not belong to the device. The caller must hold the semaphore.
    to.deviceLocked = from.deviceLocked;
    to.deviceLockPid = from.deviceLockPid;
    from.deviceLocked = 0;
    from.deviceLockPid = 0;
}

// True when the recorded owner no longer runs, so that its lock may be taken over.
bool ownerIsGone(std::int32_t pid) {
    if (pid <= 0)
        return true;  // no process can own it; a probe would address a process group
    // Signal 0 delivers nothing and only checks that the process exists. ESRCH alone counts as
    // gone: EPERM means the process runs under another user, and its lock stands.
    return ::kill(pid, 0) == -1 && errno == ESRCH;
}

}  // namespace

// ---- Semaphore ----

bool c_QXDevice::c_QXDevice_InitSemaphore() {
    const key_t key = QXSharedDeviceTable_SemaphoreKey();
    // IPC_EXCL lets exactly one process create the set. That process raises it, and the others
    // take the path below and wait for that.
    semaphoreId = ::semget(key, 1, IPC_CREAT | IPC_EXCL | 0666);
    if (semaphoreId >= 0) {
        // Raising it also stamps the last-operation time, which tells others the set is ready.
        sembuf raise{0, 1, 0};
        // The raise carries no SEM_UNDO, because the kernel would take the count back when the
        // creator exits. If it fails, the set is removed, so that the next process can create it
        // afresh instead of waiting for a raise that never comes. The error number is saved since
        // the cleanup may change it.
        if (::semop(semaphoreId, &raise, 1) == -1) {
            const int error = errno;
            ::semctl(semaphoreId, 0, IPC_RMID);
            semaphoreId = -1;
            errno = error;
            QXTRACE(k_traceDevice, CRITICAL, "c_QXDevice : InitSemaphore raising failed errno %d \n", error);
            return false;
        }
        return true;
    }
    // EEXIST is the ordinary case of a later process. Any other error leaves the id at -1, which
    // c_QXDevice_AcquireSemaphore refuses without a system call.
    if (errno != EEXIST) {
        QXTRACE(k_traceDevice, CRITICAL, "c_QXDevice : InitSemaphore failed errno %d \n", errno);
        semaphoreId = -1;
        return false;
    }
    semaphoreId = ::semget(key, 1, 0);
    if (semaphoreId < 0) {
        QXTRACE(k_traceDevice, CRITICAL, "c_QXDevice : InitSemaphore cannot open the semaphore errno %d \n", errno);
        semaphoreId = -1;
        return false;
    }
    // A set whose last-operation time is still zero exists but has not been raised yet. Ten polls
    // with a one-second sleep between them, and none after the last, wait about nine seconds at
    // most.
    for (int poll = 1; poll <= k_semaphorePolls; ++poll) {
        semid_ds status{};
        semun argument{};
        argument.buf = &status;
        if (::semctl(semaphoreId, 0, IPC_STAT, argument) == 0 && status.sem_otime != 0)
            return true;
        if (poll < k_semaphorePolls)
            orvik::time::sleepFor(std::chrono::seconds(1));
    }
    // Its creator never raised it: every table operation will time out on it and report so.
    QXTRACE(k_traceDevice, CRITICAL, "c_QXDevice : InitSemaphore the semaphore never became ready \n");
    // Set after the trace, which could change errno. The id is kept, unlike in the failures above.
    errno = ETIME;
    return false;
}

bool c_QXDevice::c_QXDevice_AcquireSemaphore() {
    // SEM_UNDO makes the kernel give the count back if this process dies while holding it, so a
    // crash does not block the others. The count is one, so a method that already holds the
    // semaphore must not call another one that acquires it.
    semaphoreOp = sembuf{0, -1, SEM_UNDO};
    if (semaphoreId < 0) {
        QXTRACE(k_traceDevice, CRITICAL, "c_QXDevice : AcquireSemaphore  Error in semaphore acquiring %d errno %d \n ",
                semaphoreId, EINVAL);
        return false;
    }
    // A bounded wait: a holder that never lets go costs this operation, not the process.
    timespec timeout{k_semaphoreWaitSeconds, 0};
    int result;
    do {
        // A signal only interrupts the wait, so it is started again, with the full timeout. Any
        // other failure, including the timeout, is reported to the caller, who must then leave the
        // table alone and not release.
        result = ::semtimedop(semaphoreId, &semaphoreOp, 1, &timeout);
    } while (result == -1 && errno == EINTR);
    if (result == -1) {
        QXTRACE(k_traceDevice, CRITICAL, "c_QXDevice : AcquireSemaphore  Error in semaphore acquiring %d errno %d \n ",
                semaphoreId, errno);
        return false;
    }
    return true;
}

void c_QXDevice::c_QXDevice_ReleaseSemaphore() {
    // SEM_UNDO here cancels the adjustment recorded when the semaphore was taken. Call it once for
    // each successful acquire: an extra release would raise the count to two and let two processes
    // in together.
    semaphoreOp = sembuf{0, 1, SEM_UNDO};
    if (::semop(semaphoreId, &semaphoreOp, 1) == -1) {
        QXTRACE(k_traceDevice, CRITICAL, "c_QXDevice : AcquireSemaphore  Error in semaphore releasing %d errno %d \n ",
                semaphoreId, errno);
    }
}

// ---- Table ----

void c_QXDevice::c_QXDevice_InitSharedMemory() {
    const key_t key = QXSharedDeviceTable_MemoryKey();
    const int size = static_cast<int>(sizeof(t_sharedDeviceTable));
    // A new segment comes zero-filled from the system; clearing it again could wipe an entry that
    // another process added in the meantime.
    sharedMemoryId = ::shmget(key, sizeof(t_sharedDeviceTable), IPC_CREAT | IPC_EXCL | 0666);
    if (sharedMemoryId < 0) {
        QXTRACE(k_traceDevice, INFO, "c_QXDevice : Shared Memory exists already (errno %d)\n", errno);
        // Opens the segment another process created. IPC_CREAT stays in the flags in case that
        // segment was removed between the two calls.
        sharedMemoryId = ::shmget(key, sizeof(t_sharedDeviceTable), IPC_CREAT | 0666);
        if (sharedMemoryId < 0) {
            QXTRACE(k_traceDevice, CRITICAL,
                    "c_QXDevice : Shared Memory initialization failed with error %d, %s for size %d\n", errno,
                    std::strerror(errno), size);
            return;
        }
    }
    void* address = ::shmat(sharedMemoryId, nullptr, 0);
    if (address == k_sharedMemoryUnset) {
        QXTRACE(k_traceDevice, CRITICAL, "c_QXDevice : Shared Memory Initialized Failed BAD RAM errno = %d \n", errno);
        return;
    }
    // Stored only after a successful attach. Until then the member keeps its former value, and the
    // other methods compare it with k_sharedMemoryUnset before they touch the table.
    sharedMemory = address;
}

t_sharedDeviceEntry* c_QXDevice::firstMatchingEntry() {
    // Several entries can describe one device, one for each process that added it; the lowest
    // index answers for all of them. The caller must hold the semaphore and have the table
    // attached, and should not use the pointer after releasing.
    for (t_sharedDeviceEntry& entry : table(sharedMemory)->entries) {
        if (entryBelongsTo(entry, *deviceInfo))
            return &entry;
    }
    return nullptr;
}

void c_QXDevice::c_QXDevice_UpdateSharedMemory() {
    if (sharedMemory == k_sharedMemoryUnset || !c_QXDevice_AcquireSemaphore())
        return;
    t_sharedDeviceTable* shared = table(sharedMemory);
    // Looked up before the new entry is written, which could otherwise be found itself. Example:
    // entry 3 answers and is locked by process 500, and entry 1 is free. The new entry at 1 will
    // be found first from now on, so the lock moves from 3 to 1.
    t_sharedDeviceEntry* answering = firstMatchingEntry();
    for (int i = 0; i < k_sharedDeviceTableEntries; ++i) {
        t_sharedDeviceEntry& entry = shared->entries[i];
        // The first free entry is taken. In a full table the loop ends without adding anything,
        // and ownTableEntry keeps its value.
        if (!entryIsFree(entry))
            continue;
        entry.deviceLocked = 0;
        entry.deviceLockPid = 0;
        entry.locationId = deviceInfo->locationId;
        std::strncpy(entry.productId, deviceInfo->productId.c_str(), sizeof entry.productId - 1);
        entry.productId[sizeof entry.productId - 1] = '\0';
        // A new entry ahead of the one that answers for the device takes over its lock, so that
        // a lock another process holds is not lost behind it.
        if (answering && answering > &entry)
            moveDeviceLock(*answering, entry);
        ++shared->count;
        // The index is what later tells this entry from equal ones that other processes added for
        // the same device.
        ownTableEntry = i;
        break;
    }
    c_QXDevice_ReleaseSemaphore();
}

void c_QXDevice::c_QXDevice_RemoveFromSharedMemory() {
    // A negative index means this object has no entry, so a second removal does nothing.
    if (sharedMemory == k_sharedMemoryUnset || ownTableEntry < 0)
        return;
    if (!c_QXDevice_AcquireSemaphore())
        return;
    t_sharedDeviceTable* shared = table(sharedMemory);
    t_sharedDeviceEntry& own = shared->entries[ownTableEntry];
    // Only this object's own entry goes. Another process's device lock recorded in it moves to the
    // entry that answers for the device from now on; the softphone lock stays where it is.
    if (entryBelongsTo(own, *deviceInfo)) {
        // Three things must hold before the lock moves: this entry answers for the device, it is
        // locked, and the owner is another process. A lock owned by this process ends with its
        // entry.
        if (&own == firstMatchingEntry() && own.deviceLocked && own.deviceLockPid != ::getpid()) {
            // The own entry was the first match, so the next match found here is the one that will
            // answer afterwards. If there is none, the lock is cleared with the entry.
            for (t_sharedDeviceEntry& other : shared->entries) {
                if (&other != &own && entryBelongsTo(other, *deviceInfo)) {
                    moveDeviceLock(own, other);
                    break;
                }
            }
        }
        own.locationId = 0;
        std::memset(own.productId, 0, sizeof own.productId);
        own.deviceLocked = 0;
        std::memset(own.reserved1, 0, sizeof own.reserved1);
        own.deviceLockPid = 0;
        // The count is kept from going below zero.
        if (shared->count > 0)
            --shared->count;
    }
    // Forgotten even if the entry no longer described this device, so that a later call cannot
    // clear an entry someone else has taken.
    ownTableEntry = -1;
    c_QXDevice_ReleaseSemaphore();
}

// ---- Lock file ----

int c_QXDevice::Mkpath(const char* path) {
    if (!path) {
        errno = EINVAL;
        return 1;
    }
    if (std::strcmp(path, "/") == 0)
        return 0;
    std::string copy = path;
    // dirname may write into its argument, so it works on a copy and the caller's path stays
    // intact.
    const std::string parent = ::dirname(copy.data());
    struct stat info {};
    // Missing parents are created from the top down; the recursion ends at a folder that exists or
    // at the root. Its result is not needed, because a missing parent makes the mkdir below fail.
    if (::stat(parent.c_str(), &info) != 0)
        Mkpath(parent.c_str());
    // A folder that already exists also gives -1, so callers check for it first. A null path gives
    // 1 instead.
    return ::mkdir(path, 0755) == 0 ? 0 : -1;
}

std::string c_QXDevice::ConstructLockFilePath() {
    const std::string productId = deviceInfo ? deviceInfo->productId : std::string();
    // Two leading characters are skipped and up to six hexadecimal digits are read: "0x0A12" gives
    // "0A12", which is 2578. An id of two characters or fewer gives 0.
    const std::string digits = productId.size() > 2 ? productId.substr(2, 6) : std::string();
    const unsigned long productNumber = std::strtoul(digits.c_str(), nullptr, 16);

    std::string typeId = deviceInfo ? deviceInfo->productTypeId : std::string();
    if (typeId.empty()) {
        QXTRACE(k_traceDevice, INFO, "QXDevice::ConstructLockFilePath(): product type id is empty\n");
        typeId = "00-00";
    } else {
        // "0102" becomes "01-02". The minimum keeps the position inside a one-character id, where
        // insert would otherwise throw.
        typeId.insert(std::min<std::size_t>(2, typeId.size()), "-");
    }
    const std::string firmwareVersion = deviceInfo ? deviceInfo->firmwareVersion : std::string();
    if (firmwareVersion.empty())
        QXTRACE(k_traceDevice, INFO, "QXDevice::ConstructLockFilePath(): fw version is empty\n");

    // With the values above and firmware 2.5 the folder is "2578_01-02_2.5". The serial number in
    // the file name then separates devices of the same model and version.
    const std::string folderName = std::to_string(productNumber) + "_" + typeId + "_" + firmwareVersion;
    const std::string fileName = ".lockfile_" + c_QXDevice_GetStringParameter("SERIAL_NUMBER");
    // The names come from the device: they must stay single names inside the lock folder.
    if (!orvik::paths::isSafeComponent(folderName) || !orvik::paths::isSafeComponent(fileName)) {
        QXTRACE(k_traceDevice, CRITICAL,
                "QXDevice::ConstructLockFilePath(): device values do not make a safe lock file name\n");
        // An empty path makes CreateDeviceLock refuse. This differs from locksOff: the device
        // cannot be locked at all, not even within this process.
        lockFilePath.clear();
        return lockFilePath;
    }
    std::string refusal;
    const auto locks = orvik::paths::sharedLocks(&refusal);
    // Decided anew each time a path is built, once the names have passed their check. The lock
    // methods read this flag to choose between the shared lock and the one inside this object.
    locksOff = !locks;
    if (!locks) {
        // Said once per process: a lock folder another user can reach would let that user hold our devices.
        static std::once_flag told;
        std::call_once(told, [&] {
            std::fprintf(stderr,
                         "Orvik: device locks are off: %s; this program uses its devices without sharing them\n",
                         refusal.c_str());
        });
        QXTRACE(k_traceDevice, CRITICAL, "QXDevice::ConstructLockFilePath(): device locks are off: %s\n",
                refusal.c_str());
        lockFilePath.clear();
        return lockFilePath;
    }
    const std::filesystem::path folder = *locks / "OrvikSDK" / "Resources" / folderName;
    std::error_code error;
    // The folder test comes first because Mkpath also returns -1 for an existing folder. A failure
    // is only traced here; opening the file in the missing folder then fails and no lock is taken.
    if (!std::filesystem::is_directory(folder, error) && Mkpath(folder.c_str()) == -1) {
        QXTRACE(k_traceDevice, CRITICAL, "QXDevice::ConstructLockFilePath(): Unable to create new folder\n");
    }
    lockFilePath = (folder / fileName).string();
    return lockFilePath;
}

bool c_QXDevice::CreateDeviceLock() {
    // False here means that this object holds the file already. The caller has to look at
    // lockFileHeld to tell that from a failure.
    if (lockFileHeld)
        return false;
    if (lockFilePath.empty())
        ConstructLockFilePath();
    int descriptor = -1;
    if (!lockFilePath.empty()) {
        // Only a file of this user's own is a lock: a link, a FIFO or a device put in its place is not.
        descriptor = ::open(lockFilePath.c_str(), O_RDONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0400);
        struct stat status {};
        // fstat must succeed before its fields are read. LOCK_NB makes flock fail at once when
        // someone else holds the file, instead of waiting. Whichever test fails, the descriptor is
        // closed, so nothing stays open without a lock.
        if (descriptor >= 0 && (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) ||
                                status.st_uid != ::getuid() || ::flock(descriptor, LOCK_EX | LOCK_NB) != 0)) {
            ::close(descriptor);
            descriptor = -1;
        }
    }
    if (descriptor < 0) {
        QXTRACE(k_traceDevice, INFO, "QXDevice::CreateDeviceLock(): could not lock the device\n");
        return false;
    }
    // The descriptor has to stay open: closing it gives up the flock.
    lockFileDescriptor = descriptor;
    lockFileHeld = true;
    QXTRACE(k_traceDevice, INFO, "QXDevice::CreateDeviceLock(): device locked\n");
    return true;
}

void c_QXDevice::ReleaseDeviceLock() {
    if (!lockFileHeld) {
        QXTRACE(k_traceDevice, INFO, "QXDevice::ReleaseDeviceLock()  -> Not locked\n");
        return;
    }
    if (::close(lockFileDescriptor) != 0) {
        QXTRACE(k_traceDevice, CRITICAL, "QXDevice::ReleaseDeviceLock() close failed errno %d\n", errno);
        return;
    }
    lockFileHeld = false;
    if (!lockFilePath.empty())
        ::unlink(lockFilePath.c_str());
    // The next lock builds the path again, from the values the device reports then.
    lockFilePath.clear();
}

// ---- Device lock ----

bool c_QXDevice::lockHereAlone(std::int32_t owner) {
    // Zero means that nobody holds the lock. The same owner may lock again, while a second owner
    // is refused until the first one unlocks.
    if (ownDeviceLockOwner != 0 && ownDeviceLockOwner != owner)
        return false;
    if (ownDeviceLockOwner == 0)
        QXTRACE(k_traceDevice, INFO, "c_QXDevice : %lu is locked by this process alone (device locks are off)\n",
                static_cast<unsigned long>(deviceInfo->locationId));
    ownDeviceLockOwner = owner;
    return true;
}

bool c_QXDevice::c_QXDevice_LockDevice(std::int32_t owner) {
    try {
        // Building the path is what finds out whether shared locks are available, so it has to
        // happen before locksOff is read.
        if (!lockFileHeld && lockFilePath.empty() && !locksOff)
            ConstructLockFilePath();
        if (locksOff)
            return lockHereAlone(owner);
        // False together with lockFileHeld means a repeated lock, which goes on to the table.
        // False without it means that the file could not be locked.
        const bool created = CreateDeviceLock();
        if (sharedMemory == k_sharedMemoryUnset || (!created && !lockFileHeld)) {
            QXTRACE(k_traceDevice, INFO, "c_QXDevice : LockDevice  Shared Memory Address is NULL and file lock is %s\n",
                    lockFileHeld ? "true" : "false");
            ReleaseDeviceLock();
            return false;
        }
        if (!c_QXDevice_AcquireSemaphore()) {
            ReleaseDeviceLock();
            return false;
        }
        bool locked = false;
        if (t_sharedDeviceEntry* entry = firstMatchingEntry()) {
            // Three cases can succeed: the entry is free, it already names this owner, or its
            // owner no longer runs. If the entry names process 700 and kill reports ESRCH for it,
            // the new owner replaces 700. A running foreign owner leaves locked false, as does a
            // device without an entry.
            if (entry->deviceLockPid == 0 && entry->deviceLocked == 0) {
                entry->deviceLockPid = owner;
                entry->deviceLocked = 1;
                locked = true;
                QXTRACE(k_traceDevice, INFO, "c_QXDevice : %lu is locked against the process ID  %d \n",
                        static_cast<unsigned long>(deviceInfo->locationId), owner);
            } else if (entry->deviceLockPid == owner) {
                locked = entry->deviceLocked == 1;
            } else if (ownerIsGone(entry->deviceLockPid)) {
                QXTRACE(k_traceDevice, INFO,
                        "c_QXDevice : Device is locked against invalid process id. Hence reset to current process.\n");
                entry->deviceLockPid = owner;
                entry->deviceLocked = 1;
                locked = true;
            }
        }
        c_QXDevice_ReleaseSemaphore();
        // The file is given back when the table refused, so that this object does not block others
        // with half a lock.
        if (!locked)
            ReleaseDeviceLock();
        return locked;
    } catch (std::exception* failure) {
        // Only the serial-number read can raise, and it runs before the semaphore is taken.
        QXTRACE(k_traceDevice, CRITICAL, "c_QXDevice : LockDevice : %s\n", failure->what());
        delete failure;
        return false;
    }
}

void c_QXDevice::c_QXDevice_UnlockDevice(std::int32_t owner) {
    if (locksOff) {
        // Only the owner that took the lock can clear it; a call with another number changes
        // nothing.
        if (ownDeviceLockOwner == owner)
            ownDeviceLockOwner = 0;
        return;
    }
    ReleaseDeviceLock();
    if (sharedMemory == k_sharedMemoryUnset) {
        QXTRACE(k_traceDevice, INFO, "c_QXDevice : UnlockDevice Shared Memory Address is NULL \n");
        return;
    }
    if (!c_QXDevice_AcquireSemaphore())
        return;
    t_sharedDeviceEntry* entry = firstMatchingEntry();
    // Both the owner and the flag must match, so a lock recorded for another process stays. The
    // entry can be null when the device is no longer in the table.
    if (entry && entry->deviceLockPid == owner && entry->deviceLocked == 1) {
        entry->deviceLockPid = 0;
        entry->deviceLocked = 0;
        QXTRACE(k_traceDevice, INFO, "c_QXDevice : %lu is unlocked against the process ID  %d \n",
                static_cast<unsigned long>(deviceInfo->locationId), owner);
    }
    c_QXDevice_ReleaseSemaphore();
}

bool c_QXDevice::c_QXDevice_IsDevicelocked() {
    if (locksOff)
        return ownDeviceLockOwner != 0;
    // The table is consulted only if this object holds the file or has a path for it. After a
    // refused CreateDeviceLock the path remains, so the lock of another process is still seen.
    if (sharedMemory == k_sharedMemoryUnset || (!lockFileHeld && lockFilePath.empty())) {
        QXTRACE(k_traceDevice, INFO, "c_QXDevice : IsDevicelocked Shared Memory Address is NULL and file lock is %s\n",
                lockFileHeld ? "true" : "false");
        ReleaseDeviceLock();
        return false;
    }
    // A timeout also answers false, so false does not prove that the device is free.
    if (!c_QXDevice_AcquireSemaphore())
        return false;
    const t_sharedDeviceEntry* entry = firstMatchingEntry();
    const bool locked = entry && entry->deviceLocked != 0;
    c_QXDevice_ReleaseSemaphore();
    return locked;
}

bool c_QXDevice::c_QXDevice_IsDevicelocked(std::int32_t owner) {
    if (locksOff)
        return ownDeviceLockOwner != 0 && ownDeviceLockOwner == owner;
    // Stricter than the form without an owner: this object must hold the lock file itself, and the
    // table must name the given owner. If the table is not attached, a held file is released as a
    // side effect of asking.
    if (!lockFileHeld || sharedMemory == k_sharedMemoryUnset) {
        QXTRACE(k_traceDevice, INFO, "c_QXDevice : IsDevicelocked Shared Memory Address is NULL \n");
        ReleaseDeviceLock();
        return false;
    }
    if (!c_QXDevice_AcquireSemaphore())
        return false;
    const t_sharedDeviceEntry* entry = firstMatchingEntry();
    const bool locked = entry && entry->deviceLockPid == owner && entry->deviceLocked == 1;
    c_QXDevice_ReleaseSemaphore();
    return locked;
}

// ---- Softphone lock: always entry 0, no lock file ----

bool c_QXDevice::c_QXDevice_LockSP(std::int32_t owner) {
    if (sharedMemory == k_sharedMemoryUnset) {
        QXTRACE(k_traceDevice, INFO, "c_QXDevice : LockSoftphone Shared Memory Address is NULL \n");
        return false;
    }
    if (!c_QXDevice_AcquireSemaphore())
        return false;
    // Entry 0 serves whatever device it describes, even while it counts as free, so all processes
    // share one softphone lock. Adding and removing devices leaves the softphone fields alone.
    t_sharedDeviceEntry& entry = table(sharedMemory)->entries[0];
    bool locked = false;
    // The same three cases as for the device lock: free, already held by this owner, or held by a
    // process that no longer runs. A running foreign owner is refused.
    if (entry.softphoneLockPid == 0 && entry.softphoneLocked == 0) {
        entry.softphoneLockPid = owner;
        entry.softphoneLocked = 1;
        locked = true;
    } else if (entry.softphoneLockPid == owner) {
        locked = entry.softphoneLocked != 0;
    } else if (ownerIsGone(entry.softphoneLockPid)) {
        QXTRACE(k_traceDevice, INFO,
                "c_QXDevice : SoftPhone is locked against invalid process id. Hence reset to current process.\n");
        entry.softphoneLockPid = owner;
        entry.softphoneLocked = 1;
        locked = true;
    }
    c_QXDevice_ReleaseSemaphore();
    return locked;
}

void c_QXDevice::c_QXDevice_UnlockSP(std::int32_t owner) {
    if (sharedMemory == k_sharedMemoryUnset) {
        QXTRACE(k_traceDevice, INFO, "c_QXDevice : UnlockSoftPhone Shared Memory Address is NULL \n");
        return;
    }
    if (!c_QXDevice_AcquireSemaphore())
        return;
    t_sharedDeviceEntry& entry = table(sharedMemory)->entries[0];
    // Unlocking with a number that is not the recorded owner changes nothing.
    if (entry.softphoneLockPid == owner && entry.softphoneLocked == 1) {
        entry.softphoneLockPid = 0;
        entry.softphoneLocked = 0;
    }
    c_QXDevice_ReleaseSemaphore();
}

bool c_QXDevice::c_QXDevice_IsSplocked() {
    if (sharedMemory == k_sharedMemoryUnset) {
        QXTRACE(k_traceDevice, INFO, "c_QXDevice : IsSoftPhonelocked Shared Memory Address is NULL \n");
        return false;
    }
    if (!c_QXDevice_AcquireSemaphore())
        return false;
    // Asks whether anyone holds the lock, without checking that the owner still runs. A dead owner
    // is replaced only by the next c_QXDevice_LockSP.
    const bool locked = table(sharedMemory)->entries[0].softphoneLocked != 0;
    c_QXDevice_ReleaseSemaphore();
    return locked;
}

bool c_QXDevice::c_QXDevice_IsSPlocked(std::int32_t owner) {
    if (sharedMemory == k_sharedMemoryUnset) {
        QXTRACE(k_traceDevice, INFO, "c_QXDevice : IsSoftPhonelocked Shared Memory Address is NULL \n");
        return false;
    }
    if (!c_QXDevice_AcquireSemaphore())
        return false;
    const t_sharedDeviceEntry& entry = table(sharedMemory)->entries[0];
    // The name differs from the method above only in a capital letter, but this one answers for
    // the given owner alone. As there, false can also mean that the table was not attached or the
    // semaphore timed out.
    const bool locked = entry.softphoneLockPid == owner && entry.softphoneLocked == 1;
    c_QXDevice_ReleaseSemaphore();
    return locked;
}
