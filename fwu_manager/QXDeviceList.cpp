/*
 * Keeps the list of attached headsets and answers the firmware updater's questions about them. The
 * device service calls back on attach and detach; those callbacks change the list under mutex_ and
 * tell the delegate once the lock is released. A query takes mutex_, finds the device by its
 * location id and asks the library, and a failure the library throws becomes a fallback value.
 * Where a product is not attached, or its own answer is empty, some queries turn to the service's
 * configuration by product id. The service may have failed to start, so deviceManager_ is tested
 * before it is used.
 */
#include "fwu_manager/QXDeviceList.h"

#include "Common/QXNumericText.h"
#include "Common/QXTrace.h"
#include "Common/QXUtilities.h"
#include "QXDeviceInterface.h"
#include "QXProductTable.h"
#include "c_QXDevice.h"
#include "c_QXDeviceManager.h"
#include "c_QXSettings.h"
#include "fwu_manager/QXFwuCodes.h"
#include "platform/bundle/bundle.h"
#include "platform/files/atomic_file.h"
#include "platform/logging/logging.h"
#include "platform/paths/paths.h"

#include <QString>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace {

const std::string kComponent = "FWUMGR.DeviceList";
using orvik::logging::Level;

void log(Level level, const std::string& text) {
    orvik::logging::log(kComponent, level, text);
}

// The data a firmware-data report carries: one output value-array element.
constexpr std::uint64_t kFirmwareElementSize = 63;
// What isDeviceLockAt returns when the lock cannot be had, despite the name: the device is there
// and its lock is already taken.
constexpr int kNoDeviceLocked = 36;

// switchVarnokToDFUMode asks for these in this order and stops at the first failure.
// getVantorAdvancedPermission accepts only names from this list, so another name never reaches a
// device.
const std::array<std::string, 4> kPermissions = {
    "SYSTEM_FIRMWARE_UPDATE_PERMISSION", "DOCKED_HEADSET_FIRMWARE_UPDATE_PERMISSION",
    "BASE_STM32_FIRMWARE_UPDATE_PERMISSION", "BASE_BLUECORE_FIRMWARE_UPDATE_PERMISSION"};
// Has to stay the same text as the entry in kPermissions: both permission checks compare against
// it to find the one permission whose value matters.
const std::string kDockedPermission = "DOCKED_HEADSET_FIRMWARE_UPDATE_PERMISSION";

// Runs one library call; what the library throws (a pointer) costs the call, never the process.
template <typename Result, typename Body>
Result guarded(const char* operation, Result fallback, Body body) {
    // Result is deduced from the fallback, not from the body, so the fallback fixes the type that
    // comes back: 0 makes it an int, std::string() a string. A caller cannot tell a failed call
    // from a real answer equal to the fallback.
    try {
        return body();
    } catch (std::exception* failure) {
        // Logged before the delete, because the text belongs to the exception object.
        log(Level::critical, std::string(operation) + " : " + failure->what());
        delete failure;
        return fallback;
    }
}

// For calls whose result is not needed. The 0 only gives guarded something to return; a failure
// shows in the log and nowhere else.
template <typename Body>
void guardedCommand(const char* operation, Body body) {
    guarded(operation, 0, [&] {
        body();
        return 0;
    });
}

// A caller's product-id text: "QX..." is a normal-mode device; a text under two characters is neither
// form and has no protocol or URL.
enum class IdForm { normalMode, updateMode, none };
// Decides which configuration key a product id is looked up under. "QX0A11" gives normalMode,
// "2577" gives updateMode, and a missing text or "7" gives none. Any form but none therefore means
// that productId holds a value, and callers dereference it on that ground.
IdForm formOf(const std::optional<std::string>& productId) {
    if (!productId || productId->size() < 2)
        return IdForm::none;
    return productId->compare(0, 2, "QX") == 0 ? IdForm::normalMode : IdForm::updateMode;
}

// Compares the whole text, so the id must be spelled exactly as in the table, case included.
bool isVarnok(const std::string& productId) {
    for (const char* id : QXProductTable::k_varnokProductIds) {
        if (productId == id)
            return true;
    }
    return false;
}

// Only the values 0 and 4 allow the update: a device answering 1 is refused. This 4 is a
// permission value and has nothing to do with the 4 that the callers return for a refusal.
bool permitsDockedHeadset(int value) {
    return value == 0 || value == 4;
}

// Together with an empty string as guarded's fallback, this makes a failed read and an empty
// answer the same "no value".
std::optional<std::string> nonEmpty(std::string text) {
    if (text.empty())
        return std::nullopt;
    return text;
}

}  // namespace

// Either file may be missing from the bundle. Without the parameters startDeviceService gives up;
// without a settings seed, or when the copy fails, the settings path is still handed on.
QXDeviceList::ServiceFiles QXDeviceList::bundleServiceFiles() {
    const orvik::Bundle bundle = orvik::Bundle::main();
    ServiceFiles files;
    files.deviceParameters = bundle.resource("DeviceParameters");
    // The library writes the settings file, so the user's own copy is used, seeded from the bundle's.
    files.deviceSettings = orvik::paths::userApplicationSupport() / "DeviceSettings.xml";
    std::string failure;
    if (const auto seed = bundle.resource("DeviceSettings", "xml");
        seed && !orvik::files::seedCopy(*seed, files.deviceSettings, &failure, c_QXSettings::kMaxFileBytes))
        log(Level::error, "DeviceSettings copy failed: " + failure);
    return files;
}

// The short form used with the installed bundle; the other constructor takes the two file places
// from its caller.
QXDeviceList::QXDeviceList(QXFwuCSRDelegate* delegate) : QXDeviceList(delegate, bundleServiceFiles()) {}

// delegate_ is set before the service starts, because starting it registers the callbacks that
// read delegate_.
QXDeviceList::QXDeviceList(QXFwuCSRDelegate* delegate, const ServiceFiles& files) : delegate_(delegate) {
    startDeviceService(files);
}

// The lock is taken only after the manager is gone, since the callbacks take mutex_ themselves.
QXDeviceList::~QXDeviceList() {
    // The manager goes first: none of its callbacks may reach a list that is half gone.
    deviceManager_.reset();
    std::lock_guard lock(mutex_);
    availableDevices_.clear();
}

// A null delegate is ignored and the earlier one stays, so this cannot be used to switch
// notifications off. delegate_ is read and replaced without mutex_.
void QXDeviceList::setControllerDelegate(QXFwuCSRDelegate* delegate) {
    if (delegate)
        delegate_.store(delegate);
}

// Counts the devices this list has taken in; getNormalModeDevicesCount asks the library for its
// own count instead.
std::size_t QXDeviceList::availableDeviceCount() const {
    std::lock_guard lock(mutex_);
    return availableDevices_.size();
}

// Decrypts the parameters and builds the manager from them. No failure reaches the caller: with
// missing, undecryptable or empty parameters, or after a throw, deviceManager_ stays null and the
// queries that need it use their fallbacks.
void QXDeviceList::startDeviceService(const ServiceFiles& files) {
    std::optional<QByteArray> parameters;
    if (files.deviceParameters)
        parameters = QXUtilities::decryptFile(QString::fromStdString(files.deviceParameters->string()));
    if (!parameters || parameters->isEmpty()) {
        log(Level::critical, "Device Parameter xml is not available ");
        return;
    }
    // What the library raises while it starts costs the device list, never the program that holds it.
    std::string failure;
    // The manager is assigned only once its constructor has finished, so a callback made during
    // construction still sees a null deviceManager_. The last argument, this, is the context that
    // the callbacks cast back to the list.
    try {
        deviceManager_ = std::make_unique<c_QXDeviceManager>(
            static_cast<std::int32_t>(parameters->size()), parameters->constData(), files.deviceSettings.string(),
            &QXDeviceList::QXDeviceAttached, &QXDeviceList::QXDeviceDetached, nullptr, nullptr, nullptr, this);
        return;
    } catch (std::exception* raised) {
        // An exception thrown as a pointer has to be deleted here, one thrown by value does not,
        // hence the two handlers.
        failure = raised->what();
        delete raised;
    } catch (const std::exception& raised) {
        failure = raised.what();
    }
    log(Level::critical, "The device service did not start: " + failure);
}

// Called by the device service. A device without deviceInfo is refused here, which is why code
// working on a listed device may read deviceInfo without a test.
void QXDeviceList::QXDeviceAttached(c_QXDevice* device, void* context) {
    if (!device || !context || !device->deviceInfo) {
        log(Level::critical, "Context is NULL\n");
        return;
    }
    auto* list = static_cast<QXDeviceList*>(context);
    const c_deviceInfo& info = *device->deviceInfo;
    // Read before the lock is taken and used only for the log line; if the call fails the line
    // shows 0 and the device is listed all the same.
    const std::int32_t headsetType =
        guarded("QXDeviceAttached", 0, [&] { return device->c_QXDevice_GetHeadSetType(); });
    {
        std::lock_guard lock(list->mutex_);
        list->availableDevices_.push_back(std::make_unique<QXDeviceInterface>(device));
    }
    // Listed before the delegate hears, so that its queries already find the device.
    if (QXFwuCSRDelegate* delegate = list->delegate_.load())
        delegate->updateDeviceInfo(info.name, info.productId, info.locationId, QXFwu::kDeviceAttached);
    char line[512];
    std::snprintf(line, sizeof line,
                  "FWUMGRDEVICELIST: QXDeviceAttached : deviceName = %s productID = %s locatonID = %llu "
                  "deviceState = %d headsettype = %x",
                  info.name.c_str(), info.productId.c_str(), static_cast<unsigned long long>(info.locationId), 0,
                  static_cast<unsigned>(headsetType));
    log(Level::critical, line);
}

// Called by the device service. A device that is not in the list, for instance one refused on
// attach, is dropped without a word to the delegate.
void QXDeviceList::QXDeviceDetached(c_QXDevice* device, void* context) {
    if (!device || !context) {
        log(Level::info, "Context is NULL\n");
        return;
    }
    auto* list = static_cast<QXDeviceList*>(context);
    std::string name, productId;
    std::uint64_t locationId = 0;
    {
        std::lock_guard lock(list->mutex_);
        auto& devices = list->availableDevices_;
        // Matched by the pointer, not by the location id, so exactly the object that was attached
        // is removed.
        auto found = std::find_if(devices.begin(), devices.end(),
                                  [&](const auto& wrapper) { return wrapper->device() == device; });
        if (found == devices.end())
            return;
        // Copied before the entry is erased, because the delegate and the log line need them after
        // the lock is released, when the device may no longer be used.
        name = device->deviceInfo->name;
        productId = device->deviceInfo->productId;
        locationId = device->deviceInfo->locationId;
        log(Level::info, "Device detached\n");
        devices.erase(found);
    }
    // Told after the erase, so a query made by the delegate no longer finds this device.
    if (QXFwuCSRDelegate* delegate = list->delegate_.load())
        delegate->updateDeviceInfo(name, productId, locationId, QXFwu::kDeviceRemoved);
    char line[512];
    std::snprintf(line, sizeof line,
                  "FWUMGRDEVICELIST: QXDeviceDetached : deviceName = %s productID = %s locatonID = %llu "
                  "deviceState = %d",
                  name.c_str(), productId.c_str(), static_cast<unsigned long long>(locationId), 1);
    log(Level::critical, line);
}

// The caller must hold mutex_ and keep it while using the result: a detach erases the wrapper, and
// the pointer with it. Returns the first entry at that location, or null.
QXDeviceInterface* QXDeviceList::lookup(std::uint64_t locationId) {
    if (availableDevices_.empty()) {
        log(Level::critical, "No Devices found \n");
        return nullptr;
    }
    for (const auto& wrapper : availableDevices_) {
        c_QXDevice* device = wrapper->device();
        if (device && device->deviceInfo && device->deviceInfo->locationId == locationId)
            return wrapper.get();
    }
    return nullptr;
}

// ---- queries ----

namespace {

// Takes a text for a version only if it has a dot: "3.45" passes, while "345" and the empty text
// of a failed read do not.
std::optional<std::string> versionWithDot(std::string version) {
    if (version.find('.') == std::string::npos)
        return std::nullopt;
    return version;
}

}  // namespace

// Tries the version stored in deviceInfo first, then a read from the device, and last gives
// "0.0.0". No value therefore means only that no device is listed at this location, never that its
// version could not be read.
std::optional<std::string> QXDeviceList::getFirmwareVersion(std::uint64_t locationId) {
    std::lock_guard lock(mutex_);
    QXDeviceInterface* wrapper = lookup(locationId);
    if (!wrapper)
        return std::nullopt;
    c_QXDevice* device = wrapper->device();
    if (auto stored = versionWithDot(device->deviceInfo->firmwareVersion))
        return stored;
    log(Level::info, "getFirmwareVersion : First API Failed to get the Version \n");
    const std::string read =
        guarded("getFirmwareVersion", std::string(), [&] { return device->c_QXDevice_ReadFirmwareVersion(); });
    if (auto fromDevice = versionWithDot(read))
        return fromDevice;
    log(Level::info, "getFirmwareVersion : Failed to get the correcte firmware Version \n");
    return std::string("0.0.0");
}

namespace {

// The name is both the parameter asked for and the label in the log. A failed call gives 0, the
// same as a device that answers 0.
int integerParameter(c_QXDevice* device, const char* name) {
    return guarded(name, 0, [&] { return device->c_QXDevice_GetIntegerParameter(std::string(name)); });
}

// An empty answer and a failed call both come back as no value.
std::optional<std::string> stringParameter(c_QXDevice* device, const char* name) {
    return nonEmpty(
        guarded(name, std::string(), [&] { return device->c_QXDevice_GetStringParameter(std::string(name)); }));
}

// A permission the device did not answer is no grant.
std::optional<int> permissionValue(c_QXDevice* device, const std::string& name) {
    return guarded(name.c_str(), std::optional<int>(), [&] { return device->c_QXDevice_ReadIntegerValue(name); });
}

// A failed question counts as "not supported", so callers skip the parameter instead of asking for
// it.
bool supports(c_QXDevice* device, const std::string& name) {
    return guarded("IsParameterSupported", false, [&] { return device->c_QXDevice_IsParameterSupported(name); });
}

}  // namespace

// Opens a query: it needs a parameter called locationId and leaves lock, wrapper and device in the
// function's scope. The lock lasts until the function returns, so a detach on another thread waits
// and cannot remove the device in mid-call. If no device is listed there, the function returns the
// fallback at once.
#define QX_WITH_DEVICE(fallback)                     \
    std::lock_guard lock(mutex_);                    \
    QXDeviceInterface* wrapper = lookup(locationId); \
    if (!wrapper)                                    \
        return fallback;                             \
    c_QXDevice* device = wrapper->device();

// 0 stands both for a device that is not listed and for one that did not answer.
int QXDeviceList::getNormalModeProductID(std::uint64_t locationId) {
    QX_WITH_DEVICE(0)
    return integerParameter(device, "USB_PRODUCT_ID");
}

// The configured id comes first, and a read over the QX protocol is tried only if the
// configuration has none. Once the configured way is chosen, its failure gives -1 without trying
// the other.
int QXDeviceList::getFirmwareModeProductID(std::uint64_t locationId) {
    QX_WITH_DEVICE(-1)
    if (supports(device, "FIRMWARE_UPDATE_MODE_USB_PID"))
        return guarded("getFirmwareModeProductID", -1, [&] { return device->c_QXDevice_GetFirmwareProductId(); });
    if (guarded("getFirmwareModeProductID", false, [&] { return device->c_QXDevice_IsQxProtocolSupported(); }))
        return guarded("getFirmwareModeProductID", -1, [&] { return device->c_QXDevice_ReadFirmwareProductID(); });
    log(Level::info, "Unable to read the firmware mode USB PID :  ");
    return -1;
}

// The text is passed on as it is, without nonEmpty, so an empty id counts as an answer here,
// unlike in the version queries below.
std::optional<std::string> QXDeviceList::getProductTypeID(std::uint64_t locationId) {
    QX_WITH_DEVICE(std::nullopt)
    return guarded("getProductTypeID", std::optional<std::string>(),
                   [&] { return std::optional<std::string>(device->c_QXDevice_GetProductTypeId()); });
}

int QXDeviceList::getCurrentRegionCode(std::uint64_t locationId) {
    QX_WITH_DEVICE(0)
    return integerParameter(device, "REGION_CODE");
}

int QXDeviceList::getCurrentLanguageCode(std::uint64_t locationId) {
    QX_WITH_DEVICE(0)
    return integerParameter(device, "LANGUAGE_CODE");
}

int QXDeviceList::getDockedHeadsetLanguageCode(std::uint64_t locationId) {
    QX_WITH_DEVICE(0)
    return integerParameter(device, "DOCKED_HEADSET_LANGUAGE_CODE");
}

// Nothing is asked of the device: the answer is 1 for a listed device and 0 otherwise.
int QXDeviceList::getCurrentTunesCode(std::uint64_t locationId) {
    QX_WITH_DEVICE(0)
    (void)device;
    return 1;
}

// False also covers a device that is not listed, does not know the parameter or fails to answer.
bool QXDeviceList::isHeadsetDocked(std::uint64_t locationId) {
    QX_WITH_DEVICE(false)
    if (!supports(device, "IS_HEADSET_DOCKED"))
        return false;
    return guarded("isHeadsetDocked", false,
                   [&] { return device->c_QXDevice_GetBooleanParameter("IS_HEADSET_DOCKED"); });
}

std::optional<std::string> QXDeviceList::getChild2FirmwareVersion(std::uint64_t locationId) {
    QX_WITH_DEVICE(std::nullopt)
    return stringParameter(device, "CHILD_ADDRESS_2_FIRMWARE_VERSION");
}

std::optional<std::string> QXDeviceList::getDockedHeadsetFwVersion(std::uint64_t locationId) {
    QX_WITH_DEVICE(std::nullopt)
    return stringParameter(device, "DOCKED_HEADSET_FIRMWARE_VERSION");
}

std::optional<std::string> QXDeviceList::getGraphicsVersion(std::uint64_t locationId) {
    QX_WITH_DEVICE(std::nullopt)
    return stringParameter(device, "GRAPHICS_VERSION");
}

std::optional<std::string> QXDeviceList::getLanguagePackVersion(std::uint64_t locationId) {
    QX_WITH_DEVICE(std::nullopt)
    return stringParameter(device, "LANGUAGE_PACK_VERSION");
}

// No device is asked, so the answer is no value for every location.
std::optional<std::string> QXDeviceList::getExtendedFirmwareVersion(std::uint64_t) {
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> QXDeviceList::getDeviceType(std::uint64_t locationId) {
    QX_WITH_DEVICE(std::nullopt)
    const std::string name = "DEVICE_TYPE";
    // The configuration hides the device type from the library's clients; the update asks for it all the same.
    if (!guarded("IsParameterSupported", false, [&] { return device->c_QXDevice_IsParameterSupportedInternal(name); }))
        return std::nullopt;
    return guarded("getDeviceType", std::optional<std::vector<std::uint8_t>>(),
                   [&]() -> std::optional<std::vector<std::uint8_t>> {
                       std::int32_t length = 0;
                       // Called with no buffer, the library hands back one of its own and sets
                       // length. The caller owns it and releases it with std::free, not delete[].
                       std::uint8_t* bytes = device->c_QXDevice_GetBinaryParameter(name, nullptr, 0, length);
                       if (!bytes)
                           return std::nullopt;
                       // A negative length is taken as 0 and gives an empty value, which is still
                       // an answer, unlike the null pointer above.
                       std::vector<std::uint8_t> value(bytes, bytes + std::max<std::int32_t>(length, 0));
                       std::free(bytes);
                       // The log line prints the first two bytes, so a shorter value is returned
                       // without being logged.
                       if (value.size() >= 2) {
                           char line[64];
                           std::snprintf(line, sizeof line, "deviceType: %x %x", value[0], value[1]);
                           log(Level::info, line);
                       }
                       return value;
                   });
}

int QXDeviceList::getHeadsetType(std::uint64_t locationId) {
    QX_WITH_DEVICE(0)
    return guarded("getHeadsetType", 0, [&] { return device->c_QXDevice_GetHeadSetType(); });
}

bool QXDeviceList::hasOutputValueArrayReportId(std::uint64_t locationId, int reportId) {
    QX_WITH_DEVICE(false)
    return guarded("hasOutputValueArrayReportId", false,
                   [&] { return device->c_QXDevice_HasOutputValueArrayReportId(reportId); });
}

// A listed device answers for itself, and if it lacks the parameter the answer is false without
// asking the configuration. The manager is asked only for an unlisted device with an update-mode
// id; an unlisted "QX..." id gives false.
bool QXDeviceList::isDeviceSelfPowered(const std::optional<std::string>& productId, std::int64_t locationId) {
    std::lock_guard lock(mutex_);
    // The signed location wraps when converted: -1 is looked up as 18446744073709551615.
    if (QXDeviceInterface* wrapper = lookup(static_cast<std::uint64_t>(locationId))) {
        c_QXDevice* device = wrapper->device();
        if (!supports(device, "IS_SELF_POWERED"))
            return false;
        return guarded("isDeviceSelfPowered", false,
                       [&] { return device->c_QXDevice_GetBooleanParameter("IS_SELF_POWERED"); });
    }
    if (formOf(productId) == IdForm::updateMode && deviceManager_)
        return guarded("isDeviceSelfPowered", false,
                       [&] { return deviceManager_->c_QXDeviceManager_isDeviceSelfPowered(*productId); });
    return false;
}

// -1 means there is no running service or the call failed, so it stays distinct from 0 devices.
int QXDeviceList::getNormalModeDevicesCount() {
    if (!deviceManager_)
        return -1;
    return guarded("getNormalModeDevicesCount", -1,
                   [&] { return deviceManager_->c_QXDeviceManager_GetAttachedDeviceCount(); });
}

// ---- firmware data ----

int QXDeviceList::writeFirmwareData(const std::uint8_t* data, std::uint64_t length, std::uint64_t locationId) {
    QX_WITH_DEVICE(0)
    (void)device;
    // One call carries one report of at most 63 bytes; nothing is split, so 64 bytes are refused
    // with -1. A device that is not listed gives 0.
    if (length > kFirmwareElementSize) {
        log(Level::error, "writeFirmwareData : " + std::to_string(length) + " bytes do not fit one report");
        return -1;
    }
    // The wrapper gets a copy, so the caller's const data is not exposed to it.
    std::vector<std::uint8_t> bytes(data, data + length);
    const int result = wrapper->writeFirmwareData(bytes.data(), length, nullptr);
    QXTrace::writeLine("writeFirmwareData : result " + std::to_string(result), 1, 2);
    return result;
}

std::optional<std::vector<std::uint8_t>> QXDeviceList::readFirmwareData(const std::uint8_t* request,
                                                                        std::uint64_t length,
                                                                        std::uint64_t locationId) {
    QX_WITH_DEVICE(std::nullopt)
    (void)device;
    if (length > kFirmwareElementSize)
        return std::nullopt;
    std::vector<std::uint8_t> bytes(request, request + length);
    std::uint8_t* reply = wrapper->readFirmwareData(bytes.data(), length);
    QXTrace::writeLine(std::string("readFirmwareData : ") + (reply ? "reply" : "no reply"), 1, 2);
    if (!reply)
        return std::nullopt;
    // The reply must hold at least 63 bytes: that many are copied whatever the request's length
    // was. It is an array owned here, so it is copied first and then released with delete[].
    std::vector<std::uint8_t> answer(reply, reply + kFirmwareElementSize);
    delete[] reply;
    return answer;
}

// ---- update protocol, URL, switch ----

std::string QXDeviceList::protocolName(c_QXDevice* device, std::uint64_t locationId) {
    // An empty name is the sign for "unknown" and also the result of a failed call; it sends
    // getFirmwareUpdateProtocol on to its next source. Callers hold mutex_, since the device comes
    // from the list.
    return guarded("getSuportedProtocol", std::string(),
                   [&] { return device->c_QXDevice_getSuportedProtocol(locationId); });
}

// Looks for a protocol name in turn: the listed device itself, the configuration, then the Sitel
// recovery table. The name found, or an empty one, is turned into a number at the end.
int QXDeviceList::getFirmwareUpdateProtocol(const std::optional<std::string>& productId, std::int64_t locationId) {
    const IdForm form = formOf(productId);
    std::string name;
    {
        std::lock_guard lock(mutex_);
        if (QXDeviceInterface* wrapper = lookup(static_cast<std::uint64_t>(locationId))) {
            name = protocolName(wrapper->device(), static_cast<std::uint64_t>(locationId));
            // The device gave no name, so the configuration is asked by the normal-mode key, with
            // the product id rewritten as a decimal number.
            if (name.empty() && form != IdForm::none && deviceManager_) {
                const std::string decimal = std::to_string(qxHexProductId(QString::fromStdString(*productId)));
                name = guarded("getFirmwareUpdateProtocol", std::string(), [&] {
                    return deviceManager_->c_QXDeviceManager_GetFirmwareProtocol(decimal, "USB_PRODUCT_ID");
                });
            }
        } else if (form == IdForm::updateMode && deviceManager_) {
            name = guarded("getFirmwareUpdateProtocol", std::string(), [&] {
                return deviceManager_->c_QXDeviceManager_GetFirmwareProtocol(*productId,
                                                                             "FIRMWARE_UPDATE_MODE_USB_PID");
            });
        }
    }
    // The last resort, for products in recovery that no source above names. The texts are compared
    // whole, so an id of 2577 matches "2577" but not "02577". It reads only the fixed table and
    // needs no lock.
    if (name.empty() && form == IdForm::updateMode) {
        for (const auto& recovery : QXProductTable::k_sitelRecoveryProducts) {
            if (*productId == std::to_string(recovery.recoveryProductId))
                name = "SITEL_HID";
        }
    }
    const int protocol = QXFwu::updateProtocolNumber(name);
    log(Level::info, "getFirmwareUpdateProtocol : " + std::to_string(protocol) + " ");
    return protocol;
}

// The two configuration lookups exclude each other: an unlisted update-mode id is looked up by its
// update-mode key, a listed device that names no URL by its normal-mode key. found tells the cases
// apart, since an empty url alone would not.
std::optional<std::string> QXDeviceList::getfirmwareURLPath(const std::optional<std::string>& productId,
                                                            std::int64_t locationId) {
    const IdForm form = formOf(productId);
    std::string url;
    bool found = false;
    std::lock_guard lock(mutex_);
    if (QXDeviceInterface* wrapper = lookup(static_cast<std::uint64_t>(locationId))) {
        found = true;
        c_QXDevice* device = wrapper->device();
        url = guarded("getfirmwareURLPath", std::string(), [&] { return device->c_QXDevice_GetFirmwareURL(); });
        log(Level::info, "getfirmwareURLPath : Device is found in the connected device list ");
    }
    if (!found && form == IdForm::updateMode && deviceManager_) {
        std::string key = *productId;
        // A product in recovery reports a different id from the one its entry is keyed by, so the
        // recovery id is swapped for the firmware-mode id. The number is taken once before the
        // loop, so a swapped key is not translated again.
        const long long decimal = qxLeadingInteger(QString::fromStdString(key));
        for (const auto& recovery : QXProductTable::k_sitelRecoveryProducts) {
            if (decimal == recovery.recoveryProductId)
                key = std::to_string(recovery.firmwareModeProductId);
        }
        url = guarded("getfirmwareURLPath", std::string(), [&] {
            return deviceManager_->c_QXDeviceManager_GetFirmwareURL(key, "FIRMWARE_UPDATE_MODE_USB_PID");
        });
    }
    if (found && url.empty() && form != IdForm::none && deviceManager_) {
        // The configuration keys its entries by the decimal product id, not by the "QX" text a device reports.
        const std::string key = form == IdForm::normalMode
                                    ? QXUtilities::getProductID(QString::fromStdString(*productId)).toStdString()
                                    : *productId;
        url = guarded("getfirmwareURLPath", std::string(),
                      [&] { return deviceManager_->c_QXDeviceManager_GetFirmwareURL(key, "USB_PRODUCT_ID"); });
    }
    if (url.empty())
        return std::nullopt;
    log(Level::info, "getfirmwareURLPath : " + url + " ");
    return url;
}

// Returns 0 when the switch went through, 1 when no device is listed or nothing was sent, and 2
// when the device offers no way to switch. The Varnok branch brings its own codes, among them 4
// for a refused docked headset.
int QXDeviceList::switchDeviceToDFUMode(std::uint64_t locationId) {
    QX_WITH_DEVICE(1)
    if (isVarnok(device->deviceInfo->productId)) {
        log(Level::info, "Device is from Varrnok family");
        return switchVarnokToDFUMode(device);
    }
    if (supports(device, "ENTER_FIRMWARE_UPDATE_MODE")) {
        const bool sent = guarded("switchDeviceToDFUMode", false, [&] {
            return device->c_QXDevice_SendCommand(std::string("ENTER_FIRMWARE_UPDATE_MODE"));
        });
        if (!sent) {
            // Nothing went out: no run may wait for a device that was never told to switch.
            log(Level::error,
                "ENTER_FIRMWARE_UPDATE_MODE not sent: the device's table refuses it or names no "
                "command that fits");
            return 1;
        }
        log(Level::info, "Sent command ENTER_FIRMWARE_UPDATE_MODE");
        return 0;
    }
    if (guarded("switchDeviceToDFUMode", false, [&] { return device->c_QXDevice_IsQxProtocolSupported(); })) {
        log(Level::info, "c_QXDevice_SendQXPCommand");
        // "Sent" only when the event went out: a headset gone from the bus before the list heard gets nothing.
        const bool sent = guarded("switchDeviceToDFUMode", false, [&] { return device->c_QXDevice_SendQXPCommand(); });
        return sent ? 0 : 1;
    }
    // Also reached when the question about the QX protocol itself failed, since that counts as
    // false.
    log(Level::info, "c_QXDevice_IsParameterSupported failed");
    return 2;
}

// Asks for each permission in kPermissions and returns 1 at the first that is unsupported or
// unanswered. Only the docked headset's value is judged; for the other three any answer will do.
int QXDeviceList::switchVarnokToDFUMode(c_QXDevice* device) {
    if (!device) {
        log(Level::info, "switchVarnokTargetToDFUModeForDevice : Device is empty \n");
        return 1;
    }
    // switchDeviceToDFUMode already holds mutex_ when it calls this, so mutex_ must be of a kind
    // the same thread can lock again.
    std::lock_guard lock(mutex_);
    for (const std::string& permission : kPermissions) {
        if (!supports(device, permission)) {
            log(Level::info, permission + " : Failed \n");
            return 1;
        }
        const auto value = permissionValue(device, permission);
        if (!value) {
            log(Level::info, permission + " : no answer \n");
            return 1;
        }
        if (permission == kDockedPermission) {
            log(Level::info, permission + " : " + std::to_string(*value) + " \n");
            if (!permitsDockedHeadset(*value)) {
                log(Level::info, "Unable to put varnok hs in dfu mode \n");
                return 4;
            }
        }
    }
    log(Level::info, "Now device is in dfu mode \n");
    return 0;
}

// Checks a single permission with the same codes as switchVarnokToDFUMode: 0 for granted, 4 for a
// docked headset refused by its value, 1 for everything that prevents an answer. An answer of 1
// thus gives 4 for the docked permission but 0 for the system one.
int QXDeviceList::getVantorAdvancedPermission(std::uint64_t locationId, const std::string& command) {
    std::lock_guard lock(mutex_);
    if (availableDevices_.empty())
        return 1;
    if (std::find(kPermissions.begin(), kPermissions.end(), command) == kPermissions.end()) {
        log(Level::info, command + " command not supported");
        return 1;
    }
    QXDeviceInterface* wrapper = lookup(locationId);
    if (!wrapper)
        return 1;  // nothing to ask is no permission
    c_QXDevice* device = wrapper->device();
    log(Level::info, "Device is from Varrnok family");
    if (!supports(device, command)) {
        log(Level::info, command + " : Failed \n");
        return 1;
    }
    const auto value = permissionValue(device, command);
    if (!value) {
        log(Level::info, command + " : no answer \n");
        return 1;
    }
    if (command == kDockedPermission && !permitsDockedHeadset(*value)) {
        log(Level::info, "Unable to put varnok hs in dfu mode \n");
        return 4;
    }
    return 0;
}

// Returns 0 when the update may go ahead, 36 when the lock is taken, and 2 when no device is
// listed there.
int QXDeviceList::isDeviceLockAt(std::uint64_t locationId) {
    QX_WITH_DEVICE(2)
    if (protocolName(device, locationId) == "CONEXANT") {
        // The sense is opposite to isHeadSetlocked below: true here means the lock was obtained
        // for the update, so true gives 0 and false gives 36.
        if (wrapper->isHeadSetLockBy(nullptr)) {
            log(Level::info, "CONEXANT : Device is locked for Firmware update");
            return 0;
        }
        log(Level::info, "CONEXANT : Device is already locked");
        return kNoDeviceLocked;
    }
    // A device object that never tried to lock has no lock file place and reads every lock as free: the
    // place is made first, so that another process's lock (a softphone's in a call) shows here.
    guardedCommand("isDeviceLockAt", [&] { device->ConstructLockFilePath(); });
    // Asked even if making the place failed, as guardedCommand only logs that.
    if (wrapper->isHeadSetlocked()) {
        log(Level::info, "Device is already locked");
        return kNoDeviceLocked;
    }
    log(Level::info, "Device is ready for Firmware update");
    return 0;
}

// Goes through all entries at this location rather than stopping at the first. True means a device
// was found there, not that the command was supported or sent.
bool QXDeviceList::detachVantorHeadsetBus(std::uint64_t locationId) {
    std::lock_guard lock(mutex_);
    bool matched = false;
    for (const auto& wrapper : availableDevices_) {
        c_QXDevice* device = wrapper->device();
        if (!device || !device->deviceInfo || device->deviceInfo->locationId != locationId)
            continue;
        matched = true;
        // Only a device that knows the command gets it: the library throws on a name it does not know.
        if (supports(device, "FWU_DETACH_BUS_REQUEST"))
            guardedCommand("detachVantorHeadsetBus",
                           [&] { device->c_QXDevice_SendCommand(std::string("FWU_DETACH_BUS_REQUEST")); });
    }
    return matched;
}

// False covers a device that is not listed, one without the command and a send that failed.
bool QXDeviceList::rebootVarnokDevice(std::uint64_t locationId) {
    QX_WITH_DEVICE(false)
    if (!supports(device, "SYSTEM_FIRMWARE_UPDATE_COMPLETED")) {
        log(Level::info, "Switch varnok device in normal mode failed");
        return false;
    }
    log(Level::info, "Switch varnok device in normal mode");
    // Done only when the command went out: a device that refused it, or left the bus, never restarts.
    return guarded("rebootVarnokDevice", false,
                   [&] { return device->c_QXDevice_SendCommand(std::string("SYSTEM_FIRMWARE_UPDATE_COMPLETED")); });
}

// Sets the variant on the first device at this location that knows the parameter; an entry that
// lacks it is passed over. The caller gets no result, so a failure is seen only in the log.
void QXDeviceList::setDeviceVariant(std::int64_t locationId) {
    log(Level::info, "setDeviceVariant \n");
    std::lock_guard lock(mutex_);
    for (const auto& wrapper : availableDevices_) {
        c_QXDevice* device = wrapper->device();
        if (!device || !device->deviceInfo || device->deviceInfo->locationId != static_cast<std::uint64_t>(locationId))
            continue;
        if (supports(device, "PRODUCT_VARIANT")) {
            guardedCommand("setDeviceVariant",
                           [&] { device->c_QXDevice_SetParameter(std::string("PRODUCT_VARIANT"), std::int32_t{50}); });
            return;
        }
    }
}

// Sends the read to each device at this location without first asking whether it is supported; a
// throw is logged and the loop goes on.
void QXDeviceList::readDectTestCommand(std::uint64_t locationId) {
    std::lock_guard lock(mutex_);
    for (const auto& wrapper : availableDevices_) {
        c_QXDevice* device = wrapper->device();
        if (device && device->deviceInfo && device->deviceInfo->locationId == locationId)
            guardedCommand("readDectTestCommand", [&] { device->c_QXDevice_ReadDectTestCommand(); });
    }
}
