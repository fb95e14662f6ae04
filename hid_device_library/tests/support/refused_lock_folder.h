#pragma once
// A lock folder the library refuses, for the life of the object: neither ORVIK_LOCK_DIR nor XDG_RUNTIME_DIR
// names one, so the lock folder is "orvik-<uid>" in the temporary folder, which points at a scratch folder
// here, and that folder is open to every user. Programs started meanwhile inherit the environment.
// Environment changes are process-wide: the test's own thread only.
//
//     orvik::testing::RefusedLockFolder refused;   // before the device's first lock
//     device->c_QXDevice_LockDevice(::getpid());   // "device locks are off"

#include "platform/tests/support/scoped_env.h"
#include "platform/tests/support/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace orvik::testing {

class RefusedLockFolder {
public:
    RefusedLockFolder() {
        std::filesystem::create_directory(folder());
        ::chmod(folder().c_str(), 0777);
    }

    std::filesystem::path folder() const { return temp_.path() / ("orvik-" + std::to_string(::getuid())); }

private:
    TempDir temp_;
    ScopedEnv lockDir_{"ORVIK_LOCK_DIR", ""};
    ScopedEnv runtime_{"XDG_RUNTIME_DIR", ""};
    ScopedEnv temporary_{"TMPDIR", temp_.path().string()};
};

}  // namespace orvik::testing
