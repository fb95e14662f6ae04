/*
 * Passes calls on to two controllers and logs many of them on the way. The plain DFU controller is
 * built in both constructors, so dfuController can be used at once, while the DfuSe one is built
 * by the first startDfuseDownload and kept for later ones. Results come straight back from the
 * controllers; progress goes to the delegate each controller was given.
 */
#include "dfu_library/QXFwuDfuInterface.h"

#include "dfu_library/QXFwuLog.h"

namespace {
void info(const std::string& text) {
    QXFwuLog::write(QXFwuLog::interfaceComponent, QXFwuLog::Level::info, text);
}
}  // namespace

// Passes itself as the delegate, which its base class QXFwuCSRDelegate allows, so the controller
// has a receiver before setControllerDelegate names another.
QXFwuDfuInterface::QXFwuDfuInterface() {
    info("init\n");
    dfuController = std::make_shared<QXFwuDfuController>(this);
}

QXFwuDfuInterface::QXFwuDfuInterface(QXFwuCSRDelegate* delegate) {
    info("initWithDelegate\n");
    dfuController = std::make_shared<QXFwuDfuController>(delegate);
}

void QXFwuDfuInterface::setControllerDelegate(QXFwuCSRDelegate* delegate) {
    dfuController->setControllerDelegate(delegate);
}

std::nullptr_t QXFwuDfuInterface::listConnectedDFUDevices() {
    return dfuController->listConnectedDFUDevices();
}

bool QXFwuDfuInterface::isDFUFileValid(const char* path) {
    info("isDFUFileValid invoked\n");
    return dfuController->isDFUFileValid(path);
}

std::optional<QXFwuDfuController::FileInfo> QXFwuDfuInterface::getDFUFileInfo(const char* path) {
    info("getDFUFileInfo invoked\n");
    return dfuController->getDFUFileInfo(path);
}

bool QXFwuDfuInterface::startDownload(const char* path, std::uint64_t locationId) {
    info("startDownload invoked\n");
    return dfuController->startDownload(path, locationId);
}

void QXFwuDfuInterface::abandonRun() {
    dfuController->abandonRun();
}

int QXFwuDfuInterface::startDfuseDownload(const char* path, std::int64_t productId, std::uint64_t locationId,
                                          QXFwuCSRDelegate* delegate, int targetId) {
    info("startDownload invoked\n");
    // The constructor called here asks for the connected devices, and startDownload then looks
    // locationId up among those reported.
    if (!dfuseController)
        dfuseController = std::make_shared<QXFwuDfuSeController>(delegate);
    return dfuseController->startDownload(path, productId, locationId, targetId);
}

std::optional<std::vector<std::string>> QXFwuDfuInterface::getDFUDeviceAt(std::uint64_t locationId) {
    info("getDFUDeviceAt invoked\n");
    return dfuController->getDFUDeviceAt(locationId);
}

bool QXFwuDfuInterface::isDevicePresent(const std::variant<std::int64_t, std::string>& productId,
                                        std::uint64_t locationId) {
    return dfuController->isDevicePresent(productId, locationId);
}

void QXFwuDfuInterface::enableLogs(int level, std::int64_t logSize) {
    using L = orvik::logging::Level;
    static constexpr L levels[] = {L::off, L::critical, L::error, L::warning, L::info, L::debug, L::trace};
    // Levels outside the table are clamped before it is indexed: -1 becomes off and 9 becomes
    // trace.
    orvik::logging::setLevel(level >= 0 && level <= 6 ? levels[level] : (level > 6 ? L::trace : L::off));
    // Zero or a negative size keeps the current cap; a negative one would turn into a huge
    // std::size_t.
    if (logSize > 0)
        orvik::logging::setMaxSize(std::size_t(logSize));
    info(QXFwuLog::format("enableLogs invokedwith level %d \n", level));
}
