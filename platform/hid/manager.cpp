/*
 * Turns the events a backend reports, from whatever thread, into callbacks on the main loop. The
 * backend talks to State, which posts a task for each event; the task checks under the mutex that
 * its session is still the open one, copies the callback and calls it unlocked, so a callback may
 * call back into the Manager. open() begins a session before starting the backend and close() ends
 * it before stopping the backend, so tasks still queued do nothing.
 */
#include "platform/hid/manager.h"

#include "platform/hid/main_loop.h"

#include <algorithm>
#include <mutex>

namespace orvik::hid {

// Everything the backend and the posted main-loop tasks reach. Tasks hold it weakly: a task queued
// before the manager closed or went away finds it gone or closed and does nothing.
struct Manager::State : DeviceSink, std::enable_shared_from_this<Manager::State> {
    mutable std::mutex mutex;
    DeviceMatching matching;
    DeviceCallback matchedCallback;
    DeviceCallback removedCallback;
    InputValueCallback inputCallback;
    std::vector<DevicePtr> devices;
    bool open = false;
    std::uint64_t session = 0;  // bumped by every open(): tasks of an earlier session are stale

    // The caller holds the mutex. The open flag alone is not enough: after open, close and open
    // again, a task queued in session 1 finds open true but session 2, and is turned away.
    bool current(std::uint64_t taskSession) const { return open && session == taskSession; }

    std::uint64_t currentSession() const {
        std::lock_guard lock(mutex);
        return session;
    }

    // Runs the work on the main loop if the state still lives then. Callers on other threads hold the
    // state weakly too: a reader thread never keeps a closed manager alive.
    template <class Work>
    static void post(const std::weak_ptr<State>& weak, Work work) {
        postToMainLoop([weak, work = std::move(work)] {
            // The locked pointer keeps the state alive until the work returns, even if a callback
            // destroys the Manager.
            if (auto self = weak.lock())
                work(*self);
        });
    }

    void deviceArrived(const DevicePtr& device) override {
        const std::uint64_t taskSession = currentSession();
        // Input can be posted before the arrival below is; such a task finds the device missing
        // from the list, and deliverInput() drops its values.
        device->setInputHandler([weak = weak_from_this(), taskSession](const DevicePtr& source,
                                                                       const std::vector<Value>& values) {
            post(weak, [taskSession, source, values](State& self) { self.deliverInput(taskSession, source, values); });
        });
        post(weak_from_this(), [taskSession, device](State& self) {
            DeviceCallback callback;
            {
                std::lock_guard lock(self.mutex);
                if (!self.current(taskSession))
                    return;
                self.devices.push_back(device);
                callback = self.matchedCallback;
            }
            if (callback)
                callback(device);
        });
    }

    void deviceRemoved(const DevicePtr& device) override {
        const std::uint64_t taskSession = currentSession();
        post(weak_from_this(), [taskSession, device](State& self) {
            DeviceCallback callback;
            {
                std::lock_guard lock(self.mutex);
                // A removal reported twice, or for a device whose arrival was not dispatched,
                // finds nothing here and makes no callback.
                auto found = std::find(self.devices.begin(), self.devices.end(), device);
                if (!self.current(taskSession) || found == self.devices.end())
                    return;
                callback = self.removedCallback;
            }
            // The device leaves the list only after the callback, so it is still one of ours there.
            if (callback)
                callback(device);
            // The callback ran unlocked and may have called close(), which empties the list, so
            // the device is looked up afresh instead of through the earlier iterator.
            std::lock_guard lock(self.mutex);
            std::erase(self.devices, device);
        });
    }

    void deliverInput(std::uint64_t taskSession, const DevicePtr& device, const std::vector<Value>& values) {
        for (const Value& value : values) {
            InputValueCallback callback;
            {
                // Checked again for each value because the callback may close the manager: if the
                // first of three values does so, the other two are not delivered.
                std::lock_guard lock(mutex);
                if (!current(taskSession) || std::find(devices.begin(), devices.end(), device) == devices.end())
                    return;
                callback = inputCallback;
            }
            if (callback)
                callback(device, value);
        }
    }
};

Manager::Manager(std::shared_ptr<Backend> backend) : backend_(std::move(backend)), state_(std::make_shared<State>()) {}

Manager::~Manager() {
    close();
}

void Manager::setDeviceMatching(const DeviceMatching& matching) {
    std::lock_guard lock(state_->mutex);
    state_->matching = matching;
}

void Manager::setDeviceMatchingCallback(DeviceCallback callback) {
    std::lock_guard lock(state_->mutex);
    state_->matchedCallback = std::move(callback);
}

void Manager::setDeviceRemovalCallback(DeviceCallback callback) {
    std::lock_guard lock(state_->mutex);
    state_->removedCallback = std::move(callback);
}

void Manager::setInputValueCallback(InputValueCallback callback) {
    std::lock_guard lock(state_->mutex);
    state_->inputCallback = std::move(callback);
}

Result Manager::open() {
    if (!backend_)
        return Result::unsupported;
    DeviceMatching matching;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->open)
            return Result::success;
        state_->open = true;
        // Raised before start(), so that devices reported while it runs already carry the new
        // session.
        ++state_->session;
        matching = state_->matching;
    }
    // Called without the mutex: a device reported from inside start() goes through
    // currentSession(), which locks it.
    const Result result = backend_->start(*state_, matching);
    if (result != Result::success) {
        backend_->stop(*state_);
        std::lock_guard lock(state_->mutex);
        state_->open = false;
    }
    return result;
}

void Manager::close() {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->open)
            return;
        state_->open = false;
    }
    backend_->stop(*state_);
    std::vector<DevicePtr> devices;
    {
        std::lock_guard lock(state_->mutex);
        // Swapped out first, so devices() is already empty while they close, and the closing runs
        // without the mutex.
        devices.swap(state_->devices);
    }
    for (const auto& device : devices)
        device->close();
}

bool Manager::isOpen() const {
    std::lock_guard lock(state_->mutex);
    return state_->open;
}

std::vector<DevicePtr> Manager::devices() const {
    std::lock_guard lock(state_->mutex);
    return state_->devices;
}

}  // namespace orvik::hid
