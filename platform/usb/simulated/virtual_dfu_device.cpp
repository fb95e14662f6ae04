/*
 * Plays the device side of a DFU firmware update as a state machine. Class requests enter through
 * request(), which counts and logs them, applies the faults, lets elapsed time take effect and
 * then acts on the mode and state. Downloaded blocks gather in received_, become downloaded_ when
 * manifestation succeeds, and become running_ only at a later busReset(). No timer runs here:
 * advanceTime() compares stored deadlines with the clock, so it must run before state_ is used for
 * a decision. The descriptors follow dfuMode_, which changes only at a bus reset.
 */
#include "platform/usb/simulated/virtual_dfu_device.h"

#include <algorithm>
#include <chrono>

namespace orvik::usb {

using namespace dfu;

namespace {
constexpr std::uint8_t productStringIndex = 2;
constexpr std::uint8_t typeDfuFunctional = 0x21;
constexpr std::uint16_t bcdDfu = 0x0110;

// The bitwise, reflected CRC-32 without the usual final inversion, so its results differ from
// those of common CRC-32 routines. For no bytes at all it returns the start value 0xFFFFFFFF.
std::uint32_t dfuCrc(const std::uint8_t* p, std::size_t n) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return crc;
}

// The 20-byte minimum is a 16-byte header plus the 4-byte footer, and it must be tested first
// because the reads below index into both. Numbers are little-endian: bytes 14 and 15 holding 0x10
// and 0x00 give a header length of 16, the only length a 20-byte image can pass with.
bool csrImageValid(const std::vector<std::uint8_t>& image) {
    if (image.size() < 20)
        return false;
    const bool known = std::equal(image.begin(), image.begin() + 7, "CSR-dfu") && (image[7] == '1' || image[7] == '2');
    const std::size_t headerLength = image[14] | (image[15] << 8);
    const std::size_t n = image.size();
    const std::uint32_t footer =
        image[n - 4] | (image[n - 3] << 8) | (image[n - 2] << 16) | (std::uint32_t(image[n - 1]) << 24);
    return known && headerLength >= 16 && headerLength <= n - 4 && footer == dfuCrc(image.data(), n - 4);
}
}  // namespace

VirtualDfuDevice::Config VirtualDfuDevice::csrConfig(std::uint16_t vendorId, std::uint16_t productId) {
    Config c;
    c.vendorId = vendorId;
    c.runtimeProductId = c.dfuProductId = productId;
    c.productName = "Virtual CSR device";
    c.runtimeDeviceClass = 0xE0;
    c.checkCsrImage = true;
    // Without manifestationTolerant, a finished manifestation ends in dfuMANIFEST_WAIT_RESET, and
    // the host must reset the bus.
    c.attributes = dfu::canDownload | dfu::canUpload;
    return c;
}

VirtualDfuDevice::VirtualDfuDevice(Config config)
    : config_(std::move(config)), dfuMode_(config_.startInDfuMode), state_(dfuMode_ ? dfuIDLE : appIDLE) {
    running_ = config_.image;
}

DeviceDescriptor VirtualDfuDevice::deviceDescriptor() const {
    std::lock_guard lock(mutex());
    if (dfuMode_ && config_.dfuDevice)
        return *config_.dfuDevice;
    if (!dfuMode_ && config_.runtimeDevice)
        return *config_.runtimeDevice;
    DeviceDescriptor d;
    d.bcdUSB = 0x0200;
    d.maxPacketSize0 = 64;
    d.deviceClass = dfuMode_ ? 0 : config_.runtimeDeviceClass;
    d.vendorId = config_.vendorId;
    d.productId = dfuMode_ ? faults_.returnProductId.value_or(config_.dfuProductId) : config_.runtimeProductId;
    d.bcdDevice = 0x0100;
    d.productIndex = productStringIndex;
    d.numConfigurations = 1;
    return d;
}

// Bytes 2 and 3 hold the total length and are filled in last, once the size is known: 9 + 9 + 9 =
// 27 with a full functional descriptor, 18 without. The interface's protocol byte tells the modes
// apart, 1 for run-time and 2 for DFU.
std::vector<std::uint8_t> VirtualDfuDevice::buildConfiguration(bool dfuMode) const {
    std::vector<std::uint8_t> c{9, 2, 0, 0, 1, 1, 0, 0x80, 50};
    const std::uint8_t interface[9] = {9, 4, 0, 0, 0, 0xFE, 0x01, std::uint8_t(dfuMode ? 2 : 1), 0};
    c.insert(c.end(), interface, interface + 9);
    if (config_.functionalDescriptor) {
        std::vector<std::uint8_t> f{9,
                                    typeDfuFunctional,
                                    config_.attributes,
                                    std::uint8_t(config_.detachTimeout & 0xFF),
                                    std::uint8_t(config_.detachTimeout >> 8),
                                    std::uint8_t(config_.transferSize & 0xFF),
                                    std::uint8_t(config_.transferSize >> 8),
                                    bcdDfu & 0xFF,
                                    bcdDfu >> 8};
        // The descriptor can only be shortened, and its length byte follows: a setting of 7 sends
        // 7 bytes that say 7, 12 leaves all 9, and 0 adds nothing.
        if (config_.functionalDescriptorLength) {
            f.resize(std::min<std::size_t>(f.size(), *config_.functionalDescriptorLength));
            if (!f.empty())
                f[0] = std::uint8_t(f.size());
        }
        c.insert(c.end(), f.begin(), f.end());
    }
    c[2] = std::uint8_t(c.size() & 0xFF);
    c[3] = std::uint8_t(c.size() >> 8);
    return c;
}

std::vector<std::vector<std::uint8_t>> VirtualDfuDevice::configurations() const {
    std::lock_guard lock(mutex());
    if (dfuMode_ && config_.dfuConfiguration)
        return {*config_.dfuConfiguration};
    if (!dfuMode_ && config_.runtimeConfiguration)
        return {*config_.runtimeConfiguration};
    return {buildConfiguration(dfuMode_)};
}

std::string VirtualDfuDevice::productName() const {
    return config_.productName;
}

std::map<std::uint8_t, std::u16string> VirtualDfuDevice::strings() const {
    auto texts = config_.strings;
    if (!texts.count(productStringIndex))
        texts[productStringIndex] = std::u16string(config_.productName.begin(), config_.productName.end());
    return texts;
}

std::optional<std::vector<std::uint8_t>> VirtualDfuDevice::stringDescriptor(std::uint8_t index) const {
    if (auto raw = config_.rawStrings.find(index); raw != config_.rawStrings.end())
        return raw->second;
    return VirtualUsbDevice::stringDescriptor(index);
}

void VirtualDfuDevice::setFaults(Faults faults) {
    std::lock_guard lock(mutex());
    faults_ = std::move(faults);
}

// Only the state and status change; deadlines, pending flags and received data stay. Forcing
// dfuDNBUSY after busyUntil_ has passed therefore lasts only until the next advanceTime(), which
// moves it on to dfuDNLOAD_SYNC.
void VirtualDfuDevice::forceState(std::uint8_t state, std::uint8_t status) {
    std::lock_guard lock(mutex());
    state_ = state;
    status_ = status;
}

std::uint8_t VirtualDfuDevice::state() const {
    std::lock_guard lock(mutex());
    // Even a plain query has to apply the time that has passed, or it would show a busy state that
    // is already over.
    const_cast<VirtualDfuDevice*>(this)->advanceTime();
    return state_;
}

std::uint8_t VirtualDfuDevice::status() const {
    std::lock_guard lock(mutex());
    return status_;
}

bool VirtualDfuDevice::inDfuMode() const {
    std::lock_guard lock(mutex());
    return dfuMode_;
}

int VirtualDfuDevice::classRequests() const {
    std::lock_guard lock(mutex());
    return requests_;
}

std::vector<std::uint8_t> VirtualDfuDevice::downloadedImage() const {
    std::lock_guard lock(mutex());
    return downloaded_;
}

std::vector<std::uint8_t> VirtualDfuDevice::runningImage() const {
    std::lock_guard lock(mutex());
    return running_;
}

std::vector<SetupPacket> VirtualDfuDevice::requestLog() const {
    std::lock_guard lock(mutex());
    return log_;
}

// The device's own work (writing a block, manifesting, the detach window) goes on while the host waits.
void VirtualDfuDevice::advanceTime() {
    const auto now = time::now();
    if (state_ == dfuDNBUSY && now >= busyUntil_) {
        state_ = dfuDNLOAD_SYNC;
        // The block counts as written, so the next GETSTATUS gives dfuDNLOAD_IDLE instead of
        // starting another busy period. With a 5 ms poll time, a GETSTATUS at 0 ms answers
        // dfuDNBUSY and one at 5 ms answers dfuDNLOAD_IDLE.
        blockPending_ = false;
    } else if (state_ == dfuMANIFEST && now >= busyUntil_ && config_.checkCsrImage && !csrImageValid(received_)) {
        // The part refuses the image: it stays in DFU mode with no valid firmware.
        manifestPending_ = false;
        // The received data is kept, so a bus reset from here comes back in dfuERROR too, unless
        // an earlier image has manifested.
        state_ = dfuERROR;
        status_ = errFIRMWARE;
    } else if (state_ == dfuMANIFEST && now >= busyUntil_) {
        downloaded_ = received_;
        manifested_ = true;
        manifestPending_ = false;
        state_ = (config_.attributes & manifestationTolerant) ? dfuMANIFEST_SYNC : dfuMANIFEST_WAIT_RESET;
    } else if (state_ == appDETACH && now > detachUntil_) {
        // The window includes its last moment, matching the <= in busReset(): after a DETACH with
        // value 1000, a reset at 1000 ms still counts and one at 1001 ms does not.
        state_ = appIDLE;
    }
}

// Only DFU mode turns a stall into dfuERROR; in run-time mode the state stays. The test for
// dfuMANIFEST_WAIT_RESET is needed here as well, because the stallRequest fault calls this in any
// state.
VirtualUsbDevice::Reply VirtualDfuDevice::stall(bool toError) {
    if (toError && dfuMode_ && state_ != dfuMANIFEST_WAIT_RESET) {
        state_ = dfuERROR;
        status_ = errSTALLEDPKT;
    }
    return {Result::pipeStalled, 0};
}

// Callers set state_ and pollTimeout_ first, as the reply is taken from them. The poll time is
// three bytes, low byte first: 1000 ms goes out as E8 03 00. It is then zeroed, so each busy
// period is announced once.
VirtualUsbDevice::Reply VirtualDfuDevice::getStatus(std::span<std::uint8_t> data, std::size_t length) {
    std::uint8_t reply[6] = {status_,
                             std::uint8_t(pollTimeout_ & 0xFF),
                             std::uint8_t((pollTimeout_ >> 8) & 0xFF),
                             std::uint8_t((pollTimeout_ >> 16) & 0xFF),
                             state_,
                             0};
    std::size_t n = std::min<std::size_t>({length, data.size(), 6, faults_.shortStatusLength.value_or(6)});
    std::copy_n(reply, n, data.begin());
    pollTimeout_ = 0;
    return {Result::success, n};
}

VirtualUsbDevice::Reply VirtualDfuDevice::request(const SetupPacket& setup, std::span<std::uint8_t> data) {
    const bool classRequest = (setup.requestType & 0x60) == 0x20;
    if (!classRequest)
        return {Result::pipeStalled, 0};
    ++requests_;
    log_.push_back(setup);
    if (faults_.unplugAtRequest && *faults_.unplugAtRequest == requests_) {
        unplugSelf();
        return {Result::noDevice, 0};
    }
    // The counter has already been raised, so numbering starts at 1: timeoutAtRequest 3 with
    // timeouts 2 loses requests 3 and 4 and answers 5. A lost request is logged but does not touch
    // the DFU state.
    if (faults_.timeoutAtRequest && requests_ >= *faults_.timeoutAtRequest &&
        requests_ < *faults_.timeoutAtRequest + faults_.timeouts)
        return {Result::timeout, 0, true};
    advanceTime();
    if (faults_.errorAtRequest && *faults_.errorAtRequest == requests_ && dfuMode_) {
        state_ = dfuERROR;
        status_ = errUNKNOWN;
    }
    if (faults_.stallRequest && *faults_.stallRequest == setup.request)
        return stall();

    const std::size_t length = std::min<std::size_t>(setup.length, data.size());
    auto stateReply = [&] {
        if (length < 1)
            return stall();
        data[0] = state_;
        return Reply{Result::success, 1};
    };

    // The offset is capped at the image size so that the unsigned subtraction cannot wrap. With
    // 1024-byte requests, a 2500-byte image goes out as 1024, 1024 and 452 bytes, and the short
    // one ends the upload. A 2048-byte image needs a third, empty reply to end.
    auto upload = [&] {
        const std::size_t n = std::min(length, running_.size() - std::min(uploadOffset_, running_.size()));
        std::copy_n(running_.begin() + std::ptrdiff_t(std::min(uploadOffset_, running_.size())), n, data.begin());
        uploadOffset_ += n;
        if (n < setup.length)
            state_ = dfuIDLE;  // a short frame ends the upload
        return Reply{Result::success, n};
    };

    if (!dfuMode_) {
        switch (setup.request) {
            case DETACH:
                if (state_ != appIDLE)
                    return stall();
                state_ = appDETACH;
                detachUntil_ = time::now() + std::chrono::milliseconds(setup.value);
                // The device resets itself without waiting for the host. State and deadline must
                // be set before this, because busReset() enters DFU mode only from appDETACH
                // within the window.
                if (config_.attributes & willDetach)
                    busReset();
                return {};
            case GETSTATUS:
                return getStatus(data, length);
            case GETSTATE:
                return stateReply();
            default:
                return stall();
        }
    }

    switch (state_) {
        case dfuIDLE:
        case dfuDNLOAD_IDLE:
            if (setup.request == DNLOAD) {
                if (!(config_.attributes & canDownload))
                    return stall();
                if (setup.length == 0) {
                    // No block has come yet, so there is no download to end.
                    if (state_ == dfuIDLE)
                        return stall();
                    state_ = dfuMANIFEST_SYNC;
                    manifestPending_ = true;
                    return {};
                }
                if (state_ == dfuIDLE)
                    received_.clear();
                // Blocks are joined in order of arrival; the block number in setup.value is not
                // looked at.
                received_.insert(received_.end(), data.begin(), data.begin() + std::ptrdiff_t(length));
                blockPending_ = true;
                state_ = dfuDNLOAD_SYNC;
                return {Result::success, length};
            }
            if (setup.request == UPLOAD && state_ == dfuIDLE) {
                if (!(config_.attributes & canUpload))
                    return stall();
                uploadOffset_ = 0;
                state_ = dfuUPLOAD_IDLE;
                return upload();
            }
            break;
        case dfuUPLOAD_IDLE:
            if (setup.request == UPLOAD)
                return upload();
            break;
        case dfuDNLOAD_SYNC:
            if (setup.request == GETSTATUS) {
                // Waiting for a pending block keeps this one-shot fault from being used up by a
                // GETSTATUS that has no block to fail.
                if (blockPending_ && faults_.blockStatus) {
                    status_ = *faults_.blockStatus;
                    faults_.blockStatus.reset();
                    state_ = dfuERROR;
                    blockPending_ = false;
                } else if (blockPending_ && config_.downloadPollTimeout > 0) {
                    state_ = dfuDNBUSY;
                    pollTimeout_ = config_.downloadPollTimeout;
                    busyUntil_ = time::now() + std::chrono::milliseconds(config_.downloadPollTimeout);
                } else {
                    blockPending_ = false;
                    state_ = dfuDNLOAD_IDLE;
                }
                return getStatus(data, length);
            }
            if (setup.request == GETSTATE)
                return stateReply();
            return stall();
        case dfuMANIFEST_SYNC:
            if (setup.request == GETSTATUS) {
                // A forced dfuIDLE takes the data as manifested with no image check. With a forced
                // dfuDNLOAD_IDLE, later blocks are still added to the same data.
                if (manifestPending_ && faults_.endOfDataState) {
                    manifestPending_ = false;
                    state_ = *faults_.endOfDataState;
                    if (state_ == dfuIDLE) {
                        downloaded_ = received_;
                        manifested_ = true;
                    }
                } else if (manifestPending_) {
                    state_ = dfuMANIFEST;
                    pollTimeout_ = config_.manifestPollTimeout;
                    busyUntil_ = time::now() + std::chrono::milliseconds(config_.manifestPollTimeout);
                } else {
                    state_ = dfuIDLE;
                }
                return getStatus(data, length);
            }
            if (setup.request == GETSTATE)
                return stateReply();
            return stall();
        case dfuDNBUSY:
        case dfuMANIFEST:
            // Polling too early is an error: a GETSTATUS 3 ms into a 5 ms block stalls and leaves
            // the device in dfuERROR.
            return stall();
        case dfuMANIFEST_WAIT_RESET:
            return stall(false);
        case dfuERROR:
            if (setup.request == CLRSTATUS) {
                state_ = dfuIDLE;
                status_ = OK;
                return {};
            }
            if (setup.request == GETSTATUS)
                return getStatus(data, length);
            if (setup.request == GETSTATE)
                return stateReply();
            return stall();
        default:
            return stall();
    }
    // The requests every idle state shares.
    switch (setup.request) {
        case GETSTATUS:
            return getStatus(data, length);
        case GETSTATE:
            return stateReply();
        case ABORT:
            // Received blocks are kept until the next download starts, so a reset after an aborted
            // download still finds them and reports errFIRMWARE, unless an earlier image has
            // manifested.
            state_ = dfuIDLE;
            return {};
        default:
            return stall();
    }
}

void VirtualDfuDevice::busReset() {
    // Brings the state up to date first, so that an expired detach window or a manifestation
    // finished by now decides the branch below.
    advanceTime();
    const auto delay = std::chrono::milliseconds(config_.reenumerationDelay);
    if (!dfuMode_) {
        // Tested before the switch to DFU mode: with runtimeReturns at 2, the first two timely
        // resets come back in run-time mode and the third enters DFU mode.
        if (state_ == appDETACH && time::now() <= detachUntil_ && faults_.runtimeReturns > 0) {
            --faults_.runtimeReturns;
            state_ = appIDLE;
        } else if (state_ == appDETACH && time::now() <= detachUntil_ && !faults_.returnInRuntimeMode) {
            dfuMode_ = true;
            state_ = dfuIDLE;
            status_ = OK;
        } else {
            state_ = appIDLE;
        }
    } else if (manifested_) {
        // Only a completed manifestation makes the new image the one that boots.
        if (faults_.newImageDoesNotStart) {
            received_.clear();
            unplugSelf();
            return;
        }
        if (faults_.newImageFallsBack) {
            // The new image is given up and running_ stays as it was, so UPLOAD still reads the
            // old firmware.
            manifested_ = false;
            state_ = dfuIDLE;
            status_ = OK;
            received_.clear();
            blockPending_ = manifestPending_ = false;
            reenumerate(delay, true);
            return;
        }
        running_ = downloaded_;
        manifested_ = false;
        dfuMode_ = false;
        state_ = appIDLE;
        status_ = OK;
    } else if (!received_.empty()) {
        state_ = dfuERROR;  // an interrupted download leaves no valid firmware
        status_ = errFIRMWARE;
    } else {
        state_ = dfuIDLE;
        status_ = OK;
    }
    // Must follow the test of received_ above. Since it is empty from here on, a second reset
    // after an interrupted download comes back in dfuIDLE.
    received_.clear();
    blockPending_ = manifestPending_ = false;
    // Comes last because the descriptors are built from dfuMode_, which must already show the new
    // mode when the device returns.
    reenumerate(delay, !faults_.noReturn);
}

}  // namespace orvik::usb
