/*
 * Finds the maker's USB devices, reports those in firmware-update mode to controllerDelegate and
 * sends them DFU requests. listConnectedDFUDevices starts a watch, and arrivals and departures
 * then pass through onWatchEvent to the delegate, which keeps the records. Before a transfer,
 * setupDevice opens and configures the device, claims a DFU interface and notes its number and
 * attributes in the record; classRequest builds every DFU request from those notes. Requests
 * answer 0 or a USB result code as an int, and the set-up steps also use -1 for a missing device
 * or descriptor.
 */
#include "dfu_library/QXFwuUSBInterface.h"

#include "dfu_library/QXDfuDescriptors.h"
#include "dfu_library/QXDfuProductIds.h"
#include "dfu_library/QXFwuLog.h"
#include "platform/hid/vendor_id.h"
#include "platform/time/clock.h"
#include "platform/usb/dfu_codes.h"

#include <unistd.h>
#include <algorithm>
#include <csignal>

using orvik::usb::Result;
using orvik::usb::toInt;
using Level = QXFwuLog::Level;

namespace {

constexpr std::uint8_t dfuDetach = orvik::usb::dfu::DETACH, dfuDnload = orvik::usb::dfu::DNLOAD,
                       dfuGetStatus = orvik::usb::dfu::GETSTATUS, dfuClrStatus = orvik::usb::dfu::CLRSTATUS,
                       dfuAbort = orvik::usb::dfu::ABORT;
constexpr std::uint8_t functionalRequest = 9;
constexpr std::uint16_t englishUS = 0x0409;

void log(Level level, const std::string& text) {
    QXFwuLog::write(QXFwuLog::usbComponent, level, text);
}
void info(const std::string& text) {
    log(Level::info, text);
}
void critical(const std::string& text) {
    log(Level::critical, text);
}

// What SIGINT did before the first watch: the program's own handling, which the library hands every
// interrupt on to. A library never ends the process: a program that quits on SIGINT does so its own way,
// with its own status, and one with no handler ends by the signal as it would without the library.
struct sigaction programAction {};

// Interrupts the handler saw and the log has not told yet: the log is no async-signal-safe call, and the
// terminal is the program's to speak on (its own handling says how the run ended).
volatile std::sig_atomic_t interruptsSeen = 0;
// Kept outside the handler; the difference from interruptsSeen is the number of interrupts still
// to be logged.
int interruptsLogged = 0;

// Runs from stopWatch, in ordinary code, so interrupts taken during a watch show up in the log
// when the watch is stopped.
void logInterrupts() {
    for (; interruptsLogged < interruptsSeen; ++interruptsLogged) {
        critical("SignalHandler started ");
        critical("SignalHandler ended ");
    }
}

// Only async-signal-safe calls.
extern "C" void SignalHandler(int signal, siginfo_t* info, void* context) {
    interruptsSeen = interruptsSeen + 1;
    // SA_SIGINFO tells which of the two handler members is set, so it must be tested before either
    // is read. For the default action the signal is raised again: it stays blocked while this
    // handler runs and takes effect on return, ending the process by SIGINT. An ignored signal is
    // only counted.
    if (programAction.sa_flags & SA_SIGINFO) {
        programAction.sa_sigaction(signal, info, context);
    } else if (programAction.sa_handler == SIG_DFL) {
        ::signal(signal, SIG_DFL);
        ::raise(signal);
    } else if (programAction.sa_handler != SIG_IGN) {
        programAction.sa_handler(signal);
    }
}

// The active configuration, parsed; a null device, an unreadable descriptor and one that does not
// parse all give none, so callers have a single case to test.
std::optional<orvik::usb::ConfigurationInfo> activeConfiguration(const orvik::usb::DevicePtr& device) {
    if (!device)
        return std::nullopt;
    auto bytes = device->activeConfigDescriptor();
    if (!bytes)
        return std::nullopt;
    auto config = orvik::usb::parseConfiguration(*bytes);
    if (!config.valid)
        return std::nullopt;
    return config;
}

}  // namespace

QXFwuUSBInterface::~QXFwuUSBInterface() {
    stopWatch();
}

// The watch callbacks hold a bare pointer to this object, so each watch is stopped before it is
// dropped, and the destructor comes through here too.
void QXFwuUSBInterface::stopWatch() {
    logInterrupts();
    for (auto& w : watches_)
        w->stop();
    watches_.clear();
}

// Installs the SIGINT handler, starts the watch and then reports the devices already attached. The
// answer is null in every case; success or failure is told only in the log. The watch starts
// before the list is read, so a device plugged in between the two is not missed.
std::nullptr_t QXFwuUSBInterface::listConnectedDFUDevices() {
    struct sigaction action {};
    action.sa_sigaction = SignalHandler;
    // SA_SIGINFO selects the three-argument handler; SA_RESTART lets system calls that support it
    // resume after an interrupt instead of failing with EINTR.
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    struct sigaction before {};
    if (sigaction(SIGINT, &action, &before) != 0) {
        critical("olderror is SIGERR ");
        return nullptr;
    }
    // A later watch finds the library's own handler in place: the program's stays the one to hand on to.
    if (!((before.sa_flags & SA_SIGINFO) && before.sa_sigaction == SignalHandler))
        programAction = before;
    std::unique_ptr<orvik::usb::Watch> watch;
    Result r = orvik::usb::backend().watch(
        orvik::hid::makerVendorId(), [this](const orvik::usb::WatchEvent& e) { onWatchEvent(e); }, watch);
    if (!orvik::usb::ok(r)) {
        critical(
            QXFwuLog::format("USB watch not started: %s (0x%08X) ", std::string(toString(r)).c_str(), unsigned(r)));
        return nullptr;
    }
    watches_.push_back(std::move(watch));
    // The devices attached now reach the delegate before this returns, so a start right after it finds
    // them; the watch's own first reports of them are then passed over.
    std::vector<orvik::usb::DevicePtr> attached;
    // insert() answers false in second for an identity already noted, so a device still waiting
    // for its first watch report is not reported again.
    if (orvik::usb::ok(orvik::usb::backend().devices(orvik::hid::makerVendorId(), attached)))
        for (const auto& device : attached)
            if (device && reportedAtOnce_.insert(device->identity()).second)
                deviceArrived(device);
    info("Success ");
    return nullptr;
}

// Sorts the watch's events, swallowing the one arrival that repeats a device reported at the
// start. For such a device the first arrival finds its identity in reportedAtOnce_, removes it and
// is passed over; a later arrival finds nothing and is reported. A departure clears the note as
// well, so plugging the device in again counts as new.
void QXFwuUSBInterface::onWatchEvent(const orvik::usb::WatchEvent& event) {
    if (!event.device)
        return;
    const bool known = reportedAtOnce_.erase(event.device->identity()) > 0;
    if (event.kind == orvik::usb::WatchEvent::Kind::arrived) {
        if (!known)
            deviceArrived(event.device);
    } else {
        deviceLeft(event.device);
    }
}

// Reports an arrival only when the device has the maker's vendor id and is in raw mode. The record
// is handed to the delegate and not kept here; without a delegate it is gone on return.
void QXFwuUSBInterface::deviceArrived(const orvik::usb::DevicePtr& device) {
    info("QXDFUDeviceAdded started");
    info("next service found ");
    if (device->descriptor().vendorId != orvik::hid::makerVendorId() || !isDeviceInRawDeviceMode(device))
        return;
    auto record =
        std::make_shared<QXDFUDevice>(std::to_string(device->descriptor().productId), device, device->locationId());
    // The identity is the key deviceLeft later asks the delegate for, so it must be set before the
    // record is handed over.
    record->serviceDescr = device->identity();
    record->deviceName = getProductNameOfDevice(record);
    if (controllerDelegate)
        controllerDelegate->QXDFUDeviceAdded(this, record);
}

// Asks the delegate for its record of the device, since none is kept here. Departures are not
// filtered by mode: a device that was never reported as raw has no record and is told by its
// LocationID alone.
void QXFwuUSBInterface::deviceLeft(const orvik::usb::DevicePtr& device) {
    info("QXDFUDeviceRemoved started ");
    info("next service found ");
    if (!controllerDelegate)
        return;
    if (auto record = controllerDelegate->getQXDFUDevice(this, device->identity())) {
        info("device exists");
        info("QXDFUDeviceRemoved invoked");
        controllerDelegate->QXDFUDeviceRemoved(this, record);
    } else {
        const std::uint64_t location = device->locationId();
        info(QXFwuLog::format("Device removed for Location Id %ld", long(location)));
        info("QXDFUDeviceRemoved send the callback QXDFUDeviceRemovedEx message");
        controllerDelegate->QXDFUDeviceRemovedEx(location);
    }
    info("QXDFUDeviceRemoved ended");
}

// Decides in two stages. If any of the device's class, subclass and protocol is non-zero, the
// device class alone settles it: 0xE0 (wireless controller) or 0xFE (application specific). With
// all three zero, the first interface of the active configuration decides, and only then does the
// list of excluded product ids count.
bool QXFwuUSBInterface::isDeviceInRawDeviceMode(const orvik::usb::DevicePtr& device) {
    if (!device)
        return false;
    const auto& d = device->descriptor();
    if (d.deviceClass || d.deviceSubClass || d.deviceProtocol)
        return d.deviceClass == 0xE0 || d.deviceClass == 0xFE;
    const auto first = getDeviceInterface(device);
    const std::uint8_t cls = first ? first->interfaceClass : 0;
    const std::uint8_t sub = first ? first->interfaceSubClass : 0;
    const std::uint8_t proto = first ? first->interfaceProtocol : 0;
    const std::uint8_t endpoints = first ? first->numEndpoints : 0;
    const auto& excluded = QXDfuProductIds::rawModeExcluded;
    if (std::find(excluded.begin(), excluded.end(), d.productId) != excluded.end())
        return false;
    // In the DFU standard protocol 1 is the run-time interface of a device still running its
    // application and 2 is DFU mode; so 1 is refused here, while 0 is accepted along with 2.
    if (cls == QXDfuDescriptors::dfuClass && sub == QXDfuDescriptors::dfuSubClass)
        return proto == 0 || proto == 2;
    // Class 3 is HID; such a device counts as raw only with two or more endpoints on its first
    // interface.
    return cls == 3 && endpoints >= 2;
}

// Stricter than isDeviceInRawDeviceMode: it looks at the interface selected in the record, not the
// first one, and accepts only DFU class codes. A device whose own class codes are all zero answers
// false until useUSBDevice has selected an interface, because cls then stays 0. With class codes
// of its own it must show exactly 0xFE, 1, 0.
bool QXFwuUSBInterface::isDeviceInDFUMode(const QXDFUDevicePtr& device) {
    if (!device || !device->deviceDescr)
        return false;
    const auto& d = device->deviceDescr->descriptor();
    std::uint8_t cls = 0, sub = 0, proto = 0;
    if (device->interfaceDescr) {
        if (auto config = activeConfiguration(device->deviceDescr)) {
            for (const auto& i : config->interfaces)
                if (i.number == *device->interfaceDescr) {
                    cls = i.interfaceClass, sub = i.interfaceSubClass, proto = i.interfaceProtocol;
                    break;
                }
        }
    }
    if (!d.deviceClass && !d.deviceSubClass && !d.deviceProtocol)
        return cls == 0xFE && sub == 1 && (proto == 0 || proto == 2);
    return d.deviceClass == 0xFE && d.deviceSubClass == 1 && d.deviceProtocol == 0;
}

bool QXFwuUSBInterface::canAbort(std::uint8_t state) {
    info(" canAbort invoked");
    return state == 3 || state == 6 || state == 10;
}

// State 10 is dfuERROR, the state a device leaves for dfuIDLE on CLRSTATUS. The argument is the
// bState that getFwuStatus reads.
bool QXFwuUSBInterface::canClrStatus(std::uint8_t state) {
    info(" canClrStatus invoked");
    return state == 10;
}

// Exclusive use of a device means its DFU interface is ours alone; a device without one is only opened.
Result QXFwuUSBInterface::claimDfuInterface(const QXDFUDevicePtr& device) {
    Result r = device->open();
    if (!orvik::usb::ok(r))
        return r;
    // A configuration that cannot be read is treated as one without a DFU interface: opening is
    // enough.
    auto config = activeConfiguration(device->deviceDescr);
    if (!config)
        return Result::success;
    for (const auto& i : config->interfaces)
        if (QXDfuDescriptors::isDfuInterface(i))
            return device->handle()->claimInterface(i.number);
    return Result::success;
}

// Opens the device and claims its DFU interface, trying again while something else holds it. Only
// exclusiveAccess is retried, one second apart and at most openAttempts times; any other result
// ends the loop at once. The wait blocks the calling thread.
int QXFwuUSBInterface::openSelectedDFUDevice(const QXDFUDevicePtr& device) {
    if (!device) {
        critical("indevice is NULL ");
        return -1;
    }
    if (!device->deviceDescr) {
        critical("deviceDescr is NULL ");
        return -1;
    }
    Result r = Result::success;
    int attempts = 0;
    while (attempts < openAttempts) {
        ++attempts;
        r = claimDfuInterface(device);
        if (r != Result::exclusiveAccess)
            break;
        orvik::time::sleepFor(std::chrono::seconds(1));
    }
    if (orvik::usb::ok(r))
        return 0;
    critical(
        QXFwuLog::format(" openSelectedDFUDevice not success, err: %d,exclusiveError count %d", toInt(r), attempts));
    // The device may have been opened although the claim failed, so it is given back before the
    // error is returned.
    device->releaseDevice();
    return toInt(r);
}

// Selects the device's first configuration and answers its value, or -1 on failure. It needs the
// handle, so openSelectedDFUDevice comes first.
int QXFwuUSBInterface::configureDFUDevice(const QXDFUDevicePtr& device) {
    if (!device) {
        critical(" Device is NULL");
        return -1;
    }
    if (!device->deviceDescr) {
        critical(" deviceDescr is NULL");
        return -1;
    }
    if (device->deviceDescr->descriptor().numConfigurations == 0) {
        critical(" GetNumberOfConfigurations failed");
        return -1;
    }
    auto bytes = device->deviceDescr->configDescriptor(0);
    auto config = bytes ? orvik::usb::parseConfiguration(*bytes) : orvik::usb::ConfigurationInfo{};
    if (!config.valid) {
        critical(" GetConfigurationDescriptorPtr failed");
        return -1;
    }
    auto* handle = device->handle();
    // The request takes the configuration's value, not its index: the descriptor at index 0 may
    // well carry value 1.
    if (!handle || !orvik::usb::ok(handle->setConfiguration(config.configurationValue))) {
        critical(" SetConfiguration failed");
        return -1;
    }
    info(" configureDFUDevice ended");
    return config.configurationValue;
}

// Opens, configures and selects the interface, in that order, as each step uses the one before.
// Only a failed open is returned as an error. If no configuration could be set the answer is still
// 0, but no interface is selected, so the record keeps the interface and attributes it had.
int QXFwuUSBInterface::setupDevice(const QXDFUDevicePtr& device) {
    info(" setupDevice started");
    int r = openSelectedDFUDevice(device);
    if (r != 0) {
        critical(" openSelectedDFUDevice failed");
        return r;
    }
    const int config = configureDFUDevice(device);
    if (config > 0) {
        info(" config is set ");
        useUSBDevice(device, std::uint32_t(config));
    }
    return 0;
}

// Claims a DFU interface and writes it into the record. When none can be claimed, interfaceDescr
// is cleared and classRequest addresses its requests to the device instead of an interface.
void QXFwuUSBInterface::useUSBDevice(const QXDFUDevicePtr& device, std::uint32_t) {
    if (!device) {
        critical(" Device is nil");
        return;
    }
    if (!activeConfiguration(device->deviceDescr) || !device->handle()) {
        critical(" CreateInterfaceIterator failed");
        return;
    }
    const auto selected = iterateinterfaces(device);
    device->interfaceDescr = selected ? std::optional<std::uint8_t>(selected->number) : std::nullopt;
    setInterfaceAttributes(selected, device);
    info(" useUSBDevice ended");
}

// Answers the first DFU interface that can be claimed and leaves it claimed; one that refuses is
// passed over for the next.
std::optional<orvik::usb::InterfaceInfo> QXFwuUSBInterface::iterateinterfaces(const QXDFUDevicePtr& device) {
    auto config = device ? activeConfiguration(device->deviceDescr) : std::nullopt;
    if (!config)
        return std::nullopt;
    for (const auto& i : config->interfaces) {
        if (!QXDfuDescriptors::isDfuInterface(i))
            continue;
        if (openUSBInterface(device, i) == 0) {
            info(" openUSBInterface success");
            return i;
        }
    }
    return std::nullopt;
}

int QXFwuUSBInterface::openUSBInterface(const QXDFUDevicePtr& device,
                                        const std::optional<orvik::usb::InterfaceInfo>& interface) {
    if (!device || !interface) {
        critical(" Interface is null");
        return toInt(Result::badArgument);
    }
    auto* handle = device->handle();
    return toInt(handle ? handle->claimInterface(interface->number) : Result::error);
}

// The first interface of the active configuration, whatever its class; it is neither claimed nor
// tied to the one selected in a record.
std::optional<orvik::usb::InterfaceInfo> QXFwuUSBInterface::getDeviceInterface(const orvik::usb::DevicePtr& device) {
    if (!device) {
        critical(" Device is nil");
        return std::nullopt;
    }
    auto config = activeConfiguration(device);
    if (!config) {
        critical(" CreateInterfaceIterator failed");
        return std::nullopt;
    }
    if (config->interfaces.empty())
        return std::nullopt;
    return config->interfaces.front();
}

// Copies into the record what later requests need: the interface number, the transfer size, the
// attributes and the detach time-out. Without a functional descriptor only the number is set and
// the other three keep their earlier values.
void QXFwuUSBInterface::setInterfaceAttributes(const std::optional<orvik::usb::InterfaceInfo>& interface,
                                               const QXDFUDevicePtr& device) {
    if (!interface || !device) {
        critical(" Device is nil");
        return;
    }
    // classRequest sends this number as the index of every request.
    device->currDfuInterface = interface->number;
    if (auto f = QXDfuDescriptors::functionalDescriptor(*interface)) {
        device->DFUTransferSize = f->transferSize;
        device->bmAttributes = f->attributes;
        device->wDetachTimeout = f->detachTimeout;
        info(" setInterfaceAttributes eneded");
    } else {
        critical(" dec is NULL");
    }
}

// Looks up the one device at this location, despite the plural name, and answers a new record or
// null. It neither tests for raw mode nor tells the delegate. The location is narrowed to 32 bits
// for the search.
QXDFUDevicePtr QXFwuUSBInterface::getAllAttachedDevices(std::uint64_t locationId) {
    info("getAllAttachedDevices started ");
    if (auto d =
            orvik::usb::findByLocation(orvik::usb::backend(), orvik::hid::makerVendorId(), std::uint32_t(locationId))) {
        auto record = std::make_shared<QXDFUDevice>(std::to_string(d->descriptor().productId), d, d->locationId());
        record->serviceDescr = d->identity();
        record->deviceName = d->name();
        info(QXFwuLog::format("Device Found with PID:%s , location id :%d", record->productId.c_str(),
                              int(record->locationId)));
        return record;
    }
    info("getAllAttachedDevices ended ");
    return nullptr;
}

// None means there is no device to ask; a device with an empty name is logged but still answers an
// empty string.
std::optional<std::string> QXFwuUSBInterface::getProductNameOfDevice(const QXDFUDevicePtr& device) {
    if (!device || !device->deviceDescr) {
        critical(" Device is nil");
        return std::nullopt;
    }
    std::string name = device->deviceDescr->name();
    if (name.empty())
        critical(" IORegistryEntryGetName Failed");
    info(" getProductNameOfDevice devicename:" + name);
    return name;
}

// Reads a string descriptor in two steps, because its length is known only from its own first
// byte. A text of 5 UTF-16 units has a length byte of 2 + 10 = 12, so the first request asks for 2
// bytes and the second for 12. The device is opened and claimed here, so setupDevice need not have
// run, and it is not released afterwards.
std::optional<std::string> QXFwuUSBInterface::getAlternateStrDescFor(const QXDFUDevicePtr& device, int stringIndex) {
    auto log = [](const std::string& text) { QXFwuLog::write(QXFwuLog::controllerComponent, Level::critical, text); };
    if (!device) {
        log("getAlternateStrDescFor : Device is null ");
        return std::nullopt;
    }
    const std::string name = device->deviceName.value_or("");
    if (!device->deviceDescr || !orvik::usb::ok(claimDfuInterface(device))) {
        log("not able to open  " + name + " ");
        return std::nullopt;
    }
    auto* handle = device->handle();
    const std::uint8_t index = std::uint8_t(stringIndex);
    std::vector<std::uint8_t> bytes;
    if (!orvik::usb::ok(orvik::usb::getStringDescriptor(*handle, index, englishUS, 2, bytes, requestTimeout))) {
        log("Request failed for  " + name + " ");
        return std::nullopt;
    }
    // A length of 0 would make the second request ask for nothing, so it ends the read here.
    if (bytes.empty() || bytes[0] == 0) {
        log("Descriptor length is 0 for  " + name + " ");
        return std::nullopt;
    }
    const std::uint8_t length = bytes[0];
    if (!orvik::usb::ok(orvik::usb::getStringDescriptor(*handle, index, englishUS, length, bytes, requestTimeout))) {
        log("Request failed for  " + name + " ");
        return std::nullopt;
    }
    auto text = QXDfuDescriptors::stringDescriptorText(bytes);
    QXFwuLog::write(QXFwuLog::controllerComponent, Level::info, "Descriptor : " + text + " for  " + name);
    return text;
}

// Reads the size from the descriptors of the first interface, not from the record, so the device
// need not be set up. 0xFFFF means no device; 0 means no interface or no functional descriptor.
// Callers must tell both from a real size.
std::uint16_t QXFwuUSBInterface::getDFUTransferSize(const QXDFUDevicePtr& device) {
    if (!device || !device->deviceDescr)
        return 0xFFFF;
    auto first = getDeviceInterface(device->deviceDescr);
    if (!first)
        return 0;
    auto f = QXDfuDescriptors::functionalDescriptor(*first);
    return f ? f->transferSize : 0;
}

// Sends one DFU class request; the callers have already checked that device is not null. The type
// byte holds the direction in its top bit, 0x20 for a class request and the recipient in its low
// bits: 0xA1 reads from an interface and 0x21 writes to it, 0xA0 and 0x20 do the same for the
// device. The interface form needs both a selected interface and an open device.
Result QXFwuUSBInterface::classRequest(const QXDFUDevicePtr& device, bool in, std::uint8_t request, std::uint16_t value,
                                       std::uint8_t* data, std::uint16_t length, std::chrono::milliseconds timeout,
                                       std::size_t* transferred) {
    // Cleared first, so a request that never goes out reports no bytes.
    if (transferred)
        *transferred = 0;
    std::uint8_t type;
    if (device->interfaceDescr && device->isOpen())
        type = in ? 0xA1 : 0x21;
    else if (device->deviceDescr)
        type = in ? 0xA0 : 0x20;
    else
        return Result::error;
    auto* handle = device->handle();
    if (!handle)
        return Result::error;
    // Null data gives an empty buffer while length still goes into the request, so callers pass 0
    // with it.
    std::span<std::uint8_t> buffer(data, data ? length : 0);
    return handle->control({type, request, value, device->currDfuInterface, length}, buffer, timeout, transferred);
}

// Asks the device to leave its application for DFU mode. The value of the request is the detach
// time-out from the record, in milliseconds by the DFU standard, so setInterfaceAttributes should
// have run before.
int QXFwuUSBInterface::detachDfuDevice(const QXDFUDevicePtr& device) {
    info(" detachDfuDevice started");
    if (!device) {
        critical(" Device is nil");
        return toInt(Result::badArgument);
    }
    const bool viaInterface = device->interfaceDescr.has_value();
    info(viaInterface ? " interface not nil " : " interface is nil ");
    Result r = classRequest(device, false, dfuDetach, device->wDetachTimeout, nullptr, 0, requestTimeout);
    if (!orvik::usb::ok(r))
        critical(QXFwuLog::format(" Request Failed %08x", unsigned(r)));
    // Gives the device a second to act on the detach before the caller goes on; the wait is the
    // same after a failed request.
    if (viaInterface && device->deviceDescr)
        orvik::time::sleepFor(std::chrono::seconds(1));
    return toInt(r);
}

// Sends one block, its number as the value of the request. A size of 0 is allowed and sends a
// DNLOAD without data, which in the DFU standard ends the download. A block over the control
// transfer limit, or a size without a buffer, is refused before anything is sent.
int QXFwuUSBInterface::downloadDFUData(const QXDFUDevicePtr& device, const std::uint8_t* buffer, std::uint16_t size,
                                       std::uint16_t blockNumber) {
    info(" downloadDFUData started");
    if (!device) {
        critical(" Device is NULL");
        return toInt(Result::badArgument);
    }
    if (size > orvik::usb::maxControlTransferLength || (size && !buffer))
        return toInt(Result::badArgument);
    info(device->interfaceDescr ? " interface not nil " : " interface is nil ");
    // classRequest takes a writable buffer, the caller's data is const; hence the copy.
    std::vector<std::uint8_t> copy(buffer, buffer + (buffer ? size : 0));
    Result r = classRequest(device, false, dfuDnload, blockNumber, copy.empty() ? nullptr : copy.data(),
                            std::uint16_t(copy.size()), requestTimeout);
    if (!orvik::usb::ok(r))
        critical(QXFwuLog::format(" Request Failed with status %2.0X", unsigned(r)));
    return toInt(r);
}

// Reads the six-byte DFU status; status is written only when the whole reply came. The reply holds
// the status, three bytes of poll time-out with the low byte first, the state and a string index.
// For 00 64 00 00 05 00 the status is 0, the device asks for 100 ms before the next poll and the
// state is 5, dfuDNLOAD-IDLE.
int QXFwuUSBInterface::getFwuStatus(const QXDFUDevicePtr& device, FwuStatus* status) {
    info(" getFwuStatus started");
    if (!device || !status) {
        critical(" Device is nil");
        return toInt(Result::badArgument);
    }
    info(device->interfaceDescr ? " interface not nil" : " interface is nil");
    std::uint8_t reply[6] = {};
    std::size_t received = 0;
    Result r = classRequest(device, true, dfuGetStatus, 0, reply, 6, getStatusTimeout, &received);
    // A reply cut short holds no state to act on.
    if (orvik::usb::ok(r) && received < sizeof reply)
        r = Result::underrun;
    if (!orvik::usb::ok(r)) {
        critical(QXFwuLog::format(" Request Failed with status: %.2x", unsigned(r)));
        return toInt(r);
    }
    status->bStatus = reply[0];
    // Kept as the three raw bytes; the reader puts the number together.
    std::copy_n(reply + 1, 3, status->bwPollTimeout);
    status->bState = reply[4];
    status->iString = reply[5];
    return 0;
}

// Takes a device out of dfuERROR; canClrStatus tells whether its state calls for it. A failure is
// returned and logged at info level only.
int QXFwuUSBInterface::clearStatus(const QXDFUDevicePtr& device) {
    info(" clearStatus started ");
    if (!device) {
        critical(" Device is nil");
        return toInt(Result::badArgument);
    }
    info(device->interfaceDescr ? " interface is not nil " : " interface is  nil ");
    Result r = classRequest(device, false, dfuClrStatus, 0, nullptr, 0, requestTimeout);
    info(QXFwuLog::format(" clearStatus is ended with status:%d ", toInt(r)));
    return toInt(r);
}

// Sends ABORT, which by the DFU standard returns the device to dfuIDLE from the states that accept
// it.
int QXFwuUSBInterface::fwuAbort(const QXDFUDevicePtr& device) {
    info(" fwuAbort started");
    if (!device) {
        critical(" Device is nil");
        return toInt(Result::badArgument);
    }
    info(device->interfaceDescr ? " interface is no nil " : " interface is nil ");
    Result r = classRequest(device, false, dfuAbort, 0, nullptr, 0, requestTimeout);
    info(QXFwuLog::format(" fwuAbort is ended with status:%d ", toInt(r)));
    return toInt(r);
}

// Resets the device and releases it, whatever came of the reset. Once there is a device to reset
// the answer is 0, and the reset's own result appears only in the log. The record must be opened
// again before further requests.
int QXFwuUSBInterface::resetDFUDevice(const QXDFUDevicePtr& device) {
    if (!device) {
        critical(" Device is NULL");
        return toInt(Result::badArgument);
    }
    if (!device->deviceDescr)
        return toInt(Result::error);
    info(" resetDFUDevice started");
    auto* handle = device->handle();
    Result r = handle ? handle->reset() : Result::error;
    critical(QXFwuLog::format("resetDFUDevice returned :%08x", unsigned(r)));
    device->releaseDevice();
    return 0;
}

// Resets like resetDFUDevice but does not release the device, and reports nothing; without an open
// handle it does nothing.
void QXFwuUSBInterface::reenumerateDFUDevice(const QXDFUDevicePtr& device) {
    if (device && device->handle())
        device->handle()->reset();
}

// Asks the device itself for its functional descriptor, where getDFUTransferSize reads the
// configuration. The descriptor is filled only from a full eight-byte reply; a shorter one counts
// as underrun and leaves it untouched.
int QXFwuUSBInterface::getDfuFunctionalDescriptor(const QXDFUDevicePtr& device, IOUSBDFUDescriptor* descriptor) {
    info(" getDfuFunctionalDescriptor started ");
    if (!device || !descriptor) {
        critical(" Device is nil");
        return toInt(Result::badArgument);
    }
    info(device->interfaceDescr ? " interface not nil  " : " interface is nil  ");
    std::uint8_t reply[8] = {};
    std::size_t received = 0;
    Result r = classRequest(device, true, functionalRequest, 0, reply, 8, requestTimeout, &received);
    if (orvik::usb::ok(r) && received < sizeof reply)
        r = Result::underrun;
    if (orvik::usb::ok(r)) {
        descriptor->bLength = 7;
        descriptor->bDescriptorType = 0x21;
        descriptor->bmAttributes = reply[2];
        descriptor->wDetachTimeOut = std::uint16_t(reply[4] | (reply[5] << 8));
        // Low byte first: 0x00 followed by 0x04 gives 0x0400, 1024 bytes.
        descriptor->wTransferSize = std::uint16_t(reply[6] | (reply[7] << 8));
        info(" getDfuFunctionalDescriptor success");
    }
    return toInt(r);
}

// Splits an IOKit result code into system (top 6 bits), subsystem (next 12) and code (low 14) and
// logs it in words. 0xE00002C5 gives system 0x38, which is IOKit, subsystem 0 and code 0x2C5,
// logged as common error 709; 0xE0004051 has subsystem 1 and is logged as USB error 81.
void printInterpretedError(const char* label, std::uint32_t result) {
    info(QXFwuLog::format("printInterpretedError %s (0x%08X) ", label ? label : "", result));
    const unsigned system = (result >> 26) & 0x3F;
    const unsigned subsystem = (result >> 14) & 0xFFF;
    const unsigned code = result & 0x3FFF;
    if (system != 0x38)
        info(QXFwuLog::format("error %d(0x%X) from system %d(0x%X) - subsytem %d(0x%X) ", code, code, system, system,
                              subsystem, subsystem));
    else if (subsystem == 1)
        info(QXFwuLog::format("USB error %d(0x%X) ", code, code));
    else if (subsystem == 0)
        info(QXFwuLog::format("IOKit common error %d(0x%X) ", code, code));
    else
        info(QXFwuLog::format("IOKit error %d(0x%X) from subsytem %d(0x%X) ", code, code, subsystem, subsystem));
}
