#pragma once
// The element-level HID manager: matches devices, reports their arrival and removal, and passes their
// input values on, every callback on the main loop (main_loop.h).
//
//     orvik::hid::Manager manager;                      // nothing happens yet
//     manager.setDeviceMatching({.vendorId = orvik::hid::makerVendorId()});
//     manager.setDeviceMatchingCallback([](const DevicePtr& d) { ... });
//     manager.setDeviceRemovalCallback([](const DevicePtr& d) { ... });   // d can still be queried
//     manager.setInputValueCallback([](const DevicePtr& d, const Value& v) { ... });
//     manager.open();   // devices already present arrive from the main loop afterwards, one callback each
//
// Callbacks set after open() apply to events dispatched from then on. Input values of a device come
// after its arrival and never after its removal.

#include "platform/hid/backend.h"
#include "platform/hid/device.h"
#include "platform/hid/element.h"
#include "platform/hid/result.h"

#include <functional>
#include <memory>
#include <vector>

namespace orvik::hid {

class Manager {
public:
    using DeviceCallback = std::function<void(const DevicePtr&)>;
    using InputValueCallback = std::function<void(const DevicePtr&, const Value&)>;

    explicit Manager(std::shared_ptr<Backend> backend = defaultBackend());
    ~Manager();  // closes
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    void setDeviceMatching(const DeviceMatching& matching);  // before open()
    void setDeviceMatchingCallback(DeviceCallback callback);
    void setDeviceRemovalCallback(DeviceCallback callback);
    void setInputValueCallback(InputValueCallback callback);

    Result open();
    // Closes the devices and stops callbacks, including those already queued.
    void close();
    bool isOpen() const;

    // The devices whose arrival has been dispatched and whose removal has not, in order of arrival.
    std::vector<DevicePtr> devices() const;

private:
    struct State;
    std::shared_ptr<Backend> backend_;
    std::shared_ptr<State> state_;
};

}  // namespace orvik::hid
