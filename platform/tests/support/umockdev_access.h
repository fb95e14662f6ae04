#pragma once
// What the umockdev test layers share: whether the process runs under umockdev's preload, and a way
// to let a node's file mode refuse an open even to a test running as root.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace orvik::testing {

// True inside umockdev's preload. umockdev_in_mock_environment() answers false under
// umockdev-wrapper: look for the preload itself.
inline bool underUmockdev() {
    const char* preload = std::getenv("LD_PRELOAD");
    return preload && std::strstr(preload, "libumockdev-preload");
}

// The calling thread's DAC override, as root: off, a node's mode refuses the open as it would a user.
inline void setDacOverride(bool on) {
    if (::geteuid() != 0)
        return;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2]{};
    if (::syscall(SYS_capget, &header, caps) != 0)
        return;
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        if (on)
            caps[cap / 32].effective |= 1u << (cap % 32);
        else
            caps[cap / 32].effective &= ~(1u << (cap % 32));
    }
    ::syscall(SYS_capset, &header, caps);
}

}  // namespace orvik::testing
