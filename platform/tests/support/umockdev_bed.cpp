/*
 * Runs a umockdev testbed and gives the layers above it a way onto the thread that answers its
 * requests. The constructor learns that thread's main context from a handler on a throwaway node,
 * and the task methods then post to this context. Because stopped_ is read and written on that
 * thread alone, it needs no lock. File access is refused separately, through the node's mode and
 * the calling thread's capabilities.
 */
#include "platform/tests/support/umockdev_bed.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <future>
#include <stdexcept>

namespace orvik::testing {

namespace {

// The calling thread's override of file modes, as root: off, a node's mode refuses the open as it
// would a user's.
void setDacOverride(bool on) {
    if (::geteuid() != 0)
        return;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2]{};
    if (::syscall(SYS_capget, &header, caps) != 0)
        return;
    // Capabilities are spread over 32-bit words: numbers 1 and 2 both fall in word 0, as masks 2
    // and 4. The permitted set stays as it is, which is what lets a later call raise the effective
    // bits again.
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        if (on)
            caps[cap / 32].effective |= 1u << (cap % 32);
        else
            caps[cap / 32].effective &= ~(1u << (cap % 32));
    }
    ::syscall(SYS_capset, &header, caps);
}

}  // namespace

bool UmockdevBed::available() {
    const char* preload = std::getenv("LD_PRELOAD");
    return preload && std::strstr(preload, "libumockdev-preload");
}

UmockdevBed::UmockdevBed() {
    if (!available())
        throw std::runtime_error("umockdev: not running under umockdev-wrapper");
    testbed_ = umockdev_testbed_new();
    // A probe node whose one request tells which context the testbed answers on.
    const std::string devnode = "/dev/orvik-bed-probe";
    const std::string path = pathInBed(devnode);
    if (int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0666); fd >= 0)
        ::close(fd);
    UMockdevIoctlBase* probe = umockdev_ioctl_base_new();
    // The handler runs on the testbed's thread, so the thread-default context it sees is the one
    // wanted. The reference it takes is released in the destructor.
    g_signal_connect(probe, "handle-ioctl",
                     G_CALLBACK(+[](UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) -> gboolean {
                         *static_cast<GMainContext**>(data) = g_main_context_ref_thread_default();
                         umockdev_ioctl_client_complete(client, 0, 0);
                         return TRUE;
                     }),
                     &context_);
    if (umockdev_testbed_attach_ioctl(testbed_, devnode.c_str(), probe, nullptr)) {
        // The preload redirects this open to the testbed's file. The ioctl blocks until the
        // handler completes it, so context_ is set by the time it returns.
        if (int fd = ::open(devnode.c_str(), O_RDWR | O_CLOEXEC); fd >= 0) {
            ::ioctl(fd, _IO('O', 0));
            ::close(fd);
        }
        umockdev_testbed_detach_ioctl(testbed_, devnode.c_str(), nullptr);
    }
    g_object_unref(probe);
    ::unlink(path.c_str());
    // A constructor that throws gets no destructor call, so the testbed is released here.
    if (!context_) {
        g_object_unref(testbed_);
        throw std::runtime_error("umockdev: the testbed answered no request on its probe node");
    }
}

UmockdevBed::~UmockdevBed() {
    restoreAccess();
    // Must come before the testbed is released, since it waits for that testbed's thread.
    stop();
    g_object_unref(testbed_);
    g_main_context_unref(context_);
}

bool UmockdevBed::onGlibThreadNow() const {
    return g_main_context_is_owner(context_);
}

void UmockdevBed::onGlibThread(const std::function<void()>& task) {
    if (onGlibThreadNow()) {
        task();
        return;
    }
    // The promise and the lambda live on this stack frame; waiting below keeps them valid until
    // the other thread is done with them.
    std::promise<void> done;
    auto run = [&] {
        task();
        done.set_value();
    };
    g_main_context_invoke(
        context_,
        [](gpointer data) -> gboolean {
            (*static_cast<decltype(run)*>(data))();
            return G_SOURCE_REMOVE;
        },
        &run);
    done.get_future().wait();
}

void UmockdevBed::soonOnGlibThread(std::function<void()> task) {
    struct Soon {
        UmockdevBed* bed;
        std::function<void()> task;
    };
    // g_main_context_invoke() would run the task at once when called on the requests thread,
    // inside the current request. A source of its own waits for the next turn of the loop, and the
    // high priority puts it ahead of sources at the default one.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_HIGH);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            auto* soon = static_cast<Soon*>(data);
            if (!soon->bed->stopped_)
                soon->task();
            return G_SOURCE_REMOVE;
        },
        new Soon{this, std::move(task)}, [](gpointer data) { delete static_cast<Soon*>(data); });
    g_source_attach(source, context_);
    // The context holds its own reference; when the source goes, run or not, the destroy callback
    // deletes the Soon.
    g_source_unref(source);
}

void UmockdevBed::stop() {
    // Setting the flag on the requests thread means no task is halfway through when this returns,
    // and later ones find it set.
    onGlibThread([this] { stopped_ = true; });
}

std::string UmockdevBed::pathInBed(const std::string& systemPath) const {
    gchar* root = umockdev_testbed_get_root_dir(testbed_);
    const std::string path = std::string(root) + systemPath;
    g_free(root);
    // For "<root>/dev/hidraw0" this makes "<root>/dev"; the file itself is left to the caller.
    g_mkdir_with_parents(path.substr(0, path.rfind('/')).c_str(), 0755);
    return path;
}

void UmockdevBed::refuseOpen(const std::string& path) {
    ::chmod(path.c_str(), 0);
    setDacOverride(false);
    accessDropped_ = true;
}

void UmockdevBed::restoreAccess() {
    if (!accessDropped_)
        return;
    setDacOverride(true);
    accessDropped_ = false;
}

}  // namespace orvik::testing
