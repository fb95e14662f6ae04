#include "platform/usb/libusb/libusb_library.h"

#include "platform/logging/logging.h"

#include <dlfcn.h>
#include <spdlog/spdlog.h>
#include <type_traits>

namespace orvik::usb {

namespace {

// The library's versioned name: the one its runtime package installs (no development package needed).
constexpr const char* kLibusbFile = "libusb-1.0.so.0";

}  // namespace

bool loadLibusb(const char* file, LibusbLibrary& library) {
    void* handle = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        logging::get("usb")->error("cannot load {}: {}", file, ::dlerror());
        return false;
    }
    bool whole = true;
    const auto load = [&](auto& function, const char* name) {
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(handle, name));
        if (!function) {
            logging::get("usb")->error("{} lacks {}", file, name);
            whole = false;
        }
    };
#define ORVIK_LIBUSB_LOAD(name) load(library.name, #name);
    ORVIK_LIBUSB_FUNCTIONS(ORVIK_LIBUSB_LOAD)
#undef ORVIK_LIBUSB_LOAD
    if (!whole)
        ::dlclose(handle);
    return whole;
}

const LibusbLibrary* libusbLibrary() {
    // Loaded for the life of the process: the context and its event thread live as long.
    static const LibusbLibrary* const loaded = []() -> const LibusbLibrary* {
        static LibusbLibrary library;
        return loadLibusb(kLibusbFile, library) ? &library : nullptr;
    }();
    return loaded;
}

const LibusbLibrary& loadedLibusb() {
    // Called only on what a loaded library gave (a context, a device): the table is there.
    return *libusbLibrary();
}

}  // namespace orvik::usb
