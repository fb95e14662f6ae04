/*
 * Passes device and file queries, update starts and log settings down to one controller, and
 * passes that controller's callbacks up to the application's delegate. Queries go through the
 * controller to either its device list or its DFU interface, and their answers come back
 * unaltered. The manager registers itself as the controller's delegate on construction and
 * withdraws on destruction. The delegate pointer is the only state kept here besides the
 * controller, and each relay tests it before use.
 */
#include "fwu_manager/QXFwuManager.h"
#include "fwu_manager/QXFwuLog.h"

#include "dfu_library/QXFwuDfuInterface.h"
#include "fwu_manager/QXDeviceList.h"
#include "fwu_manager/QXFwuController.h"
#include "hid_device_library/Sources/c_QXDeviceLibraryTrace.h"
#include "platform/logging/logging.h"
#include "platform/workers/worker_pool.h"

#include <cstdio>

namespace {

constexpr const char* kComponent = "FWUMGR";

// Arguments end up in snprintf, so strings must be passed as c_str() and integers cast to the type
// the format names.
template <typename... Args>
void info(const char* format, Args... args) {
    fwuLog(kComponent, orvik::logging::Level::info, format, args...);
}
// The device-report lines: written whenever the component is enabled at all.
template <typename... Args>
void critical(const char* format, Args... args) {
    fwuLog(kComponent, orvik::logging::Level::critical, format, args...);
}

}  // namespace

// The shorter constructors chain into the three-argument one, so the controller is created in a
// single place.
QXFwuManager::QXFwuManager() : QXFwuManager(nullptr) {}

QXFwuManager::QXFwuManager(QXFwuControllerDelegate* delegate)
    : QXFwuManager(delegate, nullptr, orvik::WorkerPool::shared()) {}

// delegate_ is initialised before the body runs, so a callback raised while the controller is
// being created would already find it.
QXFwuManager::QXFwuManager(QXFwuControllerDelegate* delegate, std::unique_ptr<QXDeviceList> deviceList,
                           orvik::WorkerPool& pool)
    : delegate_(delegate) {
    info("FWUMGR: init");
    // A null list is allowed and stands for a default one; either way the controller takes
    // ownership and the manager reaches the list only through deviceListRef().
    if (!deviceList)
        deviceList = std::make_unique<QXDeviceList>(nullptr);
    controller_ = QXFwuController::create(this, std::move(deviceList), pool);
}

// The controller is shared, so another holder may keep it alive after the manager drops its
// reference. Clearing its delegate first keeps it from calling back into a destroyed manager.
QXFwuManager::~QXFwuManager() {
    controller_->setControllerDelegate(nullptr);
}

// The return type can hold nothing but nullptr, so the value tells the caller nothing about which
// devices were found.
std::nullptr_t QXFwuManager::listConnectedDFUDevices() {
    return controller_->dfuInterface().listConnectedDFUDevices();
}

std::optional<std::string> QXFwuManager::getFirmwareVersion(std::uint64_t locationId) {
    // The cast to long matches %ld and affects the log text only; the query below gets the full
    // 64-bit id.
    info("FWUMGR: getFirmwareVersion: %ld", static_cast<long>(locationId));
    return controller_->deviceListRef().getFirmwareVersion(locationId);
}

std::optional<std::string> QXFwuManager::getfirmwareURLPath(const std::optional<std::string>& productId,
                                                            std::int64_t locationId) {
    // An absent product id is logged as "(null)" but still passed on as an empty optional. The
    // temporary string behind c_str() lives until the logging call returns, which is long enough
    // because the text is formatted inside it.
    info("FWUMGR: getfirmwareURLPath: dfuProdId %s locationID %ld", productId.value_or("(null)").c_str(),
         static_cast<long>(locationId));
    return controller_->deviceListRef().getfirmwareURLPath(productId, locationId);
}

int QXFwuManager::getFirmwareUpdateProtocol(const std::optional<std::string>& productId, std::uint64_t locationId) {
    info("FWUMGR: getFirmwareUpdateProtocol:%s, %ld", productId.value_or("(null)").c_str(),
         static_cast<long>(locationId));
    // The device list takes a signed location here, unlike in most of its queries. The conversion
    // keeps the 64 bits, so an id with the top bit set arrives as a negative number.
    return controller_->deviceListRef().getFirmwareUpdateProtocol(productId, static_cast<std::int64_t>(locationId));
}

int QXFwuManager::getNormalModeProductID(std::uint64_t locationId) {
    info("FWUMGR: getNormalModeProductID: %ld", static_cast<long>(locationId));
    return controller_->deviceListRef().getNormalModeProductID(locationId);
}

int QXFwuManager::getFirmwareModeProductID(std::uint64_t locationId) {
    info("FWUMGR: getFirmwareModeProductID: %ld", static_cast<long>(locationId));
    return controller_->deviceListRef().getFirmwareModeProductID(locationId);
}

std::optional<std::string> QXFwuManager::getProductTypeID(std::uint64_t locationId) {
    info("FWUMGR: getProductTypeID: %ld", static_cast<long>(locationId));
    return controller_->deviceListRef().getProductTypeID(locationId);
}

// This query and the ones down to getDockedHeadsetLanguageCode write no log line of their own
// here.
bool QXFwuManager::isHeadsetDocked(std::uint64_t locationId) {
    return controller_->deviceListRef().isHeadsetDocked(locationId);
}
std::optional<std::string> QXFwuManager::getChild2FirmwareVersion(std::uint64_t locationId) {
    return controller_->deviceListRef().getChild2FirmwareVersion(locationId);
}
std::optional<std::string> QXFwuManager::getDockedHeadsetFwVersion(std::uint64_t locationId) {
    return controller_->deviceListRef().getDockedHeadsetFwVersion(locationId);
}
std::optional<std::string> QXFwuManager::getGraphicsVersion(std::uint64_t locationId) {
    return controller_->deviceListRef().getGraphicsVersion(locationId);
}
std::optional<std::string> QXFwuManager::getLanguagePackVersion(std::uint64_t locationId) {
    return controller_->deviceListRef().getLanguagePackVersion(locationId);
}
std::optional<std::string> QXFwuManager::getExtendedFirmwareVersion(std::uint64_t locationId) {
    return controller_->deviceListRef().getExtendedFirmwareVersion(locationId);
}
std::optional<std::vector<std::uint8_t>> QXFwuManager::getDeviceType(std::uint64_t locationId) {
    return controller_->deviceListRef().getDeviceType(locationId);
}
int QXFwuManager::getCurrentRegionCode(std::uint64_t locationId) {
    return controller_->deviceListRef().getCurrentRegionCode(locationId);
}
int QXFwuManager::getCurrentTunesCode(std::uint64_t locationId) {
    return controller_->deviceListRef().getCurrentTunesCode(locationId);
}
int QXFwuManager::getCurrentLanguageCode(std::uint64_t locationId) {
    return controller_->deviceListRef().getCurrentLanguageCode(locationId);
}
int QXFwuManager::getDockedHeadsetLanguageCode(std::uint64_t locationId) {
    return controller_->deviceListRef().getDockedHeadsetLanguageCode(locationId);
}

int QXFwuManager::getNormalModeDevicesCount() {
    info("FWUMGR: getNormalModeDevicesCount ");
    return controller_->deviceListRef().getNormalModeDevicesCount();
}

// Answered by the DFU interface from the file path alone, with no device location involved. The
// path travels as a C string, so it would end at an embedded NUL.
std::optional<QXFwuDfuController::FileInfo> QXFwuManager::getDFUFileInfo(const std::string& path) {
    info("FWUMGR: getDFUFileInfo ");
    return controller_->dfuInterface().getDFUFileInfo(path.c_str());
}

bool QXFwuManager::isDeviceSelfPowered(const std::optional<std::string>& productId, std::int64_t locationId) {
    return controller_->deviceListRef().isDeviceSelfPowered(productId, locationId);
}

std::optional<std::vector<std::string>> QXFwuManager::getDFUDeviceAt(std::uint64_t locationId) {
    info("FWUMGR: getDFUDeviceAt ");
    return controller_->dfuInterface().getDFUDeviceAt(locationId);
}

// The int is the controller's answer to the start request. Reports about the update come back
// separately, through the QXFwu relays at the end of the class.
int QXFwuManager::startDownloadtoDevice(std::uint64_t locationId,
                                        const std::vector<std::shared_ptr<QXFwuTarget>>& targets) {
    info("FWUMGR: startDownloadtoDevice ");
    return controller_->startDownloadtoDevice(locationId, targets);
}

bool QXFwuManager::hasOutputValueArrayReportId(std::uint64_t locationId, int reportId) {
    return controller_->deviceListRef().hasOutputValueArrayReportId(locationId, reportId);
}

bool QXFwuManager::isDevicePresent(const std::string& productId, std::uint64_t locationId) {
    return controller_->dfuInterface().isDevicePresent(productId, locationId);
}

void QXFwuManager::setDeviceVariant(std::uint64_t locationId) {
    controller_->setDeviceVariant(locationId);
}

void QXFwuManager::setBootLoaderPID(std::optional<int> productId) {
    controller_->setBootLoaderPID(productId);
}

// Returned by value, so the caller's copy does not change when a later run begins.
std::vector<int> QXFwuManager::skippedTargets() const {
    return controller_->skippedTargets();
}

void QXFwuManager::enableLogs(int level, std::int64_t logSize) {
    using L = orvik::logging::Level;
    static constexpr L levels[] = {L::off, L::critical, L::error, L::warning, L::info, L::debug, L::trace};
    // Out-of-range levels are clamped: 3 selects warning, 9 becomes trace and -1 becomes off. The
    // level is set before the lines below are written, so they are already filtered by the new
    // setting.
    orvik::logging::setLevel(level >= 0 && level <= 6 ? levels[level] : (level > 6 ? L::trace : L::off));
    // Zero or a negative size leaves the current limit as it is; without this test a negative
    // value would turn into a huge size_t.
    if (logSize > 0)
        orvik::logging::setMaxSize(static_cast<std::size_t>(logSize));
    c_QXDeviceLibraryTrace::c_QXDeviceLibraryTrace_SetTraceOn(level != 0);
    info("==== Firmware Updater Start ====");
    info("FWUMGR: enableDfuInterfacelog");
    // The controller receives the caller's raw level and size, not the clamped ones.
    controller_->enableLogs(level, logSize);
}

// ---- relays ----

void QXFwuManager::updateDeviceInfo(const std::string& name, const std::string& productID, std::uint64_t locatonID,
                                    int deviceState, int headsetType) {
    // headsetType is logged in hexadecimal, so 18 appears as 12. The name comes first in a line of
    // limited length, so a very long one can push the later fields out of the log, while the
    // delegate still gets every value whole.
    critical(
        "FWUMGR: updateDeviceInfo : deviceName = %s productID = %s locatonID = %ld deviceState = %d headsetType = %x",
        name.c_str(), productID.c_str(), static_cast<long>(locatonID), deviceState, static_cast<unsigned>(headsetType));
    if (delegate_)
        delegate_->updateDeviceInfo(name, productID, locatonID, deviceState, headsetType);
}

// Each overload is relayed to its own counterpart. The five-argument default does not fall back to
// this form, so a delegate that overrides only one of them misses the reports sent through the
// other.
void QXFwuManager::updateDeviceInfo(const std::string& name, const std::string& productID, std::uint64_t locatonID,
                                    int deviceState) {
    critical("FWUMGR: updateDeviceInfo : deviceName = %s productID = %s locatonID = %ld deviceState = %d", name.c_str(),
             productID.c_str(), static_cast<long>(locatonID), deviceState);
    if (delegate_)
        delegate_->updateDeviceInfo(name, productID, locatonID, deviceState);
}

// Unlike the two reports above, this one is relayed without a log line.
void QXFwuManager::updateRawDeviceInfo(const std::string& name, const std::string& productID, std::uint64_t locatonID,
                                       int deviceState) {
    if (delegate_)
        delegate_->updateRawDeviceInfo(name, productID, locatonID, deviceState);
}

// The delegate is read at each call, so one installed in the middle of an update receives the
// reports from then on, without the start it missed.
void QXFwuManager::QXFwuStarted(int fwuState, int fwuOperation, int fwuResult) {
    if (delegate_)
        delegate_->QXFwuStarted(fwuState, fwuOperation, fwuResult);
}

void QXFwuManager::QXFwuProgress(int fwuState, int fwuOperation, int fwuResult, double fwuBytesDone,
                                 double fwuBytesTotal) {
    if (delegate_)
        delegate_->QXFwuProgress(fwuState, fwuOperation, fwuResult, fwuBytesDone, fwuBytesTotal);
}

void QXFwuManager::QXFwuCompleted(int fwuState, int fwuOperation, int fwuResult) {
    if (delegate_)
        delegate_->QXFwuCompleted(fwuState, fwuOperation, fwuResult);
}

// Must be relayed as promptly as QXFwuProgress: the delegate expects a step's percentage just
// before the progress report it belongs to, so neither may be deferred on its own.
void QXFwuManager::QXFwuStepProgress(int fwuOperation, double percent) {
    if (delegate_)
        delegate_->QXFwuStepProgress(fwuOperation, percent);
}
