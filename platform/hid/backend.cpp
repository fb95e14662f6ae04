/*
 * Tests devices against a vendor and product filter, and keeps the process-wide backend behind a
 * mutex, making a hidraw one whenever a caller asks and none is installed.
 */
#include "platform/hid/backend.h"

#include "platform/hid/hidraw/hidraw_backend.h"

#include <mutex>

namespace orvik::hid {

bool DeviceMatching::matches(const DeviceProperties& properties) const {
    return (!vendorId || *vendorId == properties.vendorId) && (!productId || *productId == properties.productId);
}

namespace {

struct DefaultBackend {
    std::mutex mutex;
    std::shared_ptr<Backend> backend;
};

DefaultBackend& defaults() {
    static DefaultBackend d;
    return d;
}

}  // namespace

std::shared_ptr<Backend> defaultBackend() {
    auto& d = defaults();
    std::lock_guard lock(d.mutex);
    if (!d.backend)
        d.backend = std::make_shared<HidrawBackend>();
    return d.backend;
}

void setDefaultBackend(std::shared_ptr<Backend> backend) {
    auto& d = defaults();
    std::lock_guard lock(d.mutex);
    // Only the shared pointer is replaced, so a holder of the previous backend keeps it alive.
    d.backend = std::move(backend);
}

}  // namespace orvik::hid
