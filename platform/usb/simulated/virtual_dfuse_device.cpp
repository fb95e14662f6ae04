/*
 * Simulates the target side of a DfuSe download as a state machine driven by the host's class
 * requests. request() parks each DNLOAD in pendingCommand_ or pendingBlock_; getStatus() then
 * walks state_ through the busy phase and calls execute(), which changes pointer_ or memory_ or
 * ends in fail(). The host must therefore poll GETSTATUS after a DNLOAD, or nothing is carried out
 * and the next DNLOAD stalls. leave() flips dfuMode_, which selects the descriptors shown, and
 * asks the base to re-enumerate. Private helpers take no lock and rely on their caller holding the
 * mutex.
 */
#include "platform/usb/simulated/virtual_dfuse_device.h"

#include <algorithm>
#include <chrono>

namespace orvik::usb {

using namespace dfu;

namespace {
constexpr std::uint8_t productStringIndex = 2;
constexpr std::uint8_t layoutIndex4 = 4, layoutIndex5 = 5;
constexpr std::uint8_t commandSetAddress = 0x21, commandErase = 0x41;

// Little-endian: the bytes 00 40 00 08 give 0x08004000. The top byte is widened first, since 0x80
// or more shifted by 24 does not fit a signed int.
std::uint32_t le32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
}
}  // namespace

VirtualDfuSeDevice::VirtualDfuSeDevice(Config config) : config_(std::move(config)) {
    // Reads config_ because the parameter has been moved from. memory_[i] pairs with
    // config_.flash[i], so one index from segmentOf() serves both. Zeros count as not erased, so
    // writes fail until an erase.
    for (const auto& s : config_.flash)
        memory_.emplace_back(std::size_t(s.pages) * s.pageSize, 0);
}

DeviceDescriptor VirtualDfuSeDevice::deviceDescriptor() const {
    std::lock_guard lock(mutex());
    DeviceDescriptor d;
    d.bcdUSB = 0x0200;
    d.maxPacketSize0 = 64;
    d.vendorId = config_.vendorId;
    d.productId = dfuMode_ ? config_.productId : config_.runtimeProductId;
    d.bcdDevice = 0x2200;
    d.productIndex = productStringIndex;
    d.numConfigurations = 1;
    return d;
}

std::vector<std::vector<std::uint8_t>> VirtualDfuSeDevice::configurations() const {
    std::lock_guard lock(mutex());
    std::vector<std::uint8_t> c{9, 2, 0, 0, 1, 1, 0, 0x80, 50};
    if (dfuMode_) {
        // Both alternate settings belong to interface 0. The string index is named even when its
        // layout is empty; asking for that string then stalls.
        for (std::uint8_t alt = 0; alt < 2; ++alt) {
            const std::uint8_t interface[9] = {
                9, 4, 0, alt, 0, 0xFE, 0x01, 2, std::uint8_t(alt ? layoutIndex5 : layoutIndex4)};
            c.insert(c.end(), interface, interface + 9);
        }
        const std::uint8_t functional[9] = {9,
                                            0x21,
                                            canDownload | canUpload | willDetach,
                                            0xFF,
                                            0,
                                            std::uint8_t(config_.transferSize & 0xFF),
                                            std::uint8_t(config_.transferSize >> 8),
                                            0x1A,
                                            0x01};
        c.insert(c.end(), functional, functional + 9);
    } else {
        // The application: a vendor interface, nothing of DFU.
        const std::uint8_t interface[9] = {9, 4, 0, 0, 0, 0xFF, 0, 0, 0};
        c.insert(c.end(), interface, interface + 9);
    }
    // The total length is known only now: 9 + 2 x 9 + 9 = 36 bytes in DFU mode, 18 in application
    // mode.
    c[2] = std::uint8_t(c.size() & 0xFF);
    c[3] = std::uint8_t(c.size() >> 8);
    return {c};
}

std::map<std::uint8_t, std::u16string> VirtualDfuSeDevice::strings() const {
    std::lock_guard lock(mutex());
    auto wide = [](const std::string& s) { return std::u16string(s.begin(), s.end()); };
    // An empty layout is a string the part does not have.
    std::map<std::uint8_t, std::u16string> out{{productStringIndex, wide(config_.productName)}};
    if (!config_.layout4.empty())
        out[layoutIndex4] = wide(config_.layout4);
    if (!config_.layout5.empty())
        out[layoutIndex5] = wide(config_.layout5);
    return out;
}

// Replaces the whole fault set and restarts the CLRSTATUS count. requests_ runs on, so
// getStatusFailsFrom counts from the device's first accepted class request. The two error faults
// need an error to act on, so dfuERROR is entered here.
void VirtualDfuSeDevice::setFaults(Faults faults) {
    std::lock_guard lock(mutex());
    faults_ = faults;
    clears_ = 0;
    if (faults_.stuckInError || faults_.errorClearedBy)
        fail(errUNKNOWN);
}

std::uint8_t VirtualDfuSeDevice::state() const {
    std::lock_guard lock(mutex());
    return state_;
}

bool VirtualDfuSeDevice::inDfuMode() const {
    std::lock_guard lock(mutex());
    return dfuMode_;
}

std::vector<SetupPacket> VirtualDfuSeDevice::requestLog() const {
    std::lock_guard lock(mutex());
    return log_;
}

std::vector<std::uint32_t> VirtualDfuSeDevice::erasedPages() const {
    std::lock_guard lock(mutex());
    return erased_;
}

// Sums in 64 bits, because a segment at 0xFFFF0000 of 0x10000 bytes would end at 0 in 32 bits. The
// first match wins.
int VirtualDfuSeDevice::segmentOf(std::uint32_t address) const {
    for (std::size_t i = 0; i < config_.flash.size(); ++i) {
        const auto& s = config_.flash[i];
        if (address >= s.start && std::uint64_t(address) < std::uint64_t(s.start) + std::uint64_t(s.pages) * s.pageSize)
            return int(i);
    }
    return -1;
}

std::vector<std::uint8_t> VirtualDfuSeDevice::read(std::uint32_t address, std::size_t length) const {
    std::lock_guard lock(mutex());
    std::vector<std::uint8_t> out(length, 0);
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint32_t a = address + std::uint32_t(i);
        if (int s = segmentOf(a); s >= 0)
            out[i] = memory_[std::size_t(s)][a - config_.flash[std::size_t(s)].start];
    }
    return out;
}

// Drops pending work too, so nothing left over runs once CLRSTATUS has returned the device to
// dfuIDLE.
void VirtualDfuSeDevice::fail(std::uint8_t status) {
    state_ = dfuERROR;
    status_ = status;
    pendingCommand_.reset();
    pendingBlock_.reset();
}

// The device's work on what the last DNLOAD brought, as a real part does it during dfuDNBUSY.
void VirtualDfuSeDevice::execute() {
    if (pendingCommand_) {
        const auto command = *pendingCommand_;
        pendingCommand_.reset();
        if (command.size() == 5 && command[0] == commandSetAddress) {
            if (faults_.refusesSetAddress)
                return fail(errTARGET);
            // The address is not checked against the flash here; a bad one shows up as errADDRESS
            // when a block is written.
            pointer_ = le32(command.data() + 1);
            return;
        }
        if (command.size() == 5 && command[0] == commandErase) {
            const std::uint32_t address = le32(command.data() + 1);
            const int s = segmentOf(address);
            if (s < 0 || !config_.flash[std::size_t(s)].erasable)
                return fail(errTARGET);
            const auto& seg = config_.flash[std::size_t(s)];
            // Rounds down to the page start: with 0x4000-byte pages from 0x08000000, address
            // 0x08005000 gives offset 0x4000, so the page at 0x08004000 is erased and recorded.
            const std::uint32_t offset = (address - seg.start) / seg.pageSize * seg.pageSize;
            std::fill_n(memory_[std::size_t(s)].begin() + offset, seg.pageSize, 0xFF);
            erased_.push_back(seg.start + offset);
            return;
        }
        if (command.size() == 1 && command[0] == commandErase) {
            // Segments that are not erasable are skipped without an error, and erased_ gets no
            // entry for a mass erase.
            for (std::size_t i = 0; i < config_.flash.size(); ++i)
                if (config_.flash[i].erasable)
                    std::fill(memory_[i].begin(), memory_[i].end(), 0xFF);
            return;
        }
        return fail(errSTALLEDPKT);
    }
    if (pendingBlock_) {
        const auto [block, bytes] = *pendingBlock_;
        pendingBlock_.reset();
        // request() admits only blocks from 2 up, so the difference is never negative. With
        // pointer_ 0x08000000 and a transfer size of 1024, block 3 starts at 0x08000400.
        const std::uint64_t start = std::uint64_t(pointer_) + std::uint64_t(block - 2) * config_.transferSize;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const std::uint64_t a = start + i;
            // Tested before narrowing to 32 bits, or an address past 4 GiB would wrap round to a
            // low one.
            const int s = a > 0xFFFFFFFFull ? -1 : segmentOf(std::uint32_t(a));
            if (s < 0)
                return fail(errADDRESS);
            if (!config_.flash[std::size_t(s)].writeable)
                return fail(errWRITE);
            auto& cell = memory_[std::size_t(s)][a - config_.flash[std::size_t(s)].start];
            // Checked byte by byte, so the bytes before a failing one stay written. A cell written
            // with 0xFF still counts as erased.
            if (cell != 0xFF)
                return fail(errCHECK_ERASED);
            cell = bytes[i];
        }
    }
}

// Makes at most one step per call and reports the state after it. A block's first status answers
// dfuDNBUSY, busyPollsPerBlock more do the same, and the next runs execute(): with 2, the fourth
// status reports dfuDNLOAD_IDLE or dfuERROR.
VirtualUsbDevice::Reply VirtualDfuSeDevice::getStatus(std::span<std::uint8_t> data) {
    std::uint32_t poll = config_.idlePollTimeout;
    if (state_ == dfuDNLOAD_SYNC && pendingCommand_ && faults_.commandsDoneAtOnce) {
        execute();
        if (state_ != dfuERROR)
            state_ = dfuDNLOAD_IDLE;
    } else if (state_ == dfuDNLOAD_SYNC) {
        state_ = dfuDNBUSY;
        poll = config_.pollTimeout;
        busyLeft_ = pendingBlock_ ? faults_.busyPollsPerBlock : 0;
    } else if (state_ == dfuDNBUSY && busyLeft_ > 0) {
        --busyLeft_;
        poll = config_.pollTimeout;
    } else if (state_ == dfuDNBUSY) {
        execute();
        if (state_ != dfuERROR)
            state_ = dfuDNLOAD_IDLE;
    } else if (state_ == dfuMANIFEST_SYNC && faults_.refusesImage) {
        fail(errFIRMWARE);
    } else if (state_ == dfuMANIFEST_SYNC) {
        state_ = dfuMANIFEST;
        poll = config_.pollTimeout;
        leaving_ = true;
    }
    // Built before leave() changes state_, so the host still sees dfuMANIFEST. The poll time goes
    // out as 24 bits, low byte first.
    const std::uint8_t reply[6] = {
        status_, std::uint8_t(poll), std::uint8_t(poll >> 8), std::uint8_t(poll >> 16), state_, 0};
    const std::size_t n = std::min<std::size_t>(data.size(), 6);
    std::copy_n(reply, n, data.begin());
    if (leaving_) {
        leaving_ = false;
        if (faults_.waitsForReset)
            state_ = dfuMANIFEST_WAIT_RESET;
        else
            leave();
    }
    return {Result::success, n};
}

void VirtualDfuSeDevice::leave() {
    // The application it starts leaves the bus.
    dfuMode_ = config_.returnInDfuMode;
    // Mode and state are settled before re-enumerating, because the descriptors shown on return
    // depend on dfuMode_.
    state_ = dfuMode_ ? dfuIDLE : appIDLE;
    reenumerate(std::chrono::milliseconds(config_.reenumerationDelay), !faults_.noReturn);
}

void VirtualDfuSeDevice::busReset() {
    std::lock_guard lock(mutex());
    if (dfuMode_ && state_ == dfuMANIFEST_WAIT_RESET)
        leave();
}

// Runs with the mutex held by control(). A request turned away by the first check is neither
// counted nor logged.
VirtualUsbDevice::Reply VirtualDfuSeDevice::request(const SetupPacket& setup, std::span<std::uint8_t> data) {
    // DFU class requests go to its DFU interface (recipient interface, wIndex 0); sent to the device they stall.
    if ((setup.requestType & 0x60) != 0x20 || (setup.requestType & 0x1F) != 1 || setup.index != 0 || !dfuMode_)
        return {Result::pipeStalled, 0};
    ++requests_;
    log_.push_back(setup);
    const std::size_t length = std::min<std::size_t>(setup.length, data.size());
    // Answers without calling getStatus(), so the state machine stands still, although the request
    // is counted and logged.
    if (setup.request == GETSTATUS && faults_.getStatusFails && requests_ >= faults_.getStatusFailsFrom.value_or(1))
        return {*faults_.getStatusFails, 0};
    switch (setup.request) {
        case GETSTATUS:
            return getStatus(data.first(length));
        case GETSTATE:
            if (length < 1)
                return {Result::pipeStalled, 0};
            data[0] = state_;
            return {Result::success, 1};
        case CLRSTATUS:
            // With errorClearedBy 3, the first two CLRSTATUS requests succeed but leave dfuERROR
            // in place, and the third clears it. The count rises only while the device is in
            // dfuERROR.
            if (state_ == dfuERROR && !faults_.stuckInError &&
                (!faults_.errorClearedBy || ++clears_ >= *faults_.errorClearedBy)) {
                state_ = dfuIDLE;
                status_ = OK;
            }
            return {};
        case ABORT:
            if (state_ != dfuERROR) {
                state_ = dfuIDLE;
                pendingCommand_.reset();
                pendingBlock_.reset();
            }
            return {};
        case DNLOAD:
            // The previous DNLOAD must have been polled to dfuDNLOAD_IDLE first. Sending another
            // too early also discards the pending one, through fail().
            if (state_ != dfuIDLE && state_ != dfuDNLOAD_IDLE) {
                fail(errSTALLEDPKT);
                return {Result::pipeStalled, 0};
            }
            if (setup.length == 0 && faults_.refusesEndOfData) {
                fail(errSTALLEDPKT);
                return {Result::pipeStalled, 0};
            }
            // Tested before the block number, so a zero length ends the download whatever wValue
            // holds, even straight from dfuIDLE.
            if (setup.length == 0) {
                state_ = dfuMANIFEST_SYNC;
                return {};
            }
            // Block 0 is a command, 2 and up are data, and 1 is refused. The bytes are copied
            // because execute() needs them in a later request, when the caller's buffer may be
            // gone.
            if (setup.value == 0)
                pendingCommand_ = std::vector<std::uint8_t>(data.begin(), data.begin() + std::ptrdiff_t(length));
            else if (setup.value >= 2)
                pendingBlock_ = {setup.value,
                                 std::vector<std::uint8_t>(data.begin(), data.begin() + std::ptrdiff_t(length))};
            else {
                fail(errSTALLEDPKT);
                return {Result::pipeStalled, 0};
            }
            state_ = dfuDNLOAD_SYNC;
            return {Result::success, length};
        default:
            return {Result::pipeStalled, 0};
    }
}

}  // namespace orvik::usb
