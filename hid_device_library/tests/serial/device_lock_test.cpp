// The shared device table, the device lock and the softphone lock across real processes. Each test
// has its own System V keys and lock folder; child processes are forked and report by exit code.

#include "c_QXDevice.h"

#include "QXSharedDeviceTable.h"
#include "hid_device_library/tests/device_parts.h"
#include "hid_device_library/tests/support/refused_lock_folder.h"
#include "platform/time/virtual_clock.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

namespace {

const char* const k_document = R"(<deviceConfiguration>
  <parameters><parameter id="0x01" name="SERIAL_NUMBER"><datatype>string</datatype><access>ReadOnly</access></parameter></parameters>
  <devices><device productId="QX0A10" productSubId="0xFF00" productTypeId="0A10" deviceVersion="*">
    <parameters><parameter name="SERIAL_NUMBER"><defaultValue>SN-4711</defaultValue></parameter></parameters>
  </device></devices>
</deviceConfiguration>)";

// A one-way signal between two processes.
class Signal {
public:
    Signal() {
        if (::pipe(fds_) != 0)
            std::abort();
    }
    ~Signal() {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    void send(char value = 1) { (void)!::write(fds_[1], &value, 1); }
    char wait() {
        char value = 0;
        return ::read(fds_[0], &value, 1) == 1 ? value : -1;
    }

private:
    int fds_[2];
};

pid_t forkChild(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(body());  // no destructors, no test framework in the child
    return pid;
}

int exitCodeOf(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

class DeviceLocks : public orvik::testing::DeviceParts {
protected:
    void SetUp() override { configure(k_document, "QX0A10", "0A10", "2.1"); }
    t_sharedDeviceEntry entry(int index) {
        t_sharedDeviceTable* shared = table.attachTable();
        t_sharedDeviceEntry copy = shared->entries[index];
        ::shmdt(shared);
        return copy;
    }
    std::uint32_t count() {
        t_sharedDeviceTable* shared = table.attachTable();
        const std::uint32_t n = shared->count;
        ::shmdt(shared);
        return n;
    }

    const std::int32_t self = ::getpid();
};

TEST_F(DeviceLocks, DevicesJoinTheTableAndLeaveOnlyTheirOwnEntry) {
    auto first = makeDevice();
    auto second = makeDevice();
    EXPECT_EQ(count(), 2u);
    EXPECT_EQ(::semctl(::semget(QXSharedDeviceTable_SemaphoreKey(), 0, 0), 0, GETVAL), 1);
    EXPECT_STREQ(entry(0).productId, "QX0A10");
    EXPECT_EQ(entry(1).locationId, 0x01120000u);

    second->c_QXDevice_RemoveFromSharedMemory();  // the device manager at detach
    second.reset();                               // and the destructor: nothing more goes
    EXPECT_EQ(count(), 1u);
    EXPECT_STREQ(entry(0).productId, "QX0A10");
    EXPECT_EQ(entry(1).productId[0], '\0');
}

TEST_F(DeviceLocks, TwoProcessesContendForOneDevice) {
    auto device = makeDevice();
    constexpr int k_children = 4;
    Signal start, results, release;
    pid_t children[k_children];
    for (pid_t& child : children) {
        child = forkChild([&] {
            auto own = makeDevice();
            start.wait();
            const bool locked = own->c_QXDevice_LockDevice(::getpid());
            results.send(locked ? 1 : 0);
            release.wait();  // a winner holds the lock until every child has tried
            return locked ? 1 : 0;
        });
    }
    for (int i = 0; i < k_children; ++i)
        start.send();
    int winners = 0;
    for (int i = 0; i < k_children; ++i)
        winners += results.wait();
    EXPECT_EQ(winners, 1);
    // While a live child holds it, this process cannot take it, and sees it held once it has tried.
    EXPECT_FALSE(device->c_QXDevice_IsDevicelocked());  // never tried: no lock file path yet
    EXPECT_FALSE(device->c_QXDevice_LockDevice(self));
    EXPECT_TRUE(device->c_QXDevice_IsDevicelocked());
    EXPECT_FALSE(device->c_QXDevice_IsDevicelocked(self));
    for (int i = 0; i < k_children; ++i)
        release.send();
    int exited = 0;
    for (pid_t child : children)
        exited += exitCodeOf(child);
    EXPECT_EQ(exited, 1);
}

TEST_F(DeviceLocks, ALockOfADeadOwnerIsTakenOver) {
    auto device = makeDevice();
    const pid_t child = forkChild([&] {
        auto own = makeDevice();
        return own->c_QXDevice_LockDevice(::getpid()) ? 0 : 1;  // ends without unlocking
    });
    ASSERT_EQ(exitCodeOf(child), 0);
    EXPECT_EQ(entry(0).deviceLockPid, child);

    EXPECT_TRUE(device->c_QXDevice_LockDevice(self));
    EXPECT_EQ(entry(0).deviceLockPid, self);
    EXPECT_TRUE(device->c_QXDevice_IsDevicelocked(self));
    EXPECT_TRUE(device->c_QXDevice_LockDevice(self));  // again: still ours

    // Another owner's unlock closes our lock file but leaves the entry locked.
    device->c_QXDevice_UnlockDevice(self + 1);
    EXPECT_FALSE(device->GetIsLock());
    EXPECT_EQ(entry(0).deviceLocked, 1);
    EXPECT_TRUE(device->c_QXDevice_LockDevice(self));
    device->c_QXDevice_UnlockDevice(self);
    EXPECT_EQ(entry(0).deviceLocked, 0);
    EXPECT_EQ(entry(0).deviceLockPid, 0);
}

TEST_F(DeviceLocks, DetachingKeepsOtherProcessesLocks) {
    auto device = makeDevice();
    Signal locked, done;
    const pid_t child = forkChild([&] {
        auto own = makeDevice();
        const bool ok = own->c_QXDevice_LockDevice(::getpid()) && own->c_QXDevice_LockSP(::getpid());
        locked.send(ok ? 1 : 0);
        done.wait();
        return 0;
    });
    ASSERT_EQ(locked.wait(), 1);
    EXPECT_EQ(entry(0).softphoneLockPid, child);  // the softphone lock lives in entry 0, ours

    device->c_QXDevice_RemoveFromSharedMemory();
    device.reset();
    auto again = makeDevice();
    EXPECT_TRUE(again->c_QXDevice_IsSplocked());
    EXPECT_FALSE(again->c_QXDevice_LockSP(self));
    EXPECT_FALSE(again->c_QXDevice_IsSPlocked(self));
    EXPECT_FALSE(again->c_QXDevice_LockDevice(self));
    EXPECT_TRUE(again->c_QXDevice_IsDevicelocked());

    done.send();
    ASSERT_EQ(exitCodeOf(child), 0);
    EXPECT_TRUE(again->c_QXDevice_LockSP(self));  // its owner is gone now
    EXPECT_TRUE(again->c_QXDevice_IsSPlocked(self));
    again->c_QXDevice_UnlockSP(self);
    EXPECT_FALSE(again->c_QXDevice_IsSplocked());
    EXPECT_TRUE(again->c_QXDevice_LockDevice(self));
    again->c_QXDevice_UnlockDevice(self);
}

TEST_F(DeviceLocks, ASemaphoreHeldForeverCostsTheOperationNotTheProcess) {
    auto device = makeDevice();
    Signal holding, done;
    const pid_t child = forkChild([&] {
        sembuf take{0, -1, SEM_UNDO};
        const bool ok = ::semop(::semget(QXSharedDeviceTable_SemaphoreKey(), 0, 0), &take, 1) == 0;
        holding.send(ok ? 1 : 0);
        done.wait();
        return 0;
    });
    ASSERT_EQ(holding.wait(), 1);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(device->c_QXDevice_LockSP(self));
    EXPECT_FALSE(device->c_QXDevice_LockDevice(self));
    EXPECT_FALSE(device->GetIsLock());  // a failed lock leaves no lock file held
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4 * k_semaphoreWaitSeconds));
    done.send();
    ASSERT_EQ(exitCodeOf(child), 0);
    EXPECT_TRUE(device->c_QXDevice_LockSP(self));  // the system gave the dead holder's unit back
    device->c_QXDevice_UnlockSP(self);
}

TEST_F(DeviceLocks, ASemaphoreNeverRaisedIsReportedAfterTenPolls) {
    const int semaphore = ::semget(QXSharedDeviceTable_SemaphoreKey(), 1, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(semaphore, 0);
    orvik::time::VirtualClock clock;
    std::unique_ptr<c_QXDevice> device;
    {
        orvik::time::ScopedClock scoped(clock);
        device = makeDevice();
    }
    EXPECT_EQ(clock.elapsed(), std::chrono::seconds(9));  // ten polls, a second apart
    EXPECT_FALSE(device->c_QXDevice_LockSP(self));        // a bounded wait, then a refusal
}

TEST_F(DeviceLocks, LockFilesStayInTheLockFolder) {
    const auto resources = table.lockFolder() / "OrvikSDK" / "Resources";
    info.productId = "QX0010";
    info.productTypeId = "ABCD";
    info.firmwareVersion = "F";
    auto device = makeDevice();
    EXPECT_EQ(device->ConstructLockFilePath(), (resources / "16_AB-CD_F" / ".lockfile_SN-4711").string());
    ASSERT_TRUE(device->c_QXDevice_LockDevice(self));
    EXPECT_TRUE(std::filesystem::exists(device->lockFilePath));
    const std::string path = device->lockFilePath;
    device->c_QXDevice_UnlockDevice(self);
    EXPECT_FALSE(std::filesystem::exists(path));
    device->c_QXDevice_RemoveFromSharedMemory();

    info.productTypeId = "";
    auto untyped = makeDevice();
    EXPECT_EQ(untyped->ConstructLockFilePath(), (resources / "16_00-00_F" / ".lockfile_SN-4711").string());
    untyped->c_QXDevice_RemoveFromSharedMemory();

    // A firmware version that would climb out of the folder gives no lock file at all.
    info.productTypeId = "ABCD";
    info.firmwareVersion = "1/../../../../escaped";
    auto hostile = makeDevice();
    EXPECT_EQ(hostile->ConstructLockFilePath(), "");
    EXPECT_FALSE(hostile->c_QXDevice_LockDevice(self));
    EXPECT_FALSE(std::filesystem::exists(table.lockFolder().parent_path() / "escaped"));
}

// A lock folder others can reach is refused: the device lock is then this process's alone, so its
// connector still rings and answers, and nothing of it is left where other programs look.
TEST_F(DeviceLocks, WithTheLockFolderRefusedTheDeviceLockIsThisProcesssAlone) {
    orvik::testing::RefusedLockFolder refused;
    auto device = makeDevice();
    EXPECT_FALSE(device->c_QXDevice_IsDevicelocked());
    ASSERT_TRUE(device->c_QXDevice_LockDevice(self));
    EXPECT_TRUE(device->c_QXDevice_IsDevicelocked());
    EXPECT_TRUE(device->c_QXDevice_IsDevicelocked(self));
    EXPECT_TRUE(device->c_QXDevice_LockDevice(self));  // again: still ours
    EXPECT_FALSE(device->c_QXDevice_LockDevice(self + 1));
    EXPECT_FALSE(device->c_QXDevice_IsDevicelocked(self + 1));
    device->c_QXDevice_UnlockDevice(self + 1);  // another owner's unlock leaves it
    EXPECT_TRUE(device->c_QXDevice_IsDevicelocked(self));

    EXPECT_EQ(entry(0).deviceLocked, 0);
    EXPECT_EQ(entry(0).deviceLockPid, 0);
    EXPECT_TRUE(std::filesystem::is_empty(refused.folder()));
    const pid_t child = forkChild([&] {
        auto own = makeDevice();
        return own->c_QXDevice_LockDevice(::getpid()) ? 0 : 1;
    });
    EXPECT_EQ(exitCodeOf(child), 0) << "another program shares nothing with this one";

    device->c_QXDevice_UnlockDevice(self);
    EXPECT_FALSE(device->c_QXDevice_IsDevicelocked());
    EXPECT_FALSE(device->c_QXDevice_IsDevicelocked(self));
    EXPECT_TRUE(device->c_QXDevice_LockDevice(self + 1));
}

// Only a regular file of this user's own is a lock: another user's file, a link or a FIFO at the lock file's
// name is not taken as ours (flock on it would succeed, and so hold a device on a file someone else controls),
// and nothing of it is removed at the unlock.
TEST_F(DeviceLocks, ALockFileThatIsNotOursIsNoLock) {
    auto device = makeDevice();
    const std::filesystem::path path = device->ConstructLockFilePath();
    ASSERT_FALSE(path.empty());
    const auto own = path.parent_path() / "own";
    const bool root = ::geteuid() == 0;
    const struct {
        const char* name;
        std::function<void()> plant;
        bool needsRoot;
    } cases[] = {
        {"another user's file",
         [&] {
             ASSERT_TRUE(std::ofstream(path).good());
             ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
         },
         true},
        {"a link to a file of ours",
         [&] {
             ASSERT_TRUE(std::ofstream(own).good());
             std::filesystem::create_symlink(own, path);
         },
         false},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, false},
    };
    for (const auto& c : cases) {
        if (c.needsRoot && !root)
            continue;
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path);
        c.plant();
        EXPECT_FALSE(device->c_QXDevice_LockDevice(self));
        EXPECT_EQ(entry(0).deviceLocked, 0);
        device->c_QXDevice_UnlockDevice(self);
        EXPECT_TRUE(std::filesystem::symlink_status(path).type() != std::filesystem::file_type::not_found);
    }
    // The same name holds a lock once it is a file of ours again.
    std::filesystem::remove(path);
    EXPECT_TRUE(device->c_QXDevice_LockDevice(self));
    device->c_QXDevice_UnlockDevice(self);
    if (!root)
        GTEST_SKIP() << "another user's lock file needs root to make";
}
