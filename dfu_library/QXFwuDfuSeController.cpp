/*
 * Writes a DfuSe firmware file into a device's memory over USB. On the caller's thread,
 * startDownload finds and claims the device, reads its memory layout and checks the file against
 * both; then it starts the walk thread. The walk plans each element as erase, set-address and data
 * requests, sends them in order and polls the device's status along the way. USB callbacks keep
 * deviceArray_ and m_OrvikDevice current under lock_, while the layout and the erase memory are
 * guarded by layoutMutex. For targets 31 and 35 the walk also ends the transfer and may wait for
 * the device to return.
 */
#include "dfu_library/QXFwuDfuSeController.h"

#include "dfu_library/QXDfuProductIds.h"
#include "dfu_library/QXFwuDfuController.h"
#include "dfu_library/QXFwuLog.h"
#include "platform/time/clock.h"
#include "platform/usb/dfu_codes.h"
#include "platform/usb/result.h"

#include <algorithm>

using Level = QXFwuLog::Level;
using namespace std::chrono_literals;

namespace {

void log(Level level, const std::string& text) {
    QXFwuLog::write(QXFwuLog::controllerComponent, level, text);
}

using orvik::usb::dfu::dfuDNBUSY, orvik::usb::dfu::dfuDNLOAD_IDLE, orvik::usb::dfu::dfuERROR;
constexpr int noDevice = int(orvik::usb::Result::noDevice);
constexpr std::uint8_t layoutIndexFirst = 4, layoutIndexOther = 5;

// These two targets read their layout afresh at every start and get the closing zero-length
// download in finishWalk; other targets reuse a cached layout string and skip that request.
bool walkTarget(std::int32_t target) {
    return target == 31 || target == 35;
}

// Process-wide, as every DfuSe controller writes through the layout of the last start; one walk at a
// time. The erase memory starts empty at every walk, so each page is erased once per walk.
std::mutex layoutMutex;
// This pointer owns the parsed list; null means that no layout is known, and planElement then
// refuses every element.
QXDfuSeMemSegment* memSegLayout = nullptr;
std::optional<std::uint32_t> lastErased;

// Takes ownership of the new list and frees the old one under the same lock, so a lookup sees
// either the old list or the new one. Pointers obtained from segmentAt die with the list they came
// from.
void replaceLayout(QXDfuSeMemSegment* layout) {
    std::lock_guard lock(layoutMutex);
    QXDfuSeMemLayout::freeMemSegmentList(memSegLayout);
    memSegLayout = layout;
}

// Locks layoutMutex itself, and that mutex is not recursive: a caller that already holds it would
// deadlock.
QXDfuSeMemSegment* segmentAt(std::uint32_t address) {
    std::lock_guard lock(layoutMutex);
    return QXDfuSeMemLayout::findMemSegment(memSegLayout, address);
}

// Clears the offset bits of both addresses and compares the rest, which needs a page size that is
// a power of two. With 0x800 the mask is 0xFFFFF800, so 0x08004000 and 0x080047FF share a page and
// 0x08004800 starts the next.
bool samePage(std::uint32_t a, std::uint32_t b, std::uint32_t pageSize) {
    return ((a ^ b) & (0u - pageSize)) == 0;
}

// One request of an element's write.
struct Step {
    enum Kind { erase, setAddress, data } kind;
    std::uint32_t address = 0;
    std::uint64_t offset = 0;  // data: into the element
    std::uint32_t size = 0;
};

// A missing segment counts as not erasable. The page size must be positive because planElement
// uses it as a loop step, where zero would never advance, and as a mask.
bool erasable(const QXDfuSeMemSegment* segment) {
    return segment && (segment->memType & QXDfuSeMemSegment::erasable) && segment->pageSize > 0;
}

// The requests of one element in the order they go, planned against the layout before any is sent, or
// none (logged) when a page the element needs cannot be written or erased. lastErased moves on as the
// erases will move it, so one plan per element in file order foresees the whole walk.
std::optional<std::vector<Step>> planElement(QXDfuSeMemSegment* layout, std::optional<std::uint32_t>& lastErased,
                                             std::uint32_t a, std::uint64_t n, std::uint32_t x) {
    // Wraps when the element runs past 32 bits, so the sum is tested again below in 64 bits. With
    // a = 0xFFFFFF00 and n = 0x200 last becomes 0xFF, but a + n is 0x100000100 and the element is
    // refused. A sum of exactly 0x100000000 passes, as its last byte sits at 0xFFFFFFFF.
    const std::uint32_t last = std::uint32_t(a + n - 1);
    const auto* lastSegment = QXDfuSeMemLayout::findMemSegment(layout, last);
    // An element that would run past the 32-bit address space cannot be written anywhere.
    if (!lastSegment || !(lastSegment->memType & QXDfuSeMemSegment::writeable) || a + n > 0x100000000ull) {
        log(Level::critical, QXFwuLog::format("Error: Last page at 0x%08x is not writeable\n", last));
        return std::nullopt;
    }
    std::vector<Step> steps;
    // Records the erase both as a step and in lastErased, so the following chunks of the same page
    // don't erase it again and wipe data just written.
    const auto erase = [&](std::uint32_t q) {
        if (!erasable(QXDfuSeMemLayout::findMemSegment(layout, q))) {
            log(Level::critical, QXFwuLog::format("Error: Page at 0x%08x can not be erased\n", q));
            return false;
        }
        steps.push_back({Step::erase, q});
        lastErased = q;
        return true;
    };
    for (std::uint64_t o = 0; o < n; o += x) {
        const std::uint32_t p = std::uint32_t(a + o);
        // The last chunk takes what is left: 2500 bytes in chunks of 1024 give 1024, 1024 and 452.
        const std::uint32_t c = std::uint32_t(std::min<std::uint64_t>(x, n - o));
        const auto* segment = QXDfuSeMemLayout::findMemSegment(layout, p);
        if (!segment || !(segment->memType & QXDfuSeMemSegment::writeable)) {
            log(Level::critical, QXFwuLog::format("Error: Page at 0x%08x is not writeable\n", p));
            return std::nullopt;
        }
        // Memory that is writeable but not erasable passes without erase steps and gets its
        // address and data only.
        if (erasable(segment)) {
            const std::uint32_t s = std::uint32_t(segment->pageSize);
            // Counts in 64 bits, since p + c may reach 0x100000000 at the top of the address space
            // and a 32-bit q would wrap and keep the loop running.
            for (std::uint64_t q = p; q < std::uint64_t(p) + c; q += s)
                if ((!lastErased || !samePage(std::uint32_t(q), *lastErased, s)) && !erase(std::uint32_t(q)))
                    return std::nullopt;
            // The loop above steps a page at a time from p, so it can miss the page of the chunk's
            // last byte when p lies inside a page. With pages of 0x800 and 0x400 bytes at
            // 0x08004700, it tests only 0x08004700; the last byte, 0x08004AFF, is in the page at
            // 0x08004800, which is erased here.
            const std::uint32_t e = p + c - 1;
            if (!lastErased || !samePage(e, *lastErased, s)) {
                log(Level::info, "Chunk wraps over to next page\n");
                if (!erase(e))
                    return std::nullopt;
            }
        }
        // The address goes out again for each chunk, after its erases, because every data request
        // is sent with the same transaction number and so lands wherever the pointer was last set.
        steps.push_back({Step::setAddress, p});
        steps.push_back({Step::data, p, o, c});
    }
    return steps;
}

}  // namespace

// Creates no USB interface; startDownload refuses with 30 as long as usb_ is null.
QXFwuDfuSeController::QXFwuDfuSeController() = default;

QXFwuDfuSeController::QXFwuDfuSeController(QXFwuCSRDelegate* delegate)
    : reports_(delegate), usb_(std::make_unique<QXFwuUSBInterface>(this)) {
    // The listing is requested at once because startDownload finds devices only in deviceArray_,
    // which QXDFUDeviceAdded fills.
    usb_->listConnectedDFUDevices();
}

// The walk thread uses usb_ and this object's members, so it is joined before usb_ goes. Only the
// wait for the returning sub-target watches closing_; destruction waits for the rest of a running
// download to finish.
QXFwuDfuSeController::~QXFwuDfuSeController() {
    closing_ = true;
    if (walk_.joinable())
        walk_.join();
    usb_.reset();
}

// Reads four bytes, lowest first: 00 40 00 08 gives 0x08004000. Each byte is widened to unsigned
// before its shift, as b[3] << 24 could overflow a plain int. The caller must supply four readable
// bytes.
std::uint32_t QXFwuDfuSeController::DFUSeQuad2uint(const std::uint8_t* b) {
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
}

// Returns 0 once the walk is running, 30 when the controller, the device or its layout string
// stands in the way, and 22 when the file does. A start that is refused sends no report; its
// result is the return value alone. After the interface has been claimed, each refusal closes the
// device again.
int QXFwuDfuSeController::startDownload(const char* path, std::int64_t productId, std::uint64_t locationId,
                                        std::int32_t targetId) {
    // One walk at a time: the layout, the erase memory and the device are shared by the walk.
    if (reports_.isRunning() || !usb_) {
        log(Level::critical, "A DfuSe download is already running");
        return 30;
    }
    // A walk that has reported its end may still be releasing the device.
    if (walk_.joinable())
        walk_.join();
    auto device = findDFUDevice(locationId);
    if (!device) {
        log(Level::critical, QXFwuLog::format("Device not found with location id %ld", long(locationId)));
        return 30;
    }
    // The location alone is not enough, as another product may now sit on the same port; the
    // caller's product id must match too.
    if (decimalProductId(device->productId) != productId) {
        log(Level::critical, QXFwuLog::format("Device not matched for location id %ld", long(locationId)));
        return 30;
    }
    // The walk sends through the device's first interface: it is claimed here, before any request.
    const auto interface = usb_->getDeviceInterface(device->deviceDescr);
    if (interface && usb_->openUSBInterface(device, interface) == 0) {
        device->interfaceDescr = interface->number;
        device->currDfuInterface = interface->number;
    } else {
        log(Level::critical, "Not able to claim the DFU interface");
        return 30;
    }
    indxForStrngDesc_ = targetId;
    if (walkTarget(targetId))
        strDesc_ = usb_->getAlternateStrDescFor(device, layoutIndexFirst);
    else if (!strDesc_)
        strDesc_ = usb_->getAlternateStrDescFor(device, layoutIndexOther);
    if (!strDesc_) {
        log(Level::critical, "String descriptor is NULL");
        device->close();
        return 30;
    }
    log(Level::info, QXFwuLog::format("String descriptor %s", strDesc_->c_str()));
    replaceLayout(QXDfuSeMemLayout::parseMemoryLayout(strDesc_->c_str()));
    // The string read at index 4 is dropped once parsed, so that the next start for another target
    // reads index 5 instead of reusing it. A string read at index 5 stays cached in strDesc_.
    if (walkTarget(targetId))
        strDesc_.reset();

    DfuSeFile file;
    // A null path takes the same way out as a file that can't be opened.
    file.fd = path ? QXDfuSeFile::openDfuSeFile(path) : -1;
    if (file.fd < 0) {
        log(Level::critical, "Not able to Open the file");
        device->close();
        return 22;
    }
    // Serves the refusals made while the file is open: it gives back both the descriptor and the
    // claimed interface.
    const auto refuse = [&](const char* line) {
        log(Level::critical, line);
        QXDfuSeFile::closeDfuseFile(file.fd);
        device->close();
        return 22;
    };
    if (QXDfuSeFile::parseDfuSeSuffix(&file) < 0)
        return refuse("Error in Suffix");
    if (decimalProductId(device->productId) != std::int64_t(file.productId))
        return refuse("Selected wrong dfuse file for selected device");
    // The whole file is read and checked before the first request: a file broken anywhere, or one whose
    // elements the device's layout (when it has one) cannot take, sends nothing.
    std::vector<QXDfuSeBodyReader::CheckedTarget> targets;
    if (!QXDfuSeBodyReader(file).readWhole(targets))
        return refuse("The DfuSe file is broken");
    if (!fitsLayout(targets))
        return refuse("The DfuSe file does not fit the device's memory");
    // The walk works from the bytes held in targets, so the file isn't needed any longer.
    QXDfuSeFile::closeDfuseFile(file.fd);

    {
        // Set under lock_ because QXDFUDeviceAdded may read or replace the record from a USB
        // callback.
        std::lock_guard lock(lock_);
        m_OrvikDevice = device;
    }
    // Both counters are set before the thread exists, so the walk starts from finished values. The
    // total covers every element of every target, which makes progress run once over the whole
    // file.
    totalSize_ = 0;
    for (const auto& target : targets)
        for (const auto& element : target.elements)
            totalSize_ += element.data.size();
    done_ = 0;
    // The run is opened and its first two reports are sent before the thread starts, so no report
    // of the walk can come ahead of them.
    reports_.begin();
    reports_.completed(2, 4, 0);
    reports_.started(4, 8, 0);
    walk_ = std::thread([this, targets = std::move(targets)] { walk(targets); });
    return 0;
}

// Rehearses the walk without sending anything. The local erase memory starts empty and carries
// over from element to element, just as lastErased does in the walk, so both produce the same
// plans.
bool QXFwuDfuSeController::fitsLayout(const std::vector<QXDfuSeBodyReader::CheckedTarget>& targets) {
    std::lock_guard lock(layoutMutex);
    // Without a layout nothing can be written; the walk reports that as its failure.
    if (!memSegLayout)
        return true;
    std::optional<std::uint32_t> erasedSoFar;
    for (const auto& target : targets)
        for (const auto& element : target.elements)
            if (!planElement(memSegLayout, erasedSoFar, element.address, element.data.size(), transferSize))
                return false;
    return true;
}

void QXFwuDfuSeController::walk(const std::vector<QXDfuSeBodyReader::CheckedTarget>& targets) {
    walkTargets(targets);
    // The interface claimed by the start is released however the walk ended.
    if (auto device = updateDevice())
        device->close();
}

// Stops at the first element that fails and reports the failure itself; finishWalk is then
// skipped, so the device doesn't get the closing request after partial data.
void QXFwuDfuSeController::walkTargets(const std::vector<QXDfuSeBodyReader::CheckedTarget>& targets) {
    {
        std::lock_guard lock(layoutMutex);
        lastErased.reset();
    }
    for (const auto& target : targets)
        for (const auto& element : target.elements)
            if (downloadDFUSeElement(element.address, element.data) != 0) {
                reports_.completed(4, 10, 30);
                return;
            }
    finishWalk();
}

// Ends a walk whose elements were all written. For varnokStmDfu, success is reported by
// QXDFUDeviceAdded when the device returns, and failure here. Both sides use
// awaitingSubTarget_.exchange(false), and only the one that finds true reports, so the run gets a
// single completion.
bool QXFwuDfuSeController::finishWalk() {
    auto device = updateDevice();
    if (!walkTarget(indxForStrngDesc_)) {
        reports_.completed(5, 12, 0);
        log(Level::critical, "\n\n STM Download is completed \n\n\n");
        return true;
    }
    // The sub-target may be back on the bus before this thread runs again: it is awaited, and the end of
    // its data reported, before the request that sends it away.
    const bool subTarget = device && decimalProductId(device->productId) == QXDfuProductIds::varnokStmDfu;
    if (subTarget)
        awaitingSubTarget_ = true;
    reports_.progress(4, 8, 0, totalSize_, totalSize_);
    // A download of length zero tells a DFU device that no more data follows.
    const int ended = device ? usb_->downloadDFUData(device, nullptr, 0, 0) : noDevice;
    log(Level::critical, "downloadDFUData last write 0\n");
    if (ended != 0) {
        log(Level::critical, "Error during download\n");
        // If the flag is already down, the device has returned and its arrival has reported the
        // completion, so this failure stays unreported.
        if (!subTarget || awaitingSubTarget_.exchange(false))
            reports_.completed(4, 10, 30);
        return false;
    }
    log(Level::critical, "QXFwuDownload completed for target\n");
    // The end of the data sends the device out of its update mode: it starts the firmware it now holds.
    reports_.progress(5, 13, 0, 0, 0);
    // A device that vanishes has left its update mode, so noDevice ends the loop as a success.
    // Each dfuERROR answer is followed by the wait the device asks for and another try, up to
    // statusAttempts tries; any other state ends the loop at once.
    for (int attempt = 0;; ++attempt) {
        FwuStatus status;
        const int r = usb_->getFwuStatus(device, &status);
        if (r == noDevice)
            break;
        // Any other failed request, or a device that stays in dfuERROR, ends the walk.
        if (r != 0 || attempt >= statusAttempts) {
            if (!subTarget || awaitingSubTarget_.exchange(false))
                reports_.completed(4, 10, 30);
            return false;
        }
        log(Level::critical,
            QXFwuLog::format("downloadDfuSeFile : Time out scheduled %d\n", int(status.pollTimeout())));
        waitPoll(status);
        if (status.bState != dfuERROR)
            break;
    }
    if (!subTarget) {
        log(Level::critical, "QXFwuManifest completed sent\n");
        reports_.completed(5, 12, 0);
    } else {
        // Its completion comes with its return to the bus; a part that never returns ends the run.
        const auto deadline = orvik::time::now() + subTargetWait;
        // Leaves early when the arrival clears the flag or the destructor sets closing_; otherwise
        // it runs to the deadline.
        while (awaitingSubTarget_.load() && !closing_.load() && orvik::time::now() < deadline) {
            orvik::time::sleepFor(100ms);
            std::this_thread::sleep_for(1ms);  // lets the main loop see the arrival under a virtual clock
        }
        // Still true means that no arrival came, so the failure is reported here. False means that
        // QXDFUDeviceAdded has already reported success.
        if (awaitingSubTarget_.exchange(false)) {
            log(Level::critical, "The STM sub-target did not come back");
            reports_.completed(4, 10, 30);
            return false;
        }
    }
    log(Level::critical, "\n\n STM Download is completed \n\n\n");
    return true;
}

// Waits as long as the device asks before its next request, but at most maxPollWait. DFU carries
// the timeout in three bytes of milliseconds, so a device could otherwise hold the thread for over
// four hours.
bool QXFwuDfuSeController::waitPoll(const FwuStatus& status) {
    orvik::time::sleepFor(
        std::min<orvik::time::Duration>(std::chrono::milliseconds(status.pollTimeout()), maxPollWait));
    return true;
}

// Plans the element, then sends its steps in order and gives up at the first failure with -1.
// Planning moves lastErased to the element's last erase before anything is sent; this does no harm
// after a failure, since the walk ends there and the next one clears it.
int QXFwuDfuSeController::downloadDFUSeElement(std::uint32_t a, const std::vector<std::uint8_t>& d) {
    std::optional<std::vector<Step>> steps;
    {
        // The lock covers the planning only: the erase steps below lock layoutMutex again inside
        // setDFUSeSpecialCommand, and USB requests can take long.
        std::lock_guard lock(layoutMutex);
        steps = planElement(memSegLayout, lastErased, a, d.size(), transferSize);
    }
    if (!steps)
        return -1;
    for (const auto& step : *steps) {
        switch (step.kind) {
            case Step::erase:
                if (setDFUSeSpecialCommand(1, step.address) < 0) {
                    log(Level::info, " ERASE_PAGE setDFUSeSpecialCommand Failed\n");
                    return -1;
                }
                break;
            case Step::setAddress:
                if (setDFUSeSpecialCommand(0, step.address) < 0) {
                    log(Level::info, "setDFUSeSpecialCommand Failed\n");
                    return -1;
                }
                break;
            case Step::data:
                log(Level::info, QXFwuLog::format("Download from image offset : %08x to memory %08x-%08x, size %i\n",
                                                  unsigned(step.offset), step.address, step.address + step.size - 1,
                                                  int(step.size)));
                // DfuSe computes the target as (transaction - 2) * transfer size + address
                // pointer, so 2 writes exactly at the address just set.
                if (downloadDFUSeChunkData(d.data() + step.offset, step.size, 2) < 0) {
                    log(Level::info, "Download failed\n");
                    return -1;
                }
                // The bytes of the file sent so far, across its targets and elements.
                done_ += step.size;
                reports_.progress(4, 8, 0, done_, totalSize_);
                break;
        }
    }
    return 0;
}

// Sends one chunk and polls until the device has dealt with it. Returns 0 on success and a
// negative value otherwise; positive USB errors become -1 because the caller tests only for values
// below zero.
int QXFwuDfuSeController::downloadDFUSeChunkData(const std::uint8_t* data, std::uint32_t size,
                                                 std::uint16_t transaction) {
    auto device = updateDevice();
    const int r =
        device ? usb_->downloadDFUData(device, size ? data : nullptr, std::uint16_t(size), transaction) : noDevice;
    if (r != 0) {
        log(Level::critical, "downloadDFUSeChunkData : Error during download\n");
        return r < 0 ? r : -1;
    }
    FwuStatus status;
    int last = 0;
    bool settled = false;
    for (int attempt = 0; attempt < statusAttempts && !settled; ++attempt) {
        last = usb_->getFwuStatus(device, &status);
        if (last != 0)
            break;
        log(Level::critical,
            QXFwuLog::format("downloadDFUSeChunkData : Time out scheduled %d\n", int(status.pollTimeout())));
        waitPoll(status);
        // dfuERROR ends the polling too, since waiting longer won't help; success still needs
        // bStatus to be 0. A usual run reads dfuDNBUSY, waits, then reads dfuDNLOAD_IDLE.
        settled = status.bState == dfuDNLOAD_IDLE || status.bState == dfuERROR;
    }
    if (last == 0 && settled && status.bStatus == 0)
        return r;
    log(Level::critical, "downloadDFUSeChunkData : failed to dowload\n");
    return -1;
}

// Runs one DfuSe command in three stages: it polls until the device is out of dfuERROR, sends the
// payload, then reads the status twice, first to start the command and then to learn its outcome.
// Returns 0 on success and a negative value on failure.
int QXFwuDfuSeController::setDFUSeSpecialCommand(int command, std::uint32_t address) {
    std::vector<std::uint8_t> payload;
    // The address travels lowest byte first, so setting the pointer to 0x08004000 sends 21 00 40
    // 00 08.
    const std::uint8_t a[4] = {std::uint8_t(address), std::uint8_t(address >> 8), std::uint8_t(address >> 16),
                               std::uint8_t(address >> 24)};
    if (command == 0) {
        log(Level::info, QXFwuLog::format("Setting address pointer to 0x%08x\n", address));
        payload = {0x21, a[0], a[1], a[2], a[3]};
    } else if (command == 1) {
        const auto* segment = segmentAt(address);
        if (!segment || !(segment->memType & QXDfuSeMemSegment::erasable) || segment->pageSize <= 0) {
            log(Level::critical, QXFwuLog::format("Error: Page at 0x%08x can not be erased\n", address));
            return -1;
        }
        const std::uint32_t s = std::uint32_t(segment->pageSize);
        // The masked value is the start of the page: 0x08004AFF with pages of 0x800 gives
        // 0x08004800. The request itself carries the address as it was passed in.
        log(Level::critical, QXFwuLog::format("Erasing page size %i at address 0x%08x, page starting at 0x%08x\n",
                                              int(s), address, address & (0u - s)));
        {
            std::lock_guard lock(layoutMutex);
            lastErased = address;
        }
        payload = {0x41, a[0], a[1], a[2], a[3]};
    } else if (command == 2) {
        payload = {0x41};
    } else {
        log(Level::info, QXFwuLog::format("Error: Non-supported special command %d\n", command));
        return -1;
    }
    auto device = updateDevice();
    if (!device)
        return -1;
    FwuStatus status;
    for (int attempt = 0;; ++attempt) {
        QXFwuDfuController::idleNeedsClear(*usb_, device, true, true);
        const int r = usb_->getFwuStatus(device, &status);
        if (r != 0) {
            log(Level::critical, "setDFUSeSpecialCommand : Error during download get_status\n");
            return r < 0 ? r : -1;
        }
        log(Level::critical,
            QXFwuLog::format("setDFUSeSpecialCommand : Time out scheduled %d\n", int(status.pollTimeout())));
        waitPoll(status);
        if (status.bState != dfuERROR)
            break;
        if (attempt + 1 >= statusAttempts) {
            log(Level::critical, "setDFUSeSpecialCommand : device stays in dfuERROR\n");
            return -1;
        }
    }
    // Transaction 0 marks the payload as a command; data chunks use 2.
    if (usb_->downloadDFUData(device, payload.data(), std::uint16_t(payload.size()), 0) != 0) {
        log(Level::critical, "setDFUSeSpecialCommand : Error during special command download\n");
        return -1;
    }
    if (usb_->getFwuStatus(device, &status) != 0) {
        log(Level::critical, "setDFUSeSpecialCommand : Error during special command get_status\n");
        return -1;
    }
    // The first status request after the payload makes the device begin the command, so dfuDNBUSY
    // is the one answer that shows it was taken up.
    if (status.bState != dfuDNBUSY) {
        log(Level::critical, "setDFUSeSpecialCommand : Error: Wrong state after command download\n");
        return -1;
    }
    log(Level::critical,
        QXFwuLog::format("setDFUSeSpecialCommand : Time out scheduled %d\n", int(status.pollTimeout())));
    waitPoll(status);
    // Asked after the wait, this second status carries the result: a bStatus other than 0 means
    // that the command failed, for example an erase that was not carried out.
    const int r = usb_->getFwuStatus(device, &status);
    if (r != 0) {
        log(Level::critical, "setDFUSeSpecialCommand : Error during second get_status\n");
        return -1;
    }
    if (status.bStatus != 0) {
        log(Level::critical, "setDFUSeSpecialCommand : Error: Command not correctly executed\n");
        return -1;
    }
    log(Level::critical,
        QXFwuLog::format("setDFUSeSpecialCommand : Time out scheduled %d\n", int(status.pollTimeout())));
    waitPoll(status);
    return r;
}

// Compares the low 32 bits of locationId, the width the records hold, and returns null when no
// record matches. The "not found" line is logged for each record passed over, so it may appear in
// a search that succeeds.
QXDFUDevicePtr QXFwuDfuSeController::findDFUDevice(std::uint64_t locationId) {
    std::lock_guard lock(lock_);
    log(Level::info, QXFwuLog::format("findDFUDevice inlocid:%ld", long(locationId)));
    if (deviceArray_)
        for (const auto& d : *deviceArray_) {
            if (d->locationId == std::uint32_t(locationId)) {
                log(Level::info, "Device found");
                log(Level::info, "findDFUDevice end");
                return d;
            }
            log(Level::critical, "findDFUDevice Device not found");
        }
    log(Level::info, "findDFUDevice end");
    return nullptr;
}

// Returns a copy of the list, so the caller can go through it without lock_ while devices come and
// go; empty when no list exists yet.
std::vector<QXDFUDevicePtr> QXFwuDfuSeController::deviceArray() const {
    std::lock_guard lock(lock_);
    return deviceArray_.value_or(std::vector<QXDFUDevicePtr>{});
}

// Hands out the current record under lock_ and lets go of the lock, so callers make their slow USB
// requests without blocking the device callbacks.
QXDFUDevicePtr QXFwuDfuSeController::updateDevice() const {
    std::lock_guard lock(lock_);
    return m_OrvikDevice;
}

// Keeps one record per location, passes the arrival to the delegate while no download has set
// m_OrvikDevice, and otherwise checks whether the download's device has come back. It calls
// findDFUDevice with lock_ held, which locks it again, so lock_ must stay a recursive mutex.
void QXFwuDfuSeController::QXDFUDeviceAdded(QXFwuUSBInterface* sender, QXDFUDevicePtr device) {
    std::lock_guard lock(lock_);
    if (!sender || !device) {
        log(Level::critical, "fwuUSBInterface failed:device/interface is NULL");
        return;
    }
    log(Level::info, QXFwuLog::format("QXDFUDeviceAdded started with PID %d, lcoationID %ud",
                                      int(decimalProductId(device->productId).value_or(0)), device->locationId));
    if (!deviceArray_) {
        log(Level::warning, "devicearray not allocated");
        deviceArray_.emplace();
    }
    if (auto old = findDFUDevice(device->locationId)) {
        log(Level::info, QXFwuLog::format("Old device found at same location id with pid %d",
                                          int(decimalProductId(old->productId).value_or(0))));
        log(Level::info, QXFwuLog::format("deviceArray count:: %ld", long(deviceArray_->size())));
        // The earlier record at this location is replaced; left in place, it would come first in
        // findDFUDevice and hide the new one.
        std::erase(*deviceArray_, old);
    }
    deviceArray_->push_back(device);
    if (!m_OrvikDevice) {
        log(Level::warning, "download not started is nil");
        if (auto* d = reports_.delegate())
            d->updateRawDeviceInfo(device->deviceName.value_or(""), device->productId, device->locationId, 0);
    } else {
        log(Level::warning, QXFwuLog::format("pre device pid: %s", m_OrvikDevice->productId.c_str()));
        if (m_OrvikDevice->productId == device->productId && m_OrvikDevice->locationId == device->locationId) {
            log(Level::info, "Device is found with m_OrvikDevice");
            // The walk fetches its device through updateDevice, so its next fetch gets the fresh
            // record.
            m_OrvikDevice = device;
            // The STM sub-target's walk waits for this return; only a waiting walk is completed.
            if (decimalProductId(device->productId) == QXDfuProductIds::varnokStmDfu &&
                awaitingSubTarget_.exchange(false)) {
                log(Level::info, "Updated STM sub target of Varnok");
                log(Level::info, "Dispathed in separate queue");
                // The exchange has cleared the flag, so the loop in finishWalk stops and adds no
                // report of its own.
                reports_.completed(5, 12, 0);
            }
        }
    }
    log(Level::info, "QXDFUDeviceAdded ended");
}

// Takes the record with this serviceDescr out of deviceArray_ and returns it, or null when there
// is none; a second call for the same service finds nothing.
QXDFUDevicePtr QXFwuDfuSeController::getQXDFUDevice(QXFwuUSBInterface*, std::uint64_t serviceDescr) {
    std::lock_guard lock(lock_);
    log(Level::info,
        QXFwuLog::format("getQXDFUDevice started with count %ld", long(deviceArray_ ? deviceArray_->size() : 0)));
    QXDFUDevicePtr record;
    if (deviceArray_) {
        for (auto it = deviceArray_->begin(); it != deviceArray_->end(); ++it) {
            if ((*it)->serviceDescr == serviceDescr) {
                log(Level::info, "matching service found ");
                record = *it;
                log(Level::info,
                    QXFwuLog::format("Removed the device with pid %x and locID %ud ",
                                     unsigned(decimalProductId(record->productId).value_or(0)), record->locationId));
                // Erasing invalidates the iterator, so the record is copied out first and the loop
                // is left straight after.
                deviceArray_->erase(it);
                break;
            }
            log(Level::critical, "matching service is not found ");
        }
    }
    log(Level::info, "getQXDFUDevice ended");
    return record;
}

// Tells the delegate with a last argument of 1, where an arrival passes 0. m_OrvikDevice is kept,
// as QXDFUDeviceAdded needs its product id and location to recognise the device when it returns.
void QXFwuDfuSeController::QXDFUDeviceRemoved(QXFwuUSBInterface* sender, QXDFUDevicePtr device) {
    std::lock_guard lock(lock_);
    if (!sender || !device) {
        log(Level::critical, "Device is empty");
        return;
    }
    log(Level::info, QXFwuLog::format("QXDFUDeviceRemoved started with PID %d, lcoationID %ud",
                                      int(decimalProductId(device->productId).value_or(0)), device->locationId));
    if (auto* d = reports_.delegate())
        d->updateRawDeviceInfo(device->deviceName.value_or(""), device->productId, device->locationId, 1);
    log(Level::warning, "Device removed");
    // Does nothing if getQXDFUDevice has already taken the record out.
    if (deviceArray_)
        std::erase(*deviceArray_, device);
}
