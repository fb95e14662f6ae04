/*
 * Simulates a chip's memory behind a virtual headset. create() lays out the memory and installs
 * answer() as the headset's firmware-data answerer, so blocks from the host end up there to be
 * stored, answered with data or hit by a scripted fault. Faults are matched against the running
 * write count. mutex_ guards the memory, counters and fault state, which lets a test look at them
 * while an exchange is under way.
 */
#include "platform/hid/simulated/virtual_conexant.h"

#include "platform/main_loop/main_loop.h"

#include <algorithm>

namespace orvik::hid {

namespace {
constexpr std::size_t kMemorySize = 0x10000;
constexpr std::uint16_t kDescriptorAddress = 0x0038;
constexpr std::uint8_t kWrite = 0x60;
constexpr std::uint8_t kRead = 0x20;
constexpr std::size_t kHeader = 4;
}  // namespace

std::shared_ptr<VirtualConexant> VirtualConexant::create(VirtualHeadsetConfig config, std::uint16_t regionStart,
                                                         std::uint8_t regionLength, std::uint8_t marker) {
    std::shared_ptr<VirtualConexant> chip(new VirtualConexant);
    chip->memory_.assign(kMemorySize, 0xFF);
    chip->memory_[kDescriptorAddress] = static_cast<std::uint8_t>(regionStart);
    chip->memory_[kDescriptorAddress + 1] = static_cast<std::uint8_t>(regionStart >> 8);
    chip->memory_[regionStart] = regionLength;
    // The index wraps, so a region starting at 0xFFFF puts its marker at address 0.
    chip->memory_[(regionStart + 1) % kMemorySize] = marker;
    chip->initial_ = chip->memory_;
    chip->regionStart_ = regionStart;
    // The end is exclusive: start 0x1000 with length 0x20 gives 0x1020.
    chip->regionEnd_ = marker == 3 ? static_cast<std::uint16_t>(regionStart + regionLength) : regionStart;
    chip->headset_ = VirtualHeadset::create(std::move(config));
    // Weak, because the chip owns the headset and the headset keeps this lambda: a shared pointer
    // would close a cycle and neither would be freed.
    std::weak_ptr<VirtualConexant> weak = chip;
    chip->headset_->setFirmwareDataAnswerer([weak](const std::vector<std::uint8_t>& block) {
        if (auto self = weak.lock())
            return self->answer(block);
        return std::vector<std::vector<std::uint8_t>>{};
    });
    return chip;
}

void VirtualConexant::setFaults(Faults faults) {
    std::lock_guard lock(mutex_);
    faults_ = faults;
}

std::vector<std::uint8_t> VirtualConexant::memory() const {
    std::lock_guard lock(mutex_);
    return memory_;
}

bool VirtualConexant::regionWritten() const {
    std::lock_guard lock(mutex_);
    return regionWritten_;
}

std::size_t VirtualConexant::writeCount() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

bool VirtualConexant::holding() const {
    std::lock_guard lock(mutex_);
    return holding_;
}

void VirtualConexant::release() {
    {
        std::lock_guard lock(mutex_);
        release_ = true;
    }
    released_.notify_all();
}

std::vector<std::vector<std::uint8_t>> VirtualConexant::answer(const std::vector<std::uint8_t>& block) {
    if (block.size() < kHeader)
        return {};
    const std::size_t n = block[1];
    const std::size_t address = (std::size_t{block[2]} << 8) | block[3];
    std::unique_lock lock(mutex_);
    if (block[0] == kWrite) {
        ++writes_;
        if (faults_.holdAt == writes_) {
            holding_ = true;
            // The wait gives up mutex_ while it sleeps, so holding() and release() can get in; the
            // calling thread stays blocked.
            released_.wait(lock, [this] { return release_; });
            holding_ = false;
        }
        if (faults_.unplugAt == writes_) {
            // Pulled out while the write is in flight: the host learns it from the bus, off this call.
            std::weak_ptr<VirtualHeadset> headset = headset_;
            orvik::postToMainLoop([headset] {
                if (auto device = headset.lock())
                    device->unplug();
            });
            return {};
        }
        if (faults_.lostWrite == writes_)
            return {};
        if (faults_.wrongReadBack == writes_)
            corruptNextRead_ = true;
        // A malformed block is dropped whole, but it has already been counted.
        if (kHeader + n > block.size() || address + n > kMemorySize)
            return {};
        // Four bytes at 0x0FFE end at 0x1002 and touch a region starting at 0x1000; at 0x0FFC they
        // end at 0x1000 and do not.
        if (address < regionEnd_ && address + n > regionStart_)
            regionWritten_ = true;
        else
            std::copy_n(block.begin() + kHeader, n, memory_.begin() + static_cast<std::ptrdiff_t>(address));
        return {};
    }
    if (block[0] != kRead || faults_.silent)
        return {};
    std::vector<std::uint8_t> reply(memory_.begin() + static_cast<std::ptrdiff_t>(address),
                                    memory_.begin() + static_cast<std::ptrdiff_t>(std::min(address + n, kMemorySize)));
    if (corruptNextRead_ && !reply.empty()) {
        // XOR with a non-zero value guarantees a byte that differs from memory, which itself stays
        // intact.
        reply[0] ^= 0x5A;
        corruptNextRead_ = false;
    }
    return {reply};
}

}  // namespace orvik::hid
