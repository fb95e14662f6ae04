/*
 * Keeps the list of raw-mode devices in step with the USB layer's reports and answers queries
 * about it. Arrivals and removals change deviceArray_ under the recursive lock_ and then go on to
 * the delegate, except arrivals while an update device is held. getDFUDeviceAt and isDevicePresent
 * ask the USB layer afresh, while findDFUDevice searches the list. During a run the state machine
 * works through valueForKey and perform, which turn its text names into calls on this object.
 */
#include "dfu_library/QXFwuDfuController.h"

#include "dfu_library/QXDfuProductIds.h"
#include "dfu_library/QXFwuLog.h"

#include <algorithm>

using Level = QXFwuLog::Level;

namespace {
void log(Level level, const std::string& text) {
    QXFwuLog::write(QXFwuLog::controllerComponent, level, text);
}
}  // namespace

QXFwuDfuController::QXFwuDfuController() = default;

QXFwuDfuController::QXFwuDfuController(QXFwuCSRDelegate* delegate)
    : reports_(delegate), usb_(std::make_unique<QXFwuUSBInterface>(this)) {}

// The transfer and the timer stop first, then the layer: its watch stops before the records and lock it
// reports into.
QXFwuDfuController::~QXFwuDfuController() {
    {
        // endOfData may be waiting for a task that runs on the main loop. Setting closing_ under
        // the mutex that wait uses means the wake-up cannot fall between its test and its sleep;
        // otherwise the join could block forever.
        std::lock_guard lock(handoverMutex_);
        closing_ = true;
    }
    handoverDone_.notify_all();
    joinTransfer();
    resetTimer_.stop();
    usb_.reset();
}

void QXFwuDfuController::setControllerDelegate(QXFwuCSRDelegate* delegate) {
    // Null is ignored, so a delegate can be replaced here but not cleared.
    if (delegate)
        reports_.setDelegate(delegate);
}

std::nullptr_t QXFwuDfuController::listConnectedDFUDevices() {
    if (usb_)
        usb_->listConnectedDFUDevices();
    return nullptr;
}

std::optional<std::vector<std::string>> QXFwuDfuController::getDFUDeviceAt(std::uint64_t locationId) {
    if (!usb_)
        return std::nullopt;
    auto found = usb_->getAllAttachedDevices(locationId);
    if (!found || !usb_->isDeviceInRawDeviceMode(found->deviceDescr))
        return std::nullopt;
    return std::vector<std::string>{found->productId, found->deviceName.value_or("")};
}

bool QXFwuDfuController::isDevicePresent(const std::variant<std::int64_t, std::string>& productId,
                                         std::uint64_t locationId) {
    // Both forms of the id are compared as integers, so 1234 and "1234" ask for the same product.
    // Text that gives no number, an id of 0 or a location of 0 answers false without asking the
    // USB layer.
    std::optional<std::int64_t> wanted;
    if (auto i = std::get_if<std::int64_t>(&productId))
        wanted = *i;
    else
        wanted = decimalProductId(std::get<std::string>(productId));
    if (!wanted || *wanted == 0 || locationId == 0 || !usb_)
        return false;
    auto found = usb_->getAllAttachedDevices(locationId);
    return found && decimalProductId(found->productId) == wanted;
}

QXDFUDevicePtr QXFwuDfuController::findDFUDevice(std::uint64_t locationId) {
    std::lock_guard lock(lock_);
    if (!deviceArray_)
        return nullptr;
    // Only the low 32 bits of the location count: 0x100000005 finds the record at 5.
    for (const auto& d : *deviceArray_)
        if (d->locationId == std::uint32_t(locationId))
            return d;
    return nullptr;
}

// Empty when there is no machine, current state or state name; checkForResetState then takes
// neither its reconfigure nor its download branch.
std::string QXFwuDfuController::currentStateName() const {
    if (stateMachine_ && stateMachine_->currentState() && stateMachine_->currentState()->stateName())
        return *stateMachine_->currentState()->stateName();
    return {};
}

void QXFwuDfuController::QXDFUDeviceAdded(QXFwuUSBInterface* sender, QXDFUDevicePtr device) {
    std::lock_guard lock(lock_);
    if (!sender || !device) {
        log(Level::critical, "fwuUSBInterface failed:device/interface is NULL");
        return;
    }
    if (!deviceArray_) {
        log(Level::warning, "devicearray not allocated");
        deviceArray_.emplace();
    }
    // A location holds one record at a time, so a part that comes back after a reset replaces its
    // earlier record. The nested lock in findDFUDevice relies on lock_ being recursive.
    if (auto old = findDFUDevice(device->locationId)) {
        log(Level::info, QXFwuLog::format("Old device found at same location id with pid %d",
                                          int(decimalProductId(old->productId).value_or(0))));
        std::erase(*deviceArray_, old);
    }
    // A run may have found and set up this very attachment before its arrival was reported: the run's
    // record, with its claimed interface, stays the one listed and used.
    if (m_OrvikDevice && m_OrvikDevice->serviceDescr == device->serviceDescr)
        device = m_OrvikDevice;
    deviceArray_->push_back(device);
    // During a run, a part returning with the same product and location becomes the update device.
    // Any other arrival is listed too, but the delegate hears of neither.
    if (m_OrvikDevice) {
        if (m_OrvikDevice->productId == device->productId && m_OrvikDevice->locationId == device->locationId) {
            m_OrvikDevice = device;
            log(Level::info, "Device is found with m_OrvikDevice");
        }
        return;
    }
    const auto pid = decimalProductId(device->productId);
    if (pid == QXDfuProductIds::varnokHeadsetDfu || pid == QXDfuProductIds::varnokBlueCoreDfu) {
        // A failed setup is only logged; the arrival is still listed and reported.
        const int status = sender->setupDevice(device);
        log(Level::warning, QXFwuLog::format("SetupDevice for Varnok : %d", status));
    }
    if (auto* delegate = reports_.delegate())
        delegate->updateRawDeviceInfo(device->deviceName.value_or(""), device->productId, device->locationId, 0);
}

// Takes the record out of the list as well as returning it, so a second call with the same
// descriptor finds nothing.
QXDFUDevicePtr QXFwuDfuController::getQXDFUDevice(QXFwuUSBInterface*, std::uint64_t serviceDescr) {
    std::lock_guard lock(lock_);
    if (!deviceArray_)
        return nullptr;
    auto it = std::find_if(deviceArray_->begin(), deviceArray_->end(),
                           [&](const QXDFUDevicePtr& d) { return d->serviceDescr == serviceDescr; });
    if (it == deviceArray_->end())
        return nullptr;
    auto record = *it;
    deviceArray_->erase(it);
    return record;
}

void QXFwuDfuController::QXDFUDeviceRemoved(QXFwuUSBInterface* sender, QXDFUDevicePtr device) {
    std::lock_guard lock(lock_);
    if (!sender || !device) {
        log(Level::critical, "Device is empty");
        return;
    }
    // m_OrvikDevice stays set, because a run must still recognise its part after the reset makes
    // it leave the bus.
    if (deviceArray_)
        std::erase(*deviceArray_, device);
    if (auto* delegate = reports_.delegate())
        delegate->updateRawDeviceInfo(device->deviceName.value_or(""), device->productId, device->locationId, 1);
    log(Level::warning, "Device removed");
}

std::optional<std::string> QXFwuDfuController::valueForKey(const std::string& key) const {
    if (key == "currentStateName")
        return currentStateName();
    return std::nullopt;
}

// These names must match those in perform and setupFwuStateMachine; perform silently ignores an
// unknown one.
bool QXFwuDfuController::respondsTo(const std::string& selector) const {
    return selector == "startReconfigure" || selector == "initiateDownload" || selector == "startManifest";
}

void QXFwuDfuController::perform(const std::string& selector) {
    if (selector == "startReconfigure")
        startReconfigure();
    else if (selector == "initiateDownload")
        initiateDownload();
    else if (selector == "startManifest")
        startManifest();
}

std::vector<QXDFUDevicePtr> QXFwuDfuController::deviceArray() const {
    std::lock_guard lock(lock_);
    // The caller gets a copy, so it can search the list without holding the lock while arrivals
    // change it.
    return deviceArray_.value_or(std::vector<QXDFUDevicePtr>{});
}

QXDFUDevicePtr QXFwuDfuController::updateDevice() const {
    std::lock_guard lock(lock_);
    return m_OrvikDevice;
}

void QXFwuDfuController::setUpdateDevice(QXDFUDevicePtr device) {
    std::lock_guard lock(lock_);
    m_OrvikDevice = std::move(device);
}
