/*
 * Fetches firmware, or takes a file already named by filePath, and prepares it for the update.
 * Loader signals drive the transfer: the response gives the length, blocks are judged and written,
 * and the finish commits the file and calls startUpdateProcess(). A plain DFU file goes straight
 * to finishWithFirmware(); a package is unpacked and its info.xml parsed, and QXXmlDataCompleted()
 * carries the result into the controller first. Failures end in a controller alert, and a broken
 * transfer outside a suite run also returns the user to the device selection.
 */
#include "firmware_assistant/UIAssistants/QXFwuFirmwareDownload.h"

#include "Common/QXTrace.h"
#include "Common/QXUtilities.h"
#include "dfu_library/QXFwuConfiguration.h"
#include "firmware_assistant/QXFwuUIController/QXFwuStrings.h"
#include "firmware_assistant/QXFwuUIController/QXFwuUIController.h"
#include "platform/logging/logging.h"
#include "platform/paths/paths.h"

#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>

namespace {

constexpr char kComponent[] = "FWUUI.UpdateFirmware";
// These codes select the alert that the controller shows; kConnectionFailed is the one also used
// with the non-critical showErrorMessage().
constexpr std::int64_t kConnectionFailed = 10;
constexpr std::int64_t kInvalidFirmware = 104;
constexpr std::int64_t kFirmwareFileMissing = 106;
constexpr std::int64_t kDeviceNotFound = 301;
constexpr std::int64_t kFirmwareNotOnServer = 702;
// The completion a failed firmware-mode switch reports: state, operation, result.
constexpr int kReconfigureState = 2;
constexpr int kSwitchOperation = 3;
constexpr int kSwitchFailed = 29;
// Enough of the body to tell a web page from firmware.
constexpr qsizetype kHeadToJudge = 64;
// Progress is shown in units of 1,024,000 bytes, as the suite always has.
constexpr double kBytesPerMB = 1024000.0;

void log(orvik::logging::Level level, const QString& text) {
    orvik::logging::log(kComponent, level, text.toStdString());
}

std::filesystem::path toPath(const QString& path) {
    return std::filesystem::path(path.toStdString());
}

// Every file a package names is looked up inside its folder by that name alone.
bool namesOnlyFilesOfItsFolder(const QXXmlDictionaryInfo& info) {
    // An empty name passes because it names no file. The others are tested since a name such as
    // "../x" would lead out of the folder once joined to it.
    auto safe = [](const QString& name) { return name.isEmpty() || orvik::paths::isSafeComponent(name.toStdString()); };
    if (const auto languages = info.languageInfo())
        for (const QXXmlLanguageInfo& language : *languages)
            if (!safe(language.firmwareFileName))
                return false;
    if (const auto vector = info.buildVectorInfo()) {
        for (const QString& name : vector->firmwareFileNames)
            if (!safe(name))
                return false;
        for (const auto& region : vector->availableRegionInfo)
            if (!safe(region.regionfileName))
                return false;
        for (const auto* tunes : {&vector->availableTunesInfo, &vector->availableHSTunesInfo})
            for (const auto& tune : *tunes)
                if (!safe(tune.regionfileName))
                    return false;
    }
    return true;
}

}  // namespace

QXFwuFirmwareDownload::QXFwuFirmwareDownload(QXFwuUIController& controller, QObject* parent)
    : QObject(parent), controller_(controller) {
    // Firmware carries no signature of its own: the server's certificate is its only proof of origin.
    loader_.setHttpsOnly(true);
    connect(&loader_, &QXUrlLoader::responseReceived, this, &QXFwuFirmwareDownload::onResponse);
    connect(&loader_, &QXUrlLoader::blockReceived, this, &QXFwuFirmwareDownload::onBlock);
    connect(&loader_, &QXUrlLoader::finished, this, &QXFwuFirmwareDownload::connectionFinishLoading);
    connect(&loader_, &QXUrlLoader::failed, this, &QXFwuFirmwareDownload::onFailed);
}

// The loader is stopped and the reader loses its delegate first, so neither can call into an
// object that is being destroyed.
QXFwuFirmwareDownload::~QXFwuFirmwareDownload() {
    loader_.cancel();
    if (reader_)
        reader_->setParserDelegate(nullptr);
}

// Leaves an empty folder at the path, deleting whatever was there, so the caller must pass a path
// that may be wiped.
bool QXFwuFirmwareDownload::createDirectoryAt(const std::filesystem::path& path) {
    std::error_code error;
    // symlink_status() does not follow a link, so a link at this path, even a dangling one, is
    // itself removed and its target is left alone.
    if (std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found) {
        std::filesystem::remove_all(path, error);
        if (error) {
            log(orvik::logging::Level::error,
                QStringLiteral("The work folder %1 cannot be emptied: %2")
                    .arg(QString::fromStdString(path.string()), QString::fromStdString(error.message())));
            return false;
        }
    }
    std::filesystem::create_directories(path, error);
    if (error) {
        log(orvik::logging::Level::error,
            QStringLiteral("The work folder %1 cannot be made: %2")
                .arg(QString::fromStdString(path.string()), QString::fromStdString(error.message())));
        return false;
    }
    return true;
}

void QXFwuFirmwareDownload::downloadFirmwareFromServer() {
    holdSleepBlock();
    // A non-empty filePath is taken as firmware already at hand, and the download is skipped.
    if (!filePath.isEmpty()) {
        bringToFront();
        startUpdateProcess();
        return;
    }

    // Tested before the work folder is touched, so a refused address does not cost the folder its
    // contents.
    if (!loader_.isFetchable(controller_.serverFilePath)) {
        // The loader traces an http address; anything else is no address at all.
        QXTrace::writeLine(QStringLiteral("Firmware not downloaded from '%1'").arg(controller_.serverFilePath), 0, 2);
        return refuse(
            QStringLiteral("the firmware address '%1' is not an https address").arg(controller_.serverFilePath));
    }
    // createDirectoryAt() erases what it finds, so a relative path, which would depend on the
    // current directory, is turned away first.
    const std::filesystem::path folder = QXFwuUIController::firmwareWorkFolder();
    if (!folder.is_absolute() || !createDirectoryAt(folder))
        return brokenTransfer(QStringLiteral("the work folder cannot be used"));
    filePath = QString::fromStdString((folder / (controller_.isDfuFile ? "Device.dfu" : "Device.zip")).string());
    // QSaveFile writes to a temporary file and gives it the final name at commit(), so a partial
    // download does not appear under filePath.
    file_ = std::make_unique<QSaveFile>(filePath);
    if (!file_->open(QIODevice::WriteOnly))
        return brokenTransfer(QStringLiteral("%1 cannot be written: %2").arg(filePath, file_->errorString()));
    // The state of the previous transfer is cleared before start(), since the loader's signals
    // build on it.
    head_.clear();
    headJudged_ = false;
    received_ = 0;
    fileLength.reset();
    errorCode.clear();
    loader_.start(controller_.serverFilePath, std::chrono::seconds(60), downloadLimit, QXUrlLoader::Bound::eachGap);
    log(orvik::logging::Level::info, QStringLiteral("Downloading firmware from %1").arg(controller_.serverFilePath));
}

// Shows the critical alert itself when no device is selected, so callers just stop and add no
// message of their own.
bool QXFwuFirmwareDownload::hasCurrentDevice() {
    if (controller_.currentDevice)
        return true;
    controller_.showCriticalErrorMessage(kDeviceNotFound);
    return false;
}

void QXFwuFirmwareDownload::onResponse(int status, qint64 announcedLength) {
    if (!hasCurrentDevice())
        return;
    if (status < 200 || status > 299)
        return refuse(QStringLiteral("the server answered %1").arg(status));
    // Without an announced length the progress still needs a divisor, so an assumed one stands in.
    fileLength = announcedLength < 1 ? kAssumedLength : announcedLength;
}

bool QXFwuFirmwareDownload::looksLikeWebPage() {
    // A body that begins with a byte order mark, a line break and "<!DOCTYPE html>" is still
    // recognised: the mark goes first, as trimmed() would stop at it, then the white space, then
    // the case. Sixteen bytes are enough for the longer pattern, which has nine.
    QByteArray start = head_;
    if (start.startsWith("\xEF\xBB\xBF"))
        start.remove(0, 3);
    start = start.trimmed().left(16).toLower();
    return start.startsWith("<!doctype") || start.startsWith("<html");
}

void QXFwuFirmwareDownload::onBlock(const QByteArray& block) {
    hasCurrentDevice();  // a command-line run, where that alert does not end the run, goes on
    if (!headJudged_) {
        // Collects at most 64 bytes across blocks: after a first block of 40, a second of 100 adds
        // 24 and the head is judged. Earlier blocks are already written by then, but refuse()
        // drops the uncommitted file.
        head_ += block.left(kHeadToJudge - head_.size());
        if (head_.size() >= kHeadToJudge) {
            headJudged_ = true;
            if (looksLikeWebPage())
                return refuse(QStringLiteral("the server sent a web page instead of the firmware"));
        }
    }
    // A short write counts as a failure, since the file would otherwise lack bytes in its middle.
    if (!file_ || file_->write(block) != block.size())
        return brokenTransfer(
            QStringLiteral("%1 cannot be written: %2").arg(filePath, file_ ? file_->errorString() : QString()));
    received_ += block.size();
    downloadFirmwareProgress(double(received_), double(fileLength.value_or(kAssumedLength)));
}

void QXFwuFirmwareDownload::downloadFirmwareProgress(double received, double expected) {
    if (progressBar) {
        progressBar->setRange(0, 100);  // determinate from the first byte
        // Capped because more bytes can arrive than expected, above all when the length was
        // assumed. 512,000 of 2,048,000 bytes show as 25 percent and "0.50 of 2.00 MB".
        progressBar->setValue(int(std::min(100.0, expected > 0 ? received / expected * 100.0 : 0.0)));
    }
    controller_.progressInfo = QString::asprintf("%.2f of %.2f MB", double(float(received) / float(kBytesPerMB)),
                                                 double(float(expected) / float(kBytesPerMB)));
    if (progressInfo)
        progressInfo->setText(controller_.progressInfo);
}

void QXFwuFirmwareDownload::connectionFinishLoading() {
    // A body shorter than 64 bytes never filled the head in onBlock(), so it is judged here,
    // before the commit.
    if (!headJudged_) {
        headJudged_ = true;
        if (looksLikeWebPage())
            return refuse(QStringLiteral("the server sent a web page instead of the firmware"));
    }
    // The commit must come before startUpdateProcess(), which opens the file by its final name.
    if (!file_ || !file_->commit())
        return brokenTransfer(
            QStringLiteral("%1 cannot be written: %2").arg(filePath, file_ ? file_->errorString() : QString()));
    file_.reset();
    log(orvik::logging::Level::info, QStringLiteral("Downloaded %1 bytes to %2").arg(received_).arg(filePath));
    if (hasCurrentDevice())
        startUpdateProcess();
}

void QXFwuFirmwareDownload::onFailed(QXUrlLoader::Failure, const QString& reason) {
    brokenTransfer(reason);
}

// For answers that are not firmware: the address, the status or the content is wrong. Unlike
// brokenTransfer() it shows a critical alert and does not move the assistants back.
void QXFwuFirmwareDownload::refuse(const QString& reason) {
    loader_.cancel();
    file_.reset();  // an uncommitted save leaves nothing behind
    releaseSleepBlock();
    errorCode = reason;
    log(orvik::logging::Level::error, QStringLiteral("Firmware download refused: %1").arg(reason));
    controller_.showCriticalErrorMessage(kFirmwareNotOnServer);
}

// For transfers and files that fail on the way. It records the reason, and
// connectionDidFailWithError() does the cleaning up and the user's way back.
void QXFwuFirmwareDownload::brokenTransfer(const QString& reason) {
    loader_.cancel();
    errorCode = reason;
    log(orvik::logging::Level::error, QStringLiteral("Firmware download failed: %1").arg(reason));
    connectionDidFailWithError();
}

void QXFwuFirmwareDownload::connectionDidFailWithError() {
    // Dropping the uncommitted save discards the partial download.
    file_.reset();
    releaseSleepBlock();
    // A run started by the suite ends with the alert; the return to the device selection below is
    // for the user's own run.
    if (controller_.isRunningFromSDK) {
        controller_.showCriticalErrorMessage(kConnectionFailed);
        return;
    }
    controller_.showErrorMessage(kConnectionFailed);
    // Back to the device selection, without the package's language and region step.
    if (controller_.assistants().size() >= 3)
        controller_.removeAssistantatIndex(1);
    if (progressBar)
        progressBar->setValue(0);
    removeDownloadViews();
    controller_.currAssistantIndex(0);
    controller_.runPreviousAssistant();
}

// Common last step for a plain DFU file and a parsed package. controller_.dfuFile must be set by
// now, because fwuOperationStarted() announces that the firmware is ready.
void QXFwuFirmwareDownload::finishWithFirmware() {
    removeDownloadViews();
    // connectionDidFailWithError() and the update server's isDeviceBeingUpdated() also read this
    // flag, so both treat the run as the user's own from here on.
    controller_.isRunningFromSDK = false;
    if (QPushButton* next = controller_.nextButton()) {
        next->setText(fwuLocalized("Finish"));
        next->setEnabled(false);
    }
    fwuOperationStarted();
}

void QXFwuFirmwareDownload::startUpdateProcess() {
    if (controller_.isDfuFile) {
        controller_.dfuFile = filePath;
        finishWithFirmware();
        return;
    }
    const std::filesystem::path work = QXFwuUIController::firmwareWorkFolder();
    std::error_code error;
    // The error code decides and not the return value, which is also false when the folder already
    // exists. The folder is not emptied here, since the downloaded package may lie in it.
    if (!work.is_absolute() || (std::filesystem::create_directories(work, error), error)) {
        log(orvik::logging::Level::error, QStringLiteral("No work folder to unpack the package into"));
        controller_.showCriticalErrorMessage(kFirmwareFileMissing);
        return;
    }
    const std::filesystem::path folder = work / "Device";
    if (!QXFwuConfiguration::unzipFile(toPath(filePath), folder, packageLimit)) {
        log(orvik::logging::Level::error, QStringLiteral("The package %1 could not be unpacked whole").arg(filePath));
        controller_.showCriticalErrorMessage(kInvalidFirmware);
        return;
    }
    const QString description = QString::fromStdString((folder / "info.xml").string());
    const QFileInfo info(description);
    // isFile() follows links, so a link to a regular file would pass without the separate
    // isSymLink() test.
    if (!info.isFile() || info.isSymLink() || !info.isReadable()) {
        log(orvik::logging::Level::error, QStringLiteral("The package holds no readable info.xml"));
        controller_.showCriticalErrorMessage(kInvalidFirmware);
        return;
    }
    // Each package is read by a reader of its own: nothing of an earlier read carries over.
    if (reader_) {
        // The old reader can no longer report to this object, and deleteLater() leaves its
        // destruction to the event loop in case one of its calls is still on the stack.
        reader_->setParserDelegate(nullptr);
        reader_.release()->deleteLater();
    }
    reader_ = std::make_unique<QXFwuXmlController>();
    reader_->setParserDelegate(this);
    reader_->setProductRules(productRules);
    // Set to the folder before parsing, because QXXmlDataCompleted() appends the chosen language's
    // file name to it.
    controller_.dfuFile = QString::fromStdString(folder.string());
    // Cleared before startParse(), which is expected to call QXXmlDataCompleted() before it
    // returns; the test after it relies on that.
    packageCompleted_ = false;
    const std::optional<int> product =
        controller_.currentDevice ? std::optional<int>(controller_.currentDevice->productID()) : std::nullopt;
    if (reader_->startParse(description, product) != QXFwuXml::started) {
        // Reported as a switch that cannot start, which the controller answers with its alert.
        controller_.QXFwuCompleted(kReconfigureState, kSwitchOperation, kSwitchFailed);
        return;
    }
    if (!packageCompleted_) {
        log(orvik::logging::Level::error, QStringLiteral("The package's info.xml holds no build vector"));
        controller_.showCriticalErrorMessage(kInvalidFirmware);
    }
}

void QXFwuFirmwareDownload::QXXmlDataCompleted(int state, int fwuResult, const QXFwuXmlData& data) {
    // Other states are just logged and leave packageCompleted_ false, so a parse that reports
    // nothing else ends in the alert of startUpdateProcess().
    if (state != QXFwuXml::parseState) {
        log(orvik::logging::Level::info,
            QStringLiteral("Package reader state %1, result %2").arg(state).arg(fwuResult));
        return;
    }
    // Set before the result is checked: a bad result shows its own alert below, and
    // startUpdateProcess() must not add a second.
    packageCompleted_ = true;
    const auto* vector = std::get_if<QXXmlDataVectorInfo>(&data);
    if (fwuResult != QXFwuXml::success || !vector || !vector->xmlParsedData) {
        controller_.showCriticalErrorMessage(kInvalidFirmware);
        return;
    }
    const QXXmlDictionaryInfo& dictionary = *vector->xmlParsedData;
    // Runs before the controller takes anything from the package and before a file name is joined
    // to the folder.
    if (!namesOnlyFilesOfItsFolder(dictionary)) {
        log(orvik::logging::Level::error, QStringLiteral("The package names a file outside its folder"));
        controller_.showCriticalErrorMessage(kInvalidFirmware);
        return;
    }

    if (vector->bootLoaderPID) {
        controller_.bootLoaderPID = *vector->bootLoaderPID;
        const auto& device = controller_.currentDevice;
        const bool inFirmwareMode = device && device->isDfuDevice();
        // A device exactly at the threshold version does not need the boot loader update; without
        // a threshold only firmware mode asks for it.
        const bool belowThreshold = device && !vector->bootloaderUpdateThresholdVersion.isEmpty() &&
                                    QXUtilities::compareVersion(QString::fromStdString(device->currentFwVersion()),
                                                                vector->bootloaderUpdateThresholdVersion) < 0;
        if (inFirmwareMode || belowThreshold)
            controller_.isBootLoaderUpdateNeeded = true;
    }
    // A package without this key leaves the controller's earlier sub-version information in place.
    if (dictionary.firmwareInfoDict.contains(QStringLiteral("subversions")))
        controller_.subVersionInfo = dictionary.subversions();
    if (const auto languages = dictionary.languageInfo()) {
        const std::optional<QXXmlLanguageInfo> selected = packageSteps.setSelectedLanguageInfoFrom(*languages);
        // With config type 4, or no matching language, dfuFile stays the unpacked folder.
        // Otherwise ".../Device" becomes ".../Device/" plus the language's file name, and that
        // file must pass the controller's check before the update goes on.
        if (selected && controller_.configType != 4) {
            controller_.dfuFile += u'/' + selected->firmwareFileName;
            if (!controller_.isValidFwDfuFile()) {
                controller_.showCriticalErrorMessage(kInvalidFirmware);
                return;
            }
            controller_.isDfuFile = true;
        }
    }
    if (const auto buildVector = dictionary.buildVectorInfo())
        packageSteps.setBuildVectorInfo(*buildVector);
    finishWithFirmware();
}

// Made at the first use and kept for later holds. A failed download releases the block, while
// finishWithFirmware() leaves it held for the update that follows.
void QXFwuFirmwareDownload::holdSleepBlock() {
    if (!awake_)
        awake_ = std::make_unique<orvik::power::SleepInhibitor>();
    awake_->hold(QStringLiteral("FirmwareAssistant"), QStringLiteral("Updating device firmware"));
}

void QXFwuFirmwareDownload::releaseSleepBlock() {
    if (awake_)
        awake_->release();
}
