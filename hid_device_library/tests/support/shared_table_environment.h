#pragma once
// Gives a test its own System V keys and lock folder, so that device objects never touch the real
// shared device table, its semaphore or the user's lock files; removes them all afterwards.

#include "QXSharedDeviceTable.h"

#include "platform/tests/support/temp_dir.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>
#include <cstdlib>
#include <string>

namespace orvik::testing {

class SharedTableEnvironment {
public:
    SharedTableEnvironment() {
        const int unique = static_cast<int>(::getpid() & 0xFFFF);
        ::setenv("ORVIK_SHM_KEY", std::to_string(0x4F520000 | unique).c_str(), 1);
        ::setenv("ORVIK_SEM_KEY", std::to_string(0x4F530000 | unique).c_str(), 1);
        ::setenv("ORVIK_LOCK_DIR", locks_.path().c_str(), 1);
        removeObjects();
    }
    ~SharedTableEnvironment() {
        removeObjects();
        ::unsetenv("ORVIK_SHM_KEY");
        ::unsetenv("ORVIK_SEM_KEY");
        ::unsetenv("ORVIK_LOCK_DIR");
    }
    SharedTableEnvironment(const SharedTableEnvironment&) = delete;
    SharedTableEnvironment& operator=(const SharedTableEnvironment&) = delete;

    const std::filesystem::path& lockFolder() const { return locks_.path(); }

    // The table as this process sees it, attached for the caller; null when it does not exist.
    t_sharedDeviceTable* attachTable() {
        const int id = ::shmget(QXSharedDeviceTable_MemoryKey(), sizeof(t_sharedDeviceTable), 0);
        if (id < 0)
            return nullptr;
        void* address = ::shmat(id, nullptr, 0);
        return address == reinterpret_cast<void*>(-1) ? nullptr : static_cast<t_sharedDeviceTable*>(address);
    }

    // Removes the table and the semaphore, as the device service does at its start.
    static void removeObjects() {
        if (int id = ::shmget(QXSharedDeviceTable_MemoryKey(), 0, 0); id >= 0)
            ::shmctl(id, IPC_RMID, nullptr);
        if (int id = ::semget(QXSharedDeviceTable_SemaphoreKey(), 0, 0); id >= 0)
            ::semctl(id, 0, IPC_RMID);
    }

private:
    orvik::testing::TempDir locks_;
};

}  // namespace orvik::testing
