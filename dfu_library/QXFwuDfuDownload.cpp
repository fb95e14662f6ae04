// The DFU download controller's runs: start, reconfiguration with its reset wait, the block transfer and
// the manifest check; and the file queries.

#include "dfu_library/QXFwuDfuController.h"

#include "dfu_library/QXFwuLog.h"
#include "platform/main_loop/main_loop.h"
#include "platform/time/clock.h"
#include "platform/usb/backend.h"
#include "platform/usb/dfu_codes.h"
#include "platform/usb/result.h"

#include <sys/stat.h>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

using Level = QXFwuLog::Level;
using namespace std::chrono_literals;

namespace {

void log(Level level, const std::string& text) {
    QXFwuLog::write(QXFwuLog::controllerComponent, level, text);
}

namespace dfuState = orvik::usb::dfu;

constexpr const char* reconfigureState = "QXFwuReconfigure";
constexpr const char* downloadState = "QXFwuDownload";
constexpr const char* manifestState = "QXFwuManifest";

constexpr int maxResetRetries = 5;

bool sameDevice(const QXDFUDevicePtr& a, const QXDFUDevicePtr& b) {
    return a && b && a->productId == b->productId && a->locationId == b->locationId;
}

}  // namespace

void QXFwuDfuController::nextState() {
    if (auto machine = stateMachine_)
        machine->nextState(*this);
}

void QXFwuDfuController::joinTransfer() {
    if (transfer_.joinable() && transfer_.get_id() != std::this_thread::get_id())
        transfer_.join();
}

bool QXFwuDfuController::isDFUFileValid(const char* path) {
    if (!path) {
        log(Level::critical, "filename is NULL");
        return false;
    }
    DFUFileInfoCache::init();
    const bool valid = DFUFileInfoCache(path).IsValid();
    DFUFileInfoCache::deinit();
    return valid;
}

std::optional<QXFwuDfuController::FileInfo> QXFwuDfuController::getDFUFileInfo(const char* path) {
    if (!path) {
        log(Level::critical, "Input Filename is NULL");
        return std::nullopt;
    }
    DFUFileInfoCache::init();
    const DFUFileInfoCache info(path);
    DFUFileInfoCache::deinit();
    if (!info.IsValid())
        return std::nullopt;
    return FileInfo{{"VendorID", std::int64_t(info.GetVendor())},
                    {"ProductID", std::int64_t(info.GetProduct())},
                    {"DeviceID", std::int64_t(info.GetDevice())},
                    {"DFUComment", std::string(Utf8(info.GetComment()).c_str())}};
}

bool QXFwuDfuController::startDownload(const char* path, std::uint64_t locationId) {
    // One run at a time: a second start would share the device, the file and the timer with the first.
    // An abandoned run's transfer may still be writing its block, too long to wait for on the main loop;
    // a run that ended by itself leaves its thread only the steps after the hand-over, which are joined below.
    if (reports_.isRunning() || (abandoned_ && !transferDone_)) {
        log(Level::critical, "A download is already running");
        return false;
    }
    auto device = findDFUDevice(locationId);
    if (!device) {
        log(Level::critical, QXFwuLog::format("Device not found with location id %ld", long(locationId)));
        return false;
    }
    struct stat st {};
    if (!path || ::stat(path, &st) != 0 || !device->deviceDescr)
        return false;
    // A transfer that has reported its end may still be on its way out; the file is read after it.
    joinTransfer();
    const auto read = m_file.ReadFile(CStringX::FromUtf8(path));
    if (read.GetCode() != 0) {
        log(Level::critical, " Failed to read the file");
        return false;
    }
    // The update device is set only once the start is accepted, so a refused start leaves arrivals
    // reported as before.
    setUpdateDevice(device);
    ++run_;
    abandoned_ = false;
    reports_.begin();
    setupFwuStateMachine();
    return true;
}

void QXFwuDfuController::setupFwuStateMachine() {
    auto idle = QXFwuStateInfo::create("QXFwuIdle");
    auto reconfigure = QXFwuStateInfo::create(reconfigureState, "startReconfigure");
    auto download = QXFwuStateInfo::create(downloadState, "initiateDownload");
    auto manifest = QXFwuStateInfo::create(manifestState, "startManifest");
    idle->registerNextState(reconfigure, "TRUEPREDICATE");
    reconfigure->registerNextState(download, "SELF.currentStateName == 'QXFwuReconfigure'");
    download->registerNextState(manifest, "SELF.currentStateName == 'QXFwuDownload'");
    stateMachine_ = std::make_shared<QXFwuStateMachine>(idle);
    nextState();
}

int QXFwuDfuController::startReconfigure() {
    reports_.started(2, 1, 0);
    auto device = updateDevice();
    int status = usb_ && device ? usb_->setupDevice(device) : int(orvik::usb::Result::noDevice);
    if (status != 0) {
        log(Level::info, QXFwuLog::format("setupDevice was unsuccessful with status :%d", status));
        doRecoverDevice(2, 1, 5);
        return status;
    }
    status = detachAndResetDFUDevice(device);
    if (status != 0) {
        log(Level::info, "detachAndResetDFUDevice was unsuccessful");
        doRecoverDevice(2, 7, 47);
    }
    return status;
}

int QXFwuDfuController::detachAndResetDFUDevice(const QXDFUDevicePtr& device) {
    if (usb_->isDeviceInDFUMode(device)) {
        const auto idle = doDFUIdleNeedsClear(true, true);
        if (idle != 0) {
            log(Level::critical, QXFwuLog::format("doDFUIdleNeedsClear failed with code:%d ", int(idle)));
            return int(idle);
        }
        FwuStatus status;
        const int r = usb_->getFwuStatus(device, &status);
        if (r != 0) {
            log(Level::critical, QXFwuLog::format(" getFwuStatus failed with status: %d", r));
            return r;
        }
        if (status.bState != dfuState::dfuDNLOAD_IDLE && status.bState != dfuState::dfuIDLE) {
            log(Level::critical, " Device is not in dfu mode");
            return orvik::usb::toInt(orvik::usb::Result::deviceError);
        }
        nextState();
        return 0;
    }
    log(Level::info, QXFwuLog::format("Device is not in dfu mode with detachtimeout:%d ", device->wDetachTimeout));
    if (device->wDetachTimeout == 0)
        device->wDetachTimeout = 8000;
    const int t = device->wDetachTimeout;
    usb_->detachDfuDevice(device);
    usb_->resetDFUDevice(device);
    // Whole seconds of the detach time-out, at most 8; at least 1 s, so a short time-out cannot turn the
    // wait into a busy loop that exhausts its retries before the device is back.
    const int seconds = std::max(1, std::min(t, 8000) / 1000);
    retryCount_ = 0;
    resetTimer_.start(std::chrono::seconds(seconds), [this] { checkForResetState(); });
    log(Level::critical, " Trying to put the device in DFU mode");
    return 0;
}

// A CSR part found in dfuDNLOAD-IDLE holds the first blocks of a download another run left half done: it would
// take this run's blocks as the rest of that image, so the download is aborted before the first block.
DFUEngine::ResultCode QXFwuDfuController::doDFUIdleNeedsClear(bool clear, bool abort) {
    return usb_ ? idleNeedsClear(*usb_, updateDevice(), clear, abort, abort) : 4;
}

DFUEngine::ResultCode QXFwuDfuController::idleNeedsClear(QXFwuUSBInterface& usb, const QXDFUDevicePtr& device,
                                                         bool clear, bool abort, bool abortUnfinished) {
    FwuStatus status;
    if (!device || usb.getFwuStatus(device, &status) != 0) {
        log(Level::critical, "getFwuStatus failed  ");
        return 4;
    }
    if (abort && (QXFwuUSBInterface::canAbort(status.bState) ||
                  (abortUnfinished && status.bState == dfuState::dfuDNLOAD_IDLE))) {
        usb.fwuAbort(device);
        if (usb.getFwuStatus(device, &status) != 0) {
            log(Level::critical, "getFwuStatus failed after fwuAbort ");
            return 4;
        }
    }
    if (clear && QXFwuUSBInterface::canClrStatus(status.bState)) {
        usb.clearStatus(device);
        if (usb.getFwuStatus(device, &status) != 0) {
            log(Level::critical, "getFwuStatus failed after clearStatus ");
            return 4;
        }
    }
    if (status.bStatus != 0) {
        log(Level::critical, QXFwuLog::format("getFwuStatus failed status: %d ", status.bStatus));
        return 4;
    }
    if (status.bState == dfuState::dfuIDLE || status.bState == dfuState::dfuDNLOAD_IDLE)
        return 0;
    log(Level::critical, QXFwuLog::format("getFwuStatus failed state: %d ", status.bState));
    return 82;
}

void QXFwuDfuController::checkForResetState() {
    const std::string name = currentStateName();
    if (!resetTimer_.isValid() && name == downloadState) {
        retryCount_ = 0;
        resetTimer_.start(2s, [this] { checkForResetState(); });
        log(Level::critical, "checkForResetState started ");
        return;
    }
    const int failState = name == reconfigureState ? 2 : name == downloadState ? 5 : 0;
    const int failResult = name == reconfigureState ? 29 : name == downloadState ? 27 : 3;
    auto fail = [&] { doRecoverDevice(failState, 3, failResult); };

    auto current = updateDevice();
    auto found = current && usb_ ? usb_->getAllAttachedDevices(current->locationId) : nullptr;
    if (!found) {
        log(Level::critical, "device is Nil");
        if (retryCount_ >= maxResetRetries) {
            resetTimer_.stop();
            log(Level::critical, "Max retries to put in dfu mode is reached.");
            fail();
            return;
        }
        log(Level::info, QXFwuLog::format("Trying to get device with %d try ", retryCount_));
        ++retryCount_;
        return;
    }
    // The part must still be the one the run holds: its record listed, or, as the kernel reports a part's
    // departure and return after the part is back on the bus, a return not reported yet of the same product.
    const auto listed = deviceArray();
    const bool returnReported = std::any_of(
        listed.begin(), listed.end(), [&](const QXDFUDevicePtr& d) { return d->serviceDescr == found->serviceDescr; });
    const bool matches = sameDevice(current, found) &&
                         (!returnReported || std::find(listed.begin(), listed.end(), current) != listed.end());
    if (!matches) {
        log(Level::critical, "Device not matching");
        resetTimer_.stop();
        fail();
        return;
    }
    if (name == reconfigureState) {
        const int status = usb_->setupDevice(found);
        if (status != 0) {
            log(Level::info, QXFwuLog::format("setupDevice was unsuccessful with status :%d", status));
            resetTimer_.stop();
            doRecoverDevice(4, 8, 5);
            return;
        }
        if (usb_->isDeviceInDFUMode(found)) {
            log(Level::critical, "Device is in DFU mode");
            resetTimer_.stop();
            setUpdateDevice(found);
            log(Level::info, "Next state invoked");
            reports_.progress(2, 7, 0, 5, 5);
            nextState();
            return;
        }
    } else if (name == downloadState && !usb_->isDeviceInDFUMode(found)) {
        log(Level::critical, "Device is not DFU mode");
        resetTimer_.stop();
        log(Level::info, "Next state invoked");
        reports_.progress(5, 7, 0, 5, 5);
        nextState();
        return;
    }
    if (retryCount_ >= maxResetRetries) {
        resetTimer_.stop();
        log(Level::critical, "Maximum trials reached");
        fail();
        return;
    }
    ++retryCount_;
    if (name == reconfigureState) {
        log(Level::info, "Detach and reset invoked again");
        reports_.progress(2, 3, 0, retryCount_, 5);
        usb_->detachDfuDevice(found);
        usb_->resetDFUDevice(found);
    }
    found->close();
    log(Level::info, QXFwuLog::format("Preconition not met, trying %d time", retryCount_));
}

void QXFwuDfuController::doRecoverDevice(int state, int operation, int result) {
    if (auto device = updateDevice()) {
        // The update device's own handle and claimed interface go in every case, so a failed run leaves
        // the device free for the next one.
        log(Level::info, "releasing the devicedescriptor ");
        device->close();
        if (usb_ && usb_->getAllAttachedDevices(device->locationId))
            setUpdateDevice(nullptr);
        else
            log(Level::info, "getAllAttachedDevices has no device ");
    } else {
        log(Level::info, "m_OrvikDevice is nil");
    }
    reports_.completed(state, operation, result);
}

void QXFwuDfuController::initiateDownload() {
    reports_.completed(2, 4, 0);
    resetTimer_.stop();
    joinTransfer();
    transferDone_ = false;
    transfer_ = std::thread([this] {
        transfer();
        bool drop = false;
        {
            std::lock_guard lock(lock_);
            transferDone_ = true;
            drop = abandoned_;
        }
        if (drop) {
            log(Level::info, "the abandoned run's thread lets its update device go");
            dropUpdateDevice();
        }
    });
}

void QXFwuDfuController::dropUpdateDevice() {
    QXDFUDevicePtr device;
    {
        std::lock_guard lock(lock_);
        device = std::exchange(m_OrvikDevice, nullptr);
    }
    if (device)
        device->close();
}

void QXFwuDfuController::abandonRun() {
    if (!reports_.isRunning())
        return;
    log(Level::warning, "the run is abandoned");
    reports_.end();
    resetTimer_.stop();
    {
        std::lock_guard lock(handoverMutex_);
        abandoned_ = true;
    }
    handoverDone_.notify_all();
    // The device goes, so that later arrivals are the delegate's again rather than this run's: here, or by
    // a transfer still going once it ends.
    bool transferring = false;
    {
        std::lock_guard lock(lock_);
        transferring = !transferDone_;
    }
    if (!transferring)
        dropUpdateDevice();
}

void QXFwuDfuController::waitPoll(const FwuStatus& status) {
    orvik::time::sleepFor(
        std::min<orvik::time::Duration>(std::chrono::milliseconds(status.pollTimeout()), maxPollWait));
}

DFUEngine::ResultCode QXFwuDfuController::doDownloadStatus(FwuStatus& status) {
    status = FwuStatus{};
    log(Level::info, QXFwuLog::format("doDownloadStatus started status: %d", status.bStatus));
    auto device = updateDevice();
    if (!device || usb_->getFwuStatus(device, &status) != 0) {
        log(Level::critical, "getFwuStatus failed");
        return 4;
    }
    if (status.bState == dfuState::dfuMANIFEST || status.bState == dfuState::dfuDNBUSY) {
        log(Level::warning, "dfu_dnload_busy so wait");
        waitPoll(status);
        if (usb_->getFwuStatus(device, &status) != 0) {
            log(Level::critical, "getFwuStatus failed ");
            return 4;
        }
    }
    if (status.bState == dfuState::dfuERROR && status.bStatus != 0) {
        log(Level::critical, QXFwuLog::format("getFwuStatus failed with status %d", status.bState));
        return 4;
    }
    if (status.bState == dfuState::dfuIDLE || status.bState == dfuState::dfuDNLOAD_IDLE) {
        log(Level::info, "getFwuStatus end success  ");
        return 0;
    }
    log(Level::critical, "getFwuStatus fail_mode_not_dnload_idle  ");
    return 84;
}

void QXFwuDfuController::transfer() {
    auto device = updateDevice();
    log(Level::info,
        QXFwuLog::format("initiateDownload started with device pid: %s ", device ? device->productId.c_str() : ""));
    reports_.started(4, 5, 0);
    if (!device || !usb_->isDeviceInDFUMode(device)) {
        log(Level::info, "Device is not in DFU mode");
        doRecoverDevice(4, 7, 51);
        return;
    }
    log(Level::info, "Device is in DFU mode");
    FwuStatus before;
    if (usb_->getFwuStatus(device, &before) != 0 ||
        (before.bState != dfuState::dfuDNLOAD_IDLE && before.bState != dfuState::dfuIDLE)) {
        log(Level::critical, "getFwuStatus Failed ");
        doRecoverDevice(4, 7, 50);
        return;
    }
    log(Level::info, QXFwuLog::format("Getstatus success with state:%d", before.bState));
    std::uint32_t blockSize = device->DFUTransferSize;
    if (blockSize == 0) {
        log(Level::info, "Transfer size is zero");
        blockSize = 256;
    }
    // usbfs refuses larger control transfers.
    blockSize = std::min<std::uint32_t>(blockSize, orvik::usb::maxControlTransferLength);
    log(Level::info, QXFwuLog::format("Transfer size: %d, Attribute:%d", int(blockSize), device->bmAttributes));
    std::vector<std::uint8_t> buffer(blockSize, 0);

    CMemFileX& image = *m_file;
    image.Seek(0, CFileX::begin);
    double done = double(image.GetPosition());
    const double total = double(image.GetLength());
    log(Level::info, QXFwuLog::format("Before While currpos:%lf lastpos: %lf", done, total));
    std::uint16_t blockNumber = 0;
    FwuStatus after;
    while (done < total && !abandoned_) {
        reports_.progress(4, 7, 0, done, total);
        const std::uint32_t n = image.Read(buffer.data(), blockSize);
        if (doDownloadStatus(before) != 0) {
            log(Level::info, QXFwuLog::format("doDownloadStatus Failed :%d", int(before.bState)));
            break;
        }
        log(Level::info, "doDownloadStatus success");
        orvik::time::sleepFor(1ms);
        device = updateDevice();
        const int sent = device ? usb_->downloadDFUData(device, buffer.data(), std::uint16_t(n), blockNumber) : -1;
        ++blockNumber;
        // A block that did not go through, or whose status test failed, ends the run: sending on would
        // skip it, and the device would take an image with a hole.
        if (sent != 0 || doDownloadStatus(after) != 0) {
            log(Level::critical, "initiateDownload Failed");
            doRecoverDevice(4, 7, 52);
            return;
        }
        log(Level::info, "downloadDFUData:writing data success");
        log(Level::info, QXFwuLog::format("doDownloadStatus newstatus :%d", after.bState));
        if (after.bState == dfuState::dfuDNBUSY) {
            log(Level::info, "doDownloadStatus dfu_dnload_busy");
            orvik::time::sleepFor(1ms);
        }
        done = double(image.GetPosition());
        log(Level::info, QXFwuLog::format("while end currpos :%lf", done));
    }
    endOfData(blockNumber, done, total);
}

void QXFwuDfuController::endOfData(std::uint16_t blockNumber, double done, double total) {
    FwuStatus status;
    // The data end only after the whole image.
    if (done < total || doDownloadStatus(status) != 0) {
        log(Level::critical, "initiateDownload Failed");
        doRecoverDevice(4, 7, 52);
        return;
    }
    log(Level::info, QXFwuLog::format("Last doDownloadStatus:%d", status.bState));
    orvik::time::sleepFor(3ms);
    auto device = updateDevice();
    const int ended = device ? usb_->downloadDFUData(device, nullptr, 0, blockNumber) : -1;
    reports_.progress(4, 7, 0, done, total);
    orvik::time::sleepFor(1ms);
    if (ended != 0) {
        log(Level::critical, "downloadDFUData last write failed");
        doRecoverDevice(4, 7, 52);
        return;
    }
    reports_.completed(4, 7, 0);

    bool answered = usb_->getFwuStatus(device, &status) == 0;
    for (int i = 1; !answered && i <= statusAttempts; ++i) {
        answered = usb_->getFwuStatus(device, &status) == 0;
        reports_.progress(5, 7, 0, i, statusAttempts);
    }
    // The device must have taken the end of data: a good status in a manifestation or idle state.
    const bool manifesting = status.bState == dfuState::dfuMANIFEST_SYNC || status.bState == dfuState::dfuMANIFEST ||
                             status.bState == dfuState::dfuMANIFEST_WAIT_RESET || status.bState == dfuState::dfuIDLE;
    if (!answered || status.bStatus != 0 || !manifesting) {
        log(Level::critical, "getFwuStatus failed after the end of data");
        doRecoverDevice(4, 7, 49);
        return;
    }
    // Manifesting, the device checks the image it took before it makes it the one that boots.
    if (status.bState == dfuState::dfuMANIFEST_SYNC || status.bState == dfuState::dfuMANIFEST)
        reports_.progress(5, 11, 0, 0, 0);
    if (status.bState == dfuState::dfuMANIFEST)
        waitPoll(status);
    reports_.progress(5, 13, 0, 0, 0);
    if (usb_->resetDFUDevice(device) != 0) {
        log(Level::critical, "resetDFUDevice was unsuccessful ");
        doRecoverDevice(4, 7, 48);
        return;
    }
    // The wait for the device's return belongs to the main loop; this thread waits until it has begun.
    {
        std::lock_guard lock(handoverMutex_);
        handedOver_ = false;
    }
    orvik::postToMainLoop([this, alive = std::weak_ptr<int>(lifetime_), run = run_] {
        if (!alive.lock())
            return;
        if (run == run_ && !abandoned_)
            checkForResetState();
        {
            std::lock_guard lock(handoverMutex_);
            handedOver_ = true;
        }
        handoverDone_.notify_all();
    });
    std::unique_lock lock(handoverMutex_);
    handoverDone_.wait(lock, [this] { return handedOver_ || closing_ || abandoned_; });
    lock.unlock();
    log(Level::info, "the run's thread has handed over the wait for the part's return");
}

int QXFwuDfuController::startManifest() {
    auto current = updateDevice();
    log(Level::info, QXFwuLog::format("startManifest started with pid: %s", current ? current->productId.c_str() : ""));
    reports_.started(5, 11, 0);
    auto found = current && usb_ ? usb_->getAllAttachedDevices(current->locationId) : nullptr;
    if (!found) {
        log(Level::critical, "startManifest failed as No device found");
        doRecoverDevice(5, 13, 39);
        return 0;
    }
    if (sameDevice(current, found)) {
        setUpdateDevice(found);
        current = found;
    }
    int status = usb_->setupDevice(current);
    if (status != 0) {
        log(Level::critical, QXFwuLog::format("setupDevice was unsuccessful with status :%d", status));
        doRecoverDevice(5, 13, 5);
        return status;
    }
    FwuStatus fwu;
    status = usb_->getFwuStatus(current, &fwu);
    // The part is let go before the run's final report: the delegate may start the next run from that
    // report, and that run's update device must outlive this step.
    const auto end = [&](int state, int operation, int result) {
        current->close();
        setUpdateDevice(nullptr);
        reports_.completed(state, operation, result);
    };
    if (status == 0 && fwu.bState == dfuState::appIDLE) {
        if (usb_->resetDFUDevice(current) != 0) {
            log(Level::critical, "resetDFUDevice was unsuccessful ");
            end(4, 7, 54);
        } else {
            log(Level::info, "reset success");
            end(5, 12, 0);
        }
    } else {
        log(Level::critical, "getFwuStatus Failed or device is not in idle ");
        end(4, 7, 53);
    }
    log(Level::info, QXFwuLog::format("startManifest ended with state: %8x", status));
    return status;
}
