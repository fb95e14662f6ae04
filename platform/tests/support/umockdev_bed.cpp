#include "platform/tests/support/umockdev_bed.h"

#include <linux/capability.h>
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
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] {
        g_main_context_push_thread_default(context_);
        g_main_loop_run(loop_);
        g_main_context_pop_thread_default(context_);
    });
}

UmockdevBed::~UmockdevBed() {
    restoreAccess();
    stop();
    g_object_unref(testbed_);
    g_main_loop_unref(loop_);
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
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_HIGH);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, context_);
    g_source_unref(source);
}

void UmockdevBed::stop() {
    if (!thread_.joinable())
        return;
    g_main_loop_quit(loop_);
    thread_.join();
}

std::string UmockdevBed::pathInBed(const std::string& systemPath) const {
    gchar* root = umockdev_testbed_get_root_dir(testbed_);
    const std::string path = std::string(root) + systemPath;
    g_free(root);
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
