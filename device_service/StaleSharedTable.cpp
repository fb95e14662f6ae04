/*
 * Looks both objects up by key and removes what it finds. The memory comes first because its
 * attach count decides for both; an absent table does not keep the semaphore from being removed.
 */
#include "StaleSharedTable.h"

#include "QXSharedDeviceTable.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

namespace StaleSharedTable {

Outcome remove() {
    Outcome outcome;
    // Without IPC_CREAT a missing segment makes the call fail instead of being created.
    const int memory = ::shmget(QXSharedDeviceTable_MemoryKey(), 0, 0);
    if (memory >= 0) {
        shmid_ds status{};
        if (::shmctl(memory, IPC_STAT, &status) == 0 && status.shm_nattch > 0) {
            outcome.inUse = true;
            return outcome;
        }
        outcome.memory = ::shmctl(memory, IPC_RMID, nullptr) == 0 ? 0 : -1;
    }
    const int semaphore = ::semget(QXSharedDeviceTable_SemaphoreKey(), 0, 0);
    if (semaphore >= 0)
        outcome.semaphore = ::semctl(semaphore, 0, IPC_RMID) == 0 ? 0 : -1;
    return outcome;
}

}  // namespace StaleSharedTable
