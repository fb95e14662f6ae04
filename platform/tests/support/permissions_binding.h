#pragma once
// Takes the bypass of file permissions (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH) from the calling thread, so a
// file of mode 0 is closed to it even when the tests run as root; given back when the object goes. The
// calling thread only: other threads keep their capabilities.
//
//     { orvik::testing::PermissionsBinding bound; EXPECT_FALSE(files::readAll(closedFile)); }

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace orvik::testing {

class PermissionsBinding {
public:
    PermissionsBinding() {
        ::syscall(SYS_capget, &header_, saved_);
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        ::syscall(SYS_capset, &header_, reduced);
    }
    ~PermissionsBinding() { ::syscall(SYS_capset, &header_, saved_); }
    PermissionsBinding(const PermissionsBinding&) = delete;
    PermissionsBinding& operator=(const PermissionsBinding&) = delete;

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
};

}  // namespace orvik::testing
