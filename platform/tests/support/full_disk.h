#pragma once
// A disk that is full for this process: while the object lives, a write that would take any file past a
// few bytes fails (EFBIG from the file-size limit, SIGXFSZ ignored) as it would with ENOSPC, so the
// paths a full disk takes run without a file system of their own. Process-wide: the test's thread only.
//
//     { orvik::testing::FullDisk full; settings.save(); }  // the save fails, the previous file stays

#include <sys/resource.h>
#include <csignal>

namespace orvik::testing {

class FullDisk {
public:
    explicit FullDisk(rlim_t bytes = 64) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved_;
        small.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FullDisk() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

}  // namespace orvik::testing
