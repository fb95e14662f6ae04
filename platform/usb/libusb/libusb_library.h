#pragma once
// libusb 1.0, loaded at its first use rather than with the program: DeviceHub watches USB only seconds
// after it owns its name, and a program that never touches USB never loads libusb (nor the libudev that
// libusb loads). The real USB layer (libusb_backend.cpp, libusb_interrupt_device.cpp) calls libusb only
// through this table: it asks for the table when it makes its context, and makes no other call without a
// context. Under the sanitizers the programs link libusb at start instead (platform/CMakeLists.txt).
//
// Threads: any; the library is loaded once, the first time it is asked for. Failure: no table when
// libusb or one of its functions is missing, with the loader's reason logged ("usb"); nothing throws.
//
//     const LibusbLibrary* usb = libusbLibrary();
//     if (usb && usb->libusb_init(&context) == 0) ...

#include <libusb.h>

namespace orvik::usb {

// clang-format off
#define ORVIK_LIBUSB_FUNCTIONS(F) \
    F(libusb_attach_kernel_driver) \
    F(libusb_claim_interface) \
    F(libusb_close) \
    F(libusb_control_transfer) \
    F(libusb_detach_kernel_driver) \
    F(libusb_exit) \
    F(libusb_free_config_descriptor) \
    F(libusb_free_device_list) \
    F(libusb_get_active_config_descriptor) \
    F(libusb_get_bus_number) \
    F(libusb_get_config_descriptor) \
    F(libusb_get_configuration) \
    F(libusb_get_device_descriptor) \
    F(libusb_get_device_list) \
    F(libusb_get_port_numbers) \
    F(libusb_handle_events_timeout_completed) \
    F(libusb_has_capability) \
    F(libusb_hotplug_register_callback) \
    F(libusb_init) \
    F(libusb_interrupt_event_handler) \
    F(libusb_interrupt_transfer) \
    F(libusb_kernel_driver_active) \
    F(libusb_open) \
    F(libusb_ref_device) \
    F(libusb_release_interface) \
    F(libusb_reset_device) \
    F(libusb_set_configuration) \
    F(libusb_unref_device)
// clang-format on

// The functions of libusb the USB layer calls, under their own names.
struct LibusbLibrary {
#define ORVIK_LIBUSB_POINTER(name) decltype(&::name) name = nullptr;
    ORVIK_LIBUSB_FUNCTIONS(ORVIK_LIBUSB_POINTER)
#undef ORVIK_LIBUSB_POINTER
};

// The loaded library; none when it cannot be loaded whole.
const LibusbLibrary* libusbLibrary();

// Fills the table from the library file named (a name the loader searches, or a path); false, the reason
// logged, when the file cannot be loaded or lacks one of the functions. libusbLibrary() does this once, with
// libusb's own file, which stays loaded.
bool loadLibusb(const char* file, LibusbLibrary& library);

// The library already loaded: for calls on a context or a device it gave, which exist only once
// libusbLibrary() answered.
const LibusbLibrary& loadedLibusb();

}  // namespace orvik::usb
